// The accessibility bus is asked directly, on a connection of our own: every request carries
// its own time limit, which the accessibility library can only set for the whole process.
// Process ids come from the bus daemon, which answers for every application, so a walk costs
// the applications nothing until one is asked about its windows.

#include "platform/workspace/wayland/accessible_windows.h"

#include "platform/accessibility/linux/atspi_objects.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <chrono>
#include <map>

namespace platform::workspace::wayland {
namespace {

using platform::atspi::ErrorSlot;

constexpr const char* rootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";
// A question about the application asked for waits this long; one asked in passing, less.
constexpr int askedTimeoutMs = 2000;
constexpr int passingTimeoutMs = 500;
// An application that let a request asked in passing time out is left out of walks for a while.
constexpr auto unresponsiveFor = std::chrono::seconds(2);

struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct Bus {
  std::mutex lock;
  GDBusConnection* connection = nullptr;  // lives as long as the process
  bool tried = false;
  std::map<std::string, std::chrono::steady_clock::time_point> unresponsiveUntil;
};

Bus& bus() {
  static Bus shared;
  return shared;
}

std::optional<std::string> busAddress() {
  if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address) return address;
  if (!platform::atspi::sessionBusConfigured()) return std::nullopt;
  ErrorSlot error;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!session) return std::nullopt;
  ErrorSlot callError;
  Variant reply(g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                            nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, askedTimeoutMs,
                                            nullptr, &callError));
  g_object_unref(session);
  if (!reply) return std::nullopt;
  const gchar* address = nullptr;
  g_variant_get(reply.get(), "(&s)", &address);
  return std::string(address);
}

GDBusConnection* connection() {
  Bus& shared = bus();
  std::lock_guard<std::mutex> hold(shared.lock);
  if (!shared.tried) {
    shared.tried = true;
    if (const auto address = busAddress()) {
      ErrorSlot error;
      shared.connection = g_dbus_connection_new_for_address_sync(
          address->c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    }
  }
  return shared.connection;
}

bool unresponsive(const std::string& name) {
  Bus& shared = bus();
  std::lock_guard<std::mutex> hold(shared.lock);
  const auto found = shared.unresponsiveUntil.find(name);
  if (found == shared.unresponsiveUntil.end()) return false;
  if (std::chrono::steady_clock::now() < found->second) return true;
  shared.unresponsiveUntil.erase(found);
  return false;
}

// One request; none on any failure. A request that ran out of time marks the application as
// not answering when it was asked in passing.
Variant call(const std::string& destination, const std::string& path, const char* interface, const char* method,
             GVariant* parameters, const char* replyType, int timeoutMs) {
  GDBusConnection* link = connection();
  if (!link) {
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    return nullptr;
  }
  ErrorSlot error;
  Variant reply(g_dbus_connection_call_sync(link, destination.c_str(), path.c_str(), interface, method, parameters,
                                            G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr,
                                            &error));
  if (!reply && timeoutMs == passingTimeoutMs && error.error &&
      (g_error_matches(error.error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
       g_error_matches(error.error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
       g_error_matches(error.error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT))) {
    Bus& shared = bus();
    std::lock_guard<std::mutex> hold(shared.lock);
    shared.unresponsiveUntil[destination] = std::chrono::steady_clock::now() + unresponsiveFor;
  }
  return reply;
}

struct Reference {
  std::string name;
  std::string path;
};

// The elements of an array at the top of a reply, as variants (unreferenced by the caller's
// loop). Only the fixed-form GVariant calls are used: the program opens GLib on first use.
std::vector<Variant> elements(GVariant* reply) {
  std::vector<Variant> found;
  Variant array(g_variant_get_child_value(reply, 0));
  const gsize count = g_variant_n_children(array.get());
  for (gsize index = 0; index < count; ++index) found.emplace_back(g_variant_get_child_value(array.get(), index));
  return found;
}

std::vector<Reference> children(const std::string& destination, const std::string& path, int timeoutMs) {
  std::vector<Reference> found;
  Variant reply = call(destination, path, accessibleInterface, "GetChildren", nullptr, "(a(so))", timeoutMs);
  if (!reply) return found;
  for (const Variant& child : elements(reply.get())) {
    const gchar* name = nullptr;
    const gchar* childPath = nullptr;
    g_variant_get(child.get(), "(&s&o)", &name, &childPath);
    found.push_back({name, childPath});
  }
  return found;
}

std::optional<std::uint64_t> states(const Reference& object, int timeoutMs) {
  Variant reply = call(object.name, object.path, accessibleInterface, "GetState", nullptr, "(au)", timeoutMs);
  if (!reply) return std::nullopt;
  std::uint64_t bits = 0;
  int index = 0;
  for (const Variant& word : elements(reply.get())) {
    if (index < 2) bits |= static_cast<std::uint64_t>(g_variant_get_uint32(word.get())) << (32 * index++);
  }
  return bits;
}

std::optional<std::string> name(const Reference& object, int timeoutMs) {
  Variant reply = call(object.name, object.path, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", accessibleInterface, "Name"), "(v)", timeoutMs);
  if (!reply) return std::nullopt;
  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  std::optional<std::string> text;
  if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING)) text = g_variant_get_string(boxed, nullptr);
  g_variant_unref(boxed);
  return text;
}

std::optional<int> processOf(const std::string& busName) {
  Variant reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "GetConnectionUnixProcessID", g_variant_new("(s)", busName.c_str()), "(u)", askedTimeoutMs);
  if (!reply) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply.get(), "(u)", &pid);
  return static_cast<int>(pid);
}

