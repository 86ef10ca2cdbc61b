#include "platform/events/events.h"
#include "platform/events/fake/events_fake.h"

#include <mutex>

namespace platform::events {

struct InputSource {};
struct LayoutData {
  std::map<std::uint16_t, std::u16string> keys;
};

namespace {
std::mutex lock;
fake::Script script;
std::vector<fake::Posted> record;
int createCount = 0;
int translateCount = 0;
}  // namespace

namespace fake {

void setScript(const Script& newScript) {
  std::lock_guard<std::mutex> hold(lock);
  script = newScript;
  record.clear();
  createCount = 0;
  translateCount = 0;
}

std::vector<Posted> posted() {
  std::lock_guard<std::mutex> hold(lock);
  return record;
}

int translations() {
  std::lock_guard<std::mutex> hold(lock);
  return translateCount;
}

std::map<std::uint16_t, std::u16string> usLayout() {
  const char* letters = "asdfhgzxcv";  // key codes 0..9
  std::map<std::uint16_t, std::u16string> keys;
  for (std::uint16_t code = 0; code < 10; ++code) keys[code] = std::u16string(1, letters[code]);
  const char* more = "bqweryt";  // 11..17
  for (std::uint16_t code = 11; code < 18; ++code) keys[code] = std::u16string(1, more[code - 11]);
  return keys;
}

}  // namespace fake

std::shared_ptr<EventSource> createEventSource(int stateId) {
  std::lock_guard<std::mutex> hold(lock);
  if (!script.sourceAvailable) return nullptr;
  return std::make_shared<EventSource>(EventSource{stateId});
}

std::optional<KeyboardEvent> createKeyboardEvent(const std::shared_ptr<EventSource>& source, std::uint16_t keyCode,
                                                 bool keyDown) {
  std::lock_guard<std::mutex> hold(lock);
  ++createCount;
  if (script.failCreateFrom > 0 && createCount >= script.failCreateFrom) return std::nullopt;
  return KeyboardEvent{source, keyCode, keyDown, 0, {}};
}

void setFlags(KeyboardEvent& event, std::uint64_t flags) { event.flags = flags; }

void keyboardSetUnicodeString(KeyboardEvent& event, const std::u16string& units) { event.unicode = units; }

bool postToPid(int pid, const KeyboardEvent& event) {
  std::lock_guard<std::mutex> hold(lock);
  record.push_back({pid, event});
  return script.postAccepted;
}

// The fake posts at once; there is nothing to stop.
void cancelDeliveries() {}

std::shared_ptr<const InputSource> copyCurrentKeyboardLayoutInputSource() {
  std::lock_guard<std::mutex> hold(lock);
  if (!script.layoutAvailable) return nullptr;
  return std::make_shared<InputSource>();
}

std::shared_ptr<const LayoutData> unicodeKeyLayoutData(const InputSource&) {
  std::lock_guard<std::mutex> hold(lock);
  if (!script.layoutDataAvailable) return nullptr;
  return std::make_shared<LayoutData>(LayoutData{script.layout});
}

int keyboardType() { return 40; }

int keyTranslate(const LayoutData& data, std::uint16_t keyCode, int, std::uint32_t, int, std::uint32_t,
                 std::uint32_t& deadKeyState, std::size_t maxLength, std::u16string& units) {
  {
    std::lock_guard<std::mutex> hold(lock);
    ++translateCount;
  }
  deadKeyState = 0;
  units.clear();
  auto found = data.keys.find(keyCode);
  if (found == data.keys.end()) return translateFailed;
  units = found->second.substr(0, maxLength);
  return translateOk;
}

}  // namespace platform::events
