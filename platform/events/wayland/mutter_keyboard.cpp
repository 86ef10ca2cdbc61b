#include "platform/events/wayland/mutter_keyboard.h"

#include "platform/events/ansi_positions.h"
#include "platform/accessibility/linux/atspi_objects.h"
#include "platform/events/wayland/keymap.h"

#include <gio/gio.h>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

namespace platform::events::wayland {
namespace {

constexpr const char* service = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* sessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr int callTimeoutMs = 2000;
// The job's own codes start above every key code, so a code tells which kind it is.
constexpr std::uint32_t firstCode = 0x10000;

constexpr std::uint32_t keysymShiftL = 0xffe1;
constexpr std::uint32_t keysymControlL = 0xffe3;
constexpr std::uint32_t keysymAltL = 0xffe9;
constexpr std::pair<std::uint32_t, std::uint32_t> modifierKeysyms[] = {
    {1u << 0, keysymShiftL}, {1u << 2, keysymControlL}, {1u << 3, keysymAltL}};

struct VariantFree {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using Variant = std::unique_ptr<GVariant, VariantFree>;

// The keysyms that every layout of the keymap gives on the first or the Shift level: mutter
// picks the key in the current layout, which a client without a focused surface is not told.
std::set<std::uint32_t> keysymsOf(xkb_keymap* keymap) {
  std::set<std::uint32_t> common;
  const xkb_layout_index_t layouts = xkb_keymap_num_layouts(keymap);
  for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
    std::set<std::uint32_t> found;
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
      const xkb_level_index_t levels = std::min<xkb_level_index_t>(xkb_keymap_num_levels_for_key(keymap, code, layout), 2);
      for (xkb_level_index_t level = 0; level < levels; ++level) {
        const xkb_keysym_t* symbols = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap, code, layout, level, &symbols);
        if (count == 1) found.insert(symbols[0]);
      }
    }
    if (layout == 0) {
      common = std::move(found);
    } else {
      std::erase_if(common, [&found](std::uint32_t keysym) { return !found.count(keysym); });
    }
  }
  return common;
}

std::optional<std::uint32_t> keysymFor(char32_t character) {
  const auto name = symbolFor(character);
  if (!name) return std::nullopt;
  const xkb_keysym_t keysym = xkb_keysym_from_name(name->c_str(), XKB_KEYSYM_NO_FLAGS);
  if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
  return keysym;
}

// A private connection to the session bus, within the time limit: a bus that takes the
// connection and never answers must not hold the job up.
GDBusConnection* connectToSessionBus(std::chrono::milliseconds limit) {
  // Only a bus the session names: looking one up otherwise could start one.
  if (!platform::atspi::sessionBusConfigured()) return nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return nullptr;
  struct Pending {
    GDBusConnection* connection = nullptr;
    bool done = false;
  } pending;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();
  g_dbus_connection_new_for_address(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* waiting = static_cast<Pending*>(data);
        waiting->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
        waiting->done = true;
      },
      &pending);
  g_free(address);
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(timer, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
  g_source_attach(timer, context);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pending.done && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(context, TRUE);
  // A cancelled connection still reports, at once.
  g_cancellable_cancel(cancellable);
  while (!pending.done) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_object_unref(cancellable);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return pending.connection;
}

}  // namespace

void MutterKeyboard::BusClose::operator()(_GDBusConnection* bus) const {
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

void MutterKeyboard::onKeymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
  auto* self = static_cast<MutterKeyboard*>(data);
  self->hasLayout_ = false;
  self->layoutKeysyms_.clear();
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
    if (const Keymap keymap = seatKeymap(fd, size)) {
      self->layoutKeysyms_ = keysymsOf(keymap.get());
      self->hasLayout_ = true;
    }
  }
  close(fd);
}

