// Key events through XTest, the layout through XKB.
//
// X11 delivers key events to the input focus (or to a client grabbing the keyboard), not to a
// process. So every delivery is one step that no other client can come between: the server is
// grabbed, the client window that would receive the keys is found from the input focus and
// compared with the target process (by the server's record of who made it), the keys are posted,
// and only then is the server released. A client that moves the focus meanwhile is served after
// the keys went out, and the next delivery finds the focus moved and posts nothing. The first
// window that receives keys for a process is the only one that receives more: keys that a
// dialog of the same application takes in the middle of a text would split it.
//
// The keys mean exactly the characters asked for: no delivery starts while the user holds a
// modifier (waited for a moment first, as the key that ended a dictation may still be down),
// locks and latches are switched off for the keys, and no key goes out that another client's
// passive grab would take (keyboard_state.h).
//
// Text travels without the layout: its characters are mapped onto key codes that carry no
// symbols (all of a batch in one change of the map), pressed, and the key codes are emptied
// again, on a loan that one job holds at a time (key_loan.h). Clients resolve a changed mapping
// lazily, when they handle the first key event after it, so a mapping must stay in place until
// the receiver has read its presses; otherwise characters get lost, doubled or swapped for the
// next batch's. The receiver is pinged (EWMH _NET_WM_PING) after the presses: toolkits answer
// while reading their event queue in order, so the answer proves the presses were translated.
// A receiver that does not answer in time (busy, stopped) gets no further key, and the keys are
// emptied; what it reads later types nothing. A window that supports no ping is pinged through
// another window of the same client, which shares its queue; a client with none gets a fixed
// pause instead, which proves nothing. The ping needs the receiver to talk to the server, so it
// comes after the server is released.

#include "platform/events/x11/events_x11.h"

#include "platform/events/ansi_positions.h"
#include "platform/events/utf16_characters.h"
#include "platform/events/x11/key_loan.h"
#include "platform/events/x11/keyboard_state.h"
#include "platform/workspace/x11/x11_display.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <poll.h>
#include <thread>
#include <unistd.h>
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

using Clock = std::chrono::steady_clock;

constexpr auto unprovenPause = std::chrono::milliseconds(20);
// How long a receiver may take to read one batch: a busy application answers within a few
// seconds; one that takes longer, or is stopped, gets no further key.
constexpr auto answerLimit = std::chrono::seconds(4);
// How long a held modifier is given to come up.
constexpr auto releaseLimit = std::chrono::seconds(1);
// How long another job may hold the loan: one batch of its own, receiver's answer included.
constexpr auto loanLimit = answerLimit + std::chrono::seconds(2);
constexpr auto pollSlice = std::chrono::milliseconds(10);
constexpr std::size_t maxBatch = 19;

// Set when the process is about to end: every wait stops, and nothing more is posted.
std::atomic<bool> cancelled{false};

namespace x = platform::x11;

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

// Sleeps for the duration in slices, ending early once the process is about to end; false then.
bool pause(std::chrono::milliseconds duration) {
  const auto end = Clock::now() + duration;
  while (!cancelled && Clock::now() < end) {
    std::this_thread::sleep_for(std::min<Clock::duration>(pollSlice, end - Clock::now()));
  }
  return !cancelled;
}

// Waits (a moment at most) until the user holds no modifier but the allowed ones.
bool modifiersUp(Display* display, unsigned allowed) {
  const auto deadline = Clock::now() + releaseLimit;
  for (;;) {
    const auto state = modifierState(display);
    if (!state || x::connectionLost()) return false;
    if ((state->held & ~allowed) == 0) return true;
    if (Clock::now() >= deadline || !pause(pollSlice)) return false;
  }
}

// The window each process's keys went to first; no other window gets keys meant for it.
std::map<int, Window> firstReceivers;

Window receiverOf(Display* display, int pid) {
  const Window receiver = x::keyboardClientOf(display, pid);
  if (receiver == None) return None;
  return firstReceivers.emplace(pid, receiver).first->second == receiver ? receiver : None;
}

bool supportsPing(Display* display, Window window) {
  static Display* on = nullptr;
  static std::map<Window, bool> known;
  if (display != on) known.clear();
  on = display;
  const auto found = known.find(window);
  if (found != known.end()) return found->second;
  Atom* protocols = nullptr;
  int count = 0;
  bool supported = false;
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  if (XGetWMProtocols(display, window, &protocols, &count)) {
    for (int index = 0; index < count; ++index) supported = supported || protocols[index] == ping;
    XFree(protocols);
  }
  known[window] = supported;
  return supported;
}

