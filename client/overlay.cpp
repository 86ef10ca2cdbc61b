#include "client/overlay.h"

#include "client/glib_watch.h"
#include "client/text_rules.h"

#include <gio/gio.h>
#include <gtk-layer-shell.h>
#include <gtk/gtk.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cmath>
#include <cstdlib>

namespace fernquill {

using namespace std::chrono_literals;

namespace {

constexpr auto kResultTime = 3500ms;
constexpr size_t kShownCharacters = 160;

// The end of the text, which is what the speaker just said.
std::string tail(const std::string& text) {
  if (characterCount(text) <= kShownCharacters) return text;
  size_t skip = characterCount(text) - kShownCharacters;
  size_t at = 0;
  while (skip > 0 && at < text.size()) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    --skip;
  }
  return "\u2026" + text.substr(at);
}

const char* kStyle =
    "window.fernquill-overlay { background-color: rgba(32, 34, 37, 0.94); border-radius: 10px; }"
    "window.fernquill-overlay label { color: #f2f2f2; }"
    "window.fernquill-overlay label.heading { font-weight: bold; }"
    "window.fernquill-overlay label.good { color: #8fd694; }"
    "window.fernquill-overlay label.bad { color: #ffb3a7; }";

class WindowOverlay final : public Overlay {
 public:
  explicit WindowOverlay(bool layerShell) : layerShell_(layerShell) {
    window_ = gtk_window_new(layerShell ? GTK_WINDOW_TOPLEVEL : GTK_WINDOW_POPUP);
    g_object_ref_sink(window_);
    gtk_window_set_title(GTK_WINDOW(window_), "FernQuill");
    gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_widget_set_size_request(window_, 460, -1);
    if (layerShell) {
      gtk_layer_init_for_window(GTK_WINDOW(window_));
      gtk_layer_set_namespace(GTK_WINDOW(window_), "fernquill");
      gtk_layer_set_layer(GTK_WINDOW(window_), GTK_LAYER_SHELL_LAYER_OVERLAY);
      gtk_layer_set_anchor(GTK_WINDOW(window_), GTK_LAYER_SHELL_EDGE_TOP, TRUE);
      gtk_layer_set_margin(GTK_WINDOW(window_), GTK_LAYER_SHELL_EDGE_TOP, 48);
      gtk_layer_set_keyboard_mode(GTK_WINDOW(window_), GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    }
    GtkStyleContext* style = gtk_widget_get_style_context(window_);
    gtk_style_context_add_class(style, "fernquill-overlay");
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kStyle, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window_), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    heading_ = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(heading_), 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(heading_), "heading");
    meter_ = gtk_level_bar_new_for_interval(0, 1);
    gtk_level_bar_set_mode(GTK_LEVEL_BAR(meter_), GTK_LEVEL_BAR_MODE_CONTINUOUS);
    text_ = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(text_), 0);
    gtk_label_set_line_wrap(GTK_LABEL(text_), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(text_), 56);
    gtk_label_set_lines(GTK_LABEL(text_), 3);
    gtk_label_set_ellipsize(GTK_LABEL(text_), PANGO_ELLIPSIZE_START);
    gtk_box_pack_start(GTK_BOX(box), heading_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), meter_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), text_, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    gtk_widget_show_all(box);
  }

  ~WindowOverlay() override {
    gtk_widget_destroy(window_);
    g_object_unref(window_);
  }
  WindowOverlay(const WindowOverlay&) = delete;
  WindowOverlay& operator=(const WindowOverlay&) = delete;

  void show(const std::string& heading) override {
    hideTimer_.reset();
    setHeading(heading, nullptr);
    gtk_label_set_text(GTK_LABEL(text_), "");
    gtk_widget_show(meter_);
    gtk_level_bar_set_value(GTK_LEVEL_BAR(meter_), 0);
    if (!layerShell_) placeAtTop();
    gtk_widget_show(window_);
    // Mapped now, not at the next turn of the loop, so that it is up when the command returns.
    gdk_display_flush(gtk_widget_get_display(window_));
  }

  void level(double level) override { gtk_level_bar_set_value(GTK_LEVEL_BAR(meter_), std::clamp(level, 0.0, 1.0)); }

  void text(const std::string& text) override { gtk_label_set_text(GTK_LABEL(text_), tail(text).c_str()); }

  void result(const std::string& message, bool good) override {
    setHeading(message, good ? "good" : "bad");
    gtk_widget_hide(meter_);
    if (!gtk_widget_get_visible(window_)) {
      if (!layerShell_) placeAtTop();
      gtk_widget_show(window_);
    }
    hideTimer_ = Watch::after(kResultTime, [this] { hide(); });
  }

  void hide() override {
    hideTimer_.reset();
    gtk_widget_hide(window_);
    gdk_display_flush(gtk_widget_get_display(window_));
  }

  OverlayInfo info() const override {
    OverlayInfo info{layerShell_ ? "layer-shell" : "x11", gtk_widget_get_mapped(window_) == TRUE, 0};
#ifdef GDK_WINDOWING_X11
    if (!layerShell_ && gtk_widget_get_realized(window_)) info.window = GDK_WINDOW_XID(gtk_widget_get_window(window_));
#endif
    return info;
  }

 private:
  void setHeading(const std::string& heading, const char* mood) {
    gtk_label_set_text(GTK_LABEL(heading_), heading.c_str());
    GtkStyleContext* style = gtk_widget_get_style_context(heading_);
    gtk_style_context_remove_class(style, "good");
    gtk_style_context_remove_class(style, "bad");
    if (mood) gtk_style_context_add_class(style, mood);
  }

  // At the top of the monitor the pointer is on, in the middle.
  void placeAtTop() {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkMonitor* monitor = nullptr;
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
      if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        monitor = gdk_display_get_monitor_at_point(display, x, y);
      }
    }
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    gtk_window_move(GTK_WINDOW(window_), area.x + (area.width - width) / 2, area.y + 48);
  }

  bool layerShell_;
  GtkWidget* window_ = nullptr;
  GtkWidget* heading_ = nullptr;
  GtkWidget* meter_ = nullptr;
  GtkWidget* text_ = nullptr;
  Watch hideTimer_;
};

