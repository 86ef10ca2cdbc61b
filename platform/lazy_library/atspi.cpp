// AT-SPI, for the focused field and its text.

#include "platform/lazy_library/lazy_library.h"

#include <atspi/atspi.h>

#define FQ_ATSPI_FUNCTIONS(F, V, L)                                                          \
  F(L, atspi_accessible_get_child_at_index) F(L, atspi_accessible_get_child_count)           \
  F(L, atspi_accessible_get_collection_iface) F(L, atspi_accessible_get_editable_text_iface) \
  F(L, atspi_accessible_get_name) F(L, atspi_accessible_get_process_id)                      \
  F(L, atspi_accessible_get_role)                                                            \
  F(L, atspi_accessible_get_state_set) F(L, atspi_accessible_get_text_iface)                 \
  F(L, atspi_collection_get_matches) F(L, atspi_editable_text_delete_text)                   \
  F(L, atspi_editable_text_insert_text) F(L, atspi_get_desktop) F(L, atspi_init)             \
  F(L, atspi_match_rule_new) F(L, atspi_set_timeout) F(L, atspi_state_set_add)               \
  F(L, atspi_state_set_contains) F(L, atspi_state_set_new) F(L, atspi_text_add_selection)    \
  F(L, atspi_text_get_caret_offset) F(L, atspi_text_get_character_count)                     \
  F(L, atspi_text_get_n_selections) F(L, atspi_text_get_selection) F(L, atspi_text_get_text) \
  F(L, atspi_text_set_caret_offset) F(L, atspi_text_set_selection)
FQ_LAZY_LIBRARY(atspi, FQ_ATSPI_SONAME, FQ_ATSPI_FUNCTIONS)
