#pragma once
// Key codes borrowed for one delivery of typed keys, by one job at a time on a display.
//
// Text is typed by mapping its characters onto key codes that carry nothing, pressing them, and
// emptying them again once the receiver has read the keys. Two jobs doing this at once would
// remap each other's key codes under their receivers, and a job that ends in between would leave
// its characters on the keyboard. So a loan is held, for the whole delivery including the wait
// for the receiver, by owning the selection FERNQUILL_KEY_LOAN: it is taken only while the
// server is grabbed and nobody owns it, and the server gives it up by itself when its owner's
// connection ends, however the process ended. What a loan borrows is recorded on the root window
// (FERNQUILL_BORROWED_KEYS, pairs of key code and keysym) before the keys are mapped, and the
// record is removed after they are emptied: the next loan that finds a record was preceded by a
// holder that ended halfway, and empties those keys first, where they still carry what was
// recorded.

#include "platform/events/x11/keyboard_state.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

namespace platform::events::x11 {

class KeyLoan {
 public:
  // Waits until no other job holds the display's loan (until the deadline at most, and not once
  // `cancelled` is set), then holds it with the server grabbed, keys left behind by an ended
  // holder emptied. Null when it cannot be had.
  static std::unique_ptr<KeyLoan> take(Display* display, std::chrono::steady_clock::time_point deadline,
                                       const std::atomic<bool>& cancelled);
  // Empties what was borrowed and ends the loan; leaves everything alone on a lost connection.
  ~KeyLoan();
  KeyLoan(const KeyLoan&) = delete;
  KeyLoan& operator=(const KeyLoan&) = delete;

  // Key codes free to borrow, lowest first: no symbol, no modifier role, and no passive grab of
  // another client that a press with these modifiers would activate on one of the windows.
  std::vector<KeyCode> spareKeyCodes(unsigned modifiers, const std::vector<Window>& path);
  // Records, then maps each key code to give its keysym on one level, whatever the modifiers, in
  // one change of the map (every client handles each change it is told of). False when the map
  // cannot be changed.
  bool borrow(const std::vector<std::pair<KeyCode, KeySym>>& keys);
  // Lets other clients in again; the loan itself lasts.
  void releaseServer();

 private:
  KeyLoan(Display* display, Window owner, XkbDescPtr map);
  void returnLeftovers();
  void set(KeyCode code, KeySym symbol);
  void sendChanges();
  void writeRecord(const std::vector<std::pair<KeyCode, KeySym>>& keys);

  Display* display_;
  Window owner_;
  XkbDescPtr map_;
  XkbMapChangesRec changes_{};
  std::vector<std::pair<KeyCode, KeySym>> borrowed_;
  bool serverHeld_ = true;
};

}  // namespace platform::events::x11