// The window to ping for a receiver: itself, or another window of the same client, which reads
// its events in the same queue. None when the client has none that answers.
Window pingTarget(Display* display, Window receiver) {
  if (supportsPing(display, receiver)) return receiver;
  for (Window window : x::clientWindows(display)) {
    if (window != receiver && supportsPing(display, window) && x::sameClient(display, window, receiver)) return window;
  }
  return None;
}

// A stamp no other process uses at the same time, so that only our own pings are taken as
// answered. It travels as 32 bits.
std::uint32_t nextStamp() {
  static std::uint32_t count = 0;
  return (static_cast<std::uint32_t>(getpid()) << 12) + (++count & 0xfff);
}

// Pings the window and waits for its answer; false when none comes within the limit.
bool ping(Display* display, Window window) {
  const Atom protocolsAtom = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom pingAtom = XInternAtom(display, "_NET_WM_PING", False);
  const Window root = DefaultRootWindow(display);
  const std::uint32_t ours = nextStamp();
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
  const auto deadline = Clock::now() + answerLimit;
  while (!answered && !cancelled && !x::connectionLost() && Clock::now() < deadline) {
    if (XPending(display) == 0) {
      if (x::connectionLost()) break;
      pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
      poll(&descriptor, 1, static_cast<int>(pollSlice.count()));
      continue;
    }
    XEvent event{};
    XNextEvent(display, &event);
    answered = event.type == ClientMessage && event.xclient.message_type == protocolsAtom &&
               static_cast<Atom>(event.xclient.data.l[0]) == pingAtom &&
               static_cast<std::uint32_t>(event.xclient.data.l[1]) == ours &&
               static_cast<Window>(event.xclient.data.l[2]) == window;
  }
  if (x::connectionLost()) return false;
  XSelectInput(display, root, NoEventMask);
  XSync(display, True);
  return answered;
}

// Returns once the receiver has read the events posted so far: true when it has answered, or,
// for a client that answers no ping, after a fixed pause.
bool awaitReceiver(Display* display, Window receiver) {
  const Window target = pingTarget(display, receiver);
  if (target == None) return pause(unprovenPause);
  return ping(display, target);
}

// The loan for one delivery, once the user holds no modifier but the allowed ones.
std::unique_ptr<KeyLoan> startDelivery(Display* display, unsigned allowedModifiers) {
  if (cancelled || !modifiersUp(display, allowedModifiers)) return nullptr;
  return KeyLoan::take(display, Clock::now() + loanLimit, cancelled);
}

void press(Display* display, KeyCode code, bool down) { XTestFakeKeyEvent(display, code, down, CurrentTime); }

// Types the text in batches, each checked and delivered as one step. False at the first batch
// that would reach another window, meet a held modifier or find no key code to borrow, and when
// the receiver does not read a batch in time; the batches before it have been delivered.
bool typeText(Display* display, int pid, const std::u16string& units) {
  std::vector<KeySym> symbols;
  for (char32_t character : utf16Characters(units)) {
    if (auto symbol = unicodeToKeysym(character)) symbols.push_back(*symbol);
  }
  std::size_t next = 0;
  while (next < symbols.size()) {
    const auto loan = startDelivery(display, 0);
    if (!loan) return false;
    const Window receiver = receiverOf(display, pid);
    const auto state = modifierState(display);
    if (receiver == None || !state || state->held != 0) return false;
    const std::vector<KeyCode> spare = loan->spareKeyCodes(0, x::keyPath(display));
    if (spare.empty()) return false;
    const std::size_t capacity = std::min(spare.size(), maxBatch);
    std::map<KeySym, KeyCode> assigned;
    std::vector<std::pair<KeyCode, KeySym>> keys;
    std::vector<KeyCode> presses;
    while (next < symbols.size()) {
      auto found = assigned.find(symbols[next]);
      if (found == assigned.end()) {
        if (assigned.size() == capacity) break;
        const KeyCode code = spare[assigned.size()];
        keys.emplace_back(code, symbols[next]);
        found = assigned.emplace(symbols[next], code).first;
      }
      presses.push_back(found->second);
      ++next;
    }
    if (!loan->borrow(keys)) return false;
    NeutralModifiers neutral(display, *state);
    for (KeyCode code : presses) {
      press(display, code, true);
      press(display, code, false);
    }
    neutral.restore();
    // The server handles this connection's requests in order: the keys are out before the
    // release lets another client in.
    loan->releaseServer();
    if (!awaitReceiver(display, receiver)) return false;
  }
  return true;
}

