// The "menu" family: a model of menus and items held as resources, shown as
// a GTK pop-up menu or as a window's menu bar. Main thread only, as every
// family call and every GTK signal is.
#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include <gtk/gtk.h>

#include "core.hpp"
#include "families.hpp"
#include "family_args.hpp"
#include "webshell/command_args.hpp"

namespace webshell::detail {
namespace {

using nlohmann::json;

// Keeps a tree of menu nodes apart from the GTK widgets that draw it, and builds widgets from the
// tree when a menu is shown. take_menu sends each command to a function that reads or changes
// nodes; after a successful change it redraws the recorded menu bars. make_node registers nodes as
// resources, and items_from turns the page's references back into nodes, refusing loops so the
// recursive walks end. An activated item finds its node through a weak pointer, updates its check
// state, runs any predefined action and then calls back the page that made it.
struct menu_node : resource {
  std::uint32_t rid = 0;
  std::string kind;  // "Menu", "Submenu", "MenuItem", "Check", "Icon" or "Predefined"
  // Taken from the page's options, or else the decimal text of `rid`; a node with rid 12 and no
  // given id is found by "12".
  std::string id;
  std::string text;
  bool enabled = true;
  // Read and set by command only for kind "Check"; a click on the drawn item writes the widget's
  // new state back here.
  bool checked = false;
  std::optional<std::string> accelerator;
  // Empty for every other kind, which is how an activation tells whether there is a built-in
  // action to run.
  std::string predefined;  // for "Predefined": which one
  // Shared ownership: a node stays alive while a parent lists it. The links must never form a
  // loop, since contains and fill_shell recurse through them without a depth limit.
  std::vector<std::shared_ptr<menu_node>> items;
  // The page callback run when the item is activated, in the page of the
  // window that made it.
  std::optional<std::uint32_t> handler;
  // The label, not a window handle, so the window is looked up again on each activation and may be
  // gone by then.
  std::string owner;

