#include "client/history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fernquill {
namespace {

using nlohmann::json;

class HistoryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fq-history-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    path_ = folder_ + "/data/fernquill/history.jsonl";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  static json record(const std::string& id, const std::string& result, const std::string& text = "some words") {
    return {{"id", id}, {"time", History::now()}, {"text", text}, {"result", result}};
  }
  std::string contents() const {
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  std::string folder_;
  std::string path_;
};

TEST_F(HistoryFile, KeepsTheLastRecordOfEachDictationPrivately) {
  const mode_t previous = ::umask(0);  // a careless umask must not open the file to others
  History history(path_, 100);
  std::string error;
  ASSERT_TRUE(history.append(record("a", "pending", "Hello, world.\nHow are you?"), error)) << error;
  ASSERT_TRUE(history.append(record("b", "cancelled"), error)) << error;
  ASSERT_TRUE(history.append(record("a", "not_inserted", "Hello, world.\nHow are you?"), error)) << error;
  ::umask(previous);

  const auto read = history.read();
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.entries[0]["id"], "a");
  EXPECT_EQ(read.entries[0]["result"], "not_inserted");
  EXPECT_EQ(read.entries[0]["text"], "Hello, world.\nHow are you?");
  EXPECT_EQ(read.entries[1]["id"], "b");
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(std::filesystem::path(path_).parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(HistoryFile, AFileOpenedToOthersIsClosedAgain) {
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
  std::ofstream(path_) << record("old", "inserted").dump() << "\n";
  ::chmod(path_.c_str(), 0644);
  History history(path_, 100);
  std::string error;
  ASSERT_TRUE(history.append(record("new", "pending"), error)) << error;
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(history.read().entries.size(), 2u);
}

// A torn last line (a crash in the middle of a write) costs that line only: the next record
// starts on a line of its own and every other record stays readable.
TEST_F(HistoryFile, ATornLineCostsOnlyItself) {
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
  std::ofstream(path_) << record("whole", "inserted").dump() << "\n{\"id\":\"torn\",\"text\":\"hal";
  History history(path_, 100);
  EXPECT_EQ(history.read().damaged, 1u);
  std::string error;
  ASSERT_TRUE(history.append(record("next", "pending"), error)) << error;
  const auto read = history.read();
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.entries[0]["id"], "whole");
  EXPECT_EQ(read.entries[1]["id"], "next");
  EXPECT_EQ(read.damaged, 1u);
}

// What stands at the path instead of the file is not written through: a link to another file
// stays unwritten, a FIFO does not make us wait for a reader.
TEST_F(HistoryFile, ALinkOrAFifoIsNotWrittenThrough) {
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
  const std::string target = folder_ + "/elsewhere";
  std::ofstream(target) << "untouched\n";
  std::filesystem::create_symlink(target, path_);
  History history(path_, 100);
  std::string error;
  EXPECT_FALSE(history.append(record("a", "pending"), error));
  EXPECT_FALSE(error.empty());
  std::ifstream in(target);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "untouched");

  std::filesystem::remove(path_);
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  EXPECT_FALSE(history.append(record("a", "pending"), error));
  EXPECT_FALSE(history.read().error.empty());
}

// Bounded: past the bound and a tenth, the oldest dictations go and the newest stay whole.
TEST_F(HistoryFile, KeepsTheNewestWithinItsBound) {
  History history(path_, 10);
  std::string error;
  for (int i = 0; i < 40; ++i) {
    const std::string id = std::to_string(i);
    ASSERT_TRUE(history.append(record(id, "pending", "text " + id), error)) << error;
    ASSERT_TRUE(history.append(record(id, "inserted", "text " + id), error)) << error;
  }
  const auto read = history.read();
  ASSERT_GE(read.entries.size(), 10u);
  ASSERT_LE(read.entries.size(), 11u);
  EXPECT_EQ(read.entries.back()["id"], "39");
  EXPECT_EQ(read.entries.back()["result"], "inserted");
  EXPECT_EQ(read.damaged, 0u);
  for (const auto& entry : read.entries) EXPECT_GE(std::stoi(entry["id"].get<std::string>()), 29);
}

}  // namespace
}  // namespace fernquill
