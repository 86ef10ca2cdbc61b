// xkbcommon, for the keymap of the virtual keyboard on a Wayland session.

#include "platform/lazy_library/lazy_library.h"

#include <xkbcommon/xkbcommon.h>

#define FQ_XKBCOMMON_FUNCTIONS(F, V, L)                                                 \
  F(L, xkb_context_new) F(L, xkb_context_set_log_level) F(L, xkb_context_unref)          \
  F(L, xkb_keymap_get_as_string) F(L, xkb_keymap_new_from_string) F(L, xkb_keymap_unref) \
  F(L, xkb_keysym_get_name)
FQ_LAZY_LIBRARY(xkbcommon, FQ_XKBCOMMON_SONAME, FQ_XKBCOMMON_FUNCTIONS)
