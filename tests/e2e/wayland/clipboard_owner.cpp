// A clipboard owner on Wayland for the clipboard tests, well-behaved or hostile: it sets the
// selection through data-control to a source that offers each type and serves it as its
// argument says, until another source replaces it or its standard input ends:
//
//   clipboard_owner TYPE=HOW ...
//     data:HEX   the bytes
//     silent     keeps the pipe open and never writes
//     drip       writes one byte every 0.9 s
//     endless    writes for as long as the reader reads
//     huge:N     writes N bytes
//
// It prints "OWNED" once the compositor has made its source the selection and "LOST" when it
// is replaced.

#include "platform/wayland/connection.h"
#include "platform/wayland/wlr-data-control-unstable-v1-client.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <list>
#include <map>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto dripInterval = std::chrono::milliseconds(900);

struct Offer {
  std::string how;
  std::string bytes;
  std::size_t size = 0;  // for huge
};

struct Transfer {
  int fd;
  const Offer* offer;
  std::size_t sent = 0;
  Clock::time_point next = Clock::now();
};

struct Owner {
  std::map<std::string, Offer> offers;
  std::list<Transfer> transfers;
  bool lost = false;

  static void onSend(void* data, zwlr_data_control_source_v1*, const char* type, int fd) {
    auto* owner = static_cast<Owner*>(data);
    const auto found = owner->offers.find(type);
    if (found == owner->offers.end()) {
      close(fd);
      return;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    owner->transfers.push_back({fd, &found->second});
  }
  static void onCancelled(void* data, zwlr_data_control_source_v1*) { static_cast<Owner*>(data)->lost = true; }

  // Writes what is due on one transfer; false once it is over.
  static bool advance(Transfer& transfer) {
    const Offer& offer = *transfer.offer;
    if (offer.how == "silent") return true;
    if (offer.how == "drip") {
      if (Clock::now() < transfer.next) return true;
      transfer.next = Clock::now() + dripInterval;
      return write(transfer.fd, "x", 1) == 1 || errno == EAGAIN;
    }
    static const std::string block(64 * 1024, 'x');
    for (;;) {
      std::size_t size = block.size();
      const char* from = block.data();
      if (offer.how == "data") {
        size = offer.bytes.size() - transfer.sent;
        from = offer.bytes.data() + transfer.sent;
      } else if (offer.how == "huge") {
        size = std::min(block.size(), offer.size - transfer.sent);
      }
      if (size == 0) return false;
      const ssize_t count = write(transfer.fd, from, size);
      if (count < 0) return errno == EAGAIN || errno == EINTR;
      transfer.sent += static_cast<std::size_t>(count);
    }
  }
};

std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16)));
  }
  return bytes;
}

int serve(platform::wayland::Connection& connection, Owner& owner) {
  if (!connection.roundtrip() || owner.lost) return 1;
  std::puts("OWNED");
  std::fflush(stdout);
  wl_display* display = connection.display();
  for (;;) {
    for (auto transfer = owner.transfers.begin(); transfer != owner.transfers.end();) {
      if (Owner::advance(*transfer)) {
        ++transfer;
      } else {
        close(transfer->fd);
        transfer = owner.transfers.erase(transfer);
      }
    }
    if (owner.lost) {
      std::puts("LOST");
      return 0;
    }
    if (wl_display_dispatch_pending(display) < 0) return 1;
    if (wl_display_prepare_read(display) != 0) continue;
    if (!connection.flush()) return 1;
    std::vector<pollfd> watched = {{wl_display_get_fd(display), POLLIN, 0}, {0, POLLIN, 0}};
    bool dripping = false;
    for (const Transfer& transfer : owner.transfers) {
      if (transfer.offer->how == "drip") dripping = true;
      if (transfer.offer->how != "silent" && transfer.offer->how != "drip") watched.push_back({transfer.fd, POLLOUT, 0});
    }
    poll(watched.data(), watched.size(), dripping ? 100 : -1);
    if (watched[0].revents & POLLIN) {
      if (wl_display_read_events(display) < 0) return 1;
    } else {
      wl_display_cancel_read(display);
    }
    if (watched[1].revents != 0) return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  Owner owner;
  for (int index = 1; index < argc; ++index) {
    const std::string argument = argv[index];
    const std::size_t equals = argument.rfind('=');
    if (equals == std::string::npos) return 2;
    const std::string how = argument.substr(equals + 1);
    Offer offer;
    offer.how = how.substr(0, how.find(':'));
    if (offer.how == "data") offer.bytes = fromHex(how.substr(5));
    if (offer.how == "huge") offer.size = std::stoull(how.substr(5));
    owner.offers[argument.substr(0, equals)] = std::move(offer);
  }
  platform::wayland::Connection connection;
  auto* manager = static_cast<zwlr_data_control_manager_v1*>(
      connection.bind(zwlr_data_control_manager_v1_interface, 1));
  wl_seat* seat = connection.seat();
  if (!manager || !seat) return 1;
  static const zwlr_data_control_source_v1_listener listener = {Owner::onSend, Owner::onCancelled};
  zwlr_data_control_device_v1* device = zwlr_data_control_manager_v1_get_data_device(manager, seat);
  zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(manager);
  zwlr_data_control_source_v1_add_listener(source, &listener, &owner);
  for (const auto& [type, offer] : owner.offers) zwlr_data_control_source_v1_offer(source, type.c_str());
  zwlr_data_control_device_v1_set_selection(device, source);
  const int status = serve(connection, owner);
  for (const Transfer& transfer : owner.transfers) close(transfer.fd);
  zwlr_data_control_source_v1_destroy(source);
  zwlr_data_control_device_v1_destroy(device);
  zwlr_data_control_manager_v1_destroy(manager);
  return status;
}
