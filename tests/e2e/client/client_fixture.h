#pragma once
// The real fernquill as a user runs it, on the private desktops of the end-to-end tests: its
// command line, its instance, its history, and speech played into the private microphone.

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace clienttest {

using namespace std::chrono_literals;

struct ClientRun {
  int status = -1;
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Runs fernquill with the arguments in this process's environment.
ClientRun fernquill(const std::vector<std::string>& arguments, std::chrono::milliseconds limit = 150s);

// The instance's status (status --json).
nlohmann::json status();

// Ends the instance of this environment by its pid, if one runs, and waits (bounded) until it
// has gone.
void stopInstance();

// The dictations in the history of this environment, the last record of each.
std::vector<nlohmann::json> history();

// Polls the condition every 10 ms until it holds or the limit passes; whether it holds.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s);

// Plays a second of silence, then the file, into the private microphone; true when played.
bool speak(const std::string& wavPath);

// Waits (bounded) until the instance's text so far holds one of the words: on a busy machine
// the recognizer hears the end of the speech a while after it was played.
bool awaitHeard(const std::vector<std::string>& words, std::chrono::milliseconds limit = 30s);
// The end of the spoken marks sentence, as a word or as its mark.
inline const std::vector<std::string> kMarksEnd = {"mark", "?"};

// The spoken marks sentence, "hello comma world period new line how are you question mark",
// made with flite into the folder; the path of the WAV file.
std::string marksSpeech(const std::string& folder);
// Whether a dictation of it came out punctuated: "Hello, world.\nHow are you?", where the
// recognizer may have misheard the words of the second sentence but every mark and capital is
// there.
bool punctuatedMarks(const std::string& text);

// The processes whose parent is the given process, with their executable's path.
std::vector<std::pair<int, std::string>> childrenOf(int pid);
// The socket inodes a process holds open.
std::vector<std::string> socketsOf(int pid);

std::string voiceProgram();
std::string clientProgram();

// How an X11 window of the private display is shown.
struct WindowState {
  bool exists = false;
  bool overrideRedirect = false;
  bool viewable = false;
};
WindowState windowState(unsigned long window);

}  // namespace clienttest
