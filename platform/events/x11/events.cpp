// Key events through XTest, the layout through XKB.
//
// X11 delivers key events to the input focus (or to a client grabbing the keyboard), not to a
// process. So every delivery is one step that no other client can come between: the server is
// grabbed, the client window that would receive the keys is found from the input focus and
// compared with the target process, the keys are posted and the server has processed them, and
// only then is the server released. A client that moves the focus meanwhile is served after the
// keys went out, and the next delivery finds the focus moved and posts nothing. Virtual key codes
// are ANSI key positions; the position table turns them into X key codes (evdev numbering).
//
// Text travels without the layout: its characters are mapped onto key codes that carry no
// symbols (all of a batch in one change of the map), pressed, and the key codes are emptied
// again. Clients resolve a changed mapping
// lazily, when they handle the first key event after it, so a mapping must stay in place until
// the receiver has read its presses; otherwise characters get lost or doubled. The receiver is
// pinged (EWMH _NET_WM_PING) after the presses: toolkits answer while reading their event queue
// in order, so the answer proves the presses were translated. Windows without ping support get a
// fixed pause instead. The ping needs the receiver to talk to the server, so it comes after the
// server is released.

#include "platform/events/x11/events_x11.h"

#include "platform/events/ansi_positions.h"
#include "platform/events/utf16_characters.h"
#include "platform/workspace/x11/x11_display.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <chrono>
#include <map>
#include <set>
#include <poll.h>
#include <thread>
#include <vector>

namespace platform::events::x11 {

// Level-one symbols of the current group, by X key code.
struct InputSource {
  std::array<KeySym, 256> symbols{};
};
struct LayoutData {
  std::array<KeySym, 256> symbols{};
};

namespace {

constexpr auto mappingPause = std::chrono::milliseconds(20);
constexpr auto pingLimit = std::chrono::milliseconds(1000);
constexpr std::size_t maxBatch = 19;

std::optional<char32_t> keysymToUnicode(KeySym symbol) {
  if ((symbol >= 0x20 && symbol <= 0x7e) || (symbol >= 0xa0 && symbol <= 0xff)) return static_cast<char32_t>(symbol);
  if (symbol >= 0x01000100 && symbol <= 0x0110ffff) return static_cast<char32_t>(symbol - 0x01000000);
  return std::nullopt;
}

std::optional<KeySym> unicodeToKeysym(char32_t character) {
  switch (character) {
    case U'\n':
    case U'\r': return XK_Return;
    case U'\t': return XK_Tab;
    case U'\b': return XK_BackSpace;
    default: break;
  }
  if (character < 0x20 || character == 0x7f || (character >= 0x80 && character < 0xa0)) return std::nullopt;
  if (character <= 0xff) return static_cast<KeySym>(character);
  return static_cast<KeySym>(0x01000000 + character);
}

bool xtestAvailable(Display* display) {
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  return XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
}

int currentGroup(Display* display) {
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return 0;
  return state.group;
}

KeySym levelOneSymbol(Display* display, unsigned keyCode, int group) {
  KeySym symbol = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keyCode), group, 0);
  if (symbol == NoSymbol && group > 0) symbol = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keyCode), 0, 0);
  return symbol;
}

// Key codes without any symbol and without a modifier role: free to borrow for a moment.
std::vector<KeyCode> spareKeyCodes(Display* display) {
  int minCode = 0, maxCode = 0;
  XDisplayKeycodes(display, &minCode, &maxCode);
  int perCode = 0;
  KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
  if (!symbols) return {};
  std::vector<bool> modifier(256, false);
  if (XModifierKeymap* modifiers = XGetModifierMapping(display)) {
    for (int index = 0; index < 8 * modifiers->max_keypermod; ++index) modifier[modifiers->modifiermap[index]] = true;
    XFreeModifiermap(modifiers);
  }
  std::vector<KeyCode> spare;
  for (int code = minCode; code <= maxCode; ++code) {
    bool empty = !modifier[code];
    for (int level = 0; empty && level < perCode; ++level) empty = symbols[(code - minCode) * perCode + level] == NoSymbol;
    if (empty) spare.push_back(static_cast<KeyCode>(code));
  }
  XFree(symbols);
  return spare;
}

