// The Debian packages of both programs, built from this build with cpack as the package target
// builds them. The main package names exactly the packages that own the libraries the programs
// need, those the voice tool opens on first use included; lintian finds nothing to reject in
// either package; the programs are stripped, signed after stripping, and their debug
// information is in the debug package under their build ids. Installed with dpkg in a sandbox
// whose root is an in-memory overlay of the host's (tests/e2e/power/sandbox_init.sh, PID 1 of
// fresh mount and PID namespaces, no systemd), check_installation.sh runs the programs, holds
// the machine awake with a signed client, kills the daemon and purges the package; nothing
// reaches the host. The version follows the git state, so apt takes every rebuild with changes
// for an upgrade.

#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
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

std::string readFile(const fs::path& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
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

testsupport::ChildResult run(const std::vector<std::string>& argv, int seconds = 60) {
  testsupport::ChildOptions options;
  options.timeLimit = std::chrono::seconds(seconds);
  return testsupport::runProgram(argv, options);
}

class Package : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = std::make_unique<TempFolder>();
    const auto made =
        run({FQ_CPACK, "--config", std::string(FQ_BUILD_DIR) + "/CPackConfig.cmake", "-B", folder->path.string()}, 300);
    for (const auto& entry : fs::directory_iterator(folder->path)) {
      if (entry.path().extension() != ".deb") continue;
      (entry.path().filename().string().starts_with(packageName + "-dbgsym_") ? debugDeb : deb) = entry.path();
    }
    cpackOutput = made.output;
  }
  static void TearDownTestSuite() { folder.reset(); }

  void SetUp() override {
    ASSERT_FALSE(deb.empty()) << cpackOutput;
    ASSERT_FALSE(debugDeb.empty()) << cpackOutput;
  }

  static std::string field(const fs::path& package, const std::string& name) {
    return trimmed(run({"/usr/bin/dpkg-deb", "-f", package.string(), name}).output);
  }

  static inline std::unique_ptr<TempFolder> folder;
  static inline fs::path deb;
  static inline fs::path debugDeb;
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
  for (const auto& line : run({"/usr/bin/objdump", "-p", program}).lines()) {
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
  for (const auto& line : run({"/usr/bin/dpkg-query", "-S", pattern}).lines()) {
    for (const auto& owner : split(line.substr(0, line.find(": ")), ", ")) owners.insert(owner.substr(0, owner.find(':')));
  }
  return owners;
}

TEST_F(Package, NamesExactlyThePackagesOfItsLibraries) {
  EXPECT_EQ(field(deb, "Package"), packageName);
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
  EXPECT_EQ(packagesOf(field(deb, "Depends")), depends);
  EXPECT_EQ(packagesOf(field(deb, "Recommends")), recommends);
  EXPECT_EQ(field(debugDeb, "Depends"), packageName + " (= " + field(deb, "Version") + ")");
}

TEST_F(Package, LintianFindsNoErrorOrWarning) {
  const auto checked = run({"/usr/bin/lintian", "--fail-on", "error,warning", "--display-info", "--no-cfg",
                            deb.string(), debugDeb.string()},
                           300);
  EXPECT_EQ(checked.exitStatus, 0) << checked.output;
  for (const auto& line : checked.lines()) {
    EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
  }
}

// The ELF section names of a file.
std::set<std::string> sectionsOf(const fs::path& file) {
  std::set<std::string> sections;
  static const std::regex header(R"(^\s*\[\s*\d+\]\s+(\S+))");
  // readelf complains on standard error about the interpreter a debug file only names.
  for (const auto& line : run({"/bin/sh", "-c", "readelf -W -S \"$0\" 2>/dev/null", file.string()}).lines()) {
    std::smatch match;
    if (std::regex_search(line, match, header)) sections.insert(match[1]);
  }
  return sections;
}

std::string buildIdOf(const fs::path& file) {
  static const std::regex id(R"(Build ID: ([0-9a-f]+))");
  std::smatch match;
  const std::string notes = run({"/usr/bin/readelf", "-n", file.string()}).output;
  return std::regex_search(notes, match, id) ? match[1].str() : std::string();
}

