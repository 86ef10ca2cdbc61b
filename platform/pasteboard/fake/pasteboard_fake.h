#pragma once
// Scripting for the fake pasteboard: items whose representations may lack data, a change
// counter, and hooks to act as another process writing in between.

#include "platform/pasteboard/pasteboard.h"

#include <functional>

namespace platform::pasteboard::fake {

struct Representation {
  std::string type;
  std::optional<std::string> data;  // none: the item cannot produce it
  bool restorable = true;           // false: the bytes name a resource of their owner
};
using Item = std::vector<Representation>;

// Replaces the content as another process would (the counter advances).
void setItems(const std::vector<Item>& items);
// pasteboardItems() reports none (not even an empty list: the listing failed) until setItems.
void setNoItems();
std::vector<Item> items();
long long counter();
// Writes and clears made through the stand-in since the last reset.
int writes();
int clears();
// Called after every dataForType, e.g. to change the content in the middle of a read.
void setOnRead(std::function<void()> hook);
void reset();

}  // namespace platform::pasteboard::fake
