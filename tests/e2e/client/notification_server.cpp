// A stand-in desktop notification server on the session bus, as a desktop without a layer-shell
// compositor has one: it owns org.freedesktop.Notifications, answers Notify with the id of the
// notification (a new one, or the one it replaces) and prints one line per call:
//   NOTIFY <id> <summary> | <body with line breaks as \n>
//   CLOSE <id>
// and "READY" once it owns the name. It runs until its standard input ends.

#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <string>

namespace {

const char* kInterface =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "</interface></node>";

guint32 lastId = 0;

void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
          GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  if (name == "Notify") {
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    gint32 timeout = 0;
    GVariantIter* actions = nullptr;
    GVariantIter* hints = nullptr;
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    const guint32 id = replaces != 0 ? replaces : ++lastId;
    std::string flat;
    for (const char* c = body; *c; ++c) flat += *c == '\n' ? std::string("\\n") : std::string(1, *c);
    std::printf("NOTIFY %u %s | %s\n", id, summary, flat.c_str());
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (name == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    std::printf("CLOSE %u\n", id);
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "GetCapabilities") {
    const gchar* capabilities[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stand-in", "fernquill", "1", "1.2"));
  }
}

}  // namespace

int main() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable table = {call, nullptr, nullptr, {}};
  const auto acquired = [](GDBusConnection* bus, const gchar*, gpointer data) {
    auto* info = static_cast<GDBusNodeInfo*>(data);
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &table, nullptr,
                                      nullptr, nullptr);
  };
  const auto owned = [](GDBusConnection*, const gchar*, gpointer) {
    std::printf("READY\n");
    std::fflush(stdout);
  };
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, acquired, owned,
                 nullptr, node, nullptr);
  g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), [](gint fd, GIOCondition, gpointer data) -> gboolean {
    char chunk[256];
    if (read(fd, chunk, sizeof chunk) > 0) return G_SOURCE_CONTINUE;
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
  }, loop);
  g_main_loop_run(loop);
  g_dbus_node_info_unref(node);
  g_main_loop_unref(loop);
  return 0;
}