// Changes to borrowed key codes, sent in one request: every client (the window manager too)
// handles each mapping change it is told of, so one per key would keep them busy while typing.
// Made on the XKB map as the server keeps it, read while the server is held for the batch, so
// the keys between the borrowed ones, which the request covers too, go back as they were.
class KeyMapEdit {
 public:
  explicit KeyMapEdit(Display* display)
      : display_(display), map_(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd)) {}
  ~KeyMapEdit() {
    if (map_) XkbFreeKeyboard(map_, XkbAllComponentsMask, True);
  }
  KeyMapEdit(const KeyMapEdit&) = delete;
  KeyMapEdit& operator=(const KeyMapEdit&) = delete;

  bool usable() const { return map_ != nullptr; }
  // The key gives the symbol on one level, whatever the modifiers; NoSymbol empties it.
  void set(KeyCode code, KeySym symbol) {
    int types[XkbNumKbdGroups] = {XkbOneLevelIndex};
    const int groups = symbol == NoSymbol ? 0 : 1;
    if (XkbChangeTypesOfKey(map_, code, groups, XkbGroup1Mask, types, &changes_) != Success) return;
    if (groups == 1) {
      if (KeySym* symbols = XkbResizeKeySyms(map_, code, 1)) symbols[0] = symbol;
    }
    const unsigned first = changes_.num_key_syms == 0 ? code : std::min<unsigned>(changes_.first_key_sym, code);
    const unsigned last = changes_.num_key_syms == 0
                              ? code
                              : std::max<unsigned>(changes_.first_key_sym + changes_.num_key_syms - 1u, code);
    changes_.changed |= XkbKeySymsMask;
    changes_.first_key_sym = static_cast<KeyCode>(first);
    changes_.num_key_syms = static_cast<unsigned char>(last - first + 1);
  }
  void send() {
    if (changes_.changed) XkbChangeMap(display_, map_, &changes_);
    changes_ = XkbMapChangesRec{};
  }

 private:
  Display* display_;
  XkbDescPtr map_;
  XkbMapChangesRec changes_{};
};

// Remembered for the last window asked about, which is pinged after every batch it receives.
bool supportsPing(Display* display, Window window, Atom ping) {
  static Window asked = None;
  static bool supported = false;
  if (window == asked) return supported;
  Atom* protocols = nullptr;
  int count = 0;
  bool found = false;
  if (XGetWMProtocols(display, window, &protocols, &count)) {
    for (int index = 0; index < count; ++index) found = found || protocols[index] == ping;
    XFree(protocols);
  }
  asked = window;
  supported = found;
  return found;
}

bool ping(Display* display, Window window) {
  const Atom protocolsAtom = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom pingAtom = XInternAtom(display, "_NET_WM_PING", False);
  if (!supportsPing(display, window, pingAtom)) return false;
  const Window root = DefaultRootWindow(display);
  static long stamp = 1;
  const long ours = ++stamp;
  XSelectInput(display, root, SubstructureNotifyMask);
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = window;
  request.xclient.message_type = protocolsAtom;
  request.xclient.format = 32;
  request.xclient.data.l[0] = static_cast<long>(pingAtom);
  request.xclient.data.l[1] = ours;
  request.xclient.data.l[2] = static_cast<long>(window);
  XSendEvent(display, window, False, NoEventMask, &request);
  XFlush(display);
  bool answered = false;
  const auto deadline = std::chrono::steady_clock::now() + pingLimit;
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    if (XPending(display) == 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
      poll(&descriptor, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
      continue;
    }
    XEvent event{};
    XNextEvent(display, &event);
    answered = event.type == ClientMessage && event.xclient.message_type == protocolsAtom &&
               static_cast<Atom>(event.xclient.data.l[0]) == pingAtom && event.xclient.data.l[1] == ours;
  }
  XSelectInput(display, root, NoEventMask);
  XSync(display, True);
  return answered;
}