TEST_F(Package, ProgramsAreStrippedThenSignedWithTheirDebugInformationInTheDebugPackage) {
  TempFolder unpacked;
  ASSERT_EQ(run({"/usr/bin/dpkg-deb", "-x", deb.string(), unpacked.path.string()}).exitStatus, 0);
  ASSERT_EQ(run({"/usr/bin/dpkg-deb", "-x", debugDeb.string(), unpacked.path.string()}).exitStatus, 0);
  for (const std::string program : {"FernQuillVoice", "FernQuillPower", "fernquill"}) {
    SCOPED_TRACE(program);
    const fs::path installed = unpacked.path / "usr/libexec/fernquill" / program;
    const auto sections = sectionsOf(installed);
    EXPECT_FALSE(sections.count(".symtab") || sections.count(".debug_info") || sections.count(".comment"));
    const std::string id = buildIdOf(installed);
    ASSERT_GT(id.size(), 2u);
    const fs::path debug = unpacked.path / "usr/lib/debug/.build-id" / id.substr(0, 2) / (id.substr(2) + ".debug");
    EXPECT_TRUE(sectionsOf(debug).count(".debug_info")) << debug;
    if (std::string(FQ_TEST_PUBLIC_KEY).empty()) continue;  // built to be signed by the packager
    const auto verified =
        run({"/usr/bin/minisign", "-V", "-q", "-p", FQ_TEST_PUBLIC_KEY, "-m", installed.string()});
    EXPECT_EQ(verified.exitStatus, 0) << verified.output;
  }
  // The permission texts live in a section of the voice tool that stripping must keep.
  EXPECT_TRUE(sectionsOf(unpacked.path / "usr/libexec/fernquill/FernQuillVoice").count("__info_plist"));
}

// What an installation would leave on the host.
const std::vector<std::string> hostPaths = {
    "/usr/libexec/fernquill",
    "/usr/bin/FernQuillPower",
    "/usr/bin/fernquill",
    "/usr/bin/pmset",
    "/usr/lib/systemd/system/fernquill-power.service",
    "/etc/systemd/system/multi-user.target.wants/fernquill-power.service",
    "/var/lib/systemd/deb-systemd-helper-enabled/fernquill-power.service.dsh-also",
    "/var/lib/dpkg/info/" + packageName + ".list",
    "/Library",
    "/var/run/com.fernquill.power.sock",
};

std::map<std::string, bool> hostState() {
  std::map<std::string, bool> present;
  for (const auto& path : hostPaths) present[path] = fs::exists(fs::symlink_status(path));
  present["dpkg database"] = run({"/usr/bin/dpkg-query", "-W", packageName}).exitStatus == 0;
  return present;
}

TEST_F(Package, InstallsRunsAndPurgesInASandboxAndLeavesTheHostAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "the sandbox needs root";
  const auto before = hostState();
  if (before.at("dpkg database")) GTEST_SKIP() << packageName << " is installed on this machine";

  TempFolder staging;
  const fs::path opt = staging.path / "opt/fq";
  fs::create_directories(opt);
  fs::copy_file(deb, opt / "package.deb");
  fs::copy_file(FQ_CHECK_INSTALLATION, opt / "check_installation.sh");
  std::string client;
  if (!std::string(FQ_TEST_PUBLIC_KEY).empty()) {
    fs::copy_file(FQ_PEER_CLIENT, opt / "client");
    fs::copy_file(std::string(FQ_PEER_CLIENT) + ".minisig", opt / "client.minisig");
    client = " /opt/fq/client";
  }
  fs::permissions(staging.path, fs::perms(0755));

  testsupport::ChildOptions options;
  options.timeLimit = std::chrono::seconds(300);
  options.input = "exec 2>&1\nsh /opt/fq/check_installation.sh dpkg /opt/fq/package.deb" + client + "\n";
  const auto checked = testsupport::runProgram({"/usr/bin/unshare", "--mount", "--pid", "--fork", "--kill-child=SIGKILL",
                                                "--propagation", "private", "/bin/sh", FQ_SANDBOX_INIT,
                                                staging.path.string()},
                                               options);
  ASSERT_FALSE(checked.timedOut) << checked.output;
  EXPECT_EQ(checked.exitStatus, 0) << checked.output;
  const auto lines = checked.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex("[1-9][0-9]* passed, 0 failed"))) << checked.output;
  EXPECT_EQ(hostState(), before);
}

