#include "platform/events/wayland/keymap.h"

#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace platform::events::wayland {
namespace {

// X key codes (evdev + 8) of the ANSI positions on a pc105 keyboard, with their US symbols.
constexpr std::array<Position, 52> positions = {{
    {0, 38, "a", U'a'},          {1, 39, "s", U's'},           {2, 40, "d", U'd'},         {3, 41, "f", U'f'},
    {4, 43, "h", U'h'},          {5, 42, "g", U'g'},           {6, 52, "z", U'z'},         {7, 53, "x", U'x'},
    {8, 54, "c", U'c'},          {9, 55, "v", U'v'},           {10, 94, "less", U'<'},     {11, 56, "b", U'b'},
    {12, 24, "q", U'q'},         {13, 25, "w", U'w'},          {14, 26, "e", U'e'},        {15, 27, "r", U'r'},
    {16, 29, "y", U'y'},         {17, 28, "t", U't'},          {18, 10, "1", U'1'},        {19, 11, "2", U'2'},
    {20, 12, "3", U'3'},         {21, 13, "4", U'4'},          {22, 15, "6", U'6'},        {23, 14, "5", U'5'},
    {24, 21, "equal", U'='},     {25, 18, "9", U'9'},          {26, 16, "7", U'7'},        {27, 20, "minus", U'-'},
    {28, 17, "8", U'8'},         {29, 19, "0", U'0'},          {30, 35, "bracketright", U']'}, {31, 32, "o", U'o'},
    {32, 30, "u", U'u'},         {33, 34, "bracketleft", U'['}, {34, 31, "i", U'i'},       {35, 33, "p", U'p'},
    {36, 36, "Return", 0},       {37, 46, "l", U'l'},          {38, 44, "j", U'j'},        {39, 48, "apostrophe", U'\''},
    {40, 45, "k", U'k'},         {41, 47, "semicolon", U';'},  {42, 51, "backslash", U'\\'}, {43, 59, "comma", U','},
    {44, 61, "slash", U'/'},     {45, 57, "n", U'n'},          {46, 58, "m", U'm'},        {47, 60, "period", U'.'},
    {48, 23, "Tab", 0},          {49, 65, "space", U' '},      {50, 49, "grave", U'`'},    {51, 22, "BackSpace", 0},
}};
constexpr Position escape = {53, 9, "Escape", 0};

std::string keyName(std::uint32_t keyCode) {
  char name[8];
  std::snprintf(name, sizeof name, "K%03u", keyCode);
  return name;
}

struct ContextFree {
  void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapFree {
  void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};

}  // namespace

std::optional<Position> position(std::uint16_t virtualKey) {
  if (virtualKey == escape.virtualKey) return escape;
  for (const Position& entry : positions) {
    if (entry.virtualKey == virtualKey) return entry;
  }
  return std::nullopt;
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
  for (const Position& entry : positions) addKey(entry.keyCode, entry.symbol);
  addKey(escape.keyCode, escape.symbol);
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
