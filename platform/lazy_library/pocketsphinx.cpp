// pocketsphinx and sphinxbase, for speech recognition.

#include "platform/lazy_library/lazy_library.h"

#include <pocketsphinx.h>

#include <array>
#include <utility>
#include <cstdarg>

#define FQ_POCKETSPHINX_FUNCTIONS(F, V, L)                                                          \
  F(L, ps_args) F(L, ps_end_utt) F(L, ps_free) F(L, ps_get_logmath) F(L, ps_init) F(L, ps_process_raw) \
  F(L, ps_seg_frames) F(L, ps_seg_free) F(L, ps_seg_iter) F(L, ps_seg_next) F(L, ps_seg_prob)        \
  F(L, ps_seg_word) F(L, ps_start_utt)
FQ_LAZY_LIBRARY(pocketsphinx, FQ_POCKETSPHINX_SONAME, FQ_POCKETSPHINX_FUNCTIONS)

#define FQ_SPHINXBASE_FUNCTIONS(F, V, L) F(L, cmd_ln_free_r) F(L, logmath_exp) V(L, cmd_ln_init)
FQ_LAZY_LIBRARY(sphinxbase, FQ_SPHINXBASE_SONAME, FQ_SPHINXBASE_FUNCTIONS)

namespace {
constexpr std::size_t maxArguments = 64;
}

// The arguments are strings up to a null one. They are passed on to the real function followed
// by nulls up to a fixed count; it reads them up to the first null, as it would the originals.
extern "C" __attribute__((visibility("hidden"))) cmd_ln_t* cmd_ln_init(cmd_ln_t* inout_cmdln, const arg_t* defn,
                                                                       int32 strict, ...) {
  std::array<const char*, maxArguments + 1> strings{};
  va_list arguments;
  va_start(arguments, strict);
  std::size_t count = 0;
  bool ended = false;
  while (count <= maxArguments) {
    strings[count] = va_arg(arguments, const char*);
    if (strings[count] == nullptr) {
      ended = true;
      break;
    }
    ++count;
  }
  va_end(arguments);
  const auto real = FQ_LAZY_REAL(sphinxbase, cmd_ln_init);
  if (!ended || real == nullptr) return nullptr;
  return [&]<std::size_t... index>(std::index_sequence<index...>) {
    return real(inout_cmdln, defn, strict, strings[index]..., nullptr);
  }(std::make_index_sequence<maxArguments>());
}
