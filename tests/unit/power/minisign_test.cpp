// Minisign signatures as the code-signing backend checks them, made with the build's fq_sign.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "platform/codesign/minisign.h"
#include "tests/support/child_process.h"
#include "tests/unit/power/power_fixture.h"

namespace powertest {
namespace {

namespace minisign = platform::codesign::minisign;

std::string reencode(const std::string& base64, const std::function<void(std::vector<uint8_t>&)>& change) {
  std::vector<uint8_t> bytes(base64.size());
  size_t length = 0;
  sodium_base642bin(bytes.data(), bytes.size(), base64.data(), base64.size(), nullptr, &length, nullptr,
                    sodium_base64_VARIANT_ORIGINAL);
  bytes.resize(length);
  change(bytes);
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  return text.c_str();
}

TEST(Minisign, OnlyAnUntouchedPrehashedSignatureByTheKeyVerifies) {
  ASSERT_GE(sodium_init(), 0);
  TempDir dir;
  const auto run = [](std::vector<std::string> argv) {
    argv.insert(argv.begin(), FQ_SIGN);
    return testsupport::runProgram(argv).exitStatus;
  };
  const auto file = dir.path / "program";
  writeFile(file, "the program's bytes");
  ASSERT_EQ(run({"keygen", (dir.path / "k.pub").string(), (dir.path / "k.sec").string()}), 0);
  ASSERT_EQ(run({"keygen", (dir.path / "o.pub").string(), (dir.path / "o.sec").string()}), 0);
  ASSERT_EQ(run({"sign", (dir.path / "k.sec").string(), file.string(), "identifier=a team=T"}), 0);
  const auto key = minisign::parsePublicKey(readFile(dir.path / "k.pub"));
  const auto otherKey = minisign::parsePublicKey(readFile(dir.path / "o.pub"));
  ASSERT_TRUE(key && otherKey);
  const int fd = ::open(file.c_str(), O_RDONLY);
  const auto hash = minisign::hashFile(fd);
  ::close(fd);
  ASSERT_TRUE(hash);
  const auto lines = linesOf(readFile(file.string() + ".minisig"));
  ASSERT_EQ(lines.size(), 4u);
  const auto join = [](const std::vector<std::string>& l) { return l[0] + "\n" + l[1] + "\n" + l[2] + "\n" + l[3] + "\n"; };

  EXPECT_EQ(minisign::verify(join(lines), *hash, *key), std::optional<std::string>("identifier=a team=T"));

  auto otherHash = *hash;
  otherHash[0] ^= 1;
  auto comment = lines;
  comment[2] = "trusted comment: identifier=a team=U";
  auto legacy = lines;
  legacy[1] = reencode(lines[1], [](auto& b) { b[1] = 'd'; });
  auto keyId = lines;
  keyId[1] = reencode(lines[1], [](auto& b) { b[2] ^= 1; });
  struct Case {
    const char* name;
    std::string text;
    const std::array<uint8_t, 64>& hash;
    const minisign::PublicKey& key;
  };
  const Case cases[] = {
      {"other file", join(lines), otherHash, *key},
      {"changed trusted comment", join(comment), *hash, *key},
      {"legacy Ed form", join(legacy), *hash, *key},
      {"other key id", join(keyId), *hash, *key},
      {"other key", join(lines), *hash, *otherKey},
      {"truncated", lines[0] + "\n" + lines[1] + "\n", *hash, *key},
      {"empty", "", *hash, *key},
  };
  for (const auto& c : cases) EXPECT_FALSE(minisign::verify(c.text, c.hash, c.key)) << c.name;
}

TEST(Minisign, SignaturesOfThePackagersMinisignToolVerify) {
  TempDir dir;
  const auto file = dir.path / "program";
  writeFile(file, "packaged bytes");
  const auto run = [](const std::vector<std::string>& argv) { return testsupport::runProgram(argv).exitStatus; };
  ASSERT_EQ(run({"/usr/bin/minisign", "-G", "-W", "-p", (dir.path / "k.pub").string(), "-s", (dir.path / "k.sec").string()}), 0);
  ASSERT_EQ(run({"/usr/bin/minisign", "-S", "-s", (dir.path / "k.sec").string(), "-m", file.string(), "-t",
                 "identifier=com.fernquill.power team=PKG"}),
            0);
  const auto key = minisign::parsePublicKey(readFile(dir.path / "k.pub"));
  ASSERT_TRUE(key);
  const int fd = ::open(file.c_str(), O_RDONLY);
  const auto hash = minisign::hashFile(fd);
  ::close(fd);
  EXPECT_EQ(minisign::verify(readFile(file.string() + ".minisig"), *hash, *key),
            std::optional<std::string>("identifier=com.fernquill.power team=PKG"));
}

}  // namespace
}  // namespace powertest
