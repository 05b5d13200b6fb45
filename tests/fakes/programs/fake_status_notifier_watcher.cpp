// A desktop's tray host as the application meets it on the session bus: it owns
// org.kde.StatusNotifierWatcher, takes item registrations, and for each item reads its properties
// and its exported menu (com.canonical.dbusmenu), the way a panel does before it draws the icon.
// Standard output, one JSON object a line:
//   {"ready": true}                                 the name is ours; items may register
//   {"item": {"service", "id", "status", "iconName", "iconThemePath", "title", "menu"}}
//   {"menu": [{"id", "label", "enabled", "type"}, ...]}   the item's top-level menu entries
//   {"clicked": id} / {"error": "text"}
// Standard input, one command a line: "click <id>" sends the menu's "clicked" event for that entry,
// as a panel does when the user chooses it. The program ends when its input ends.
#include <gio/gio.h>
#include <glib.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using nlohmann::json;

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kDefaultItemPath = "/StatusNotifierItem";
constexpr int kCallTimeoutMs = 10'000;

constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)XML";

// The state that the D-Bus and input callbacks share through their user data pointer. The
// callbacks run on the main loop's thread, so there is no lock. A new registration replaces
// item_name and menu_path, which means clicks go to the latest item, while `registered` keeps
// growing.
struct Watcher {
  GDBusConnection* bus = nullptr;
  GMainLoop* loop = nullptr;
  std::string item_name;  // the registered item's bus name
  std::string menu_path;
  std::vector<std::string> registered;
};

// The compact dump escapes line breaks inside strings, which keeps one object to a line. Invalid
// UTF-8 from an item is replaced, as the default handler would throw. The flush lets a reader on a
// pipe see each line at once.
void print(const json& line) {
  const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace);
  std::fprintf(stdout, "%s\n", text.c_str());
  std::fflush(stdout);
}

// Menu is normally an object path and the other properties are plain strings, so both types are
// accepted; a missing value or another type gives an empty string.
std::string string_of(GVariant* value) {
  if (value == nullptr) return {};
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    return g_variant_get_string(value, nullptr);
  }
  return {};
}

// Blocks for up to kCallTimeoutMs. The caller owns the reply and must unref it; null means the
// call failed and an error line has already been printed. Floating `parameters` are consumed by
// the call, and a null `reply_type` accepts any reply.
GVariant* call(Watcher& watcher, const std::string& name, const std::string& path, const char* interface,
               const char* method, GVariant* parameters, const GVariantType* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(watcher.bus, name.c_str(), path.c_str(), interface, method,
                                                parameters, reply_type, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                nullptr, &error);
  if (reply == nullptr) {
    print({{"error", std::string(method) + ": " + (error != nullptr ? error->message : "failed")}});
    if (error != nullptr) g_error_free(error);
  }
  return reply;
}

// One look at the menu's top level; empty while the item has not filled it in yet.
json menu_entries(Watcher& watcher) {
  // Asks from the root entry (0) with no depth limit (-1); an empty list of property names means
  // all properties.
  GVariant* reply = call(watcher, watcher.item_name, watcher.menu_path, kMenuInterface, "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"));
  if (reply == nullptr) return json::array();
  guint revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  // A layout node is (id, properties, children), so index 2 holds the top-level entries.
  GVariant* children = g_variant_get_child_value(root, 2);
  json entries = json::array();
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // The children are an array of variants, so each has to be unboxed before its node can be
    // read.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* grandchildren = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &id, &properties, &grandchildren);
    // A menu may leave out properties that have their default value, so the entry starts with
    // those: an item that sends only a label is reported as enabled and "standard".
    json entry = {{"id", id}, {"label", ""}, {"enabled", true}, {"type", "standard"}};
    GVariantDict dict;
    g_variant_dict_init(&dict, properties);
    const char* label = nullptr;
    // "&s" lends a pointer into the dictionary's data, and the assignment copies the text before
    // the dictionary is cleared. A property of another type is not found and leaves the default.
    if (g_variant_dict_lookup(&dict, "label", "&s", &label)) entry["label"] = label;
    gboolean enabled = TRUE;
    if (g_variant_dict_lookup(&dict, "enabled", "b", &enabled)) entry["enabled"] = enabled != FALSE;
    const char* type = nullptr;
    if (g_variant_dict_lookup(&dict, "type", "&s", &type)) entry["type"] = type;
    g_variant_dict_clear(&dict);
    entries.push_back(entry);
    g_variant_unref(grandchildren);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return entries;
}

// Looks up to 100 times with 50 ms between looks, so a menu that stays empty is given up after
// about 5 s plus the time of the calls. A failed call also counts as empty and is tried again,
// with an error line for each failure. The menu line is printed in the end even if there are no
// entries.
void read_menu(Watcher& watcher) {
  constexpr int kLooks = 100;
  constexpr gulong kPauseMicroseconds = 50'000;
  json entries = menu_entries(watcher);
  for (int look = 1; look < kLooks && entries.empty(); ++look) {
    g_usleep(kPauseMicroseconds);
    entries = menu_entries(watcher);
  }
  print({{"menu", entries}});
}