  // Guards the commands that work on `items`. The two kinds differ in nesting: items_from refuses
  // a "Menu" as an item, while a "Submenu" may sit inside either.
  [[nodiscard]] bool holds_items() const { return kind == "Menu" || kind == "Submenu"; }
};

using node_ref = std::shared_ptr<menu_node>;

// Which menu each window shows as its menu bar.
struct window_menus {
  // Keyed by window label. The entry shares ownership of the menu, so a shown menu's model lives
  // as long as the entry does; refresh_menu_bars drops entries whose window is gone.
  std::map<std::string, node_ref, std::less<>> bars;
};

// `name` is matched exactly against the page's "item" option; `text` is the label used when the
// page gives none.
struct predefined_item {
  std::string_view name;
  std::string_view text;
};

// make_node refuses a name that is not listed here. A new entry also needs a branch in
// run_predefined, or activating it does nothing; "Separator" needs none because build_item gives
// it no activate handler.
constexpr std::array<predefined_item, 11> predefined_items{{
    {"Separator", ""},
    {"Undo", "Undo"},
    {"Redo", "Redo"},
    {"Cut", "Cut"},
    {"Copy", "Copy"},
    {"Paste", "Paste"},
    {"SelectAll", "Select All"},
    {"Minimize", "Minimize"},
    {"Maximize", "Maximize"},
    {"Fullscreen", "Toggle Full Screen"},
    {"CloseWindow", "Close Window"},
}};

// The kinds new_node accepts. build_item treats "Check" and "Submenu" specially and draws the
// rest, "Icon" included, as plain text items, apart from separators.
constexpr std::array<std::string_view, 6> kinds{"Menu", "Submenu", "MenuItem", "Check", "Icon", "Predefined"};

// The form in which items are reported to the page, such as [7, "save", "MenuItem"]. items_from
// reads only the leading number, so the page can send this array back as a reference.
json item_ref(const menu_node& node) { return json::array({node.rid, node.id, node.kind}); }

// ---- GTK side ---------------------------------------------------------------

struct activation {
  // One is allocated for each connected menu item and freed with the signal's closure, so its life
  // follows the widget's. The node is held weakly: a widget still on screen does not keep a
  // dropped node alive.
  app shell;
  // The window the menu is shown in, on which predefined actions work. It can differ from the
  // window that owns the node's page callback.
  window target;
  std::weak_ptr<menu_node> node;
};

// Editing commands go to the web view, while the window actions go to the window around it. The
// lambda captures by reference, so it relies on being run before run_with_web_view returns. A name
// that matches nothing has no effect.
void run_predefined(const window& target, std::string_view name) {
  target.run_with_web_view([&](WebKitWebView* view) {
    GtkWindow* gtk = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
    static constexpr std::array<std::pair<std::string_view, const char*>, 6> editing{{
        {"Undo", WEBKIT_EDITING_COMMAND_UNDO},
        {"Redo", WEBKIT_EDITING_COMMAND_REDO},
        {"Cut", WEBKIT_EDITING_COMMAND_CUT},
        {"Copy", WEBKIT_EDITING_COMMAND_COPY},
        {"Paste", WEBKIT_EDITING_COMMAND_PASTE},
        {"SelectAll", WEBKIT_EDITING_COMMAND_SELECT_ALL},
    }};
    for (const auto& [command_name, command] : editing) {
      if (name == command_name) webkit_web_view_execute_editing_command(view, command);
    }
    if (name == "Minimize") gtk_window_iconify(gtk);
    if (name == "Maximize") target.toggle_maximize();
    if (name == "Fullscreen") {
      // The toggle starts from the current state. Without a snapshot the window counts as not full
      // screen, so the request is to enter it.
      auto s = target.snapshot();
      target.set_fullscreen(!(s && s->fullscreen));
    }
    if (name == "CloseWindow") target.close();
  });
}

void item_activated_cb(GtkMenuItem* item, gpointer data) {
  try {
    auto& what = *static_cast<activation*>(data);
    auto node = what.node.lock();
    // The node's last owner may have let go while the widget was still there; the activation is
    // then ignored.
    if (!node) return;
    // GTK has already flipped the widget by the time this handler runs, so the model copies the
    // widget's state instead of toggling its own. This comes first so that the page callback finds
    // the new value in the model.
    if (GTK_IS_CHECK_MENU_ITEM(item)) node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
    if (!node->predefined.empty()) run_predefined(what.target, node->predefined);
    if (node->handler) {
      // A predefined item may also have a handler, in which case both run. If the owning window no
      // longer exists, the callback is skipped.
      if (auto owner = what.shell.get_window(node->owner)) run_page_callback(*owner, *node->handler, node->id);
    }
  } catch (...) {
    // Nothing unwinds into GTK; a failed activation does nothing.
  }
}

// GTK calls this when the closure is finalized, as when the item is destroyed or the handler
// disconnected; it is the only place an activation is freed.
void delete_activation_cb(gpointer data, GClosure*) { delete static_cast<activation*>(data); }

// "Ctrl+Shift+S" or "CmdOrCtrl+S" in GTK's form, "<Control><Shift>s".
std::string gtk_accelerator(std::string_view text) {
  std::string out;
  while (true) {
    std::size_t plus = text.find('+');
    // The last part is the key. A plus that ends the text belongs to the key as well: "Ctrl++"
    // gives "<Control>" and then stops with "+" left over, instead of splitting off an empty key.
    if (plus == std::string_view::npos || plus + 1 == text.size()) break;
    std::string_view modifier = text.substr(0, plus);
    text.remove_prefix(plus + 1);
    if (modifier == "CmdOrCtrl" || modifier == "CommandOrControl" || modifier == "Ctrl" || modifier == "Control") {
      out += "<Control>";
    } else if (modifier == "Shift") {
      out += "<Shift>";
    } else if (modifier == "Alt" || modifier == "Option") {
      out += "<Alt>";
    } else if (modifier == "Super" || modifier == "Meta" || modifier == "Cmd" || modifier == "Command") {
      out += "<Super>";
    } else {
      // An unknown modifier is passed through in brackets, leaving it to GTK's parser to accept or
      // reject the whole accelerator.
      out += "<" + std::string(modifier) + ">";
    }
  }
  return out + std::string(text);
}

// Declared ahead because build_item and fill_shell call each other, one level of submenu at a
// time.
void fill_shell(GtkMenuShell* shell_widget, const menu_node& menu, const app& shell, const window& target);

// Returns a new widget with a floating reference, which the menu shell takes over when fill_shell
// appends it. The widget is a copy of the node as it is now; later changes to the node need a
// rebuild to show.
GtkWidget* build_item(const node_ref& node, const app& shell, const window& target) {
  if (node->predefined == "Separator") return gtk_separator_menu_item_new();
  GtkWidget* item = nullptr;
  if (node->kind == "Check") {
    item = gtk_check_menu_item_new_with_mnemonic(node->text.c_str());
    // Must come before the activate handler is connected: setting a check item active emits
    // "activate", and building a checked item would otherwise run the page callback as if the user
    // had clicked.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked ? TRUE : FALSE);
  } else {
    item = gtk_menu_item_new_with_mnemonic(node->text.c_str());
  }
  gtk_widget_set_sensitive(item, node->enabled ? TRUE : FALSE);
  if (node->accelerator) {
    guint key = 0;
    GdkModifierType mods{};
    // GTK leaves the key at 0 when it cannot parse the text, and the item is then drawn without an
    // accelerator. "CmdOrCtrl+S" arrives here as "<Control>S".
    gtk_accelerator_parse(gtk_accelerator(*node->accelerator).c_str(), &key, &mods);
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
    // This sets only the key text drawn beside the label; it does not bind the key to the item.
    if (key != 0 && GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
  }
  if (node->kind == "Submenu") {
    GtkWidget* sub = gtk_menu_new();
    fill_shell(GTK_MENU_SHELL(sub), *node, shell, target);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
  } else {
    // Items other than submenus get the handler; a submenu only opens. The closure owns the new
    // activation and releases it through delete_activation_cb.
    g_signal_connect_data(item, "activate", G_CALLBACK(item_activated_cb), new activation{shell, target, node},
                          delete_activation_cb, GConnectFlags{});
  }
  return item;
}

// Appends to whatever the shell already holds, so a caller that redraws must empty it first, as
// show_menu_bar does.
void fill_shell(GtkMenuShell* shell_widget, const menu_node& menu, const app& shell, const window& target) {
  for (const auto& child : menu.items) gtk_menu_shell_append(shell_widget, build_item(child, shell, target));
  // New widgets start hidden. For a pop-up this shows the items only, since GtkMenu's show_all
  // leaves the menu itself closed.
  gtk_widget_show_all(GTK_WIDGET(shell_widget));
}

// Runs once from the idle queue. The unref balances the reference popup_closed_cb took, which kept
// the pointer valid while the call was waiting.
gboolean destroy_widget_cb(gpointer data) {
  gtk_widget_destroy(GTK_WIDGET(data));
  g_object_unref(data);
  return G_SOURCE_REMOVE;
}

// A pop-up menu goes once it closes; later, since an item is activated only
// after its menu has closed.
void popup_closed_cb(GtkMenuShell* menu, gpointer) { g_idle_add(destroy_widget_cb, g_object_ref(menu)); }

// A page's call carries no input event, yet GTK places and grabs a pop-up by
// the event that opened it; so the menu gets one made for it, a right-click
// at the point asked for (or where the pointer is) in the web view.
void popup_at(GtkMenu* menu, GdkWindow* where, std::optional<GdkRectangle> point) {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(where));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (!point) {
    point = GdkRectangle{0, 0, 1, 1};
    // Overwrites the origin with the pointer's position relative to `where`. With no pointer
    // device the menu opens at 0, 0.
    if (pointer != nullptr) gdk_window_get_device_position(where, pointer, &point->x, &point->y, nullptr);
  }
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  // gdk_event_free releases the event's window, so the event needs a reference of its own; without
  // it the web view's window would lose one on each pop-up.
  trigger->button.window = GDK_WINDOW(g_object_ref(where));
  trigger->button.send_event = TRUE;
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.x = point->x;
  trigger->button.y = point->y;
  trigger->button.button = GDK_BUTTON_SECONDARY;
  if (pointer != nullptr) gdk_event_set_device(trigger, pointer);
  gtk_menu_popup_at_pointer(menu, trigger);
  gdk_event_free(trigger);
}

// The name under which the bar widget is attached to its GtkWindow. Its presence is also the sign
// that the window's content has already been moved into a box.
constexpr const char* bar_key = "lumra-menu-bar";

// The window's content becomes a box: the menu bar above the web view.
void show_menu_bar(const app& shell, const window& target, const node_ref& menu) {
  target.run_with_web_view([&](WebKitWebView* view) {
    GtkWindow* gtk = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
    auto* bar = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(gtk), bar_key));
    if (bar == nullptr) {
      GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
      // Removing the view from the window drops the container's reference, which could be the last
      // and destroy the page. The extra reference carries the view over into the box.
      g_object_ref(view);
      gtk_container_remove(GTK_CONTAINER(gtk), GTK_WIDGET(view));
      gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
      g_object_unref(view);
      bar = gtk_menu_bar_new();
      // The bar keeps its natural height while the view, packed to expand and fill, takes the
      // rest.
      gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
      gtk_container_add(GTK_CONTAINER(gtk), box);
      gtk_widget_show_all(box);
      g_object_set_data(G_OBJECT(gtk), bar_key, bar);
    }
    // Old items are destroyed before the new ones are added, or each refresh would append a second
    // copy. Destroying them also frees their activations.
    gtk_container_foreach(
        GTK_CONTAINER(bar), [](GtkWidget* child, gpointer) { gtk_widget_destroy(child); }, nullptr);
    fill_shell(GTK_MENU_SHELL(bar), *menu, shell, target);
  });
}

