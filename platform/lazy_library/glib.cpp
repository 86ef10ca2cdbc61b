// GLib, GObject and GIO: AT-SPI is built on GLib and GObject; the Wayland workspace reads
// accessibility replies with GVariant and calls over its own GIO connection; on GNOME the
// clipboard passes descriptors over one.

#include "platform/lazy_library/lazy_library.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <cstdarg>

#define FQ_GLIB_FUNCTIONS(F, V, L)                                                                  \
  F(L, g_array_free) F(L, g_clear_error) F(L, g_free) F(L, g_variant_get_boolean)                    \
  F(L, g_variant_get_va) F(L, g_variant_is_of_type) F(L, g_variant_new_boolean) F(L, g_variant_new_va) \
  F(L, g_variant_type_checked_) F(L, g_variant_unref) F(L, g_error_matches)                            \
  F(L, g_variant_get_child_value) F(L, g_variant_n_children) F(L, g_variant_get_uint32)                \
  F(L, g_variant_get_string) F(L, g_variant_ref_sink)                                                  \
  F(L, g_main_context_new) F(L, g_main_context_push_thread_default) F(L, g_main_context_pop_thread_default) \
  F(L, g_main_context_unref) F(L, g_main_context_iteration) F(L, g_timeout_source_new)                 \
  F(L, g_source_set_callback) F(L, g_source_attach) F(L, g_source_destroy) F(L, g_source_unref)        \
  F(L, g_variant_lookup_value) F(L, g_variant_builder_new) F(L, g_variant_builder_add_value)           \
  F(L, g_variant_builder_unref) F(L, g_variant_new_strv)
FQ_LAZY_LIBRARY(glib, FQ_GLIB_SONAME, FQ_GLIB_FUNCTIONS)

#define FQ_GOBJECT_FUNCTIONS(F, V, L) F(L, g_object_unref)
FQ_LAZY_LIBRARY(gobject, FQ_GOBJECT_SONAME, FQ_GOBJECT_FUNCTIONS)

#define FQ_GIO_FUNCTIONS(F, V, L)                                                        \
  F(L, g_bus_get_sync) F(L, g_dbus_connection_call_sync) F(L, g_dbus_connection_new_for_address_sync) \
  F(L, g_io_error_quark) F(L, g_dbus_error_quark)                                        \
  F(L, g_dbus_address_get_for_bus_sync) F(L, g_dbus_connection_new_for_address)          \
  F(L, g_dbus_connection_new_for_address_finish) F(L, g_cancellable_new) F(L, g_cancellable_cancel) \
  F(L, g_dbus_connection_call) F(L, g_dbus_connection_close_sync) F(L, g_dbus_connection_is_closed) \
  F(L, g_dbus_connection_flush_sync) F(L, g_dbus_connection_signal_subscribe)                    \
  F(L, g_dbus_connection_signal_unsubscribe) F(L, g_dbus_connection_call_with_unix_fd_list_sync) \
  F(L, g_unix_fd_list_get)
FQ_LAZY_LIBRARY(gio, FQ_GIO_SONAME, FQ_GIO_FUNCTIONS)

// The two variadic GVariant functions, over their va_list forms.
extern "C" __attribute__((visibility("hidden"))) GVariant* g_variant_new(const gchar* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  GVariant* value = g_variant_new_va(format, nullptr, &arguments);
  va_end(arguments);
  return value;
}

extern "C" __attribute__((visibility("hidden"))) void g_variant_get(GVariant* value, const gchar* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  g_variant_get_va(value, format, nullptr, &arguments);
  va_end(arguments);
}
