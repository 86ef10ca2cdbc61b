#include "platform/workspace/fake/workspace_fake.h"
#include "platform/workspace/workspace.h"

#include <mutex>

namespace platform::workspace {
namespace {
std::mutex lock;
std::optional<RunningApplication> front;
std::function<std::optional<RunningApplication>()> source;
int readCount = 0;
}  // namespace

namespace fake {
void setFrontmost(std::optional<RunningApplication> application) {
  std::lock_guard<std::mutex> hold(lock);
  front = std::move(application);
  source = nullptr;
  readCount = 0;
}
void setFrontmostSource(std::function<std::optional<RunningApplication>()> newSource) {
  std::lock_guard<std::mutex> hold(lock);
  source = std::move(newSource);
}
int reads() {
  std::lock_guard<std::mutex> hold(lock);
  return readCount;
}
}  // namespace fake

std::optional<RunningApplication> frontmostApplication() {
  std::function<std::optional<RunningApplication>()> current;
  {
    std::lock_guard<std::mutex> hold(lock);
    ++readCount;
    if (!source) return front;
    current = source;
  }
  return current();
}

}  // namespace platform::workspace