// A change to any menu shows at once in the menu bars.
void refresh_menu_bars(const app& shell) {
  auto& menus = shared_state<window_menus>(shell);
  for (auto it = menus.bars.begin(); it != menus.bars.end();) {
    auto target = shell.get_window(it->first);
    if (!target) {
      // erase returns the next entry, so the loop must not advance again; that is why the
      // increment stands at the end of the body.
      it = menus.bars.erase(it);
      continue;
    }
    show_menu_bar(shell, *target, it->second);
    ++it;
  }
}

// ---- the model ----------------------------------------------------------------

lumra::result<node_ref> node_arg(const command_request& request, std::string_view key = "rid") {
  auto rid = args::id(request, key);
  if (!rid.ok()) return lumra::fail(rid.error());
  return find_resource_as<menu_node>(request.shell, *rid);
}

lumra::result<node_ref> container_arg(const command_request& request) {
  auto node = node_arg(request);
  if (node.ok() && !(*node)->holds_items())
    return lumra::fail("resource id " + std::to_string((*node)->rid) + " holds no items");
  return node;
}

// Searches all levels below `menu` by identity, not by id text. `menu` itself is not compared, so
// items_from tests that case separately. It ends only because the tree has no loops.
bool contains(const menu_node& menu, const menu_node& wanted) {
  return std::any_of(menu.items.begin(), menu.items.end(),
                     [&](const node_ref& child) { return child.get() == &wanted || contains(*child, wanted); });
}

