#include "platform/events/wayland/typed_field.h"

#include <thread>
#include <variant>

namespace platform::events::wayland {
namespace {

namespace ax = platform::accessibility;
using Clock = std::chrono::steady_clock;

constexpr auto pollInterval = std::chrono::milliseconds(5);
// How long the count may stand still before the caller is asked whether the keys can still
// arrive: longer than a compositor's frame, so that a key on time costs no further question.
constexpr auto ownerInterval = std::chrono::milliseconds(50);

}  // namespace

std::optional<long> TypedField::count() {
  std::optional<ax::Value> value;
  if (ax::copyAttributeValue(field_, "AXNumberOfCharacters", value) != ax::success || !value) return std::nullopt;
  const auto* number = std::get_if<double>(&*value);
  if (!number) return std::nullopt;
  return static_cast<long>(*number);
}

std::optional<long> TypedField::selected() {
  std::optional<ax::Value> value;
  if (ax::copyAttributeValue(field_, "AXSelectedTextRange", value) != ax::success || !value) return std::nullopt;
  const auto* range = std::get_if<ax::StructValue>(&*value);
  ax::Range selection;
  if (!range || !ax::valueGetRange(*range, selection)) return std::nullopt;
  return selection.length;
}

std::optional<TypedField::Start> TypedField::start(int pid) {
  if (pid != pid_ || !field_) {
    pid_ = pid;
    field_ = {};
    std::optional<ax::Value> focused;
    const ax::Element application = ax::createApplication(pid);
    if (ax::copyAttributeValue(application, "AXFocusedUIElement", focused) != ax::success || !focused) {
      return std::nullopt;
    }
    const auto* element = std::get_if<ax::Element>(&*focused);
    if (!element || !*element) return std::nullopt;
    field_ = *element;
  }
  const auto before = count();
  const auto selection = selected();
  if (!before || !selection) return std::nullopt;
  return Start{*before, *selection};
}

TypedField::Outcome TypedField::await(const Start& start, std::size_t characters, std::chrono::milliseconds stillLimit,
                                      const std::function<bool()>& stillOwned) {
  const long wanted = start.count - start.selected + static_cast<long>(characters);
  std::optional<long> last;
  auto still = Clock::now();
  auto asked = still;
  for (;;) {
    const auto now = count();
    if (now == wanted) return Outcome::arrived;
    // Until the first key lands the count is the one before, which a large selection keeps
    // above the goal.
    if (now && *now > wanted && *now != start.count) return Outcome::beyond;
    if (now != last) {
      last = now;
      still = Clock::now();
    } else if (Clock::now() - still >= stillLimit) {
      return Outcome::short_;
    } else if (stillOwned && Clock::now() - asked >= ownerInterval) {
      if (!stillOwned()) return Outcome::short_;
      asked = Clock::now();
    }
    std::this_thread::sleep_for(pollInterval);
  }
}

}  // namespace platform::events::wayland
