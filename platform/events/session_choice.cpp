// Key events through the backend of the session this process runs in, and the value
// operations on events, which are the same on both.

#include "platform/events/x11/events_x11.h"
#include "platform/events/wayland/events_wayland.h"
#include "platform/wayland/connection.h"

namespace platform::events {

// A layout is the chosen backend's own.
struct InputSource {
  std::shared_ptr<const x11::InputSource> x11;
  std::shared_ptr<const wayland::InputSource> wayland;
};
struct LayoutData {
  std::shared_ptr<const x11::LayoutData> x11;
  std::shared_ptr<const wayland::LayoutData> wayland;
};

namespace {

bool onWayland() { return platform::wayland::usesWaylandSession(); }

}  // namespace

// On Wayland the virtual keyboard joins the seat here, ahead of any check of the focus that
// follows: its arrival makes the focused application lose and regain the keyboard focus once,
// which the front application then waits out instead of reading it as a focus change. Where
// the compositor offers no virtual keyboard, the source is made all the same and posting fails.
std::shared_ptr<EventSource> createEventSource(int stateId) {
  if (onWayland()) wayland::prepareKeyboard();
  return std::make_shared<EventSource>(EventSource{stateId});
}

std::optional<KeyboardEvent> createKeyboardEvent(const std::shared_ptr<EventSource>& source, std::uint16_t keyCode,
                                                 bool keyDown) {
  return KeyboardEvent{source, keyCode, keyDown, 0, {}};
}

void setFlags(KeyboardEvent& event, std::uint64_t flags) { event.flags = flags; }

void keyboardSetUnicodeString(KeyboardEvent& event, const std::u16string& units) { event.unicode = units; }

bool postToPid(int pid, const KeyboardEvent& event) {
  if (onWayland()) return wayland::postToPid(pid, event);
  return x11::postToPid(pid, event);
}

// Only the X11 backend waits on the receiver of its keys.
void cancelDeliveries() { x11::cancelDeliveries(); }

std::shared_ptr<const InputSource> copyCurrentKeyboardLayoutInputSource() {
  auto source = std::make_shared<InputSource>();
  if (onWayland()) {
    source->wayland = wayland::copyCurrentKeyboardLayoutInputSource();
  } else {
    source->x11 = x11::copyCurrentKeyboardLayoutInputSource();
  }
  if (!source->wayland && !source->x11) return nullptr;
  return source;
}

std::shared_ptr<const LayoutData> unicodeKeyLayoutData(const InputSource& source) {
  auto data = std::make_shared<LayoutData>();
  if (source.wayland) data->wayland = wayland::unicodeKeyLayoutData(*source.wayland);
  if (source.x11) data->x11 = x11::unicodeKeyLayoutData(*source.x11);
  if (!data->wayland && !data->x11) return nullptr;
  return data;
}

int keyboardType() { return onWayland() ? wayland::keyboardType() : x11::keyboardType(); }

int keyTranslate(const LayoutData& data, std::uint16_t keyCode, int keyAction, std::uint32_t modifierKeyState,
                 int keyboardType, std::uint32_t options, std::uint32_t& deadKeyState, std::size_t maxLength,
                 std::u16string& units) {
  if (data.wayland) {
    return wayland::keyTranslate(*data.wayland, keyCode, keyAction, modifierKeyState, keyboardType, options,
                                 deadKeyState, maxLength, units);
  }
  if (data.x11) {
    return x11::keyTranslate(*data.x11, keyCode, keyAction, modifierKeyState, keyboardType, options, deadKeyState,
                             maxLength, units);
  }
  units.clear();
  return translateFailed;
}

}  // namespace platform::events