// Items given as [rid, kind] pairs (or one pair), as the page refers to them;
// `value` is the argument `key`, null when absent. `into` is the menu they go
// into, if any.
lumra::result<std::vector<node_ref>> items_from(const command_request& request, std::string_view key, const json* value,
                                                const menu_node* into) {
  std::vector<node_ref> out;
  if (value == nullptr || value->is_null()) return out;
  json list = *value;
  // A single pair begins with a number: [7, "Check"] becomes [[7, "Check"]]. A list of pairs
  // begins with an array and is left as it is.
  if (list.is_array() && !list.empty() && list[0].is_number()) list = json::array({list});
  if (!list.is_array()) return args::wrong_type(request, key, list, "a sequence of items");
  for (const auto& ref : list) {
    // Only the number counts; the kind sent beside it is not compared with the node's own.
    const json* rid = ref.is_array() && !ref.empty() ? &ref[0] : &ref;
    // The range is tested before narrowing, since 4294967296 would otherwise wrap to 0 and name
    // another resource. Negative numbers and fractions are refused too.
    if (!rid->is_number_unsigned() || rid->get<std::uint64_t>() > UINT32_MAX) {
      return args::wrong_type(request, key, ref, "an item");
    }
    auto node = find_resource_as<menu_node>(request.shell, rid->get<std::uint32_t>());
    if (!node.ok()) return lumra::fail(node.error());
    if ((*node)->kind == "Menu") return lumra::fail("a menu cannot be an item of another menu");
    // A submenu inside itself would make an endless menu.
    if (into != nullptr && (node->get() == into || contains(**node, *into))) {
      // If A holds B, adding A to B is refused here because A already contains B. The whole list
      // is checked before the caller inserts anything, so one bad item leaves the menu unchanged.
      return lumra::fail("a submenu cannot be an item of itself");
    }
    out.push_back(std::move(*node));
  }
  return out;
}

