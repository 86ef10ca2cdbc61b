// Puts one item on the Wayland clipboard through the backend and exits: arguments are pairs of
// a type and its bytes in hex. Prints "WRITTEN" (or "FAILED") on standard output first.

#include "platform/pasteboard/wayland/pasteboard_wayland.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  platform::pasteboard::NewPasteboardItem item;
  for (int index = 1; index + 1 < argc; index += 2) {
    const std::string hex = argv[index + 1];
    std::string bytes;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16)));
    item.representations.emplace_back(argv[index], bytes);
  }
  namespace pb = platform::pasteboard::wayland;
  const bool written = pb::writeObjects(*pb::generalPasteboard(), {item});
  std::puts(written ? "WRITTEN" : "FAILED");
  return written ? 0 : 1;
}
