// Functions forwarded to a library opened at their first call: the library is not loaded
// before, concurrent first calls all reach it, and a missing library or function is named on
// standard error, once, and makes every forwarded call return zero.

#include "platform/lazy_library/lazy_library.h"
#include "tests/unit/lazy_library/probe_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#define FQ_PROBE_FUNCTIONS(F, V, L) F(L, fqProbeAdd) F(L, fqProbeStore) F(L, fqProbeStored) F(L, fqProbeName)
FQ_LAZY_LIBRARY(probe, FQ_PROBE_LIBRARY, FQ_PROBE_FUNCTIONS)

// The same library, listed with a function it lacks.
#define FQ_PARTIAL_FUNCTIONS(F, V, L) F(L, fqProbeTwice) F(L, fqProbeAbsent)
FQ_LAZY_LIBRARY(partial, FQ_PROBE_LIBRARY, FQ_PARTIAL_FUNCTIONS)

#define FQ_MISSING_FUNCTIONS(F, V, L) F(L, fqMissingAdd) F(L, fqMissingName)
FQ_LAZY_LIBRARY(missing, "libfq-lazy-missing.so.0", FQ_MISSING_FUNCTIONS)

namespace {

bool probeLoaded() {
  void* handle = dlopen(FQ_PROBE_LIBRARY, RTLD_LAZY | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

TEST(LazyLibrary, OpensTheLibraryAtTheFirstCallFromAnyThread) {
  ASSERT_FALSE(probeLoaded());
  std::vector<int> sums(8, -1);
  std::vector<std::thread> threads;
  for (int index = 0; index < 8; ++index) {
    threads.emplace_back([&sums, index] { sums[static_cast<size_t>(index)] = fqProbeAdd(index, 100); });
  }
  for (auto& thread : threads) thread.join();
  for (int index = 0; index < 8; ++index) EXPECT_EQ(sums[static_cast<size_t>(index)], index + 100);
  EXPECT_TRUE(probeLoaded());

  fqProbeStore(42);  // a function without a result, and state kept in the library
  EXPECT_EQ(fqProbeStored(), 42);
  EXPECT_EQ(std::string(fqProbeName()), "probe");
}

TEST(LazyLibrary, AMissingLibraryOrFunctionIsNamedAndGivesZeroValues) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(fqMissingAdd(2, 3), 0);
  EXPECT_EQ(fqMissingName(), nullptr);
  EXPECT_EQ(fqMissingAdd(2, 3), 0);
  // The library is there, but one listed function is not: no function of the list is called.
  EXPECT_EQ(fqProbeTwice(21), 0);
  const std::string errors = testing::internal::GetCapturedStderr();

  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2) << errors;
  EXPECT_EQ(errors.rfind("lazy_library_test: cannot open libfq-lazy-missing.so.0: ", 0), 0u) << errors;
  EXPECT_NE(errors.find("lazy_library_test: cannot open " FQ_PROBE_LIBRARY ": "), std::string::npos) << errors;
  EXPECT_NE(errors.find("fqProbeAbsent"), std::string::npos) << errors;
  EXPECT_TRUE(platform::lazy::missing("libfq-lazy-missing.so.0"));
  EXPECT_TRUE(platform::lazy::missing(FQ_PROBE_LIBRARY));
  EXPECT_FALSE(platform::lazy::missing("libc.so.6"));
}

}  // namespace
