// libsndfile, for reading and writing audio files.

#include "platform/lazy_library/lazy_library.h"

#include <sndfile.h>

#define FQ_SNDFILE_FUNCTIONS(F, V, L)                                                                \
  F(L, sf_close) F(L, sf_command) F(L, sf_error) F(L, sf_format_check) F(L, sf_open) F(L, sf_readf_float) \
  F(L, sf_strerror) F(L, sf_writef_float)
FQ_LAZY_LIBRARY(sndfile, FQ_SNDFILE_SONAME, FQ_SNDFILE_FUNCTIONS)
