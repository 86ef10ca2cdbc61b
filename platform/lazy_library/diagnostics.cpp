#include "platform/lazy_library/diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#define FQ_SANITIZER_REPORTS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#include <sanitizer/common_interface_defs.h>
#define FQ_SANITIZER_REPORTS 1
#endif
#endif

namespace platform::diagnostics {
namespace {

std::atomic<int> original{STDERR_FILENO};

}  // namespace

void silenceStandardError() {
  const int kept = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) {
    if (kept >= 0) ::close(kept);
    return;
  }
  if (kept >= 0) {
    original = kept;
#ifdef FQ_SANITIZER_REPORTS
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<long>(kept)));
#endif
  }
  if (null == STDERR_FILENO) return;  // it was closed: /dev/null took its place
  ::dup2(null, STDERR_FILENO);
  ::close(null);
}

void say(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  std::string_view left(whole);
  while (!left.empty()) {
    const ssize_t written = ::write(original, left.data(), left.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    left.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace platform::diagnostics