// org.freedesktop.Notifications, one notification replaced in place. Calls are asynchronous and
// at most one is in flight; what changes meanwhile is sent when it returns, at most every 300 ms.
class NotificationOverlay final : public Overlay {
 public:
  explicit NotificationOverlay(GDBusConnection* bus) : bus_(bus) {}
  ~NotificationOverlay() override {
    if (cancellable_) {
      g_cancellable_cancel(cancellable_);
      g_object_unref(cancellable_);
    }
    g_object_unref(bus_);
  }
  NotificationOverlay(const NotificationOverlay&) = delete;
  NotificationOverlay& operator=(const NotificationOverlay&) = delete;

  void show(const std::string& heading) override {
    summary_ = heading;
    body_.clear();
    level_ = 0;
    final_ = false;
    visible_ = true;
    send();
  }
  void level(double level) override {
    level_ = level;
    send();
  }
  void text(const std::string& text) override {
    body_ = tail(text);
    send();
  }
  void result(const std::string& message, bool) override {
    summary_ = message;
    final_ = true;
    send();
  }
  void hide() override {
    visible_ = false;
    if (id_ != 0) {
      g_dbus_connection_call(bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                             "org.freedesktop.Notifications", "CloseNotification", g_variant_new("(u)", id_), nullptr,
                             G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr, nullptr);
    }
  }
  OverlayInfo info() const override { return {"notification", visible_ && id_ != 0, 0}; }

 private:
  // The outcome goes out as soon as no call is in flight; updates while listening at most every
  // 300 ms.
  void send() {
    dirty_ = true;
    if (inFlight_ || (pace_.active() && !final_)) return;
    pace_.reset();
    dirty_ = false;
    inFlight_ = true;
    std::string body = body_;
    if (!final_) {
      const int bars = static_cast<int>(std::lround(std::clamp(level_, 0.0, 1.0) * 10));
      std::string meter;
      for (int i = 0; i < 10; ++i) meter += i < bars ? "\u25AE" : "\u25AF";
      body = meter + (body.empty() ? "" : "\n" + body);
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "transient", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(final_ ? 1 : 0));
    const gint32 timeout = final_ ? static_cast<gint32>(kResultTime.count()) : 0;
    if (!cancellable_) cancellable_ = g_cancellable_new();
    g_dbus_connection_call(
        bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify",
        g_variant_new("(susssasa{sv}i)", "FernQuill", id_, "fernquill", summary_.c_str(), body.c_str(), nullptr, &hints,
                      timeout),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, cancellable_, &NotificationOverlay::sent, this);
  }

  static void sent(GObject* source, GAsyncResult* outcome, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), outcome, &error);
    if (error) {
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      g_error_free(error);
      if (cancelled) return;  // the overlay is gone
    }
    auto* self = static_cast<NotificationOverlay*>(data);
    self->inFlight_ = false;
    if (reply) {
      g_variant_get(reply, "(u)", &self->id_);
      g_variant_unref(reply);
    }
    if (self->dirty_ && self->final_) return self->send();
    self->pace_ = Watch::after(300ms, [self] {
      self->pace_.reset();
      if (self->dirty_) self->send();
    });
  }

  GDBusConnection* bus_;
  GCancellable* cancellable_ = nullptr;
  guint32 id_ = 0;
  std::string summary_;
  std::string body_;
  double level_ = 0;
  bool final_ = false;
  bool visible_ = false;
  bool inFlight_ = false;
  bool dirty_ = false;
  Watch pace_;
};

class NoOverlay final : public Overlay {
 public:
  void show(const std::string&) override {}
  void level(double) override {}
  void text(const std::string&) override {}
  void result(const std::string&, bool) override {}
  void hide() override {}
  OverlayInfo info() const override { return {"none", false, 0}; }
};

bool displayReady = false;

}  // namespace

bool initialiseDisplay() {
  static const bool initialised = [] {
    // The overlay stays off the accessibility bus, where a front-application check that reads
    // the active window from the bus could take it for the application in front.
    const char* previous = std::getenv("NO_AT_BRIDGE");
    const std::string kept = previous ? previous : "";
    ::setenv("NO_AT_BRIDGE", "1", 1);
    const bool ready = gtk_init_check(nullptr, nullptr) == TRUE;
    if (previous) ::setenv("NO_AT_BRIDGE", kept.c_str(), 1);
    else ::unsetenv("NO_AT_BRIDGE");
    return ready;
  }();
  displayReady = initialised;
  return initialised;
}

std::unique_ptr<Overlay> makeOverlay(bool enabled) {
  if (!enabled) return std::make_unique<NoOverlay>();
  if (displayReady) {
    GdkDisplay* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) return std::make_unique<WindowOverlay>(false);
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display) && gtk_layer_is_supported()) return std::make_unique<WindowOverlay>(true);
#endif
  }
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    return std::make_unique<NotificationOverlay>(bus);
  }
  return std::make_unique<NoOverlay>();
}

}  // namespace fernquill