// Returns once the target has read the events posted so far, or after a fixed pause.
void awaitTarget(Display* display, Window target) {
  if (target == None || !ping(display, target)) std::this_thread::sleep_for(mappingPause);
}

// Holds the server grabbed for one check and the delivery that follows it.
class ServerHold {
 public:
  explicit ServerHold(Display* display) : display_(display) { XGrabServer(display_); }
  ~ServerHold() { release(); }
  ServerHold(const ServerHold&) = delete;
  ServerHold& operator=(const ServerHold&) = delete;
  void release() {
    if (!display_) return;
    XUngrabServer(display_);
    XFlush(display_);
    display_ = nullptr;
  }

 private:
  Display* display_;
};

// Empties the borrowed key codes again, on the map as it was read when they were borrowed.
void giveBack(Display* display, KeyMapEdit& edit, const std::map<KeySym, KeyCode>& borrowed) {
  for (const auto& entry : borrowed) edit.set(entry.second, NoSymbol);
  edit.send();
  XSync(display, False);
}

// Types the text in batches, each checked and delivered as one step. False at the first batch
// that would reach another process; the batches before it have been delivered.
bool typeText(Display* display, int pid, const std::u16string& units) {
  std::vector<KeySym> symbols;
  for (char32_t character : utf16Characters(units)) {
    if (auto symbol = unicodeToKeysym(character)) symbols.push_back(*symbol);
  }
  if (symbols.empty()) return true;
  const std::vector<KeyCode> spare = spareKeyCodes(display);
  if (spare.empty()) return false;
  const std::size_t capacity = std::min(spare.size(), maxBatch);
  std::size_t next = 0;
  while (next < symbols.size()) {
    ServerHold hold(display);
    const Window receiver = platform::x11::keyboardClientOf(display, pid);
    if (receiver == None) return false;
    KeyMapEdit edit(display);
    if (!edit.usable()) return false;
    std::map<KeySym, KeyCode> assigned;
    std::vector<KeyCode> presses;
    while (next < symbols.size()) {
      auto found = assigned.find(symbols[next]);
      if (found == assigned.end()) {
        if (assigned.size() == capacity) break;
        const KeyCode code = spare[assigned.size()];
        edit.set(code, symbols[next]);
        found = assigned.emplace(symbols[next], code).first;
      }
      presses.push_back(found->second);
      ++next;
    }
    edit.send();
    for (KeyCode code : presses) {
      XTestFakeKeyEvent(display, code, True, CurrentTime);
      XTestFakeKeyEvent(display, code, False, CurrentTime);
    }
    // The server handles this connection's requests in order: the keys are out before the
    // release lets another client in.
    hold.release();
    awaitTarget(display, receiver);
    giveBack(display, edit, assigned);
  }
  return true;
}

std::vector<KeyCode> modifierKeys(Display* display, std::uint64_t flags) {
  std::vector<KeyCode> keys;
  auto add = [&](KeySym symbol) {
    if (KeyCode code = XKeysymToKeycode(display, symbol)) keys.push_back(code);
  };
  if (flags & (flagMaskCommand | flagMaskControl)) add(XK_Control_L);
  if (flags & flagMaskShift) add(XK_Shift_L);
  if (flags & flagMaskAlternate) add(XK_Alt_L);
  return keys;
}

