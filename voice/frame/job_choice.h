#pragma once
// Which job a command line asks for. Words are compared exactly; a word that names no job, or
// a job word with another argument count, means live dictation.

#include <string>
#include <vector>

enum class Job { status, frontmost, promptAccessibility, insert, transcribeFile, record, dictation };

struct TranscribeFlags {
  bool punctuation = false;
  bool realtime = true;
  bool mayPrompt = false;
  bool words = false;

  bool operator==(const TranscribeFlags&) const = default;
};

struct JobChoice {
  Job job = Job::dictation;
  std::string path;       // transcribe-file and record only
  TranscribeFlags flags;  // transcribe-file only

  bool operator==(const JobChoice&) const = default;
};

// arguments: the process arguments after the program path.
JobChoice chooseJob(const std::vector<std::string>& arguments);
