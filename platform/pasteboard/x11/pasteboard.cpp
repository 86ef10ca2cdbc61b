// The pasteboard over the X11 CLIPBOARD selection.

#include "platform/pasteboard/x11/pasteboard_x11.h"

#include "platform/pasteboard/x11/holder.h"
#include "platform/pasteboard/x11/selection_reader.h"

#include <algorithm>
#include <mutex>

namespace platform::pasteboard::x11 {

const char* const pasteboardTypeString = "UTF8_STRING";

namespace {

// Targets that describe the selection rather than carry content.
bool isMetaTarget(const std::string& name) {
  return name == "TARGETS" || name == "MULTIPLE" || name == "TIMESTAMP" || name == "SAVE_TARGETS";
}

const std::string concealedType = "org.nspasteboard.ConcealedType";
const std::string passwordHintType = "x-kde-passwordManagerHint";

// A plain-text string is also offered under the MIME name most toolkits ask for.
const std::string textMimeType = "text/plain;charset=utf-8";

}  // namespace

struct Pasteboard {
  std::mutex lock;
  SelectionReader reader;
  // The types last read with the concealed marker added for a password manager's hint. Items
  // written back with exactly these types are the owner's content: the marker, which the owner
  // never offered, is left out, so the content comes back with the owner's targets only.
  std::vector<std::string> markedTypes;
};

struct PasteboardItem::Impl {
  std::shared_ptr<Pasteboard> pasteboard;
  std::vector<std::string> types;
};

std::vector<std::string> PasteboardItem::types() const { return impl_->types; }

std::optional<std::string> PasteboardItem::dataForType(const std::string& type) const {
  std::lock_guard<std::mutex> hold(impl_->pasteboard->lock);
  SelectionReader& reader = impl_->pasteboard->reader;
  if (!reader.usable() || reader.owner() == None) return std::nullopt;
  return reader.convert(type.c_str());
}

// The general pasteboard and its X connection live as long as the process: destroying them at
// exit would talk to an X server that may already be gone, and Xlib ends the process on that.
std::shared_ptr<Pasteboard> generalPasteboard() {
  static const auto& general = *new std::shared_ptr<Pasteboard>(std::make_shared<Pasteboard>());
  return general;
}

long long changeCount(Pasteboard& pasteboard) {
  std::lock_guard<std::mutex> hold(pasteboard.lock);
  SelectionReader& reader = pasteboard.reader;
  if (!reader.usable()) return 0;
  const Window owner = reader.owner();
  if (owner == None) return 0;
  return changeCounter(owner, reader.ownerTimestamp().value_or(0));
}

std::optional<std::vector<PasteboardItem>> pasteboardItems(Pasteboard& pasteboard) {
  std::vector<std::string> types;
  {
    std::lock_guard<std::mutex> hold(pasteboard.lock);
    SelectionReader& reader = pasteboard.reader;
    if (!reader.usable()) return std::nullopt;
    if (reader.owner() == None) return std::vector<PasteboardItem>{};
    const auto targets = reader.targets();
    if (targets) {
      for (Atom target : *targets) {
        std::string name = reader.atomName(target);
        if (!name.empty() && !isMetaTarget(name) && std::find(types.begin(), types.end(), name) == types.end()) {
          types.push_back(std::move(name));
        }
      }
    } else {
      // An owner that cannot list its targets is asked for text, the one thing all serve.
      types.push_back(pasteboardTypeString);
    }
  }
  // A password manager's hint marks the content as concealed, like the concealed marker type.
  const bool hinted = std::find(types.begin(), types.end(), passwordHintType) != types.end();
  const bool marked = std::find(types.begin(), types.end(), concealedType) != types.end();
  // There is one pasteboard on X11, the general one, which lives as long as the process.
  const std::shared_ptr<Pasteboard> shared = generalPasteboard();
  PasteboardItem item(std::make_shared<PasteboardItem::Impl>(PasteboardItem::Impl{shared, types}));
  if (hinted && !marked) {
    const auto hint = item.dataForType(passwordHintType);
    if (hint && *hint == "secret") {
      types.push_back(concealedType);
      std::lock_guard<std::mutex> hold(pasteboard.lock);
      pasteboard.markedTypes = types;
    }
  }
  return std::vector<PasteboardItem>{
      PasteboardItem(std::make_shared<PasteboardItem::Impl>(PasteboardItem::Impl{shared, types}))};
}

long long clearContents(Pasteboard& pasteboard) {
  {
    std::lock_guard<std::mutex> hold(pasteboard.lock);
    SelectionReader& reader = pasteboard.reader;
    if (!reader.usable()) return 0;
    // Any client may give up the selection on the owner's behalf; the owner is told to drop it.
    XSetSelectionOwner(reader.display(), reader.atom("CLIPBOARD"), None, CurrentTime);
    XSync(reader.display(), False);
  }
  return changeCount(pasteboard);
}

// The selection holds one item: the representations of all items are served together, the
// first of each type winning.
bool writeObjects(Pasteboard& pasteboard, const std::vector<NewPasteboardItem>& items) {
  std::lock_guard<std::mutex> hold(pasteboard.lock);
  Representations representations;
  auto add = [&](const std::string& type, const std::string& data) {
    for (const auto& existing : representations) {
      if (existing.first == type) return;
    }
    representations.emplace_back(type, data);
  };
  for (const auto& item : items) {
    std::vector<std::string> types;
    for (const auto& representation : item.representations) types.push_back(representation.first);
    const bool marked = !types.empty() && types == pasteboard.markedTypes;
    for (const auto& [type, data] : item.representations) {
      if (marked && type == concealedType) continue;
      add(type, data);
      const bool text = std::find(item.stringTypes.begin(), item.stringTypes.end(), type) != item.stringTypes.end();
      if (text && type == pasteboardTypeString) add(textMimeType, data);
    }
  }
  if (!pasteboard.reader.usable()) return false;
  return startHolder(representations).has_value();
}

}  // namespace platform::pasteboard::x11
