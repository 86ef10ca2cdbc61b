// The Debian package of both programs, built from this build with cpack as the package target
// builds it. It names exactly the packages that own the libraries the programs need, those the
// voice tool opens on first use included. Installed with dpkg in a sandbox whose root is an
// in-memory overlay of the host's (tests/e2e/power/sandbox_init.sh, PID 1 of fresh mount and
// PID namespaces, no systemd), its programs run, its maintainer scripts enable the daemon's
// unit without starting anything, a purge takes everything away, and nothing reaches the host.

#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

const std::string packageName = "fernquill-helpers";

std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!part.empty()) parts.push_back(part);
    if (end == std::string::npos) return parts;
    start = end + separator.size();
  }
}

std::string trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
  return text;
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "fq-package.XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
  fs::path path;
};

class Package : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = std::make_unique<TempFolder>();
    testsupport::ChildOptions options;
    options.timeLimit = std::chrono::milliseconds(300000);
    const auto made = testsupport::runProgram(
        {FQ_CPACK, "--config", std::string(FQ_BUILD_DIR) + "/CPackConfig.cmake", "-B", folder->path.string()}, options);
    for (const auto& entry : fs::directory_iterator(folder->path)) {
      if (entry.path().extension() == ".deb") deb = entry.path();
    }
    cpackOutput = made.output;
  }
  static void TearDownTestSuite() { folder.reset(); }

  void SetUp() override { ASSERT_FALSE(deb.empty()) << cpackOutput; }

  static std::string field(const std::string& name) {
    return trimmed(testsupport::runProgram({"/usr/bin/dpkg-deb", "-f", deb.string(), name}).output);
  }

  static inline std::unique_ptr<TempFolder> folder;
  static inline fs::path deb;
  static inline std::string cpackOutput;
};

// The package names of a relation field, without versions.
std::set<std::string> packagesOf(const std::string& relations) {
  std::set<std::string> names;
  for (const auto& relation : split(relations, ",")) names.insert(trimmed(relation.substr(0, relation.find('('))));
  return names;
}

std::set<std::string> neededBy(const std::string& program) {
  std::set<std::string> needed;
  for (const auto& line : testsupport::runProgram({"/usr/bin/objdump", "-p", program}).lines()) {
    std::istringstream words(line);
    std::string tag, name;
    if (words >> tag >> name && tag == "NEEDED") needed.insert(name);
  }
  return needed;
}

// The installed packages that own a library file of that soname for the build's architecture.
std::set<std::string> ownersOf(const std::string& soname) {
  std::set<std::string> owners;
  const std::string pattern = std::string("*/") + FQ_LIBRARY_ARCHITECTURE + "/" + soname;
  for (const auto& line : testsupport::runProgram({"/usr/bin/dpkg-query", "-S", pattern}).lines()) {
    for (const auto& owner : split(line.substr(0, line.find(": ")), ", ")) owners.insert(owner.substr(0, owner.find(':')));
  }
  return owners;
}

TEST_F(Package, NamesExactlyThePackagesOfItsLibraries) {
  EXPECT_EQ(field("Package"), packageName);
  std::set<std::string> sonames = neededBy(FQ_VOICE_BINARY);
  const auto daemon = neededBy(FQ_POWER_BINARY);
  sonames.insert(daemon.begin(), daemon.end());
  const auto client = neededBy(FQ_CLIENT_BINARY);
  sonames.insert(client.begin(), client.end());
  for (const auto& soname : split(FQ_DEFERRED_SONAMES, ",")) sonames.insert(soname);
  ASSERT_TRUE(sonames.count("libc.so.6"));

  std::set<std::string> depends{"pocketsphinx-en-us"};  // the recognizer's model
  for (const auto& soname : sonames) {
    const auto owners = ownersOf(soname);
    EXPECT_FALSE(owners.empty()) << soname;
    depends.insert(owners.begin(), owners.end());
  }
  std::set<std::string> recommends;
  for (const auto& soname : split(FQ_FFMPEG_SONAMES, ",")) {
    const auto owners = ownersOf(soname);
    EXPECT_FALSE(owners.empty()) << soname;
    recommends.insert(owners.begin(), owners.end());
  }
  EXPECT_EQ(packagesOf(field("Depends")), depends);
  EXPECT_EQ(packagesOf(field("Recommends")), recommends);
}

// What an installation would leave on the host.
const std::vector<std::string> installedPaths = {
    "/usr/bin/FernQuillVoice",
    "/usr/bin/FernQuillVoice.minisig",
    "/usr/bin/FernQuillPower",
    "/usr/bin/FernQuillPower.minisig",
    "/usr/bin/pmset",
    "/usr/lib/systemd/system/fernquill-power.service",
    "/etc/systemd/system/multi-user.target.wants/fernquill-power.service",
    "/var/lib/systemd/deb-systemd-helper-enabled/fernquill-power.service.dsh-also",
    "/var/lib/dpkg/info/" + packageName + ".list",
};

std::map<std::string, bool> hostState() {
  std::map<std::string, bool> present;
  for (const auto& path : installedPaths) present[path] = fs::exists(fs::symlink_status(path));
  present["dpkg database"] = testsupport::runProgram({"/usr/bin/dpkg-query", "-W", packageName}).exitStatus == 0;
  return present;
}

