// libwayland-client (and libffi with it), for the desktop services on a Wayland session.
//
// The protocol headers' request functions call the variadic wl_proxy_marshal_flags, which
// cannot be forwarded as it is: it is defined here over wl_proxy_marshal_array_flags, its
// arguments taken from the variadic list by the request's signature, as the library does
// itself. The signature comes from the tables of the proxy's interface, found by its name
// among the interfaces the program holds tables of.

#include "platform/lazy_library/lazy_library.h"
#include "platform/wayland/interface_list.h"

#include <wayland-client-core.h>

#include <cstdarg>
#include <cstring>

#define FQ_WAYLAND_FUNCTIONS(F, V, L)                                                                 \
  F(L, wl_display_cancel_read) F(L, wl_display_connect) F(L, wl_display_disconnect)                   \
  F(L, wl_display_dispatch_pending) F(L, wl_display_flush) F(L, wl_display_get_error)                 \
  F(L, wl_display_get_fd) F(L, wl_display_prepare_read) F(L, wl_display_read_events)                  \
  F(L, wl_proxy_add_listener) F(L, wl_proxy_destroy) F(L, wl_proxy_get_class) F(L, wl_proxy_get_id) \
  F(L, wl_proxy_get_version) F(L, wl_proxy_marshal_array_flags)
FQ_LAZY_LIBRARY(wayland, FQ_WAYLAND_SONAME, FQ_WAYLAND_FUNCTIONS)

#define FQ_DECLARE_INTERFACE(name) extern "C" const wl_interface name##_interface;
FQ_WAYLAND_INTERFACES(FQ_DECLARE_INTERFACE)

namespace {

#define FQ_INTERFACE_ADDRESS(name) &name##_interface,
const wl_interface* const interfaces[] = {FQ_WAYLAND_INTERFACES(FQ_INTERFACE_ADDRESS)};

// The largest number of arguments a message may have (the library's own limit).
constexpr int maxArguments = 20;

const wl_interface* interfaceOf(wl_proxy* proxy) {
  const char* name = wl_proxy_get_class(proxy);
  if (name == nullptr) return nullptr;
  for (const wl_interface* interface : interfaces) {
    if (std::strcmp(interface->name, name) == 0) return interface;
  }
  return nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("hidden"))) wl_proxy* wl_proxy_marshal_flags(
    wl_proxy* proxy, uint32_t opcode, const wl_interface* interface, uint32_t version, uint32_t flags, ...) {
  const wl_interface* own = interfaceOf(proxy);
  if (own == nullptr || opcode >= static_cast<uint32_t>(own->method_count)) return nullptr;
  wl_argument arguments[maxArguments] = {};
  va_list list;
  va_start(list, flags);
  int count = 0;
  for (const char* type = own->methods[opcode].signature; *type && count < maxArguments; ++type) {
    switch (*type) {
      case 'i': arguments[count++].i = va_arg(list, int32_t); break;
      case 'u': arguments[count++].u = va_arg(list, uint32_t); break;
      case 'f': arguments[count++].f = va_arg(list, wl_fixed_t); break;
      case 's': arguments[count++].s = va_arg(list, const char*); break;
      case 'o':
      case 'n': arguments[count++].o = va_arg(list, wl_object*); break;
      case 'a': arguments[count++].a = va_arg(list, wl_array*); break;
      case 'h': arguments[count++].h = va_arg(list, int32_t); break;
      default: break;  // '?' (may be null) and the version the argument appeared in
    }
  }
  va_end(list);
  return wl_proxy_marshal_array_flags(proxy, opcode, interface, version, flags, arguments);
}
