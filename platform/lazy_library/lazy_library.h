#pragma once
// Shared libraries opened on first use instead of at process start.
//
// The voice tool runs one job per process, and most jobs touch only a few of the libraries its
// backends use. Linked the ordinary way, every job would pay at start-up for mapping and
// relocating all of them and their dependencies, which is most of a short job's time.
//
// A library is deferred by defining, in the program itself, the functions the backends call
// in it, with the types its own header declares. Each definition is an indirect function whose
// target forwards to the real function: the first call opens the library (dlopen by its
// soname) and looks up all of its listed functions at once; later calls go straight through.
// The backends keep including the library's header and calling it as before, and the program
// no longer needs the library at start (the link drops it with --as-needed).
//
// When the library cannot be opened, or lacks one of the listed functions, it is named in one
// line on standard error (diagnostics.h), and every forwarded call returns a zero value (a null
// handle, 0, false) without calling anything. Each backend's first call into its library
// creates a handle (a display, a bus connection, a main loop, a decoder configuration), so it
// meets the null handle and takes its failure path for the service being unavailable.
//
// The definitions have hidden visibility: they bind only the program's own calls, never those
// of a library loaded later.
//
//   #define FQ_X11_FUNCTIONS(F, V, L) F(L, XOpenDisplay) F(L, XFlush)
//   FQ_LAZY_LIBRARY(x11, FQ_X11_SONAME, FQ_X11_FUNCTIONS)
//
// Variadic functions cannot be forwarded this way; a shim defines them by hand, over the
// library's va_list variant where it has one.

#include <cstddef>
#include <mutex>
#include <string_view>

namespace platform::lazy {

// Whether a library of this soname was asked for in this process and could not be opened (or
// lacked a function of its list).
bool missing(std::string_view soname);

class Library {
 public:
  // names and slots have one entry per function; the slots receive the looked-up addresses.
  constexpr Library(const char* soname, const char* const* names, void** slots, std::size_t count)
      : soname_(soname), names_(names), slots_(slots), count_(count) {}
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Opens the library and looks up every function, once per process; true when all were
  // found. Safe to call from any thread.
  bool load();
  void* slot(std::size_t index) const { return slots_[index]; }

 private:
  void open();

  const char* soname_;
  const char* const* names_;
  void** slots_;
  std::size_t count_;
  std::once_flag once_;
  bool loaded_ = false;
};

template <Library& library, std::size_t index, typename Function>
struct Forward;

template <Library& library, std::size_t index, typename Result, typename... Arguments>
struct Forward<library, index, Result(Arguments...)> {
  static Result call(Arguments... arguments) {
    if (!library.load()) return Result();
    return reinterpret_cast<Result (*)(Arguments...)>(library.slot(index))(arguments...);
  }
};

}  // namespace platform::lazy

#define FQ_LAZY_INDEX(library, name) index_##name,
// The name as the library exports it: a library that versions its names through macros of its
// header (ICU's u_strToLower is u_strToLower_72) is looked up by the expanded name.
#define FQ_LAZY_STRING(name) #name
#define FQ_LAZY_NAME(library, name) FQ_LAZY_STRING(name),
#define FQ_LAZY_NOTHING(library, name)
// The resolver runs while the program is being relocated, before main: it only returns the
// address of the forwarder, which does the loading on its first call. The forwarder is hidden,
// so the library, once opened, binds its calls to its own functions, never to the program's
// forwarder. A header may already declare the function with default visibility (ICU does), and
// clang refuses a second declaration that differs: the symbol is hidden in the assembly instead.
#define FQ_LAZY_FORWARD(library, name)                                                              \
  extern "C" __attribute__((visibility("hidden"))) auto fq_lazy_resolve_##name()->decltype(&::name) { \
    return &platform::lazy::Forward<library##_lazy::library, library##_lazy::index_##name,          \
                                    decltype(::name)>::call;                                         \
  }                                                                                                 \
  extern "C" decltype(::name) name __attribute__((ifunc("fq_lazy_resolve_" #name)));                \
  __asm__(".hidden " FQ_LAZY_STRING(name));

// Defines the library `library` (its table in the namespace library##_lazy) from a list
// FUNCTIONS(F, V, L) of entries F(L, name), each given a forwarding definition, and V(L, name),
// variadic functions that are only looked up, for a definition by hand over FQ_LAZY_REAL.
#define FQ_LAZY_LIBRARY(library, soname, FUNCTIONS)                                       \
  namespace {                                                                             \
  namespace library##_lazy {                                                              \
  enum Index : std::size_t { FUNCTIONS(FQ_LAZY_INDEX, FQ_LAZY_INDEX, library) count };    \
  constexpr const char* names[] = {FUNCTIONS(FQ_LAZY_NAME, FQ_LAZY_NAME, library)};       \
  void* slots[count];                                                                     \
  constinit platform::lazy::Library library(soname, names, slots, count);                \
  }                                                                                       \
  }                                                                                       \
  FUNCTIONS(FQ_LAZY_FORWARD, FQ_LAZY_NOTHING, library)

// The real function `name` of `library`, or a null pointer when the library is missing.
#define FQ_LAZY_REAL(library, name)                                                                \
  (library##_lazy::library.load()                                                                  \
       ? reinterpret_cast<decltype(&::name)>(library##_lazy::library.slot(library##_lazy::index_##name)) \
       : nullptr)
