#include "platform/pasteboard/mutter/clipboard_session.h"

#include "platform/accessibility/linux/atspi_objects.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform::pasteboard::mutter {
namespace {

constexpr const char* service = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* servicePath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* sessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";

struct VariantFree {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using Variant = std::unique_ptr<GVariant, VariantFree>;

int timeoutOf(std::chrono::milliseconds limit) {
  return static_cast<int>(std::clamp<long long>(limit.count(), 1, callLimit.count()));
}

// A private connection to the session bus, within the limit: a bus that takes the connection
// and never answers must not hold the caller up.
GDBusConnection* connectToSessionBus(std::chrono::milliseconds limit) {
  // Only a bus the session names: looking one up otherwise could start one.
  if (!platform::atspi::sessionBusConfigured()) return nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return nullptr;
  GCancellable* cancellable = g_cancellable_new();
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> hold(lock);
    if (!finished.wait_for(hold, limit, [&done] { return done; })) g_cancellable_cancel(cancellable);
  });
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable, nullptr);
  {
    std::lock_guard<std::mutex> hold(lock);
    done = true;
  }
  finished.notify_one();
  watchdog.join();
  g_object_unref(cancellable);
  g_free(address);
  return bus;
}

// The MIME types of an owner change: mutter 43 sends the list wrapped in a tuple.
std::vector<std::string> typesOf(GVariant* options) {
  std::vector<std::string> types;
  Variant value(g_variant_lookup_value(options, "mime-types", nullptr));
  if (!value) return types;
  if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE("(as)"))) value.reset(g_variant_get_child_value(value.get(), 0));
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE("as"))) return types;
  for (gsize index = 0; index < g_variant_n_children(value.get()); ++index) {
    Variant type(g_variant_get_child_value(value.get(), index));
    types.emplace_back(g_variant_get_string(type.get(), nullptr));
  }
  return types;
}

}  // namespace

void ClipboardSession::Bus::operator()(_GDBusConnection* bus) const {
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

void ClipboardSession::Context::operator()(_GMainContext* context) const { g_main_context_unref(context); }

ClipboardSession::ClipboardSession() : context_(g_main_context_new()) {
  bus_.reset(connectToSessionBus(callLimit));
  if (!bus_) return;
  // Only a running mutter: outside GNOME the bus must not try to start one.
  Variant created(g_dbus_connection_call_sync(bus_.get(), service, servicePath, service, "CreateSession", nullptr,
                                              G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                              timeoutOf(callLimit), nullptr, nullptr));
  if (!created) return;
  const gchar* path = nullptr;
  g_variant_get(created.get(), "(&o)", &path);
  session_ = path;
  // The announcements are queued on the session's own context, so they reach the callbacks
  // only from dispatch(), on the thread that asks for them.
  g_main_context_push_thread_default(context_.get());
  subscriptions_.push_back(g_dbus_connection_signal_subscribe(
      bus_.get(), service, sessionInterface, nullptr, session_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* parameters,
         gpointer data) {
        auto* self = static_cast<ClipboardSession*>(data);
        const std::string signal = name;
        if (signal == "SelectionOwnerChanged" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(a{sv})"))) {
          Variant options(g_variant_get_child_value(parameters, 0));
          OwnerChange change;
          change.types = typesOf(options.get());
          Variant owner(g_variant_lookup_value(options.get(), "session-is-owner", G_VARIANT_TYPE_BOOLEAN));
          change.sessionIsOwner = owner && g_variant_get_boolean(owner.get());
          if (self->onOwnerChanged) self->onOwnerChanged(change);
        } else if (signal == "SelectionTransfer" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(su)"))) {
          const gchar* type = nullptr;
          guint32 serial = 0;
          g_variant_get(parameters, "(&su)", &type, &serial);
          if (self->onTransfer) self->onTransfer(type, serial);
        } else if (signal == "Closed") {
          self->ended_ = true;
        }
      },
      this, nullptr));
  // mutter leaving the bus ends every session without a word on it.
  subscriptions_.push_back(g_dbus_connection_signal_subscribe(
      bus_.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
      service, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         gpointer data) {
        const gchar* name = nullptr;
        const gchar* before = nullptr;
        const gchar* after = nullptr;
        g_variant_get(parameters, "(&s&s&s)", &name, &before, &after);
        if (!*after) static_cast<ClipboardSession*>(data)->ended_ = true;
      },
      this, nullptr));
  g_main_context_pop_thread_default(context_.get());
  if (!call("EnableClipboard", g_variant_new("(a{sv})", nullptr), callLimit)) session_.clear();
}

