// pocketsphinx and sphinxbase, for speech recognition.

#include "platform/lazy_library/lazy_library.h"

#include <cmn.h>
#include <fe.h>
#include <pocketsphinx.h>

#define FQ_POCKETSPHINX_FUNCTIONS(F, V, L)                                                            \
  F(L, ps_args) F(L, ps_end_utt) F(L, ps_free) F(L, ps_get_feat) F(L, ps_get_in_speech) F(L, ps_get_lm)     \
  F(L, ps_get_logmath) F(L, ps_init) F(L, ps_lookup_word) F(L, ps_process_raw) F(L, ps_seg_frames)            \
  F(L, ps_seg_free) F(L, ps_seg_iter) F(L, ps_seg_next) F(L, ps_seg_prob) F(L, ps_seg_word) F(L, ps_set_lm)   \
  F(L, ps_set_search) F(L, ps_start_stream) F(L, ps_start_utt)
FQ_LAZY_LIBRARY(pocketsphinx, FQ_POCKETSPHINX_SONAME, FQ_POCKETSPHINX_FUNCTIONS)

#define FQ_SPHINXBASE_FUNCTIONS(F, V, L)                                                              \
  F(L, cmd_ln_free_r) F(L, cmd_ln_parse_r) F(L, cmn_live_set) F(L, fe_free) F(L, fe_get_output_size)  \
  F(L, fe_init_auto_r) F(L, fe_process_frames) F(L, fe_start_utt) F(L, logmath_exp) F(L, ckd_free)           \
  F(L, ngram_model_free) F(L, ngram_model_read) F(L, ngram_model_retain) F(L, ngram_model_set_init)
FQ_LAZY_LIBRARY(sphinxbase, FQ_SPHINXBASE_SONAME, FQ_SPHINXBASE_FUNCTIONS)
