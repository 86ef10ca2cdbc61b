// The voice tool starts without its backends' libraries and opens each one at the first call a
// job makes into it: the program itself needs none of them, and each job loads only the ones
// it uses. A backend that calls a function its library's list lacks brings the library back
// among the program's needs, which the first test catches.

#include "tests/e2e/deferred_libraries/deferred_libraries.h"

#include <gtest/gtest.h>

#include <set>

namespace deferredtest {
namespace {

bool startsWithAny(const std::string& name, const std::vector<std::string>& prefixes) {
  for (const auto& prefix : prefixes) {
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

TEST(DeferredLibraries, TheProgramNeedsNoneOfThemToStart) {
  const auto dump = testsupport::runProgram({"/usr/bin/objdump", "-p", FQ_VOICE_BINARY});
  ASSERT_EQ(dump.exitStatus, 0);
  std::set<std::string> needed;
  for (const auto& line : dump.lines()) {
    std::istringstream words(line);
    std::string tag, name;
    if (words >> tag >> name && tag == "NEEDED") needed.insert(name);
  }
  ASSERT_TRUE(needed.count("libc.so.6"));
  for (const auto& soname : deferredSonames()) EXPECT_FALSE(needed.count(soname)) << soname;
}

// The deferred libraries the dynamic loader reports loading while the job runs. Its report
// goes to a file: the voice tool's own standard error leads nowhere.
std::set<std::string> deferredLoadedBy(const std::vector<std::string>& arguments) {
  testsupport::ChildOptions options;
  options.timeLimit = std::chrono::milliseconds(120000);
  const auto run = runVoice(
      "folder=$(mktemp -d) && LD_DEBUG=files LD_DEBUG_OUTPUT=\"$folder/loader\" \"$@\"; "
      "cat \"$folder\"/loader.*; rm -rf \"$folder\"",
      arguments, options);
  EXPECT_FALSE(run.timedOut);
  std::set<std::string> loaded;
  const auto deferred = deferredSonames();
  for (const auto& line : run.lines()) {
    const auto at = line.find("file=");
    if (at == std::string::npos) continue;
    std::string name = line.substr(at + 5, line.find(' ', at) - at - 5);
    name.erase(0, name.rfind('/') + 1);  // a library opened with dlopen appears by its path too
    for (const auto& soname : deferred) {
      if (name == soname) loaded.insert(name);
    }
  }
  return loaded;
}

TEST(DeferredLibraries, EachJobLoadsOnlyWhatItUses) {
  const struct {
    std::vector<std::string> arguments;
    std::vector<std::string> allowed;   // prefixes of the deferred libraries it may load
    std::vector<std::string> required;  // and of those it must load
  } jobs[] = {
      {{"status"}, {}, {}},
      {{"insert"}, {}, {}},  // no request: answered before any desktop service is reached
      {{"frontmost"}, {"libX11."}, {"libX11."}},
      {{"transcribe-file", FQ_SAMPLE_WAV, "--fast"},
       {"libsndfile.", "libpocketsphinx.", "libsphinxbase.", "libsoxr.", "libicuuc."},
       {"libsndfile.", "libpocketsphinx.", "libsphinxbase."}},
  };
  for (const auto& job : jobs) {
    const auto loaded = deferredLoadedBy(job.arguments);
    for (const auto& name : loaded) EXPECT_TRUE(startsWithAny(name, job.allowed)) << job.arguments[0] << ": " << name;
    for (const auto& prefix : job.required) {
      bool found = false;
      for (const auto& name : loaded) found = found || name.rfind(prefix, 0) == 0;
      EXPECT_TRUE(found) << job.arguments[0] << " did not load " << prefix;
    }
  }
}

}  // namespace
}  // namespace deferredtest
