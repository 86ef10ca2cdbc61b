#pragma once
// The text field that typed keys are meant for, read through the accessibility interface:
// the focused element of the target process, found at its first piece and kept, so that keys
// which land in another element (another field of the same window, a dialog) do not count as
// progress.
//
// After each piece of keys the field's character count must reach the count the piece makes
// (the selection replaced, one character added per key) before the next piece goes out. That
// paces the keys by the application itself: however long the text, the compositor never holds
// more for it than one piece, so an application that is busy for a while, or stopped, is never
// flooded until the compositor drops its connection. And a piece that does not arrive whole in
// the field shows that keys went elsewhere or were lost. Where the compositor's roundtrip does
// not show a key handed on (mutter), the same wait follows every key.

#include "platform/accessibility/accessibility.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

namespace platform::events::wayland {

class TypedField {
 public:
  // The field a piece starts from: the kept field of this process, or its focused element now.
  // Nothing when the process shows no field whose count and selection can be read.
  struct Start {
    long count = 0;
    long selected = 0;
  };
  std::optional<Start> start(int pid);

  enum class Outcome { arrived, short_, beyond };
  // Waits until the field holds what the piece of characters makes of start: arrived; or
  // until the count has not moved for the limit: short_ (keys lost, or gone elsewhere); or the
  // count went past it: beyond (something else typed into the field as well). While the count
  // stands short of the goal, stillOwned (when given) is asked now and then whether the keys
  // can still arrive; once it says no the outcome is short_ at once.
  Outcome await(const Start& start, std::size_t characters, std::chrono::milliseconds stillLimit,
                const std::function<bool()>& stillOwned = {});

 private:
  std::optional<long> count();
  std::optional<long> selected();

  int pid_ = 0;
  platform::accessibility::Element field_;
};

}  // namespace platform::events::wayland
