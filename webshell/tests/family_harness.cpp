/*
 * Hands a request straight to a named family of a running shell and collects the answer, and
 * builds the windows and configuration such a call needs. A test opens a window, passes it as the
 * caller, and gets back whether a family took the request and what it replied. The reply may come
 * from another thread, so it travels through a locked box while the main loop keeps spinning.
 */
#include "family_harness.hpp"

#include <mutex>

#include <test_support.hpp>

#include "core.hpp"
#include "probe.hpp"

namespace family_harness {

const nlohmann::json& outcome::value() const {
  static const nlohmann::json none;
  return reply ? reply->value : none;
}

outcome call(const webshell::app& shell, const webshell::window& caller, const std::string& family,
             const std::string& command, webshell::command_payload args) {
  // Shared ownership lets a reply that arrives after the wait has ended write into live memory
  // instead of a finished stack frame.
  struct box {
    std::mutex lock;
    std::optional<webshell::command_reply> reply;
  };
  auto answer = std::make_shared<box>();
  webshell::command_request request{command, std::move(args), caller, shell,
                                    webshell::reply_channel([answer](webshell::command_reply r) {
                                      std::lock_guard hold(answer->lock);
                                      answer->reply = std::move(r);
                                    })};
  outcome out;
  auto& core = webshell::detail::handle_access::core_of(shell);
  {
    std::lock_guard hold(core.families_lock);
    for (auto& f : core.families) {
      // The loop does not stop at a match: with two families of one name both would get the
      // request, and the last result would stand in `taken`.
      if (f.name == family) out.taken = f.handle(request);
    }
  }
  if (!out.taken) return out;
  // The lock is taken anew for each check, so a worker can store its reply between two checks.
  // After a timeout `taken` is true and `reply` stays empty.
  probe::spin_until(
      [&] {
        std::lock_guard hold(answer->lock);
        return answer->reply.has_value();
      },
      std::chrono::seconds(10));
  std::lock_guard hold(answer->lock);
  out.reply = answer->reply;
  return out;
}

std::vector<std::string> family_names(const webshell::app& shell) {
  auto& core = webshell::detail::handle_access::core_of(shell);
  std::lock_guard hold(core.families_lock);
  std::vector<std::string> names;
  for (const auto& f : core.families) names.push_back(f.name);
  return names;
}

webshell::shell_config config_with_page_api() {
  auto config = probe::test_config();
  config.page_api_scripts.push_back(test_support::read_file(LUMRA_PAGE_API_JS));
  return config;
}

WebKitWebView* view_of(const webshell::window& w) {
  WebKitWebView* view = nullptr;
  w.run_with_web_view([&](WebKitWebView* v) { view = v; });
  return view;
}

lumra::result<webshell::window> open_window(webshell::app& shell, const std::string& label, bool maximized) {
  webshell::window_options options;
  options.label = label;
  options.title = "family " + label;
  options.inner_size = {640, 480};
  options.maximized = maximized;
  auto built = shell.build_window(options);
  if (!built.ok()) return built;
  bool loaded = false;
  built->run_with_web_view([&](WebKitWebView* view) { loaded = probe::wait_for_load(view); });
  if (!loaded) return lumra::fail("the stub page did not load");
  // Mapped and allocated, so geometry queries see the real window.
  built->run_with_web_view([](WebKitWebView* view) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // GTK gives a widget a 1 by 1 allocation before its first layout, so a width above 1 shows
    // that a real size has been set.
    probe::spin_until([&] { return gtk_widget_get_mapped(top) != FALSE && gtk_widget_get_allocated_width(top) > 1; });
  });
  return built;
}

}  // namespace family_harness