MutterKeyboard::MutterKeyboard() {
  wl_seat* seat = connection_.seat();
  if (!seat) return;
  bus_.reset(connectToSessionBus(std::chrono::milliseconds(callTimeoutMs)));
  if (!bus_) return;
  // Only when mutter runs the session bus's remote-desktop service.
  Variant created(g_dbus_connection_call_sync(bus_.get(), service, "/org/gnome/Mutter/RemoteDesktop", service,
                                              "CreateSession", nullptr, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                                              callTimeoutMs, nullptr, nullptr));
  if (!created) return;
  const gchar* path = nullptr;
  g_variant_get(created.get(), "(&o)", &path);
  session_ = path;
  Variant started(g_dbus_connection_call_sync(bus_.get(), service, session_.c_str(), sessionInterface, "Start",
                                              nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr,
                                              nullptr));
  if (!started) {
    session_.clear();
    return;
  }
  // A wl_keyboard gets the keymap only while the seat has a keyboard. Without one of its own (a
  // headless session) mutter adds the session's keyboard with its first key: a Shift tap, which
  // types nothing.
  static const wl_seat_listener seatListener = {
      [](void* data, wl_seat*, std::uint32_t capabilities) {
        static_cast<MutterKeyboard*>(data)->seatHasKeyboard_ = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
      },
      [](void*, wl_seat*, const char*) {},
  };
  wl_seat_add_listener(seat, &seatListener, this);
  if (!connection_.roundtrip()) return;
  if (!seatHasKeyboard_) {
    keysym(keysymShiftL, true);
    keysym(keysymShiftL, false);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(callTimeoutMs);
  while (!seatHasKeyboard_) {
    if (!connection_.roundtrip() || std::chrono::steady_clock::now() >= deadline) return;
    if (!seatHasKeyboard_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  static const wl_keyboard_listener listener = {
      onKeymap,
      [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
      [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
      [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
      [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
      [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
  };
  keyboard_ = wl_seat_get_keyboard(seat);
  wl_keyboard_add_listener(keyboard_, &listener, this);
  connection_.roundtrip();
}

MutterKeyboard::~MutterKeyboard() {
  if (bus_ && !session_.empty()) {
    setModifiers(0);
    Variant stopped(g_dbus_connection_call_sync(bus_.get(), service, session_.c_str(), sessionInterface, "Stop",
                                                nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr,
                                                nullptr));
  }
  // The seat is bound at version 1, which has no release request.
  if (keyboard_) wl_keyboard_destroy(keyboard_);
  if (connection_.usable()) connection_.flush();
}

bool MutterKeyboard::usable() const {
  return !failed_ && bus_ && !session_.empty() && hasLayout_ && connection_.usable() &&
         !g_dbus_connection_is_closed(bus_.get());
}

bool MutterKeyboard::typable(std::uint32_t keysym) const { return layoutKeysyms_.count(keysym) == 1; }

std::optional<std::vector<std::uint32_t>> MutterKeyboard::keysFor(const std::vector<char32_t>& characters) {
  std::vector<std::uint32_t> codes;
  for (char32_t character : characters) {
    const auto keysym = keysymFor(character);
    if (!keysym || !typable(*keysym)) return std::nullopt;
    auto [entry, added] = codes_.emplace(*keysym, firstCode + static_cast<std::uint32_t>(keysyms_.size()));
    if (added) keysyms_.push_back(*keysym);
    codes.push_back(entry->second);
  }
  return codes;
}

bool MutterKeyboard::call(const char* method, std::uint32_t value, bool pressed) {
  if (failed_ || !bus_ || session_.empty()) return false;
  // Without a callback no answer is awaited; the bus keeps the order of our messages.
  g_dbus_connection_call(bus_.get(), service, session_.c_str(), sessionInterface, method,
                         g_variant_new("(ub)", value, pressed ? TRUE : FALSE), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         callTimeoutMs, nullptr, nullptr, nullptr);
  return true;
}

bool MutterKeyboard::keysym(std::uint32_t keysym, bool pressed) {
  return call("NotifyKeyboardKeysym", keysym, pressed);
}

bool MutterKeyboard::press(std::uint32_t code) {
  if (code >= firstCode) return code - firstCode < keysyms_.size() && keysym(keysyms_[code - firstCode], true);
  for (const auto& position : ansi::positions) {
    if (position.keyCode == code) return typable(position.keysym) && keysym(position.keysym, true);
  }
  return false;
}

bool MutterKeyboard::release(std::uint32_t code) {
  if (code >= firstCode) return code - firstCode < keysyms_.size() && keysym(keysyms_[code - firstCode], false);
  for (const auto& position : ansi::positions) {
    if (position.keyCode == code) return keysym(position.keysym, false);
  }
  return false;
}

bool MutterKeyboard::setModifiers(std::uint32_t mask) {
  bool sent = true;
  for (const auto& [bit, modifier] : modifierKeysyms) {
    if ((mask & bit) != (modifiers_ & bit)) sent = keysym(modifier, (mask & bit) != 0) && sent;
  }
  modifiers_ = mask;
  return sent;
}

bool MutterKeyboard::flush() {
  if (!usable()) return false;
  failed_ = !g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
  return !failed_;
}

bool MutterKeyboard::roundtrip() {
  if (!usable()) return false;
  // A property of the session is answered from mutter's main loop, after the requests before it.
  Variant answer(g_dbus_connection_call_sync(bus_.get(), service, session_.c_str(), "org.freedesktop.DBus.Properties",
                                             "Get", g_variant_new("(ss)", sessionInterface, "SessionId"), nullptr,
                                             G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, nullptr));
  failed_ = !answer || !connection_.roundtrip();
  return !failed_;
}

}  // namespace platform::events::wayland
