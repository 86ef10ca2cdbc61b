// The holder process on Wayland (platform/pasteboard/holder_process.h). It speaks to the
// compositor on a connection of its own. A reader that stops reading holds up only its own
// transfer, and for a bounded time.

#include "platform/pasteboard/wayland/holder.h"

#include "platform/pasteboard/holder_process.h"

#include "platform/wayland/connection.h"
#include "platform/wayland/wlr-data-control-unstable-v1-client.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <list>
#include <poll.h>
#include <unistd.h>

namespace platform::pasteboard::wayland {
namespace {

using Clock = std::chrono::steady_clock;

// A reader that takes nothing for this long loses its transfer.
constexpr auto stallLimit = std::chrono::seconds(10);
constexpr std::size_t chunkSize = 64 * 1024;

[[noreturn]] void quit(int status) { _exit(status); }

struct Transfer {
  int fd;
  const std::string* data;
  std::size_t offset;
  Clock::time_point progress;
};

struct Holder {
  const Representations& representations;
  std::list<Transfer> transfers;
  bool cancelled = false;

  static void onSend(void* data, zwlr_data_control_source_v1*, const char* mimeType, int fd) {
    auto* holder = static_cast<Holder*>(data);
    for (const auto& [type, bytes] : holder->representations) {
      if (type != mimeType) continue;
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      holder->transfers.push_back({fd, &bytes, 0, Clock::now()});
      return;
    }
    close(fd);
  }
  static void onCancelled(void* data, zwlr_data_control_source_v1*) { static_cast<Holder*>(data)->cancelled = true; }

  // Writes what the reader takes now; false once the transfer is over.
  static bool advance(Transfer& transfer) {
    while (transfer.offset < transfer.data->size()) {
      const std::size_t size = std::min(chunkSize, transfer.data->size() - transfer.offset);
      const ssize_t count = write(transfer.fd, transfer.data->data() + transfer.offset, size);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && errno == EAGAIN) return Clock::now() - transfer.progress < stallLimit;
      if (count <= 0) return false;
      transfer.offset += static_cast<std::size_t>(count);
      transfer.progress = Clock::now();
    }
    return false;
  }

  [[noreturn]] void serve(platform::wayland::Connection& connection) {
    wl_display* display = connection.display();
    for (;;) {
      for (auto transfer = transfers.begin(); transfer != transfers.end();) {
        if (advance(*transfer)) {
          ++transfer;
        } else {
          close(transfer->fd);
          transfer = transfers.erase(transfer);
        }
      }
      if (wl_display_dispatch_pending(display) < 0) quit(0);
      // Replaced: the transfers already begun are finished, then the holder ends.
      if (cancelled && transfers.empty()) quit(0);
      if (wl_display_prepare_read(display) != 0) continue;
      if (!connection.flush()) quit(0);
      std::vector<pollfd> watched = {{wl_display_get_fd(display), POLLIN, 0}};
      for (const Transfer& transfer : transfers) watched.push_back({transfer.fd, POLLOUT, 0});
      // Wakes up now and then while transfers wait, so a stalled one runs out of time.
      const int timeout = transfers.empty() ? -1 : 1000;
      if (poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) quit(0);
      if (watched[0].revents & POLLIN) {
        if (wl_display_read_events(display) < 0) quit(0);
      } else {
        wl_display_cancel_read(display);
      }
      if (watched[0].revents & (POLLERR | POLLHUP)) quit(0);
    }
  }
};

[[noreturn]] void runHolder(const Representations& representations) {
  platform::wayland::Connection connection;
  auto* manager = static_cast<zwlr_data_control_manager_v1*>(
      connection.bind(zwlr_data_control_manager_v1_interface, 1));
  wl_seat* seat = connection.seat();
  if (!manager || !seat) quit(1);
  Holder holder{representations, {}, false};
  static const zwlr_data_control_source_v1_listener listener = {Holder::onSend, Holder::onCancelled};
  zwlr_data_control_device_v1* device = zwlr_data_control_manager_v1_get_data_device(manager, seat);
  zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(manager);
  zwlr_data_control_source_v1_add_listener(source, &listener, &holder);
  for (const auto& representation : representations) {
    zwlr_data_control_source_v1_offer(source, representation.first.c_str());
  }
  zwlr_data_control_device_v1_set_selection(device, source);
  if (!connection.roundtrip() || holder.cancelled) quit(1);
  const char ready = 1;
  if (write(holderReadyFd, &ready, 1) != 1) quit(1);
  close(holderReadyFd);
  holder.serve(connection);
}

}  // namespace

bool startHolder(const Representations& representations) {
  const auto ready = startHolderProcess([&representations] { runHolder(representations); }, 1);
  return ready == std::string(1, '\1');
}

}  // namespace platform::pasteboard::wayland