// The version cmake/PackageVersion.cmake gives a source tree, and the first line of its
// changelog.
struct Versioned {
  std::string version;
  std::string changelogHead;
};

Versioned versionOf(const fs::path& source, const fs::path& output) {
  const auto made = run({FQ_CMAKE, "-DSOURCE_DIR=" + source.string(), "-DBASE_VERSION=0.1.0",
                         "-DMAINTAINER=Test Maintainer <test@example.org>", "-DOUTPUT_DIR=" + output.string(),
                         "-DGZIP=/usr/bin/gzip", "-P", FQ_PACKAGE_VERSION_SCRIPT});
  EXPECT_EQ(made.exitStatus, 0) << made.output;
  const auto changelog = run({"/usr/bin/zcat", (output / "changelog.gz").string()}).lines();
  return {readFile(output / "version.txt"), changelog.empty() ? "" : changelog.front()};
}

bool newer(const std::string& later, const std::string& earlier) {
  return run({"/usr/bin/dpkg", "--compare-versions", later, "gt", earlier}).exitStatus == 0;
}

TEST(PackageVersion, EveryChangedSourceIsNewerToApt) {
  TempFolder tree;
  const fs::path source = tree.path / "source", output = tree.path / "output";
  fs::create_directories(source);
  const auto git = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"/usr/bin/git", "-C", source.string(), "-c", "user.name=Test",
                                         "-c", "user.email=test@example.org"});
    ASSERT_EQ(run(arguments).exitStatus, 0);
  };
  const auto write = [&](const std::string& text, const std::string& modified) {
    std::ofstream(source / "file.txt") << text;
    ASSERT_EQ(run({"/usr/bin/touch", "-d", modified, (source / "file.txt").string()}).exitStatus, 0);
  };
  git({"init", "-q"});
  write("one", "2026-01-01 10:00:00 UTC");
  git({"add", "file.txt"});
  git({"commit", "-q", "-m", "one"});

  const auto first = versionOf(source, output);
  EXPECT_TRUE(std::regex_match(first.version, std::regex(R"(0\.1\.0\+git1\.g[0-9a-f]{7,})"))) << first.version;
  EXPECT_EQ(first.changelogHead, packageName + " (" + first.version + ") unstable; urgency=medium");
  EXPECT_EQ(versionOf(source, output).version, first.version) << "the same tree, built again";

  write("two", "2026-01-02 10:00:00 UTC");
  const auto changed = versionOf(source, output);
  EXPECT_EQ(changed.version, first.version + ".1767348000");  // 2026-01-02 10:00:00 UTC
  EXPECT_EQ(changed.changelogHead, packageName + " (" + changed.version + ") unstable; urgency=medium");
  EXPECT_TRUE(newer(changed.version, first.version)) << changed.version << " after " << first.version;
  EXPECT_EQ(versionOf(source, output).version, changed.version) << "the same changes, built again";

  write("three", "2026-01-03 10:00:00 UTC");
  const auto changedAgain = versionOf(source, output).version;
  EXPECT_TRUE(newer(changedAgain, changed.version)) << changedAgain << " after " << changed.version;

  git({"commit", "-q", "-a", "-m", "three"});
  const auto committed = versionOf(source, output).version;
  EXPECT_TRUE(newer(committed, changedAgain)) << committed << " after " << changedAgain;

  git({"tag", "v0.1.0"});
  EXPECT_EQ(versionOf(source, output).version, "0.1.0") << "a tagged release";

  fs::remove_all(source / ".git");
  EXPECT_EQ(versionOf(source, output).version, "0.1.0") << "a source archive";
}

}  // namespace
