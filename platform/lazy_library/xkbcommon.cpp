// xkbcommon, for the keymap of the virtual keyboard on a Wayland session, and for reading the
// layouts mutter and KWin's fake input type with.

#include "platform/lazy_library/lazy_library.h"

#include <xkbcommon/xkbcommon.h>

#define FQ_XKBCOMMON_FUNCTIONS(F, V, L)                                                 \
  F(L, xkb_context_new) F(L, xkb_context_set_log_level) F(L, xkb_context_unref)          \
  F(L, xkb_keymap_get_as_string) F(L, xkb_keymap_new_from_string) F(L, xkb_keymap_unref) \
  F(L, xkb_keysym_get_name) F(L, xkb_keymap_new_from_buffer) F(L, xkb_keymap_num_layouts)        \
  F(L, xkb_keymap_min_keycode) F(L, xkb_keymap_max_keycode) F(L, xkb_keymap_num_levels_for_key)      \
  F(L, xkb_keymap_key_get_syms_by_level) F(L, xkb_keysym_from_name) F(L, xkb_keymap_mod_get_index)    \
  F(L, xkb_state_new) F(L, xkb_state_unref) F(L, xkb_state_update_mask) F(L, xkb_state_update_key)    \
  F(L, xkb_state_key_get_utf32)
FQ_LAZY_LIBRARY(xkbcommon, FQ_XKBCOMMON_SONAME, FQ_XKBCOMMON_FUNCTIONS)
