// Stands in for a Secret Service that has hung: it owns the service's name on
// the session bus and never answers a call. Writes READY_FILE once it owns it.
#include <cstdio>

#include <gio/gio.h>

namespace {

constexpr const char* service_name = "org.freedesktop.secrets";
constexpr guint32 do_not_queue = 4;
constexpr guint32 primary_owner = 1;

// Runs on GDBus's worker thread, before any dispatch: a dropped call is one
// that nobody answers, not even with an error.
GDBusMessage* drop_calls_cb(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: mute_secret_service READY_FILE\n", stderr);
    return 64;
  }
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "mute_secret_service: %s\n", error->message);
    return 1;
  }
  g_dbus_connection_add_filter(bus, drop_calls_cb, nullptr, nullptr);
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", service_name, do_not_queue),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  guint32 outcome = 0;
  if (reply != nullptr) g_variant_get(reply, "(u)", &outcome);
  if (outcome != primary_owner) {
    std::fprintf(stderr, "mute_secret_service: cannot own %s\n", service_name);
    return 1;
  }
  if (!g_file_set_contents(argv[1], "owned\n", -1, &error)) {
    std::fprintf(stderr, "mute_secret_service: %s\n", error->message);
    return 1;
  }
  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
