#pragma once
// A session of mutter's remote-desktop service (org.gnome.Mutter.RemoteDesktop on the session
// bus) used for the clipboard only: it is created on a bus connection of its own and never
// started, so it sends no input and records no screen. mutter ends it when the connection
// closes, also when the process dies.
//
// Through it a client without a window reads the selection (each MIME type through a pipe that
// mutter hands back), learns of every change of owner, and owns the selection itself, serving
// each reader's request for a type through a pipe it asks mutter for.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct _GDBusConnection;
struct _GMainContext;

namespace platform::pasteboard::mutter {

// Every call to mutter, and the connection to the bus, ends by this limit.
constexpr std::chrono::milliseconds callLimit(2000);

// What mutter announces when the selection changes owner: the types the new owner offers
// (none when the clipboard is empty), and whether the owner is this session.
struct OwnerChange {
  std::vector<std::string> types;
  bool sessionIsOwner = false;
};

class ClipboardSession {
 public:
  // Connects, creates the session and enables its clipboard. The announcements are delivered
  // only from dispatch(), on the calling thread; the first comes with the enabled clipboard.
  ClipboardSession();
  ~ClipboardSession();
  ClipboardSession(const ClipboardSession&) = delete;
  ClipboardSession& operator=(const ClipboardSession&) = delete;

  // False without the service, once the bus closed, or once the session or mutter ended.
  bool usable() const;

  std::function<void(const OwnerChange&)> onOwnerChanged;
  // A reader asks for a type of the selection this session owns.
  std::function<void(const std::string& type, std::uint32_t serial)> onTransfer;

  // Waits until mutter has answered everything sent before, then delivers what it announced
  // meanwhile. False when it does not answer within the limit.
  bool roundtrip(std::chrono::milliseconds limit = callLimit);
  // Delivers what has arrived; with wait, first waits up to the limit for something to arrive.
  void dispatch(bool wait, std::chrono::milliseconds limit = std::chrono::milliseconds(0));

  // Makes this session the owner of the selection with these types.
  bool setSelection(const std::vector<std::string>& types);
  // Leaves the clipboard empty if this session owns it.
  bool unsetSelection();
  // The read end of a pipe that mutter fills with the owner's data for the type, or -1.
  int selectionRead(const std::string& type, std::chrono::milliseconds limit);
  // The write end for a reader's request, or -1. Callable from any thread.
  int selectionWrite(std::uint32_t serial);
  // Tells mutter that the request is done. Callable from any thread.
  void selectionWriteDone(std::uint32_t serial, bool success);

 private:
  struct Bus {
    void operator()(_GDBusConnection* bus) const;
  };
  struct Context {
    void operator()(_GMainContext* context) const;
  };
  bool call(const char* method, void* parameters, std::chrono::milliseconds limit);
  int callForFd(const char* method, void* parameters, std::chrono::milliseconds limit);

  std::unique_ptr<_GMainContext, Context> context_;
  std::unique_ptr<_GDBusConnection, Bus> bus_;
  std::string session_;
  std::vector<unsigned> subscriptions_;
  // Set from the announcements, read by any thread.
  std::atomic<bool> ended_ = false;
};

}  // namespace platform::pasteboard::mutter
