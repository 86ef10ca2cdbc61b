// ICU's common library, for Unicode text: grapheme clusters, case mapping and locale names.
// Only its C interface is called: a C++ class's virtual tables and type information are data,
// which cannot be forwarded the way functions are.

#include "platform/lazy_library/lazy_library.h"

#include <unicode/ubrk.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#define FQ_ICUUC_FUNCTIONS(F, V, L)                                                                \
  F(L, u_strFromUTF8WithSub) F(L, u_strToLower) F(L, ubrk_close) F(L, ubrk_first) F(L, ubrk_next)  \
  F(L, ubrk_open) F(L, ubrk_setText) F(L, ubrk_setUText) F(L, uloc_canonicalize)                   \
  F(L, uloc_forLanguageTag) F(L, uloc_getName) F(L, uloc_toLanguageTag) F(L, utext_close)          \
  F(L, utext_openUTF8)
FQ_LAZY_LIBRARY(icuuc, FQ_ICUUC_SONAME, FQ_ICUUC_FUNCTIONS)
