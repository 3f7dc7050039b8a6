// Events: the listener registry, delivery on the main thread, the native API
// and the "event" family.
#include "webshell/events.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

#include <webkit2/webkit2.h>

#include "families.hpp"
#include "family_args.hpp"

namespace webshell {
namespace detail {
namespace {

struct page_listener {
  std::uint64_t id = 0;
  std::string event;
  // The window whose page registered it, and gets its callbacks.
  std::string window_label;
  std::uint32_t handler = 0;
  // The target it hears targeted emissions for: its own window when none.
  std::optional<std::string> target;
};

struct native_listener {
  std::uint64_t id = 0;
  std::string event;
  native_event_listener call;
};

struct listeners {
  std::mutex lock;
  std::uint64_t last_id = 0;
  std::vector<page_listener> pages;
  std::vector<native_listener> natives;
  // Windows whose page loads and destruction already drop their listeners.
  std::set<std::string, std::less<>> watched;

  void drop_window(std::string_view label) {
    std::lock_guard hold(lock);
    std::erase_if(pages, [&](const page_listener& l) { return l.window_label == label; });
  }
};

// The registry lives in the application's managed state; signal handlers on
// web views hold it weakly, as a view may outlive the application's teardown.
struct event_registry {
  std::shared_ptr<listeners> shared = std::make_shared<listeners>();
};

std::shared_ptr<listeners> registry_of(const app& shell) { return shared_state<event_registry>(shell).shared; }

struct load_watch {
  std::weak_ptr<listeners> registry;
  std::string label;
};

// A page's callbacks end with its document, so its listeners go when the
// web view commits another load.
void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  try {
    auto& watch = *static_cast<load_watch*>(data);
    if (auto registry = watch.registry.lock()) registry->drop_window(watch.label);
  } catch (...) {
    // Nothing may unwind into GLib; a failed clean-up only leaves listeners
    // whose callbacks the page no longer has.
  }
}

void delete_load_watch_cb(gpointer data, GClosure*) { delete static_cast<load_watch*>(data); }

void watch_window(const std::shared_ptr<listeners>& registry, const window& target) {
  {
    std::lock_guard hold(registry->lock);
    if (!registry->watched.insert(target.label()).second) return;
  }
  std::weak_ptr<listeners> weak = registry;
  std::string label = target.label();
  target.run_with_web_view([weak, label](WebKitWebView* view) {
    g_signal_connect_data(view, "load-changed", G_CALLBACK(load_changed_cb), new load_watch{weak, label},
                          delete_load_watch_cb, GConnectFlags{});
  });
  target.on_event([weak, label](const window_event& e) {
    if (e.kind != window_event_kind::destroyed) return;
    auto alive = weak.lock();
    if (!alive) return;
    alive->drop_window(label);
    std::lock_guard hold(alive->lock);
    alive->watched.erase(label);
  });
}

// Main thread. `target` is none for an emission to everyone.
void deliver(const app& shell, const std::string& event, const std::optional<std::string>& target,
             const nlohmann::json& payload) {
  auto registry = registry_of(shell);
  std::vector<page_listener> pages;
  std::vector<native_event_listener> natives;
  {
    std::lock_guard hold(registry->lock);
    for (const auto& l : registry->pages) {
      if (l.event != event) continue;
      if (target && *target != l.target.value_or(l.window_label)) continue;
      pages.push_back(l);
    }
    for (const auto& l : registry->natives) {
      if (l.event == event) natives.push_back(l.call);
    }
  }
  // Called outside the lock: a listener may listen, unlisten or emit.
  for (const auto& l : pages) {
    if (auto w = shell.get_window(l.window_label)) {
      run_page_callback(*w, l.handler, {{"event", event}, {"id", l.id}, {"payload", payload}});
    }
  }
  for (const auto& call : natives) {
    try {
      call(payload);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "webshell: an event listener failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "webshell: an event listener failed\n");
    }
  }
}

bool post_emission(const app& shell, std::string_view event, std::optional<std::string> target,
                   nlohmann::json payload) {
  if (!is_valid_event_name(event)) return false;
  shell.post([shell, event = std::string(event), target = std::move(target), payload = std::move(payload)] {
    deliver(shell, event, target, payload);
  });
  return true;
}

constexpr std::string_view bad_event_name =
    "invalid event name: use only ASCII letters, digits, `-`, `/`, `:` and `_`";

// A target is a window label, or an object with one; {"kind": "Any"} and
// absence name no window.
lumra::result<std::optional<std::string>> read_target(const command_request& request) {
  auto found = args::member(request, "target", false);
  if (!found.ok()) return lumra::fail(found.error());
  const nlohmann::json* target = *found;
  if (target == nullptr) return std::optional<std::string>();
  if (target->is_string()) return std::optional<std::string>(target->get<std::string>());
  if (target->is_object()) {
    auto label = target->find("label");
    if (label != target->end() && label->is_string()) return std::optional<std::string>(label->get<std::string>());
    auto kind = target->find("kind");
    if (label == target->end() && kind != target->end() && *kind == "Any") return std::optional<std::string>();
  }
  return args::wrong_type(request, "target", *target, "a window label");
}

lumra::result<std::string> read_event_name(const command_request& request) {
  auto event = args::text(request, "event");
  if (!event.ok()) return event;
  if (!is_valid_event_name(*event)) return lumra::fail(std::string(bad_event_name));
  return event;
}

nlohmann::json read_payload(const command_request& request) {
  auto found = args::member(request, "payload", false);
  return found.ok() && *found != nullptr ? **found : nlohmann::json();
}

command_reply listen(const command_request& request) {
  auto event = read_event_name(request);
  if (!event.ok()) return error_reply(event.error());
  auto target = read_target(request);
  if (!target.ok()) return error_reply(target.error());
  auto handler = args::id(request, "handler");
  if (!handler.ok()) return error_reply(handler.error());
  auto registry = registry_of(request.shell);
  std::uint64_t id = 0;
  {
    std::lock_guard hold(registry->lock);
    id = ++registry->last_id;
    registry->pages.push_back({id, *event, request.caller.label(), *handler, *target});
  }
  watch_window(registry, request.caller);
  return command_reply::ok(id);
}

command_reply unlisten(const command_request& request) {
  auto event = read_event_name(request);
  if (!event.ok()) return error_reply(event.error());
  auto found = args::member(request, "eventId", true);
  if (!found.ok()) return error_reply(found.error());
  if (!(*found)->is_number_unsigned() && !(*found)->is_number_integer()) {
    return error_reply(args::wrong_type(request, "eventId", **found, "u64").text);
  }
  auto id = (*found)->get<std::uint64_t>();
  auto registry = registry_of(request.shell);
  std::lock_guard hold(registry->lock);
  // A page removes only its own window's listeners.
  std::erase_if(registry->pages, [&](const page_listener& l) {
    return l.id == id && l.event == *event && l.window_label == request.caller.label();
  });
  return command_reply::ok();
}

command_reply emit(const command_request& request, bool targeted) {
  auto event = read_event_name(request);
  if (!event.ok()) return error_reply(event.error());
  std::optional<std::string> target;
  if (targeted) {
    auto read = read_target(request);
    if (!read.ok()) return error_reply(read.error());
    target = std::move(*read);
  }
  post_emission(request.shell, *event, std::move(target), read_payload(request));
  return command_reply::ok();
}

bool take_event(command_request& request) {
  const std::string& name = request.name;
  if (name == "listen") return answer(request, listen(request));
  if (name == "unlisten") return answer(request, unlisten(request));
  if (name == "emit") return answer(request, emit(request, false));
  if (name == "emit_to") return answer(request, emit(request, true));
  return false;
}

}  // namespace

command_family event_family() { return {"event", take_event}; }

}  // namespace detail

bool is_valid_event_name(std::string_view event) {
  return !event.empty() && std::all_of(event.begin(), event.end(), [](char c) {
    return g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

bool emit_event(const app& shell, std::string_view event, nlohmann::json payload) {
  return detail::post_emission(shell, event, std::nullopt, std::move(payload));
}

bool emit_event_to(const app& shell, std::string_view window_label, std::string_view event, nlohmann::json payload) {
  return detail::post_emission(shell, event, std::string(window_label), std::move(payload));
}

std::uint64_t listen_native(const app& shell, std::string event, native_event_listener listener) {
  if (!is_valid_event_name(event)) return 0;
  auto registry = detail::registry_of(shell);
  std::lock_guard hold(registry->lock);
  std::uint64_t id = ++registry->last_id;
  registry->natives.push_back({id, std::move(event), std::move(listener)});
  return id;
}

void unlisten_native(const app& shell, std::uint64_t id) {
  auto registry = detail::registry_of(shell);
  std::lock_guard hold(registry->lock);
  std::erase_if(registry->natives, [&](const detail::native_listener& l) { return l.id == id; });
}

}  // namespace webshell
