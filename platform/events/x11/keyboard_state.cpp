#include "platform/events/x11/keyboard_state.h"

#include "platform/workspace/x11/x11_display.h"

#include <X11/XKBlib.h>

namespace platform::events::x11 {

std::optional<ModifierState> modifierState(Display* display) {
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return std::nullopt;
  return ModifierState{state.base_mods, state.latched_mods, state.locked_mods};
}

NeutralModifiers::NeutralModifiers(Display* display, const ModifierState& state) : display_(display), state_(state) {
  if (state_.latched) XkbLatchModifiers(display_, XkbUseCoreKbd, state_.latched, 0);
  if (state_.locked) XkbLockModifiers(display_, XkbUseCoreKbd, state_.locked, 0);
}

void NeutralModifiers::restore() {
  if (state_.locked) XkbLockModifiers(display_, XkbUseCoreKbd, state_.locked, state_.locked);
  if (state_.latched) XkbLatchModifiers(display_, XkbUseCoreKbd, state_.latched, state_.latched);
  state_ = {};
}

std::vector<bool> grabbedElsewhere(Display* display, const std::vector<KeyChord>& keys,
                                   const std::vector<Window>& path) {
  std::vector<bool> grabbed(keys.size(), false);
  platform::x11::ErrorTrap trap(display);
  std::vector<std::vector<unsigned long>> serials(keys.size());
  for (std::size_t index = 0; index < keys.size(); ++index) {
    for (Window window : path) {
      serials[index].push_back(NextRequest(display));
      XGrabKey(display, keys[index].code, keys[index].modifiers, window, False, GrabModeAsync, GrabModeAsync);
    }
  }
  XSync(display, False);
  for (std::size_t index = 0; index < keys.size(); ++index) {
    for (std::size_t step = 0; step < path.size(); ++step) {
      if (trap.errorOf(serials[index][step]) == BadAccess) {
        grabbed[index] = true;
      } else {
        XUngrabKey(display, keys[index].code, keys[index].modifiers, path[step]);
      }
    }
  }
  return grabbed;
}

}  // namespace platform::events::x11
