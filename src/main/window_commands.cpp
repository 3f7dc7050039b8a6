#include "shell/window_commands.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <whatwg_url/url.hpp>
#include <webshell/command_args.hpp>

#include "shell/init_script.hpp"
#include "shell/own_page.hpp"
#include "replies.hpp"
#include "shell/start.hpp"

namespace shell {
namespace {

using nlohmann::json;

constexpr std::string_view loop_gone = "the event loop has ended";

// Hands one window request to the main thread, behind the ones asked before.
// Failing means only that the loop no longer takes requests.
lumra::result<void> ask(const webshell::app& shell, std::function<void()> request) {
  if (!shell.post(std::move(request))) return lumra::fail(std::string(loop_gone));
  return {};
}

// GTK sizes windows in whole logical pixels.
webshell::logical_size to_logical(double width, double height) {
  return {static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height))};
}

lumra::result<json> null_or(lumra::result<void> outcome) {
  if (!outcome.ok()) return lumra::fail(outcome.error());
  return json();
}

lumra::result<json> window_ctl(const webshell::command_request& request) {
  auto op = webshell::required_text(request, "op");
  if (!op.ok()) return lumra::fail(op.error());
  auto width = webshell::optional_number(request, "width");
  if (!width.ok()) return lumra::fail(width.error());
  auto height = webshell::optional_number(request, "height");
  if (!height.ok()) return lumra::fail(height.error());
  const auto kind = parse_window_ctl_op(*op);
  if (!kind) return lumra::fail(std::string(unknown_window_op));

  const webshell::window w = request.caller;
  const webshell::app& shell = request.shell;
  switch (*kind) {
    case window_ctl_op::size: {
      const auto size = to_logical(clamp_dimension(*width, ctl_width), clamp_dimension(*height, ctl_height));
      (void)ask(shell, [w] { w.set_fullscreen(false); });
      (void)ask(shell, [w] { w.unmaximize(); });
      if (auto sized = ask(shell, [w, size] { w.set_size(size); }); !sized.ok()) return lumra::fail(sized.error());
      (void)ask(shell, [w] { w.center(); });
      return json();
    }
    case window_ctl_op::close:
      return null_or(ask(shell, [w] { w.close(); }));
    case window_ctl_op::front:
      (void)ask(shell, [w] { w.show(); });
      return null_or(ask(shell, [w] { w.focus(); }));
    case window_ctl_op::framed:
    case window_ctl_op::frameless: {
      const bool on = *kind == window_ctl_op::framed;
      return null_or(ask(shell, [w, on] { w.set_decorations(on); }));
    }
    case window_ctl_op::maximize:
      return null_or(ask(shell, [w] { w.maximize(); }));
    case window_ctl_op::fullscreen:
      return null_or(ask(shell, [w] { w.set_fullscreen(true); }));
  }
  return json();
}

// Builds the new window on the main thread and answers from there.
void build_extra_window(const webshell::command_request& request, webshell::window_options options) {
  const webshell::app shell = request.shell;
  const webshell::reply_channel reply = request.reply;
  const bool posted = shell.post([shell, reply, options = std::move(options)]() mutable {
    auto built = shell.build_window(std::move(options));
    if (!built.ok()) {
      reply.send(webshell::command_reply::error(std::string_view(built.error())));
      return;
    }
    built->focus();
    built->run_with_web_view([](WebKitWebView* view) { gtk_widget_grab_focus(GTK_WIDGET(view)); });
    reply.send(webshell::command_reply::ok());
  });
  if (!posted) reply.send(webshell::command_reply::error(loop_gone));
}

// Answers the request itself when a new window is to be built.
std::optional<lumra::result<json>> open_window(const webshell::command_request& request) {
  auto url = webshell::required_text(request, "url");
  if (!url.ok()) return lumra::fail(url.error());
  auto width = webshell::optional_number(request, "width");
  if (!width.ok()) return lumra::fail(width.error());
  auto height = webshell::optional_number(request, "height");
  if (!height.ok()) return lumra::fail(height.error());
  auto label_arg = webshell::optional_text(request, "label");
  if (!label_arg.ok()) return lumra::fail(label_arg.error());
  auto title = webshell::optional_text(request, "title");
  if (!title.ok()) return lumra::fail(title.error());

  auto target = parse_on_panel_host(*url);
  if (!target.ok()) {
    switch (target.error()) {
      case panel_host_refusal::panel_unreadable: return lumra::fail(std::string(open_window_no_panel_address));
      case panel_host_refusal::not_a_url: return lumra::fail(std::string(open_window_bad_address));
      case panel_host_refusal::other_host: return lumra::fail(std::string(open_window_foreign_host));
    }
  }

  std::string label = sanitize_window_label(*label_arg);
  const webshell::app& shell = request.shell;
  // The window of that label comes forward as it is: no address, size or title of this call.
  if (const auto existing = shell.get_window(label)) {
    const webshell::window w = *existing;
    (void)ask(shell, [w] { w.show(); });
    (void)ask(shell, [w] { w.focus(); });
    return json();
  }

  webshell::window_options options;
  options.label = std::move(label);
  options.address = std::move(target->address);
  options.title = default_window_title(*title);
  options.inner_size = to_logical(clamp_dimension(*width, new_window_width), clamp_dimension(*height, new_window_height));
  options.init_scripts = {{build_init_script(target->panel.href(), std::nullopt), true}};
  build_extra_window(request, std::move(options));
  return std::nullopt;
}

}  // namespace

double clamp_dimension(std::optional<double> given, size_rule rule) {
  return std::min(std::max(given.value_or(rule.fallback), rule.lower), rule.upper);
}

std::optional<window_ctl_op> parse_window_ctl_op(std::string_view op) {
  static constexpr std::array<std::pair<std::string_view, window_ctl_op>, 7> ops{{
      {"size", window_ctl_op::size},
      {"close", window_ctl_op::close},
      {"front", window_ctl_op::front},
      {"framed", window_ctl_op::framed},
      {"frameless", window_ctl_op::frameless},
      {"maximize", window_ctl_op::maximize},
      {"fullscreen", window_ctl_op::fullscreen},
  }};
  for (const auto& [name, kind] : ops) {
    if (name == op) return kind;
  }
  return std::nullopt;
}

std::string sanitize_window_label(const std::optional<std::string>& label) {
  const std::string_view input = label ? std::string_view(*label) : default_window_label;
  std::string kept;
  for (const char c : input) {
    if (kept.size() == max_window_label) break;
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (allowed) kept += c;
  }
  return kept.empty() ? std::string(default_window_label) : kept;
}

std::string default_window_title(const std::optional<std::string>& title) {
  return title ? *title : std::string(default_window_title_text);
}

void lumra_window_ctl(webshell::command_request& request) { reply_with(request, window_ctl(request)); }

void lumra_open_window(webshell::command_request& request) {
  if (auto answered = open_window(request)) reply_with(request, std::move(*answered));
}

}  // namespace shell
