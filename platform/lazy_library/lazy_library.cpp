#include "platform/lazy_library/lazy_library.h"

#include "platform/lazy_library/diagnostics.h"

#include <dlfcn.h>
#include <errno.h>

#include <string>
#include <vector>

namespace platform::lazy {
namespace {

std::mutex missingLock;
std::vector<std::string>& missingLibraries() {
  static auto* names = new std::vector<std::string>;  // never destroyed: used up to _exit
  return *names;
}

void reportMissing(const char* soname, const char* reason) {
  {
    std::lock_guard<std::mutex> hold(missingLock);
    missingLibraries().emplace_back(soname);
  }
  diagnostics::say(std::string(program_invocation_short_name) + ": cannot open " + soname + ": " +
                   (reason ? reason : "unknown error"));
}

}  // namespace

bool missing(std::string_view soname) {
  std::lock_guard<std::mutex> hold(missingLock);
  for (const auto& name : missingLibraries()) {
    if (name == soname) return true;
  }
  return false;
}

bool Library::load() {
  std::call_once(once_, [this] { open(); });
  return loaded_;
}

// The handle is never closed: forwarded functions may be called, and the library's threads may
// run, until the process ends.
void Library::open() {
  void* handle = dlopen(soname_, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    reportMissing(soname_, dlerror());
    return;
  }
  for (std::size_t index = 0; index < count_; ++index) {
    slots_[index] = dlsym(handle, names_[index]);
    if (slots_[index] == nullptr) {
      reportMissing(soname_, dlerror());
      return;
    }
  }
  loaded_ = true;
}

}  // namespace platform::lazy
