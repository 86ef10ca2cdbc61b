#include "voice/desktop/clipboard_guard.h"

#include <utility>

void ClipboardGuard::arm(PasteboardSnapshot snapshot, std::int64_t marker,
                         std::shared_ptr<PasteboardAccess> pasteboard) {
  Pending armed{std::move(snapshot), marker, std::move(pasteboard)};
  const std::lock_guard<std::mutex> held(lock);
  pending = std::move(armed);
}

void ClipboardGuard::disarm() {
  std::optional<Pending> released;
  {
    const std::lock_guard<std::mutex> held(lock);
    released = std::exchange(pending, std::nullopt);
  }
  // The triple (and its copy of the user's data) is freed here, outside the lock.
}

bool ClipboardGuard::restoreIfArmed() {
  const std::lock_guard<std::recursive_mutex> ended(ending);
  std::optional<Pending> taken;
  {
    const std::lock_guard<std::mutex> held(lock);
    taken = std::exchange(pending, std::nullopt);
  }
  // Only the caller that took the triple out may restore it, so two callers racing here restore
  // at most once.
  if (!taken) return false;
  if (taken->pasteboard->changeCount() != taken->marker) return false;
  taken->pasteboard->restore(taken->snapshot);
  return true;
}
