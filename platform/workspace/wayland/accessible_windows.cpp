// Only process ids are compared while walking the desktop; a name is read for the one
// application that is returned (reading every name would fetch each application's cache).

#include "platform/workspace/wayland/accessible_windows.h"

#include "platform/accessibility/linux/atspi_objects.h"

#include <atspi/atspi.h>

#include <functional>
#include <memory>

namespace platform::workspace::wayland {
namespace {

using platform::atspi::ErrorSlot;
using platform::atspi::Ref;
using platform::atspi::sessionBusConfigured;

bool atspiReady() {
  static const bool ready = sessionBusConfigured() && atspi_init() <= 1;  // 1: initialised before
  return ready;
}

bool hasActiveWindow(AtspiAccessible* application) {
  ErrorSlot countError;
  const int count = atspi_accessible_get_child_count(application, &countError);
  for (int index = 0; index < count; ++index) {
    ErrorSlot childError;
    Ref<AtspiAccessible> window(atspi_accessible_get_child_at_index(application, index, &childError));
    if (!window) continue;
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(window.get()));
    if (states && atspi_state_set_contains(states.get(), ATSPI_STATE_ACTIVE)) return true;
  }
  return false;
}

AccessibleApplication describe(AtspiAccessible* application, int pid, bool active) {
  AccessibleApplication found{pid, std::nullopt, active};
  if (!active) return found;
  ErrorSlot nameError;
  if (gchar* name = atspi_accessible_get_name(application, &nameError)) {
    if (*name) found.name = name;
    g_free(name);
  }
  return found;
}

// Walks the applications on the bus until accept returns true for one (given its pid and the
// application); returns that one.
std::optional<AccessibleApplication> findApplication(
    const std::function<std::optional<AccessibleApplication>(int, AtspiAccessible*)>& accept) {
  if (!atspiReady()) return std::nullopt;
  Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return std::nullopt;
  ErrorSlot countError;
  const int count = atspi_accessible_get_child_count(desktop.get(), &countError);
  for (int index = 0; index < count; ++index) {
    ErrorSlot childError;
    Ref<AtspiAccessible> application(atspi_accessible_get_child_at_index(desktop.get(), index, &childError));
    if (!application) continue;
    ErrorSlot pidError;
    const guint pid = atspi_accessible_get_process_id(application.get(), &pidError);
    if (pidError.failed()) continue;
    if (auto found = accept(static_cast<int>(pid), application.get())) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<AccessibleApplication> accessibleApplication(int pid) {
  return findApplication([pid](int candidate, AtspiAccessible* application) -> std::optional<AccessibleApplication> {
    if (candidate != pid) return std::nullopt;
    return describe(application, pid, hasActiveWindow(application));
  });
}

std::optional<AccessibleApplication> activeApplication() {
  std::optional<AccessibleApplication> active;
  bool several = false;
  findApplication([&](int pid, AtspiAccessible* application) -> std::optional<AccessibleApplication> {
    if (!hasActiveWindow(application)) return std::nullopt;
    several = active.has_value();
    if (!several) active = describe(application, pid, true);
    return several ? active : std::nullopt;  // a second one ends the walk
  });
  if (several) return std::nullopt;
  return active;
}

}  // namespace platform::workspace::wayland
