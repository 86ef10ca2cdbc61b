#include "platform/pasteboard/mutter/holder.h"

#include "platform/pasteboard/holder_process.h"
#include "platform/pasteboard/mutter/clipboard_session.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform::pasteboard::mutter {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* holderArgument = "--hold-gnome-clipboard";
// The start of the handed-down file, after which come the representations: each a type and its
// bytes, each of those a 64-bit length and the bytes.
constexpr char magic[] = "FernQuill GNOME clipboard holder 1\n";
constexpr std::size_t magicSize = sizeof magic - 1;
constexpr unsigned requiredSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

// A reader that takes nothing for this long loses its transfer.
constexpr auto stallLimit = std::chrono::seconds(10);
// Starting a program, connecting to the bus and taking the selection, on a loaded machine.
constexpr auto readyLimit = std::chrono::milliseconds(5000);

std::string& holderProgram() {
  static std::string program = "/proc/self/exe";
  return program;
}

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t count = write(fd, data, size);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    data += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

bool writeField(int fd, const std::string& field) {
  const std::uint64_t size = field.size();
  return writeAll(fd, reinterpret_cast<const char*>(&size), sizeof size) && writeAll(fd, field.data(), field.size());
}

// The sealed file the holder reads its representations from.
int handedFile(const Representations& representations) {
  Descriptor file{memfd_create("fernquill-clipboard", MFD_CLOEXEC | MFD_ALLOW_SEALING)};
  if (file.fd < 0 || !writeAll(file.fd, magic, magicSize)) return -1;
  for (const auto& [type, data] : representations) {
    if (!writeField(file.fd, type) || !writeField(file.fd, data)) return -1;
  }
  if (fcntl(file.fd, F_ADD_SEALS, requiredSeals) != 0) return -1;
  return std::exchange(file.fd, -1);
}

// The representations in the handed-down file, or none when it is not one that startHolder made.
std::optional<Representations> handedRepresentations() {
  struct stat info {};
  if (fstat(holderHandedFd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const int seals = fcntl(holderHandedFd, F_GET_SEALS);
  if (seals < 0 || (static_cast<unsigned>(seals) & requiredSeals) != requiredSeals) return std::nullopt;
  const auto size = static_cast<std::size_t>(info.st_size);
  if (size < magicSize) return std::nullopt;
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, holderHandedFd, 0);
  if (mapped == MAP_FAILED) return std::nullopt;
  const std::string content(static_cast<const char*>(mapped), size);
  munmap(mapped, size);
  if (content.compare(0, magicSize, magic) != 0) return std::nullopt;
  std::size_t offset = magicSize;
  const auto field = [&]() -> std::optional<std::string> {
    std::uint64_t length = 0;
    if (content.size() - offset < sizeof length) return std::nullopt;
    std::memcpy(&length, content.data() + offset, sizeof length);
    offset += sizeof length;
    if (content.size() - offset < length) return std::nullopt;
    std::string bytes = content.substr(offset, length);
    offset += length;
    return bytes;
  };
  Representations representations;
  while (offset < content.size()) {
    auto type = field();
    if (!type) return std::nullopt;
    auto data = field();
    if (!data) return std::nullopt;
    representations.emplace_back(std::move(*type), std::move(*data));
  }
  return representations;
}

// Writes the bytes to a reader that may be slow; false once it took nothing for stallLimit.
bool serveTransfer(int fd, const std::string& data) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::size_t offset = 0;
  auto progress = Clock::now();
  while (offset < data.size()) {
    const ssize_t count = write(fd, data.data() + offset, data.size() - offset);
    if (count > 0) {
      offset += static_cast<std::size_t>(count);
      progress = Clock::now();
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count == 0 || errno != EAGAIN) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(progress + stallLimit - Clock::now());
    if (left.count() <= 0) return false;
    pollfd writable{fd, POLLOUT, 0};
    if (poll(&writable, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
  }
  return true;
}

// One reader's request, served on a thread of its own: a reader that stops reading holds up
// only its own transfer.
struct Transfer {
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
};

}  // namespace

void setHolderProgram(const std::string& path) { holderProgram() = path; }

bool startHolder(const Representations& representations) {
  Descriptor file{handedFile(representations)};
  if (file.fd < 0) return false;
  // Everything the child needs is made before the fork: between fork and exec only calls that
  // are safe in a copy of a threaded process run.
  const std::string program = holderProgram();
  std::string name = "FernQuillVoice";
  std::string argument = holderArgument;
  char* const arguments[] = {name.data(), argument.data(), nullptr};
  const auto ready = startHolderProcess([&] { execv(program.c_str(), arguments); },
                                        1, readyLimit, file.fd);
  return ready == std::string(1, '\1');
}

bool startedAsHolder(int argc, char** argv) {
  return argc == 2 && std::strcmp(argv[1], holderArgument) == 0 && handedRepresentations().has_value();
}

void serveAsHolder() {
  const std::optional<Representations> handed = handedRepresentations();
  close(holderHandedFd);
  if (!handed) _exit(1);
  const Representations& representations = *handed;
  std::list<Transfer> transfers;
  {
    ClipboardSession session;
    bool owner = false;
    bool replaced = false;
    session.onOwnerChanged = [&](const OwnerChange& change) {
      if (change.sessionIsOwner) {
        owner = true;
      } else if (owner) {
        replaced = true;
      }
    };
    session.onTransfer = [&](const std::string& type, std::uint32_t serial) {
      const auto found = std::find_if(representations.begin(), representations.end(),
                                      [&type](const auto& representation) { return representation.first == type; });
      if (found == representations.end()) {
        session.selectionWriteDone(serial, false);
        return;
      }
      Transfer& transfer = transfers.emplace_back();
      transfer.thread = std::thread([&session, serial, &data = found->second, done = transfer.done] {
        Descriptor fd{session.selectionWrite(serial)};
        const bool served = fd.fd >= 0 && serveTransfer(fd.fd, data);
        // The reader sees the end of the data when this copy is closed.
        if (fd.fd >= 0) close(std::exchange(fd.fd, -1));
        session.selectionWriteDone(serial, served);
        *done = true;
      });
    };
    std::vector<std::string> types;
    for (const auto& representation : representations) types.push_back(representation.first);
    if (!session.usable() || !session.setSelection(types)) _exit(1);
    const auto deadline = Clock::now() + callLimit;
    while (!owner && !replaced && session.usable() && Clock::now() < deadline) {
      session.dispatch(true, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    }
    if (!owner || replaced) _exit(1);
    const char readyByte = 1;
    if (write(holderReadyFd, &readyByte, 1) != 1) _exit(1);
    close(holderReadyFd);
    // Replaced: the transfers already begun are finished, then the holder ends. The periodic
    // wake-up notices a bus that closed.
    while (!replaced && session.usable()) {
      session.dispatch(true, std::chrono::milliseconds(1000));
      for (auto transfer = transfers.begin(); transfer != transfers.end();) {
        if (*transfer->done) {
          transfer->thread.join();
          transfer = transfers.erase(transfer);
        } else {
          ++transfer;
        }
      }
    }
    for (Transfer& transfer : transfers) transfer.thread.join();
  }
  _exit(0);
}

}  // namespace platform::pasteboard::mutter