lumra::result<std::vector<node_ref>> items_arg(const command_request& request, std::string_view key,
                                               const menu_node* into) {
  auto found = args::member(request, key, true);
  if (!found.ok()) return lumra::fail(found.error());
  return items_from(request, key, *found, into);
}

// Shared by new_node and default_menu. Options of the wrong JSON type are treated as absent, but
// an unknown predefined name or a bad handler is an error.
lumra::result<node_ref> make_node(const command_request& request, const std::string& kind, const json& options) {
  auto node = std::make_shared<menu_node>();
  node->kind = kind;
  node->owner = request.caller.label();
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto it = options.find(key);
    if (it != options.end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
  };
  if (kind == "Predefined") {
    auto which = text_of("item").value_or("");
    auto known = std::find_if(predefined_items.begin(), predefined_items.end(),
                              [&](const predefined_item& p) { return p.name == which; });
    if (known == predefined_items.end()) return lumra::fail("unknown predefined menu item `" + which + "`");
    node->predefined = which;
    node->text = std::string(known->text);
  }
  // Falls back to the predefined label set just above, so a page may rename "Copy" but need not
  // name it.
  node->text = text_of("text").value_or(node->text);
  node->accelerator = text_of("accelerator");
  if (auto it = options.find("enabled"); it != options.end() && it->is_boolean()) node->enabled = it->get<bool>();
  if (auto it = options.find("checked"); it != options.end() && it->is_boolean()) node->checked = it->get<bool>();
  auto handler = args::optional_id(request, "handler");
  if (!handler.ok()) return lumra::fail(handler.error());
  node->handler = *handler;
  // Registration comes after the checks above, so a refused request leaves no resource. The id has
  // to follow, because its default is the number assigned here.
  node->rid = add_resource(request.shell, node);
  node->id = text_of("id").value_or(std::to_string(node->rid));
  return node;
}

command_reply new_node(const command_request& request) {
  auto kind = required_text(request, "kind");
  if (!kind.ok()) return error_reply(kind.error());
  if (std::find(kinds.begin(), kinds.end(), *kind) == kinds.end())
    return error_reply("unknown menu kind `" + *kind + "`");
  auto options = args::member(request, "options", false);
  if (!options.ok()) return error_reply(options.error());
  const json fields = *options != nullptr && (*options)->is_object() ? **options : json::object();
  std::vector<node_ref> items;
  if (*kind == "Menu" || *kind == "Submenu") {
    // The items are checked before the node exists, so a refusal leaves nothing behind.
    auto it = fields.find("items");
    // No target menu is passed: the new node does not exist yet, so nothing given can already
    // contain it.
    auto given = items_from(request, "items", it == fields.end() ? nullptr : &*it, nullptr);
    if (!given.ok()) return error_reply(given.error());
    items = std::move(*given);
  }
  auto node = make_node(request, *kind, fields);
  if (!node.ok()) return error_reply(node.error());
  (*node)->items = std::move(items);
  return command_reply::ok(json::array({(*node)->rid, (*node)->id}));
}

// Builds a complete tree in which each submenu and entry is a resource of its own, but returns
// only the top menu; the page reaches the rest through "items" or "get".
command_reply default_menu(const command_request& request) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> layout{
      {"File", {"CloseWindow"}},
      {"Edit", {"Undo", "Redo", "Separator", "Cut", "Copy", "Paste", "SelectAll"}},
      {"View", {"Fullscreen"}},
      {"Window", {"Minimize", "Maximize"}},
  };
  auto menu = make_node(request, "Menu", json::object());
  if (!menu.ok()) return error_reply(menu.error());
  for (const auto& [title, entries] : layout) {
    auto sub = make_node(request, "Submenu", {{"text", title}});
    if (!sub.ok()) return error_reply(sub.error());
    for (const auto& entry : entries) {
      auto item = make_node(request, "Predefined", {{"item", entry}});
      if (!item.ok()) return error_reply(item.error());
      (*sub)->items.push_back(*item);
    }
    (*menu)->items.push_back(*sub);
  }
  return command_reply::ok(json::array({(*menu)->rid, (*menu)->id}));
}

