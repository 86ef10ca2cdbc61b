// A Wayland compositor with nothing but a seat: no virtual keyboard and no data-control, as
// GNOME's offers them. It serves on a socket in XDG_RUNTIME_DIR, prints the socket's name,
// and runs until its standard input ends.

#include <wayland-server.h>

#include <cstdio>
#include <unistd.h>

namespace {

void ignoreObject(wl_client*, wl_resource*, uint32_t) {}
void ignoreRelease(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }
const struct wl_seat_interface seatImplementation = {ignoreObject, ignoreObject, ignoreObject, ignoreRelease};

void bindSeat(wl_client* client, void*, uint32_t version, uint32_t id) {
  wl_resource* resource = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
  if (!resource) return;
  wl_resource_set_implementation(resource, &seatImplementation, nullptr, nullptr);
}

int endOnInput(int, uint32_t, void* display) {
  char buffer[64];
  if (read(0, buffer, sizeof buffer) <= 0) wl_display_terminate(static_cast<wl_display*>(display));
  return 0;
}

}  // namespace

int main() {
  wl_display* display = wl_display_create();
  const char* name = display ? wl_display_add_socket_auto(display) : nullptr;
  if (!name || !wl_global_create(display, &wl_seat_interface, 1, nullptr, bindSeat)) return 1;
  wl_event_loop_add_fd(wl_display_get_event_loop(display), 0, WL_EVENT_READABLE | WL_EVENT_HANGUP, endOnInput,
                       display);
  std::printf("%s\n", name);
  std::fflush(stdout);
  wl_display_run(display);
  wl_display_destroy(display);
  return 0;
}