// A stopped process answers nobody until it is continued.
bool stopped(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'T' || line[close + 2] == 't');
}

bool has(std::uint64_t bits, AtspiStateType state) { return (bits >> state) & 1u; }

struct Application {
  std::string busName;
  int pid = 0;
};

std::vector<Application> applications() {
  std::vector<Application> found;
  for (const Reference& child : children("org.a11y.atspi.Registry", rootPath, askedTimeoutMs)) {
    if (const auto pid = processOf(child.name)) found.push_back({child.name, *pid});
  }
  return found;
}

// The application's windows, or none when it did not answer.
std::optional<AccessibleApplication> describe(const Application& application, int timeoutMs) {
  if (stopped(application.pid)) return std::nullopt;
  const Reference root{application.busName, rootPath};
  AccessibleApplication described{application.pid, std::nullopt, {}, false};
  for (const Reference& window : children(application.busName, rootPath, timeoutMs)) {
    const auto bits = states(window, timeoutMs);
    if (!bits) return std::nullopt;
    AccessibleWindow found{name(window, timeoutMs).value_or(""), has(*bits, ATSPI_STATE_ACTIVE),
                           has(*bits, ATSPI_STATE_SHOWING) || has(*bits, ATSPI_STATE_VISIBLE)};
    described.active = described.active || found.active;
    described.windows.push_back(std::move(found));
  }
  if (described.active) described.name = name(root, timeoutMs);
  if (described.name && described.name->empty()) described.name.reset();
  return described;
}

}  // namespace

std::optional<AccessibleApplication> accessibleApplication(int pid) {
  for (const Application& application : applications()) {
    if (application.pid == pid) return describe(application, askedTimeoutMs);
  }
  return std::nullopt;
}

std::optional<AccessibleApplication> findActiveApplication(
    const std::function<bool(const AccessibleApplication&)>& accept, int hint) {
  std::vector<Application> all = applications();
  std::stable_partition(all.begin(), all.end(), [hint](const Application& a) { return hint != 0 && a.pid == hint; });
  for (const Application& application : all) {
    const bool asked = hint != 0 && application.pid == hint;
    if (!asked && unresponsive(application.busName)) continue;
    const auto described = describe(application, asked ? askedTimeoutMs : passingTimeoutMs);
    if (described && described->active && accept(*described)) return described;
  }
  return std::nullopt;
}

std::optional<AccessibleApplication> activeApplication() {
  std::optional<AccessibleApplication> active;
  bool several = false;
  findActiveApplication([&](const AccessibleApplication& application) {
    several = active.has_value();
    if (!several) active = application;
    return several;  // a second one ends the walk
  });
  if (several) return std::nullopt;
  return active;
}

}  // namespace platform::workspace::wayland
