// The information property list inside the built FernQuillVoice executable.

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <map>

namespace {

std::optional<std::string> section(const std::string& path, const std::string& name) {
  std::ifstream file(path, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (image.size() < sizeof(Elf64_Ehdr) || image.compare(0, 4, ELFMAG) != 0) return std::nullopt;
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof header);
  const auto sectionAt = [&](std::size_t index) {
    Elf64_Shdr entry;
    std::memcpy(&entry, image.data() + header.e_shoff + index * header.e_shentsize, sizeof entry);
    return entry;
  };
  const Elf64_Shdr names = sectionAt(header.e_shstrndx);
  for (std::size_t index = 0; index < header.e_shnum; ++index) {
    const Elf64_Shdr entry = sectionAt(index);
    if (image.c_str() + names.sh_offset + entry.sh_name == name) {
      std::string bytes = image.substr(entry.sh_offset, entry.sh_size);
      return bytes.substr(0, bytes.find('\0'));
    }
  }
  return std::nullopt;
}

TEST(InfoPlist, TheExecutableCarriesTheFiveKeys) {
  const auto plist = section(FQ_VOICE_PROGRAM, "__info_plist");
  ASSERT_TRUE(plist);
  std::map<std::string, std::string> entries;
  const std::regex pair(R"(<key>([^<]*)</key>\s*<string>([^<]*)</string>)");
  for (auto match = std::sregex_iterator(plist->begin(), plist->end(), pair); match != std::sregex_iterator(); ++match) {
    entries[(*match)[1]] = (*match)[2];
  }
  const std::map<std::string, std::string> expected = {
      {"CFBundleIdentifier", "com.fernquill.voice"},
      {"CFBundleName", "FernQuill Voice"},
      {"CFBundleDisplayName", "FernQuill Voice"},
      {"NSSpeechRecognitionUsageDescription", "FernQuill turns a video\xE2\x80\x99s voiceover into captions on this Mac."},
      {"NSMicrophoneUsageDescription",
       "FernQuill records your voice only while you dictate. FernQuill cloud voice transcribes it and never stores it, "
       "or Whisper transcribes it on this Mac."},
  };
  EXPECT_EQ(entries, expected);
  EXPECT_EQ(plist->rfind("<?xml", 0), 0u);
}

}  // namespace
