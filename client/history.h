#pragma once
// Every dictation is kept, so that no dictated word is lost when the insert is refused or fails:
// an append-only file of JSON lines ($XDG_DATA_HOME/fernquill/history.jsonl, mode 0600). A
// dictation's text is written (and synced to disk) before its insert starts, with the result
// "pending", and written again with its result afterwards; each line holds the whole record, so
// the last line of an id is that dictation. Only the newest entries are kept: when there are
// more than the bound and a tenth, the file is rewritten with the newest, through a new file
// synced and renamed into place, so a crash leaves either file whole.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fernquill {

class History {
 public:
  History(std::string path, size_t maxEntries);
  // $XDG_DATA_HOME/fernquill/history.jsonl.
  static std::string defaultPath();

  const std::string& path() const { return path_; }
  void setMaxEntries(size_t maxEntries) { maxEntries_ = maxEntries; }

  // Appends the record (an object with an "id") as one line and syncs it; false with the reason
  // in error when it could not be stored.
  bool append(const nlohmann::json& record, std::string& error);

  struct Contents {
    std::vector<nlohmann::json> entries;  // the last record of each id, oldest first
    size_t damaged = 0;                   // lines that are no record (a torn last write, an edit)
    std::string error;                    // why the file could not be read; "" when it could, or is missing
  };
  Contents read() const;

  // A new id for a dictation.
  static std::string newId();
  // The time now in UTC, ISO 8601 with milliseconds.
  static std::string now();

 private:
  bool compact(std::string& error);

  std::string path_;
  size_t maxEntries_;
  std::optional<std::set<std::string>> ids_;  // the ids the file holds, once read
};

}  // namespace fernquill
