#include "client/clipboard_owner.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace fernquill {

bool ownClipboard(const std::string& text, std::string& error) {
  GdkDisplay* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_X11
  if (display && GDK_IS_X11_DISPLAY(display)) {
    // Served by the instance for as long as it owns the selection; no store into a clipboard
    // manager, whose nested main loop would run the instance's handlers inside this one.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
    return true;
  }
#endif
  error = display ? "the instance cannot set the clipboard of this session" : "no display is reachable";
  return false;
}

}  // namespace fernquill