TEST_F(Package, InstallsRunsAndPurgesInASandboxAndLeavesTheHostAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "the sandbox needs root";
  const auto before = hostState();
  if (before.at("dpkg database")) GTEST_SKIP() << packageName << " is installed on this machine";

  TempFolder staging;
  fs::create_directories(staging.path / "opt/fq");
  fs::copy_file(deb, staging.path / "opt/fq/package.deb");
  fs::permissions(staging.path, fs::perms(0755));
  std::string checkLeft;
  for (const auto& path : installedPaths) checkLeft += "test -e '" + path + "' || test -L '" + path + "' && echo 'left " + path + "'\n";

  testsupport::ChildOptions options;
  options.timeLimit = std::chrono::milliseconds(300000);
  options.input =
      "exec 2>&1\n"
      "export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n"
      "dpkg -i /opt/fq/package.deb >/tmp/dpkg.log 2>&1; echo \"install $?\"\n"
      "echo \"enabled $(readlink /etc/systemd/system/multi-user.target.wants/fernquill-power.service)\"\n"
      "echo \"unit $(grep ExecStart= /usr/lib/systemd/system/fernquill-power.service)\"\n"
      "echo \"signatures $(ls /usr/bin/FernQuillVoice.minisig /usr/bin/FernQuillPower.minisig | wc -l)\"\n"
      "echo \"client $(ls /usr/bin/fernquill /usr/bin/fernquill.minisig /usr/share/applications/fernquill.desktop "
      "/usr/share/icons/hicolor/scalable/apps/fernquill.svg | wc -l) $(fernquill --version)\"\n"
      "echo \"voice $(env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR "
      "FernQuillVoice status) $?\"\n"
      "echo \"probe $(FernQuillPower probe) $?\"\n"
      "mkfifo /tmp/daemon.err\n"
      "FernQuillPower daemon 2>/tmp/daemon.err & daemon=$!\n"
      "exec 8</tmp/daemon.err\n"
      "while read -r line <&8; do echo \"daemon $line\"; case $line in *'listening on'*|*'could not'*) break;; esac; done\n"
      "test -S /var/run/com.fernquill.power.sock && echo 'socket present'\n"
      "kill -TERM $daemon; wait $daemon; echo \"stopped $?\"\n"
      "dpkg --purge " + packageName + " >>/tmp/dpkg.log 2>&1; echo \"purge $?\"\n" + checkLeft +
      "echo end; cat /tmp/dpkg.log\n";
  const auto run = testsupport::runProgram({"/usr/bin/unshare", "--mount", "--pid", "--fork", "--kill-child=SIGKILL",
                                            "--propagation", "private", "/bin/sh", FQ_SANDBOX_INIT,
                                            staging.path.string()},
                                           options);
  ASSERT_FALSE(run.timedOut) << run.output;

  std::map<std::string, std::vector<std::string>> said;  // first word -> the rest of each line
  for (const auto& line : run.lines()) {
    const auto space = line.find(' ');
    said[line.substr(0, space)].push_back(space == std::string::npos ? "" : line.substr(space + 1));
  }
  const std::string context = run.output;
  EXPECT_EQ(said["install"], std::vector<std::string>{"0"}) << context;
  ASSERT_EQ(said["enabled"].size(), 1u) << context;
  EXPECT_TRUE(said["enabled"][0].ends_with("/systemd/system/fernquill-power.service")) << context;
  EXPECT_EQ(said["unit"], std::vector<std::string>{"ExecStart=/usr/bin/FernQuillPower daemon"}) << context;
  EXPECT_EQ(said["signatures"], std::vector<std::string>{"2"}) << context;
  EXPECT_EQ(said["client"], std::vector<std::string>{"4 fernquill 0.1.0"}) << context;

  ASSERT_EQ(said["voice"].size(), 1u) << context;
  const auto status = nlohmann::json::parse(said["voice"][0].substr(0, said["voice"][0].rfind(' ')), nullptr, false);
  EXPECT_EQ(status, (nlohmann::json{{"speech", "allowed"}, {"microphone", "allowed"}, {"accessibility", "denied"}}))
      << context;
  EXPECT_TRUE(said["voice"][0].ends_with(" 0")) << context;
  ASSERT_EQ(said["probe"].size(), 1u) << context;
  const auto probe = nlohmann::json::parse(said["probe"][0].substr(0, said["probe"][0].rfind(' ')), nullptr, false);
  EXPECT_TRUE(probe.is_object() && probe.contains("onBattery")) << context;
  EXPECT_TRUE(said["probe"][0].ends_with(" 0")) << context;

  EXPECT_EQ(said["daemon"], std::vector<std::string>{"FernQuillPower: listening on /var/run/com.fernquill.power.sock"})
      << context;
  EXPECT_EQ(said["socket"], std::vector<std::string>{"present"}) << context;
  EXPECT_EQ(said["stopped"], std::vector<std::string>{"0"}) << context;
  EXPECT_EQ(said["purge"], std::vector<std::string>{"0"}) << context;
  EXPECT_TRUE(said["left"].empty()) << context;
  EXPECT_EQ(said["end"].size(), 1u) << context;

  EXPECT_EQ(hostState(), before);
}

}  // namespace