ClipboardSession::~ClipboardSession() {
  if (!bus_) return;
  for (const unsigned subscription : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription);
  // What the subscriptions left queued is dropped with the context.
  while (g_main_context_iteration(context_.get(), FALSE)) {
  }
}

bool ClipboardSession::usable() const {
  return bus_ && !session_.empty() && !ended_ && !g_dbus_connection_is_closed(bus_.get());
}

bool ClipboardSession::call(const char* method, void* parameters, std::chrono::milliseconds limit) {
  auto* arguments = static_cast<GVariant*>(parameters);
  if (!usable()) {
    if (arguments) g_variant_unref(g_variant_ref_sink(arguments));
    return false;
  }
  Variant answer(g_dbus_connection_call_sync(bus_.get(), service, session_.c_str(), sessionInterface, method,
                                             arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, timeoutOf(limit), nullptr,
                                             nullptr));
  return answer != nullptr;
}

int ClipboardSession::callForFd(const char* method, void* parameters, std::chrono::milliseconds limit) {
  auto* arguments = static_cast<GVariant*>(parameters);
  if (!usable()) {
    g_variant_unref(g_variant_ref_sink(arguments));
    return -1;
  }
  GUnixFDList* descriptors = nullptr;
  Variant answer(g_dbus_connection_call_with_unix_fd_list_sync(
      bus_.get(), service, session_.c_str(), sessionInterface, method, arguments, G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, timeoutOf(limit), nullptr, &descriptors, nullptr, nullptr));
  int fd = -1;
  if (answer && descriptors) {
    gint32 handle = -1;
    g_variant_get(answer.get(), "(h)", &handle);
    // A copy: the list closes its own with it.
    fd = g_unix_fd_list_get(descriptors, handle, nullptr);
  }
  if (descriptors) g_object_unref(descriptors);
  return fd;
}

bool ClipboardSession::roundtrip(std::chrono::milliseconds limit) {
  if (!usable()) return false;
  // Answered from mutter's main loop after everything sent before; the announcements made
  // before the answer are queued on the context by the time it arrives.
  Variant answer(g_dbus_connection_call_sync(bus_.get(), service, session_.c_str(), "org.freedesktop.DBus.Properties",
                                             "Get", g_variant_new("(ss)", sessionInterface, "SessionId"), nullptr,
                                             G_DBUS_CALL_FLAGS_NONE, timeoutOf(limit), nullptr, nullptr));
  dispatch(false);
  return answer && usable();
}

void ClipboardSession::dispatch(bool wait, std::chrono::milliseconds limit) {
  if (!bus_) return;
  if (wait) {
    GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<long long>(limit.count(), 0)));
    g_source_set_callback(timer, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timer, context_.get());
    g_main_context_iteration(context_.get(), TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
  }
  while (g_main_context_iteration(context_.get(), FALSE)) {
  }
}

bool ClipboardSession::setSelection(const std::vector<std::string>& types) {
  std::vector<const gchar*> names;
  for (const std::string& type : types) names.push_back(type.c_str());
  GVariantBuilder* options = g_variant_builder_new(G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add_value(options, g_variant_new("{sv}", "mime-types",
                                                     g_variant_new_strv(names.data(), static_cast<gssize>(names.size()))));
  GVariant* arguments = g_variant_new("(a{sv})", options);
  g_variant_builder_unref(options);
  return call("SetSelection", arguments, callLimit);
}

bool ClipboardSession::unsetSelection() { return call("SetSelection", g_variant_new("(a{sv})", nullptr), callLimit); }

int ClipboardSession::selectionRead(const std::string& type, std::chrono::milliseconds limit) {
  return callForFd("SelectionRead", g_variant_new("(s)", type.c_str()), limit);
}

int ClipboardSession::selectionWrite(std::uint32_t serial) {
  return callForFd("SelectionWrite", g_variant_new("(u)", serial), callLimit);
}

void ClipboardSession::selectionWriteDone(std::uint32_t serial, bool success) {
  call("SelectionWriteDone", g_variant_new("(ub)", serial, success ? TRUE : FALSE), callLimit);
}

}  // namespace platform::pasteboard::mutter
