#include "platform/secure_input/fake/secure_input_fake.h"
#include "platform/secure_input/secure_input.h"

#include <atomic>

namespace platform::secure_input {
namespace {
std::atomic<bool> enabled{false};
std::atomic<int> queryCount{0};
}  // namespace

namespace fake {
void setEnabled(bool value) {
  enabled = value;
  queryCount = 0;
}
int queries() { return queryCount; }
}  // namespace fake

bool isSecureEventInputEnabled() {
  ++queryCount;
  return enabled;
}

}  // namespace platform::secure_input
