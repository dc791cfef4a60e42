/* A stand-in for the desktop's file manager on a private session bus: it
 * owns org.freedesktop.FileManager1 and prints every URI that ShowItems is
 * asked to select, one line each ("ShowItems <uri>"), so a test can see
 * what the application revealed. "ready" is printed once the name is owned. */
#include <gio/gio.h>
#include <stdio.h>

static const char interface_xml[] =
    "<node>"
    "  <interface name='org.freedesktop.FileManager1'>"
    "    <method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "    <method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "    <method name='ShowItemProperties'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "  </interface>"
    "</node>";

static GDBusNodeInfo *node;

static void on_call(GDBusConnection *bus, const char *sender, const char *path, const char *interface,
                    const char *method, GVariant *parameters, GDBusMethodInvocation *invocation, gpointer data) {
  (void)bus, (void)sender, (void)path, (void)interface, (void)data;
  GVariantIter *uris = NULL;
  const char *startup_id = NULL;
  g_variant_get(parameters, "(as&s)", &uris, &startup_id);
  const char *uri = NULL;
  while (g_variant_iter_loop(uris, "&s", &uri)) printf("%s %s\n", method, uri);
  printf("%s end\n", method);
  fflush(stdout);
  g_variant_iter_free(uris);
  g_dbus_method_invocation_return_value(invocation, NULL);
}

static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};

static void on_bus(GDBusConnection *bus, const char *name, gpointer data) {
  (void)name, (void)data;
  g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, NULL, NULL,
                                    NULL);
}

static void on_name(GDBusConnection *bus, const char *name, gpointer data) {
  (void)bus, (void)name, (void)data;
  printf("ready\n");
  fflush(stdout);
}

static void on_name_lost(GDBusConnection *bus, const char *name, gpointer data) {
  (void)bus, (void)name;
  g_main_loop_quit(data);
}

int main(void) {
  node = g_dbus_node_info_new_for_xml(interface_xml, NULL);
  GMainLoop *loop = g_main_loop_new(NULL, FALSE);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_name_lost, loop, NULL);
  g_main_loop_run(loop);
  return 1;
}