void read_item(Watcher& watcher, const std::string& path) {
  GVariant* reply = call(watcher, watcher.item_name, path, "org.freedesktop.DBus.Properties", "GetAll",
                         g_variant_new("(s)", kItemInterface), G_VARIANT_TYPE("(a{sv})"));
  if (reply == nullptr) return;
  GVariant* properties = g_variant_get_child_value(reply, 0);
  GVariantDict dict;
  g_variant_dict_init(&dict, properties);
  auto member = [&dict](const char* key) {
    // The lookup returns a reference of its own, released below once the text is copied. No type
    // is demanded here because string_of() sorts out the unsuitable ones.
    GVariant* value = g_variant_dict_lookup_value(&dict, key, nullptr);
    std::string text = string_of(value);
    if (value != nullptr) g_variant_unref(value);
    return text;
  };
  // Kept for later clicks as well as for this report. Without a Menu property it is empty: no menu
  // is read and clicks are ignored.
  watcher.menu_path = member("Menu");
  print({{"item",
          {{"service", watcher.item_name},
           {"id", member("Id")},
           {"status", member("Status")},
           {"iconName", member("IconName")},
           {"iconThemePath", member("IconThemePath")},
           {"title", member("Title")},
           {"menu", watcher.menu_path}}}});
  g_variant_dict_clear(&dict);
  g_variant_unref(properties);
  g_variant_unref(reply);
  if (!watcher.menu_path.empty()) read_menu(watcher);
}

void on_method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& watcher = *static_cast<Watcher*>(data);
  const char* service = nullptr;
  // Both declared methods take a single string, and GDBus checks calls against the introspection
  // data before it gets here, so the argument can be unpacked before the method is known.
  g_variant_get(parameters, "(&s)", &service);
  if (std::string(method) == "RegisterStatusNotifierHost") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  // An item names either its object path (its bus name is then the sender) or its bus name.
  const bool is_path = service[0] == '/';
  // Sender ":1.42" registering "/Tray" is listed as ":1.42/Tray"; one registering
  // "org.example.Tray" is listed as "org.example.Tray/StatusNotifierItem".
  watcher.item_name = is_path ? sender : service;
  const std::string path = is_path ? service : kDefaultItemPath;
  watcher.registered.push_back(watcher.item_name + path);
  // Answered before the item is read. An item that blocks in its registration call could not
  // answer our property query, and both sides would wait until a timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  g_dbus_connection_emit_signal(watcher.bus, nullptr, kWatcherPath, kWatcherName, "StatusNotifierItemRegistered",
                                g_variant_new("(s)", (watcher.item_name + path).c_str()), nullptr);
  // Runs inside the callback, so commands on standard input wait until the item and its menu have
  // been read.
  read_item(watcher, path);
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer data) {
  auto& watcher = *static_cast<Watcher*>(data);
  const std::string name = property;
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  // Only the list of items is left at this point, since GDBus asks just for properties declared in
  // the introspection data.
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const auto& item : watcher.registered) g_variant_builder_add(&items, "s", item.c_str());
  return g_variant_builder_end(&items);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
  auto& watcher = *static_cast<Watcher*>(data);
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  // The end of input, or a read error, ends the main loop and with it the program.
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    g_main_loop_quit(watcher.loop);
    return G_SOURCE_REMOVE;
  }
  const std::string command = line != nullptr ? std::string(line, length) : std::string();
  g_free(line);
  constexpr std::string_view kClick = "click ";
  // A click that arrives before an item with a menu is known is dropped without an output line.
  if (command.rfind(kClick, 0) == 0 && !watcher.menu_path.empty()) {
    // The line still has its line break, at which atoi stops: "click 7" gives 7. Text that is no
    // number gives 0.
    const int id = std::atoi(command.c_str() + kClick.size());
    // The arguments are the entry's id, the event name, a data value and a timestamp; a click
    // needs neither of the last two, so both are 0. The "clicked" line appears only after the item
    // has replied, otherwise call() has printed an error.
    GVariant* reply = call(watcher, watcher.item_name, watcher.menu_path, kMenuInterface, "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0U), nullptr);
    if (reply != nullptr) {
      g_variant_unref(reply);
      print({{"clicked", id}});
    }
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  Watcher watcher;
  GError* error = nullptr;
  watcher.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (watcher.bus == nullptr) {
    print({{"error", error != nullptr ? error->message : "no session bus"}});
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable kVtable = {on_method_call, on_get_property, nullptr, {}};
  // Exported before the name is requested, so an application that registers as soon as the name
  // appears finds the object there. Its call then waits for the main loop to run.
  g_dbus_connection_register_object(watcher.bus, kWatcherPath, node->interfaces[0], &kVtable, &watcher, nullptr, nullptr);
  GVariant* owned = g_dbus_connection_call_sync(watcher.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", kWatcherName, 0x4U /* do not queue */),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                                &error);
  // Stays 0 when the request itself fails, so that case and a name already owned by another
  // watcher both end in the error below.
  guint result = 0;
  if (owned != nullptr) {
    g_variant_get(owned, "(u)", &result);
    g_variant_unref(owned);
  }
  constexpr guint kPrimaryOwner = 1;
  if (result != kPrimaryOwner) {
    print({{"error", "could not own the watcher name"}});
    return 1;
  }
  print({{"ready", true}});

  watcher.loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* input = g_io_channel_unix_new(0);
  // G_IO_HUP is watched too, so a closed pipe wakes on_input(), which then reads the end of input
  // and quits.
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, &watcher);
  g_main_loop_run(watcher.loop);
  g_io_channel_unref(input);
  g_main_loop_unref(watcher.loop);
  g_dbus_node_info_unref(node);
  g_object_unref(watcher.bus);
  return 0;
}