// The whole keystroke of a key event: modifiers down, the key down and up, modifiers up, checked
// and delivered as one step, so that no part of it can reach another client. A shortcut on a
// position whose key gives no Latin letter (a Cyrillic layout) is sent on a borrowed key code
// carrying the position's US symbol, as applications match shortcuts by symbol; the key code is
// given back once the receiver has read the keystroke.
bool postKeystroke(Display* display, int pid, const KeyboardEvent& event) {
  const auto position = ansiPosition(event.keyCode);
  if (!position) return false;
  KeyCode code = static_cast<KeyCode>(position->keyCode);
  const bool shortcut = (event.flags & (flagMaskCommand | flagMaskControl)) != 0;
  const auto produced = keysymToUnicode(levelOneSymbol(display, code, currentGroup(display)));
  const bool borrowing = shortcut && !(produced && *produced < 0x250);
  std::vector<KeyCode> spare;
  if (borrowing) {
    spare = spareKeyCodes(display);
    if (spare.empty()) return false;
  }
  ServerHold hold(display);
  const Window receiver = platform::x11::keyboardClientOf(display, pid);
  if (receiver == None) return false;
  std::optional<KeyMapEdit> edit;
  if (borrowing) {
    edit.emplace(display);
    if (!edit->usable()) return false;
    code = spare.front();
    edit->set(code, position->keysym);
    edit->send();
  }
  const std::vector<KeyCode> modifiers = modifierKeys(display, event.flags);
  for (KeyCode modifier : modifiers) XTestFakeKeyEvent(display, modifier, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  for (KeyCode modifier : modifiers) XTestFakeKeyEvent(display, modifier, False, CurrentTime);
  XSync(display, False);
  hold.release();
  if (edit) {
    awaitTarget(display, receiver);
    giveBack(display, *edit, {{position->keysym, code}});
  }
  return true;
}

std::array<KeySym, 256> currentSymbols(Display* display) {
  std::array<KeySym, 256> symbols{};
  const int group = currentGroup(display);
  int minCode = 0, maxCode = 0;
  XDisplayKeycodes(display, &minCode, &maxCode);
  for (int code = minCode; code <= maxCode && code < 256; ++code) {
    symbols[static_cast<std::size_t>(code)] = levelOneSymbol(display, static_cast<unsigned>(code), group);
  }
  return symbols;
}

// Keys whose key-down delivered the keystroke and whose key-up has not come yet.
std::multiset<std::uint16_t> deliveredKeys;

}  // namespace

bool postToPid(int pid, const KeyboardEvent& event) {
  // A key-down delivers the whole keystroke, characters and all; its key-up has nothing to add,
  // so a focus change after the key-down cannot turn delivered keys into a failure.
  if (!event.keyDown) {
    if (!event.unicode.empty()) return true;
    const auto delivered = deliveredKeys.find(event.keyCode);
    if (delivered == deliveredKeys.end()) return false;
    deliveredKeys.erase(delivered);
    return true;
  }
  platform::x11::Connection x = platform::x11::connection();
  if (!x.display || !xtestAvailable(x.display)) return false;
  if (!event.unicode.empty()) return typeText(x.display, pid, event.unicode);
  const bool posted = postKeystroke(x.display, pid, event);
  if (posted) deliveredKeys.insert(event.keyCode);
  return posted;
}

std::shared_ptr<const InputSource> copyCurrentKeyboardLayoutInputSource() {
  platform::x11::Connection x = platform::x11::connection();
  if (!x.display) return nullptr;
  auto source = std::make_shared<InputSource>();
  source->symbols = currentSymbols(x.display);
  return source;
}

std::shared_ptr<const LayoutData> unicodeKeyLayoutData(const InputSource& source) {
  auto data = std::make_shared<LayoutData>();
  data->symbols = source.symbols;
  return data;
}

int keyboardType() { return 40; }

int keyTranslate(const LayoutData& data, std::uint16_t keyCode, int keyAction, std::uint32_t modifierKeyState, int,
                 std::uint32_t, std::uint32_t& deadKeyState, std::size_t maxLength, std::u16string& units) {
  units.clear();
  deadKeyState = 0;
  if (keyAction != keyActionDisplay || modifierKeyState != 0) return translateFailed;
  const auto position = ansiPosition(keyCode);
  if (!position) return translateFailed;
  const auto character = keysymToUnicode(data.symbols[position->keyCode]);
  if (!character) return translateFailed;
  std::u16string text;
  if (*character >= 0x10000) {
    text.push_back(static_cast<char16_t>(0xD800 + ((*character - 0x10000) >> 10)));
    text.push_back(static_cast<char16_t>(0xDC00 + ((*character - 0x10000) & 0x3FF)));
  } else {
    text.push_back(static_cast<char16_t>(*character));
  }
  if (text.size() > maxLength) return translateFailed;
  units = text;
  return translateOk;
}

}  // namespace platform::events::x11
