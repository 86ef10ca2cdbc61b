#pragma once
// What decides what a posted key means besides its key code, and who gets it: the modifiers the
// user holds, the locks and latches in force, and other clients' passive grabs.
//
// A key event carries the keyboard's modifier state at the moment the server makes it. A
// modifier held on a real keyboard cannot be let go through XTest (the server ignores the
// release of a key that XTest did not press), so typing refuses while one is held. Locks and
// latches are states: they are switched off for the keys and back on right after them, while
// the server is grabbed, so no other client ever sees them off. A passive grab (XGrabKey) takes
// a key before the focused window sees it; the probe asks the server to make the same grab on
// each window the key passes: it refuses with BadAccess exactly when another client holds a
// grab that the key would activate.

#include <X11/Xlib.h>

#include <optional>
#include <utility>
#include <vector>

namespace platform::events::x11 {

struct ModifierState {
  unsigned held = 0;     // modifiers of keys that are down
  unsigned latched = 0;  // apply to the next key only
  unsigned locked = 0;   // Caps Lock and the like
};

std::optional<ModifierState> modifierState(Display* display);

// Latched and locked modifiers switched off from construction until restore(), which sends
// them back in the same state; made and restored while the server is grabbed.
class NeutralModifiers {
 public:
  NeutralModifiers(Display* display, const ModifierState& state);
  void restore();

 private:
  Display* display_;
  ModifierState state_;
};

// A key code pressed while these modifiers are in force.
struct KeyChord {
  KeyCode code;
  unsigned modifiers;
};

// For each key, whether another client's passive grab on one of the windows would take it.
// Asked while the server is grabbed, the answer holds until the server is released.
std::vector<bool> grabbedElsewhere(Display* display, const std::vector<KeyChord>& keys,
                                   const std::vector<Window>& path);

}  // namespace platform::events::x11
