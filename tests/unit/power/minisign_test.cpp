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

// fq_sign keeps a key pair that exists unless told to replace it, and every failure is one
// line on standard error saying why, with a status other than 0.
TEST(FqSign, KeygenKeepsExistingKeysAndEveryFailureSaysWhyInOneLine) {
  TempDir dir;
  const std::string pub = (dir.path / "k.pub").string(), sec = (dir.path / "k.sec").string();
  const std::string file = (dir.path / "program").string();
  writeFile(file, "the program's bytes");
  struct Outcome {
    int status;
    std::string standardError;
  };
  // Standard error only: the one line of a failure, or nothing.
  const auto run = [&](const std::vector<std::string>& args) {
    std::string command = std::string("exec 2>&1 >/dev/null '") + FQ_SIGN + "'";
    for (const auto& arg : args) command += " '" + arg + "'";
    const auto result = testsupport::runProgram({"/bin/sh", "-c", command});
    return Outcome{result.exitStatus, result.output};
  };
  ASSERT_EQ(run({"keygen", pub, sec}).status, 0);
  const std::string keyPair = readFile(pub) + readFile(sec);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string line;  // what the line says after "fq_sign: "
  };
  const Case cases[] = {
      {"keygen over a key pair", {"keygen", pub, sec}, 1,
       pub + " exists; pass --force to replace the key pair (what it signed will no longer verify)"},
      {"keygen over a secret key alone", {"keygen", (dir.path / "new.pub").string(), sec}, 1,
       sec + " exists; pass --force to replace the key pair (what it signed will no longer verify)"},
      {"keygen into no directory", {"keygen", (dir.path / "none/k.pub").string(), (dir.path / "none/k.sec").string()},
       1, "cannot write " + (dir.path / "none/k.sec").string() + ": No such file or directory"},
      {"sign with no key", {"sign", (dir.path / "missing.sec").string(), file, "identifier=a team=T"}, 1,
       "cannot read the secret key " + (dir.path / "missing.sec").string() + ": No such file or directory"},
      {"sign with a file that is no key", {"sign", file, file, "identifier=a team=T"}, 1,
       "not a secret key made by fq_sign keygen: " + file},
      {"sign no file", {"sign", sec, (dir.path / "missing").string(), "identifier=a team=T"}, 1,
       "cannot read " + (dir.path / "missing").string() + ": No such file or directory"},
      {"sign a directory", {"sign", sec, dir.path.string(), "identifier=a team=T"}, 1,
       "cannot read " + dir.path.string() + ": Is a directory"},
      {"header of no key", {"header", (dir.path / "missing.pub").string(), (dir.path / "h").string()}, 1,
       "cannot read the public key " + (dir.path / "missing.pub").string() + ": No such file or directory"},
      {"header of a secret key", {"header", sec, (dir.path / "h").string()}, 1, "not a minisign public key: " + sec},
  };
  for (const auto& c : cases) {
    const auto outcome = run(c.args);
    EXPECT_EQ(outcome.status, c.status) << c.name;
    EXPECT_EQ(outcome.standardError, "fq_sign: " + c.line + "\n") << c.name;
  }
  EXPECT_EQ(readFile(pub) + readFile(sec), keyPair);
  EXPECT_FALSE(fs::exists(dir.path / "new.pub"));

  EXPECT_EQ(run({"keygen", "--force", pub, sec}).status, 0);
  EXPECT_NE(readFile(pub) + readFile(sec), keyPair);
  const auto usage = run({"keygen", pub});
  EXPECT_EQ(usage.status, 64);
  EXPECT_EQ(linesOf(usage.standardError).size(), 1u);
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
