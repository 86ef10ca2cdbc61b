#include "platform/lazy_library/lazy_library.h"

#include <dlfcn.h>

namespace platform::lazy {

bool Library::load() {
  std::call_once(once_, [this] { open(); });
  return loaded_;
}

// The handle is never closed: forwarded functions may be called, and the library's threads may
// run, until the process ends.
void Library::open() {
  void* handle = dlopen(soname_, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return;
  for (std::size_t index = 0; index < count_; ++index) {
    slots_[index] = dlsym(handle, names_[index]);
    if (slots_[index] == nullptr) return;
  }
  loaded_ = true;
}

}  // namespace platform::lazy
