// The script-message transport, which a page falls back to when its scheme
// requests fail. Every call is answered through the message's own reply.
//
// Security: the engine does not say which frame posted a message, and every
// frame (cross-origin ones too) sees the handler; the caller is taken to be
// the web view's top page. The key that a call must carry is known only to the
// top frame's channel script, so a child frame's message is dropped.
#include <exception>
#include <string>
#include <utility>

#include <lumra/text.hpp>

#include "gate.hpp"
#include "ipc_request.hpp"
#include "transports.hpp"

namespace webshell::detail {
namespace {

struct channel_link {
  std::weak_ptr<app_core> core;
  std::weak_ptr<window_state> window;
};

void delete_link_cb(gpointer data, GClosure*) { delete static_cast<channel_link*>(data); }

// The JSON reply text as a value of a context of the shell's own; the engine
// copies it into the page. Main thread only, and kept for the run.
JSCValue* reply_value(const std::string& text) {
  static JSCContext* const context = jsc_context_new();
  return jsc_value_new_string(context, text.c_str());
}

void report_to_page(WebKitWebView* view, const std::string& reason) {
  // Handed over as a script string literal, never spliced in raw.
  const std::string script =
      "console.error(" + lumra::quote_script_string("lumra ipc: a script message was refused: " + reason) + ");";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  try {
    const auto& link = *static_cast<channel_link*>(data);
    auto core = link.core.lock();
    auto state = link.window.lock();
    if (!core || !state || !state->alive()) return FALSE;

    lumra::result<call_parts> parts = lumra::fail("a message must be a JSON text");
    if (jsc_value_is_string(value) != FALSE) {
      g_autofree char* text = jsc_value_to_string(value);
      parts = read_channel_message(text != nullptr ? std::string(text) : std::string());
    }
    if (!parts) {
      report_to_page(state->view, parts.error());
      return FALSE;
    }
    // The caller is whatever the web view shows now.
    const char* uri = webkit_web_view_get_uri(state->view);
    auto caller_url = whatwg_url::parse(uri != nullptr ? uri : "");
    if (!caller_url) {
      report_to_page(state->view, "the page has no address");
      return FALSE;
    }

    auto held = std::make_shared<main_thread_ref>(
        core, webkit_script_message_reply_ref(reply),
        [](gpointer p) { webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(p)); });
    reply_channel answer([held](command_reply result) {
      on_main_thread_do(held->core(), [held, text = message_reply_text(result)] {
        g_autoptr(JSCValue) js = reply_value(text);
        webkit_script_message_reply_return_value(static_cast<WebKitScriptMessageReply*>(held->get()), js);
      });
    });
    gate_page_command(*core, page_call{std::move(parts.value()), handle_access::make_window(std::move(state)),
                                       std::move(*caller_url), std::move(answer)});
    return TRUE;
  } catch (const std::exception& e) {
    webshell_log.line(std::string("a script message failed: ") + e.what());
  } catch (...) {
    webshell_log.line("a script message failed");
  }
  return FALSE;
}

}  // namespace

void connect_message_channel(app_core& core, const std::shared_ptr<window_state>& state,
                             WebKitUserContentManager* content) {
  const std::string name(message_handler_name);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, name.c_str(), nullptr);
  const std::string signal = "script-message-with-reply-received::" + name;
  g_signal_connect_data(content, signal.c_str(), G_CALLBACK(message_cb),
                        new channel_link{core.weak_from_this(), state}, delete_link_cb, static_cast<GConnectFlags>(0));
}

}  // namespace webshell::detail
