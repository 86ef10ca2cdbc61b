#pragma once
// What every AT-SPI caller needs: owning references to GObjects, an error slot that frees its
// error, and whether a session bus is configured at all. Without a session bus address GIO
// would autolaunch a bus of its own on X11; a process without a session bus finds nothing.

#include <glib-object.h>
#include <glib.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace platform::atspi {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Ref = std::unique_ptr<T, GObjectUnref>;

struct ErrorSlot {
  GError* error = nullptr;
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() { g_clear_error(&error); }
  GError** operator&() { return &error; }
  bool failed() const { return error != nullptr; }
};

inline bool sessionBusConfigured() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat info {};
  return stat((std::string(runtime) + "/bus").c_str(), &info) == 0;
}

}  // namespace platform::atspi
