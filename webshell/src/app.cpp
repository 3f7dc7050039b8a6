// The event loop, the main-thread request queue, managed state and start-up.
#include <cstdlib>
#include <exception>
#include <string>

#include <glib.h>

#include "core.hpp"
#include "gate.hpp"
#include "transports.hpp"
#include "lumra/env.hpp"
#include "webshell/app.hpp"

namespace webshell {
namespace detail {
namespace {

gboolean drain_queue_cb(gpointer data) {
  auto& core = **static_cast<core_ref*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(core.queue_lock);
    batch.swap(core.queue);
    core.drain_source = 0;
  }
  // Requests posted while this batch runs go to a fresh batch behind it.
  for (auto& request : batch) {
    try {
      request();
    } catch (const std::exception& e) {
      webshell_log.line(std::string("a main-thread request failed: ") + e.what());
    } catch (...) {
      webshell_log.line("a main-thread request failed");
    }
  }
  return G_SOURCE_REMOVE;
}

struct setup_call {
  core_ref core;
  setup_fn setup;
};

[[noreturn]] void setup_failed(const std::string& description) {
  lumra::plain_log.line("Failed to setup app: error encountered during setup hook: " + description);
  std::abort();
}

gboolean setup_cb(gpointer data) {
  auto& call = *static_cast<setup_call*>(data);
  app handle = handle_access::make_app(call.core);
  try {
    auto outcome = call.setup(handle);
    if (!outcome.ok()) setup_failed(outcome.error());
  } catch (const std::exception& e) {
    setup_failed(e.what());
  } catch (...) {
    setup_failed("unknown exception");
  }
  return G_SOURCE_REMOVE;
}

void delete_setup_call_cb(gpointer data) { delete static_cast<setup_call*>(data); }

[[noreturn]] void startup_failed(const std::string& description) {
  lumra::plain_log.line("error while running lumra desktop shell: " + description);
  std::abort();
}

WebKitWebContext* make_web_context(const shell_config& config) {
  // Each application keeps its web data apart, named by its identifier.
  std::string id = config.identifier.empty() ? std::string("webshell") : config.identifier;
  g_autofree gchar* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
  g_autofree gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
  g_autoptr(WebKitWebsiteDataManager) manager =
      webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_autofree gchar* cookies = g_build_filename(data_dir, "cookies.sqlite", nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context), cookies,
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  // Security: web processes run in their own sandbox; keep it on.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  return context;
}

GdkPixbuf* make_icon(const icon_image& icon) {
  if (icon.rgba == nullptr || icon.width == 0 || icon.height == 0) return nullptr;
  // The pixels are a constant of the program, so the pixbuf only refers to them.
  return gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
}

}  // namespace

void delete_core_ref_cb(gpointer data) { delete static_cast<core_ref*>(data); }

bool app_core::post(std::function<void()> request) {
  std::unique_lock lock(queue_lock);
  if (stopped) {
    lock.unlock();
    request = nullptr;  // dropped outside the lock: its captures may post again
    return false;
  }
  queue.push_back(std::move(request));
  if (drain_source == 0) {
    drain_source =
        g_idle_add_full(G_PRIORITY_DEFAULT, drain_queue_cb, new core_ref(shared_from_this()), delete_core_ref_cb);
  }
  return true;
}

void app_core::stop_queue() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(queue_lock);
    stopped = true;
    dropped.swap(queue);
    if (drain_source != 0) g_source_remove(drain_source);
    drain_source = 0;
  }
}

void app_core::quit(int code) {
  exit_code = code;
  if (loop != nullptr) g_main_loop_quit(loop);
}

}  // namespace detail

bool app::post(std::function<void()> request) const { return core_->post(std::move(request)); }

void app::request_exit(int code) const {
  auto core = core_;
  if (detail::on_main_thread()) {
    core->quit(code);
  } else {
    core->post([core, code] { core->quit(code); });
  }
}

bool app::insert_state(std::type_index type, std::shared_ptr<void> value) const {
  std::lock_guard lock(core_->state_lock);
  return core_->states.emplace(type, std::move(value)).second;
}

void* app::find_state(std::type_index type) const {
  std::lock_guard lock(core_->state_lock);
  auto it = core_->states.find(type);
  return it == core_->states.end() ? nullptr : it->second.get();
}

const shell_config& app::config() const { return core_->config; }

std::optional<window> app::get_window(std::string_view label) const {
  std::lock_guard lock(core_->windows_lock);
  auto it = core_->windows.find(label);
  if (it == core_->windows.end()) return std::nullopt;
  return detail::handle_access::make_window(it->second);
}

int run(shell_config config, const std::string& invoke_key, setup_fn setup) {
  using namespace detail;
  // The window class the desktop matches with the application's entry; GTK
  // takes the class part from the program name when it starts.
  if (!config.identifier.empty()) g_set_prgname(config.identifier.c_str());
  if (!config.product_name.empty()) g_set_application_name(config.product_name.c_str());
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    const auto display = lumra::env::read("DISPLAY");
    startup_failed(std::string("failed to initialize gtk: cannot open display ") +
                   std::string(display.value_or("(DISPLAY is not set)")));
  }

  auto core = std::make_shared<app_core>();
  core->config = std::move(config);
  core->invoke_key = invoke_key;
  try {
    core->channel_script = build_channel_script(invoke_key);
  } catch (const std::exception& e) {
    startup_failed(e.what());
  }
  core->web_context = make_web_context(core->config);
  register_asset_scheme(*core);
  register_ipc_scheme(*core);
  register_builtin_families(*core);
  register_channel_family(*core);
  // The web context and the icon live as long as the process.
  core->default_icon = make_icon(core->config.default_icon);

  if (g_main_context_acquire(nullptr) == FALSE) {
    core->stop_queue();
    return 1;
  }
  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  core->loop = loop;
  // Queued before anything else of ours, so the setup step is the loop's first work.
  g_idle_add_full(G_PRIORITY_DEFAULT, setup_cb, new setup_call{core, std::move(setup)}, delete_setup_call_cb);
  g_main_loop_run(core->loop);

  core->stop_queue();
  // Destroy what is left (an exit request ends the loop with windows open).
  std::vector<std::shared_ptr<window_state>> left;
  {
    std::lock_guard lock(core->windows_lock);
    for (auto& [label, state] : core->windows) left.push_back(state);
  }
  for (auto& state : left) {
    if (state->alive()) gtk_widget_destroy(GTK_WIDGET(state->gtk));
  }
  int code = core->exit_code;
  core->loop = nullptr;
  g_main_context_release(nullptr);
  return code;
}

}  // namespace webshell
