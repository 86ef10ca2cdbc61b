#include "platform/events/wayland/keymap.h"

#include "platform/events/ansi_positions.h"

#include <sys/mman.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace platform::events::wayland {
namespace {

std::string keysymName(std::uint32_t keysym) {
  char name[64] = {};
  if (xkb_keysym_get_name(keysym, name, sizeof name) <= 0) return "NoSymbol";
  return name;
}

std::string keyName(std::uint32_t keyCode) {
  char name[8];
  std::snprintf(name, sizeof name, "K%03u", keyCode);
  return name;
}

struct ContextFree {
  void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
}  // namespace

void KeymapFree::operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }

Keymap seatKeymap(int fd, std::uint32_t size) {
  if (size == 0) return nullptr;
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return nullptr;
  std::unique_ptr<xkb_context, ContextFree> context(xkb_context_new(static_cast<xkb_context_flags>(
      XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES)));
  Keymap keymap;
  if (context) {
    xkb_context_set_log_level(context.get(), XKB_LOG_LEVEL_CRITICAL);
    // The text ends with a NUL within the size given.
    keymap.reset(xkb_keymap_new_from_buffer(context.get(), static_cast<const char*>(mapped), size - 1,
                                            XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
  }
  munmap(mapped, size);
  return keymap;
}

std::optional<std::string> symbolFor(char32_t character) {
  switch (character) {
    case U'\n':
    case U'\r': return "Return";
    case U'\t': return "Tab";
    case U'\b': return "BackSpace";
    default: break;
  }
  if (character < 0x20 || (character >= 0x7f && character < 0xa0) || character > 0x10ffff) return std::nullopt;
  char name[16];
  std::snprintf(name, sizeof name, "U%04X", static_cast<unsigned>(character));
  return name;
}

std::optional<std::string> keymapText(const std::map<char32_t, std::uint32_t>& textKeys) {
  std::string keycodes = "  minimum = 8;\n  maximum = " + std::to_string(spareKeyCode) + ";\n";
  std::string symbols;
  auto addKey = [&](std::uint32_t keyCode, const std::string& symbol) {
    const std::string name = keyName(keyCode);
    keycodes += "  <" + name + "> = " + std::to_string(keyCode) + ";\n";
    symbols += "  key <" + name + "> { [ " + symbol + " ] };\n";
  };
  for (const AnsiPosition& entry : ansi::positions) addKey(entry.keyCode, keysymName(entry.keysym));
  for (const auto& [character, keyCode] : textKeys) {
    if (const auto symbol = symbolFor(character)) addKey(keyCode, *symbol);
  }
  addKey(spareKeyCode, "VoidSymbol");
  const std::string source =
      "xkb_keymap {\n"
      "xkb_keycodes \"fernquill\" {\n" + keycodes + "};\n"
      "xkb_types \"fernquill\" {\n"
      "  type \"ONE_LEVEL\" { modifiers = none; level_name[Level1] = \"Any\"; };\n"
      "};\n"
      "xkb_compatibility \"fernquill\" { };\n"
      "xkb_symbols \"fernquill\" {\n" + symbols + "};\n"
      "};\n";
  // Compiled here first: a keymap the compositor cannot compile would leave the keyboard
  // without one, and the next key event would end the connection.
  std::unique_ptr<xkb_context, ContextFree> context(xkb_context_new(static_cast<xkb_context_flags>(
      XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES)));
  if (!context) return std::nullopt;
  xkb_context_set_log_level(context.get(), XKB_LOG_LEVEL_CRITICAL);
  std::unique_ptr<xkb_keymap, KeymapFree> keymap(
      xkb_keymap_new_from_string(context.get(), source.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap) return std::nullopt;
  char* text = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
  if (!text) return std::nullopt;
  std::string result(text);
  std::free(text);
  return result;
}

}  // namespace platform::events::wayland
