#pragma once
// The compositor's own list of toplevel windows: zwlr_foreign_toplevel_manager_v1, offered by
// the wlroots compositors, or KWin's org_kde_plasma_window_management, which KWin offers to the
// programs whose desktop entry asks for it. Each window's title, app_id and whether it is
// activated, which is the compositor's word for "has the keyboard focus", and under KWin also
// its process. The list lives on a connection of its own, or on one shared with other objects:
// then every roundtrip of that connection brings it up to date as well.
//
// The compositor sends a window's new states the moment they change, and closes each batch of
// changes with a done event, possibly a little later. A change of the activated window counts
// from its first state event, done or not: keys sent after it may already reach the new window.
//
// The wlroots protocol names no process. Which application owns the activated window is then
// for the caller to establish (workspace/wayland matches it against the accessibility bus).

#include "platform/wayland/connection.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct zwlr_foreign_toplevel_manager_v1;
struct org_kde_plasma_window_management;

namespace platform::wayland {

class ForeignToplevels {
 public:
  struct Toplevel {
    std::uint32_t id = 0;  // the handle's object id on our connection, stable while it lives
    std::string title;
    std::string appId;
    bool activated = false;
    int pid = 0;  // 0 where the compositor does not say
  };

  // On a connection of its own.
  ForeignToplevels();
  // On the caller's connection, which must outlive the list and be used on one thread with it.
  explicit ForeignToplevels(Connection& connection);
  ~ForeignToplevels();
  ForeignToplevels(const ForeignToplevels&) = delete;
  ForeignToplevels& operator=(const ForeignToplevels&) = delete;

  // False when the compositor offers no such list, or the connection failed.
  bool usable() const;
  // True when the compositor answered and offers no such list (not when the connection failed).
  bool notOffered() const { return !manager_ && !plasma_ && connection_.usable(); }

  // Takes in everything the compositor sent before it handled this call; false when it could
  // not be asked (the list then stays as it was, and usable() turns false).
  bool refresh();
  // The windows as of the last refresh, in the order the compositor announced them.
  std::vector<Toplevel> toplevels() const;
  // Counts every change of which windows are activated: one activated, one deactivated, an
  // activated one closed or announced. Equal counts mean the focus stayed where it was.
  std::uint64_t activationChanges() const;

  // Asks the compositor to activate the window with that id on the first seat; true when the
  // request went out (the compositor may refuse it).
  bool activate(std::uint32_t id);

  struct Handle;

 private:
  void start();

  std::unique_ptr<Connection> own_;
  Connection& connection_;
  zwlr_foreign_toplevel_manager_v1* manager_ = nullptr;
  org_kde_plasma_window_management* plasma_ = nullptr;
  std::vector<std::unique_ptr<Handle>> handles_;
  std::uint64_t activationChanges_ = 0;
  bool finished_ = false;

  friend struct ForeignToplevelsEvents;
};

}  // namespace platform::wayland