command_reply change_items(const command_request& request) {
  auto menu = container_arg(request);
  if (!menu.ok()) return error_reply(menu.error());
  auto& items = (*menu)->items;
  const std::string& name = request.name;
  if (name == "remove_at") {
    auto position = args::id(request, "position");
    if (!position.ok()) return error_reply(position.error());
    // A position past the end answers null rather than an error, unlike "insert", which refuses
    // it.
    if (*position >= items.size()) return command_reply::ok(nullptr);
    // Holds the node through the erase, since the menu's entry might be its last owner and the
    // reply still describes it.
    node_ref removed = items[*position];
    items.erase(items.begin() + *position);
    return command_reply::ok(item_ref(*removed));
  }
  if (name == "remove") {
    auto item = items_arg(request, "item", nullptr);
    if (!item.ok()) return error_reply(item.error());
    // Pointers are compared, so this finds the very node, and only its first occurrence if the
    // menu lists it twice. An empty list has no front to read and goes straight to the error.
    auto it = item->empty() ? items.end() : std::find(items.begin(), items.end(), item->front());
    if (it == items.end()) return error_reply("the item is not in this menu");
    items.erase(it);
    return command_reply::ok();
  }
  auto given = items_arg(request, "items", menu->get());
  if (!given.ok()) return error_reply(given.error());
  std::size_t at = name == "prepend" ? 0 : items.size();
  if (name == "insert") {
    auto position = args::id(request, "position");
    if (!position.ok()) return error_reply(position.error());
    // A position equal to the size is allowed and appends: with 3 items, 3 is accepted and 4 is
    // refused.
    if (*position > items.size()) {
      return error_reply("position " + std::to_string(*position) + " is past the end of the menu");
    }
    at = *position;
  }
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), given->begin(), given->end());
  return command_reply::ok();
}

command_reply read_items(const command_request& request) {
  auto menu = container_arg(request);
  if (!menu.ok()) return error_reply(menu.error());
  if (request.name == "items") {
    json list = json::array();
    for (const auto& child : (*menu)->items) list.push_back(item_ref(*child));
    return command_reply::ok(std::move(list));
  }
  auto id = required_text(request, "id");
  if (!id.ok()) return error_reply(id.error());
  // Looks at direct children only. If two share an id the first in menu order wins, and no match
  // answers null.
  for (const auto& child : (*menu)->items) {
    if (child->id == *id) return command_reply::ok(item_ref(*child));
  }
  return command_reply::ok(nullptr);
}

command_reply item_state(const command_request& request) {
  auto node = node_arg(request);
  if (!node.ok()) return error_reply(node.error());
  menu_node& item = **node;
  const std::string& name = request.name;
  if (name == "text") return command_reply::ok(item.text);
  if (name == "is_enabled") return command_reply::ok(item.enabled);
  // Tested before either command acts, so `checked` is neither reported nor changed by command for
  // other kinds.
  if ((name == "is_checked" || name == "set_checked") && item.kind != "Check") {
    return error_reply("resource id " + std::to_string(item.rid) + " is not a check item");
  }
  if (name == "is_checked") return command_reply::ok(item.checked);
  if (name == "set_text") {
    auto text = required_text(request, "text");
    if (!text.ok()) return error_reply(text.error());
    item.text = *text;
  } else if (name == "set_accelerator") {
    auto accelerator = optional_text(request, "accelerator");
    if (!accelerator.ok()) return error_reply(accelerator.error());
    // Leaving the argument out clears the accelerator, because the optional is assigned as it is.
    item.accelerator = *accelerator;
  } else {
    // take_menu lets only "set_enabled" and "set_checked" get this far, so one name test is enough
    // to pick the argument and the field.
    auto on = args::boolean(request, name == "set_enabled" ? "enabled" : "checked");
    if (!on.ok()) return error_reply(on.error());
    (name == "set_enabled" ? item.enabled : item.checked) = *on;
  }
  return command_reply::ok();
}

