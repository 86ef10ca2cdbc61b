// GLib and GObject, which AT-SPI is built on, for the accessibility backend.

#include "platform/lazy_library/lazy_library.h"

#include <glib-object.h>

#define FQ_GLIB_FUNCTIONS(F, V, L) F(L, g_array_free) F(L, g_clear_error) F(L, g_free)
FQ_LAZY_LIBRARY(glib, FQ_GLIB_SONAME, FQ_GLIB_FUNCTIONS)

#define FQ_GOBJECT_FUNCTIONS(F, V, L) F(L, g_object_unref)
FQ_LAZY_LIBRARY(gobject, FQ_GOBJECT_SONAME, FQ_GOBJECT_FUNCTIONS)
