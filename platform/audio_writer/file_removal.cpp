#include "platform/audio_writer/audio_writer.h"

#include <filesystem>
#include <system_error>

namespace platform::audio {

bool removeItemAtPath(const std::string& path, std::string& errorDescription) {
  std::error_code error;
  if (std::filesystem::remove(path, error)) return true;
  errorDescription = error ? error.message() : "No such file or directory";
  return false;
}

}  // namespace platform::audio
