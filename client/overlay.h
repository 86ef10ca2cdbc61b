#pragma once
// The small overlay that shows, while you speak, the input level and the text so far, and at the
// end what became of the text. It must never take the keyboard focus, or the insert would meet
// the overlay instead of the application the text is for:
//   - on X11, an override-redirect window, which the window manager neither manages nor focuses;
//   - on a Wayland compositor with the layer-shell protocol (wlroots, KDE), a layer surface on
//     the overlay layer that asks for no keyboard at all;
//   - elsewhere (GNOME on Wayland, no display), a desktop notification, updated in place.

#include <memory>
#include <string>

namespace fernquill {

struct OverlayInfo {
  std::string kind;  // "x11", "layer-shell", "notification" or "none"
  bool visible = false;
  unsigned long window = 0;  // the X11 window, for "x11"
};

class Overlay {
 public:
  virtual ~Overlay() = default;
  // Shows the overlay with a heading ("Listening", "Finishing…") and clears the text.
  virtual void show(const std::string& heading) = 0;
  virtual void level(double level) = 0;
  virtual void text(const std::string& text) = 0;
  // Shows the outcome for a few seconds, then hides.
  virtual void result(const std::string& message, bool good) = 0;
  virtual void hide() = 0;
  virtual OverlayInfo info() const = 0;
};

// Initialises the toolkit once, if a display can be reached; true when it could.
bool initialiseDisplay();

// The overlay for this session: enabled false gives one that shows nothing.
std::unique_ptr<Overlay> makeOverlay(bool enabled);

}  // namespace fernquill
