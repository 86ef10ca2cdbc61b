#include "platform/pasteboard/mutter/pasteboard_mutter.h"

#include "platform/pasteboard/mutter/clipboard_session.h"
#include "platform/pasteboard/mutter/holder.h"
#include "platform/pasteboard/mime_selection.h"
#include "platform/pasteboard/pipe_reading.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace platform::pasteboard::mutter {
namespace {

using Clock = std::chrono::steady_clock;

// Offered for the moment between taking the selection and letting it go, when clearing.
const std::string clearingType = "application/x-fernquill-clearing";

std::chrono::milliseconds timeLeft(Deadline deadline) {
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                  std::chrono::milliseconds(0));
}

}  // namespace

struct Pasteboard {
  std::mutex lock;
  ClipboardSession session;
  std::vector<std::string> types;  // of the current owner; none when the clipboard is empty
  long long counter = 0;
  // The last listing that carried a concealed marker read from a password manager's hint:
  // writing exactly those types back leaves the marker out, so a restore gives back what the
  // owner offered.
  std::vector<std::string> hintedTypes;

  Pasteboard() {
    session.onOwnerChanged = [this](const OwnerChange& change) {
      types = change.types;
      ++counter;
    };
    // The current owner is announced with the enabled clipboard.
    session.roundtrip();
  }
  bool refresh(Deadline deadline) {
    const auto limit = timeLeft(deadline);
    return limit.count() > 0 && session.roundtrip(limit);
  }
};

struct PasteboardItem::Impl {
  std::shared_ptr<Pasteboard> pasteboard;
  std::vector<std::string> types;
  long long counter;  // the owner the item was listed from
};

std::vector<std::string> PasteboardItem::types() const { return impl_->types; }

ReadData PasteboardItem::dataForType(const std::string& type, const ReadLimits& limits) const {
  Pasteboard& pasteboard = *impl_->pasteboard;
  std::lock_guard<std::mutex> hold(pasteboard.lock);
  int fd = -1;
  // mutter refuses a read while it still finishes the one before, which it does a moment after
  // that reader saw the end of its data: a refused read is asked again until the deadline.
  while (fd < 0) {
    if (!pasteboard.refresh(limits.deadline) || pasteboard.counter != impl_->counter) return {};
    const auto& offered = pasteboard.types;
    if (std::find(offered.begin(), offered.end(), type) == offered.end()) return {};
    fd = pasteboard.session.selectionRead(type, timeLeft(limits.deadline));
    if (fd < 0) std::this_thread::sleep_for(std::min(timeLeft(limits.deadline), std::chrono::milliseconds(10)));
  }
  // mutter hands the pipe over non-blocking.
  ReadData data = readPipe(fd, limits);
  close(fd);
  return data;
}

std::shared_ptr<Pasteboard> generalPasteboard() {
  static const auto general = std::make_shared<Pasteboard>();
  return general;
}

bool usable(Pasteboard& pasteboard) {
  std::lock_guard<std::mutex> hold(pasteboard.lock);
  return pasteboard.session.usable();
}

long long changeCount(Pasteboard& pasteboard) {
  std::lock_guard<std::mutex> hold(pasteboard.lock);
  if (!pasteboard.session.roundtrip()) return 0;
  return pasteboard.counter;
}

std::optional<std::vector<PasteboardItem>> pasteboardItems(Pasteboard& pasteboard, Deadline deadline) {
  std::vector<std::string> types;
  long long counter = 0;
  {
    std::lock_guard<std::mutex> hold(pasteboard.lock);
    if (!pasteboard.refresh(deadline)) return std::nullopt;
    if (pasteboard.types.empty()) return std::vector<PasteboardItem>{};
    types = pasteboard.types;
    counter = pasteboard.counter;
  }
  const std::shared_ptr<Pasteboard> shared = generalPasteboard();
  const PasteboardItem item(std::make_shared<PasteboardItem::Impl>(PasteboardItem::Impl{shared, types, counter}));
  std::vector<std::string> listed = listedTypes(types, [&](const std::string& type, std::int64_t maxBytes) {
    return bytesRead(item.dataForType(type, {deadline, maxBytes}));
  });
  if (listed.size() != types.size()) {
    std::lock_guard<std::mutex> hold(pasteboard.lock);
    pasteboard.hintedTypes = listed;
  }
  return std::vector<PasteboardItem>{
      PasteboardItem(std::make_shared<PasteboardItem::Impl>(PasteboardItem::Impl{shared, listed, counter}))};
}

long long clearContents(Pasteboard& pasteboard) {
  std::lock_guard<std::mutex> hold(pasteboard.lock);
  // mutter takes no empty selection, and letting go of one the session does not own does
  // nothing: the session owns it for a moment first.
  if (!pasteboard.session.setSelection({clearingType}) || !pasteboard.session.unsetSelection() ||
      !pasteboard.session.roundtrip()) {
    return 0;
  }
  return pasteboard.counter;
}

// The selection holds one item (mime_selection.h).
bool writeObjects(Pasteboard& pasteboard, const std::vector<NewPasteboardItem>& items) {
  std::vector<std::string> hinted;
  {
    std::lock_guard<std::mutex> hold(pasteboard.lock);
    if (!pasteboard.session.usable()) return false;
    hinted = pasteboard.hintedTypes;
  }
  const Representations representations = servedRepresentations(items, hinted);
  if (representations.empty() || !startHolder(representations)) return false;
  // The holder's ownership was announced before it reported ready; one roundtrip takes it in.
  std::lock_guard<std::mutex> hold(pasteboard.lock);
  return pasteboard.session.roundtrip();
}

}  // namespace platform::pasteboard::mutter
