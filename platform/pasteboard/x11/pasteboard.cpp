// The pasteboard over the X11 CLIPBOARD selection.

#include "platform/pasteboard/x11/pasteboard_x11.h"

#include "platform/pasteboard/x11/holder.h"
#include "platform/pasteboard/x11/selection_reader.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>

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

// Data of these types names a resource of its owner (ICCCM), which ends with the owner: written
// back, it would name something that is gone.
bool namesOwnersResource(const std::string& type) {
  static const char* const resources[] = {"PIXMAP", "BITMAP", "DRAWABLE", "WINDOW", "COLORMAP", "CURSOR", "FONT"};
  return std::any_of(std::begin(resources), std::end(resources), [&type](const char* name) { return type == name; });
}

ReadData::Outcome outcomeOf(SelectionReader::Answer::Outcome outcome) {
  switch (outcome) {
    case SelectionReader::Answer::Outcome::read:
      return ReadData::Outcome::read;
    case SelectionReader::Answer::Outcome::tooLarge:
      return ReadData::Outcome::tooLarge;
    default:
      return ReadData::Outcome::unreadable;
  }
}

// How a target's data was given: its type and format, for the bytes of that size and hash.
struct Form {
  std::string type;
  int format = 8;
  std::size_t size = 0;
  std::size_t hash = 0;
};

std::size_t hashOf(const std::string& bytes) { return std::hash<std::string_view>{}(bytes); }

}  // namespace

struct Pasteboard {
  std::mutex lock;
  SelectionReader reader;
  // The form of each target last read, by target.
  std::map<std::string, Form> forms;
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

ReadData PasteboardItem::dataForType(const std::string& type, const ReadLimits& limits) const {
  Pasteboard& pasteboard = *impl_->pasteboard;
  std::lock_guard<std::mutex> hold(pasteboard.lock);
  SelectionReader& reader = pasteboard.reader;
  ReadData data;
  if (!reader.usable() || reader.owner() == None) return data;
  SelectionReader::Answer answer = reader.convert(type.c_str(), limits.deadline, limits.maxBytes);
  data.outcome = outcomeOf(answer.outcome);
  if (data.outcome != ReadData::Outcome::read) return data;
  const std::string form = reader.atomName(answer.type);
  data.restorable = !namesOwnersResource(form);
  pasteboard.forms[type] = {form, answer.format, answer.bytes.size(), hashOf(answer.bytes)};
  data.bytes = std::move(answer.bytes);
  return data;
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

std::optional<std::vector<PasteboardItem>> pasteboardItems(Pasteboard& pasteboard, Deadline deadline) {
  std::vector<std::string> types;
  {
    std::lock_guard<std::mutex> hold(pasteboard.lock);
    SelectionReader& reader = pasteboard.reader;
    if (!reader.usable()) return std::nullopt;
    if (reader.owner() == None) return std::vector<PasteboardItem>{};
    const auto targets = reader.convert("TARGETS", deadline, 1 << 20);
    if (targets.outcome == SelectionReader::Answer::Outcome::read) {
      for (unsigned long target : SelectionReader::items32(targets.bytes)) {
        std::string name = reader.atomName(target);
        if (!name.empty() && !isMetaTarget(name) && std::find(types.begin(), types.end(), name) == types.end()) {
          types.push_back(std::move(name));
        }
      }
    } else if (targets.outcome == SelectionReader::Answer::Outcome::refused) {
      // An owner that does not list its targets is asked for text, the one thing all serve.
      types.push_back(pasteboardTypeString);
    } else {
      // An owner that does not answer, or answers without end, cannot be listed.
      return std::nullopt;
    }
  }
  // A password manager's hint marks the content as concealed, like the concealed marker type.
  const bool hinted = std::find(types.begin(), types.end(), passwordHintType) != types.end();
  const bool marked = std::find(types.begin(), types.end(), concealedType) != types.end();
  // There is one pasteboard on X11, the general one, which lives as long as the process.
  const std::shared_ptr<Pasteboard> shared = generalPasteboard();
  PasteboardItem item(std::make_shared<PasteboardItem::Impl>(PasteboardItem::Impl{shared, types}));
  if (hinted && !marked) {
    const auto hint = item.dataForType(passwordHintType, {deadline, 64});
    if (hint.outcome == ReadData::Outcome::read && hint.bytes == "secret") {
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
// first of each target winning. Bytes read from a target are served in the form they came in.
bool writeObjects(Pasteboard& pasteboard, const std::vector<NewPasteboardItem>& items) {
  std::lock_guard<std::mutex> hold(pasteboard.lock);
  Representations representations;
  auto add = [&](const std::string& target, const std::string& data) {
    for (const auto& existing : representations) {
      if (existing.target == target) return;
    }
    Representation representation{target, target, 8, data};
    const auto form = pasteboard.forms.find(target);
    if (form != pasteboard.forms.end() && form->second.size == data.size() && form->second.hash == hashOf(data) &&
        data.size() % static_cast<std::size_t>(form->second.format / 8) == 0) {
      representation.type = form->second.type;
      representation.format = form->second.format;
    }
    representations.push_back(std::move(representation));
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
