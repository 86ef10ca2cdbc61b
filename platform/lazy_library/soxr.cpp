// soxr, for resampling audio to the recognizer's rate.

#include "platform/lazy_library/lazy_library.h"

#include <soxr.h>

#define FQ_SOXR_FUNCTIONS(F, V, L) F(L, soxr_create) F(L, soxr_delete) F(L, soxr_process) F(L, soxr_quality_spec)
FQ_LAZY_LIBRARY(soxr, FQ_SOXR_SONAME, FQ_SOXR_FUNCTIONS)