struct ModifierKey {
  KeyCode code;
  unsigned mask;
};

std::vector<ModifierKey> modifierKeys(Display* display, std::uint64_t flags) {
  std::vector<ModifierKey> keys;
  auto add = [&](KeySym symbol, unsigned mask) {
    if (KeyCode code = XKeysymToKeycode(display, symbol)) keys.push_back({code, mask});
  };
  if (flags & (flagMaskCommand | flagMaskControl)) add(XK_Control_L, ControlMask);
  if (flags & flagMaskShift) add(XK_Shift_L, ShiftMask);
  if (flags & flagMaskAlternate) add(XK_Alt_L, Mod1Mask);
  return keys;
}

// The whole keystroke of a key event: modifiers down, the key down and up, modifiers up, checked
// and delivered as one step, so that no part of it can reach another client. A shortcut on a
// position whose key gives no Latin letter (a Cyrillic layout), or whose key another client
// grabs, is sent on a borrowed key code carrying the position's US symbol, as applications match
// shortcuts by symbol; the key code is given back once the receiver has read the keystroke.
bool postKeystroke(Display* display, int pid, const KeyboardEvent& event) {
  const auto position = ansiPosition(event.keyCode);
  if (!position) return false;
  const std::vector<ModifierKey> modifiers = modifierKeys(display, event.flags);
  unsigned modifierMask = 0;
  for (const ModifierKey& modifier : modifiers) modifierMask |= modifier.mask;
  const auto loan = startDelivery(display, modifierMask);
  if (!loan) return false;
  const Window receiver = receiverOf(display, pid);
  const auto state = modifierState(display);
  if (receiver == None || !state || (state->held & ~modifierMask) != 0) return false;
  // Each key with the modifiers in force when it goes down, as a passive grab would see it.
  std::vector<KeyChord> keys;
  unsigned down = state->held;
  for (const ModifierKey& modifier : modifiers) {
    keys.push_back({modifier.code, down});
    down |= modifier.mask;
  }
  KeyCode code = static_cast<KeyCode>(position->keyCode);
  keys.push_back({code, down});
  const std::vector<Window> path = x::keyPath(display);
  const std::vector<bool> grabbed = grabbedElsewhere(display, keys, path);
  for (std::size_t index = 0; index < modifiers.size(); ++index) {
    if (grabbed[index]) return false;
  }
  const bool shortcut = (event.flags & (flagMaskCommand | flagMaskControl)) != 0;
  const auto produced = keysymToUnicode(levelOneSymbol(display, code, currentGroup(display)));
  const bool borrowing = shortcut && (grabbed.back() || !(produced && *produced < 0x250));
  if (grabbed.back() && !borrowing) return false;
  if (borrowing) {
    const std::vector<KeyCode> spare = loan->spareKeyCodes(down, path);
    if (spare.empty()) return false;
    code = spare.front();
    if (!loan->borrow({{code, position->keysym}})) return false;
  }
  NeutralModifiers neutral(display, *state);
  for (const ModifierKey& modifier : modifiers) press(display, modifier.code, true);
  press(display, code, true);
  press(display, code, false);
  for (const ModifierKey& modifier : modifiers) press(display, modifier.code, false);
  neutral.restore();
  loan->releaseServer();
  return !borrowing || awaitReceiver(display, receiver);
}

// After the connection broke, the key codes it had borrowed are emptied through a new one,
// where the server still runs: the server gave up the broken connection's loan, and the record
// names what it had borrowed.
void returnKeysOfLostConnection() {
  x::Connection replacement = x::connection();
  if (replacement.display) KeyLoan::take(replacement.display, Clock::now() + loanLimit, cancelled);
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
  if (cancelled) return false;
  bool posted = false;
  {
    x::Connection connection = x::connection();
    if (!connection.display || !xtestAvailable(connection.display)) return false;
    posted = event.unicode.empty() ? postKeystroke(connection.display, pid, event)
                                   : typeText(connection.display, pid, event.unicode);
  }
  if (x::connectionLost()) {
    returnKeysOfLostConnection();
    return false;
  }
  if (posted && event.unicode.empty()) deliveredKeys.insert(event.keyCode);
  return posted;
}

void cancelDeliveries() { cancelled = true; }

std::shared_ptr<const InputSource> copyCurrentKeyboardLayoutInputSource() {
  x::Connection connection = x::connection();
  if (!connection.display) return nullptr;
  auto source = std::make_shared<InputSource>();
  source->symbols = currentSymbols(connection.display);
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
