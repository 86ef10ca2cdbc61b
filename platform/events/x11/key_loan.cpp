#include "platform/events/x11/key_loan.h"

#include "platform/workspace/x11/x11_display.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <thread>

namespace platform::events::x11 {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* loanSelection = "FERNQUILL_KEY_LOAN";
constexpr const char* recordProperty = "FERNQUILL_BORROWED_KEYS";
constexpr auto retryPause = std::chrono::milliseconds(5);

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

std::vector<std::pair<KeyCode, KeySym>> readRecord(Display* display) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<std::pair<KeyCode, KeySym>> keys;
  if (XGetWindowProperty(display, DefaultRootWindow(display), atom(display, recordProperty), 0, 1024, False,
                         XA_INTEGER, &type, &format, &count, &after, &data) == Success &&
      data && type == XA_INTEGER && format == 32) {
    const auto* values = reinterpret_cast<const long*>(data);
    for (unsigned long index = 0; index + 1 < count; index += 2) {
      if (values[index] >= 8 && values[index] <= 255) {
        keys.emplace_back(static_cast<KeyCode>(values[index]), static_cast<KeySym>(values[index + 1]));
      }
    }
  }
  if (data) XFree(data);
  return keys;
}

// Whether the key gives exactly this one symbol, as a borrowed key does.
bool carriesOnly(XkbDescPtr map, KeyCode code, KeySym symbol) {
  return XkbKeyNumGroups(map, code) == 1 && XkbKeyGroupWidth(map, code, 0) == 1 &&
         XkbKeySymEntry(map, code, 0, 0) == symbol;
}

bool hasSymbol(XkbDescPtr map, KeyCode code) {
  const int symbols = XkbKeyNumSyms(map, code);
  for (int index = 0; index < symbols; ++index) {
    if (XkbKeySymsPtr(map, code)[index] != NoSymbol) return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<KeyLoan> KeyLoan::take(Display* display, Clock::time_point deadline,
                                       const std::atomic<bool>& cancelled) {
  const Window owner = platform::x11::ownWindow(display);
  const Atom selection = atom(display, loanSelection);
  for (;;) {
    if (cancelled || platform::x11::connectionLost()) return nullptr;
    XGrabServer(display);
    if (XGetSelectionOwner(display, selection) == None) {
      XSetSelectionOwner(display, selection, owner, CurrentTime);
      XkbDescPtr map =
          XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
      std::unique_ptr<KeyLoan> loan(new KeyLoan(display, owner, map));
      if (!map || platform::x11::connectionLost()) return nullptr;
      loan->returnLeftovers();
      return loan;
    }
    XUngrabServer(display);
    XFlush(display);
    if (Clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(retryPause);
  }
}

KeyLoan::KeyLoan(Display* display, Window owner, XkbDescPtr map) : display_(display), owner_(owner), map_(map) {}

KeyLoan::~KeyLoan() {
  if (!platform::x11::connectionLost()) {
    if (map_) {
      for (const auto& [code, symbol] : borrowed_) set(code, NoSymbol);
      sendChanges();
    }
    if (!borrowed_.empty()) XDeleteProperty(display_, DefaultRootWindow(display_), atom(display_, recordProperty));
    XSetSelectionOwner(display_, atom(display_, loanSelection), None, CurrentTime);
    if (serverHeld_) XUngrabServer(display_);
    XSync(display_, False);
  }
  if (map_) XkbFreeKeyboard(map_, XkbAllComponentsMask, True);
}

void KeyLoan::returnLeftovers() {
  const auto record = readRecord(display_);
  if (record.empty()) return;
  for (const auto& [code, symbol] : record) {
    if (carriesOnly(map_, code, symbol)) set(code, NoSymbol);
  }
  sendChanges();
  XDeleteProperty(display_, DefaultRootWindow(display_), atom(display_, recordProperty));
}

std::vector<KeyCode> KeyLoan::spareKeyCodes(unsigned modifiers, const std::vector<Window>& path) {
  std::vector<KeyChord> candidates;
  for (int code = map_->min_key_code; code <= map_->max_key_code; ++code) {
    const auto key = static_cast<KeyCode>(code);
    if (map_->map->modmap[key] == 0 && !hasSymbol(map_, key)) candidates.push_back({key, modifiers});
  }
  const std::vector<bool> grabbed = grabbedElsewhere(display_, candidates, path);
  std::vector<KeyCode> spare;
  for (std::size_t index = 0; index < candidates.size(); ++index) {
    if (!grabbed[index]) spare.push_back(candidates[index].code);
  }
  return spare;
}

bool KeyLoan::borrow(const std::vector<std::pair<KeyCode, KeySym>>& keys) {
  // Recorded before the map changes: a holder that ends between the two leaves a record of keys
  // that carry nothing yet, which the next loan skips.
  borrowed_.insert(borrowed_.end(), keys.begin(), keys.end());
  writeRecord(borrowed_);
  for (const auto& [code, symbol] : keys) set(code, symbol);
  sendChanges();
  return !platform::x11::connectionLost();
}

void KeyLoan::releaseServer() {
  if (!serverHeld_) return;
  serverHeld_ = false;
  XUngrabServer(display_);
  XFlush(display_);
}

void KeyLoan::set(KeyCode code, KeySym symbol) {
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

// The change covers every key between the lowest and the highest one changed; those in between
// go back as the map was read while the server was held for the loan.
void KeyLoan::sendChanges() {
  if (changes_.changed) XkbChangeMap(display_, map_, &changes_);
  changes_ = XkbMapChangesRec{};
}

void KeyLoan::writeRecord(const std::vector<std::pair<KeyCode, KeySym>>& keys) {
  std::vector<long> values;
  for (const auto& [code, symbol] : keys) {
    values.push_back(code);
    values.push_back(static_cast<long>(symbol));
  }
  XChangeProperty(display_, DefaultRootWindow(display_), atom(display_, recordProperty), XA_INTEGER, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(values.data()),
                  static_cast<int>(values.size()));
}

}  // namespace platform::events::x11