command_reply popup(const command_request& request) {
  auto menu = container_arg(request);
  if (!menu.ok()) return error_reply(menu.error());
  auto label = optional_text(request, "window");
  if (!label.ok()) return error_reply(label.error());
  std::optional<window> target = *label ? request.shell.get_window(**label) : request.caller;
  // Reading the label is sound here: without one the target is the caller, so only a named window
  // can be missing.
  if (!target) return error_reply("window `" + **label + "` not found");
  auto at = args::member(request, "at", false);
  if (!at.ok()) return error_reply(at.error());
  auto s = target->snapshot();
  if (!s || !s->visible) return error_reply("the window is not shown");
  std::optional<GdkRectangle> point;
  if (*at != nullptr) {
    const json& p = **at;
    if (!p.is_object() || !p.contains("x") || !p.contains("y") || !p["x"].is_number() || !p["y"].is_number()) {
      return error_reply(args::wrong_type(request, "at", p, "a position").text);
    }
    // Logical pixels unless the position says it is physical.
    double scale = p.contains("type") && p["type"] == "Physical" ? s->scale_factor : 1;
    // With a scale factor of 2, a physical x of 301 becomes 150.5 and is cut to 150.
    point = GdkRectangle{static_cast<int>(p["x"].get<double>() / scale), static_cast<int>(p["y"].get<double>() / scale),
                         1, 1};
  }
  const app shell = request.shell;
  node_ref model = *menu;
  target->run_with_web_view([&](WebKitWebView* view) {
    GtkWidget* popup_menu = gtk_menu_new();
    // Each pop-up gets widgets of its own, so changes made to the model while it is open do not
    // appear in it.
    fill_shell(GTK_MENU_SHELL(popup_menu), *model, shell, *target);
    gtk_menu_attach_to_widget(GTK_MENU(popup_menu), GTK_WIDGET(view), nullptr);
    g_signal_connect(popup_menu, "deactivate", G_CALLBACK(popup_closed_cb), nullptr);
    popup_at(GTK_MENU(popup_menu), gtk_widget_get_window(GTK_WIDGET(view)), point);
  });
  return command_reply::ok();
}

command_reply set_as_window_menu(const command_request& request) {
  auto menu = node_arg(request);
  if (!menu.ok()) return error_reply(menu.error());
  // container_arg would let a "Submenu" through, so the kind is tested directly.
  if ((*menu)->kind != "Menu") return error_reply("resource id " + std::to_string((*menu)->rid) + " is not a menu");
  auto label = optional_text(request, "window");
  if (!label.ok()) return error_reply(label.error());
  std::optional<window> target = *label ? request.shell.get_window(**label) : request.caller;
  if (!target) return error_reply("window `" + **label + "` not found");
  // Recorded as well as shown, so that later changes redraw it. Setting another menu for the same
  // window replaces the entry.
  shared_state<window_menus>(request.shell).bars[target->label()] = *menu;
  show_menu_bar(request.shell, *target, *menu);
  return command_reply::ok();
}

// Reading commands, creation and showing answer at once; commands that change a node go on to the
// refresh at the end. Returning false means the command was not answered here.
bool take_menu(command_request& request) {
  const std::string& name = request.name;
  if (name == "new") return answer(request, new_node(request));
  if (name == "create_default") return answer(request, default_menu(request));
  if (name == "items" || name == "get") return answer(request, read_items(request));
  if (name == "text" || name == "is_enabled" || name == "is_checked") return answer(request, item_state(request));
  if (name == "popup") return answer(request, popup(request));
  if (name == "set_as_window_menu") return answer(request, set_as_window_menu(request));
  command_reply reply;
  if (name == "append" || name == "prepend" || name == "insert" || name == "remove" || name == "remove_at") {
    reply = change_items(request);
  } else if (name == "set_text" || name == "set_enabled" || name == "set_checked" || name == "set_accelerator") {
    reply = item_state(request);
  } else {
    // "set_icon" and the three that place a menu in another desktop's
    // application menus are not taken.
    return false;
  }
  // A failed change skips the redraw. The bars are updated before the reply goes out.
  if (reply.is_ok()) refresh_menu_bars(request.shell);
  return answer(request, std::move(reply));
}

}  // namespace

command_family menu_family() { return {"menu", take_menu}; }

}  // namespace webshell::detail
