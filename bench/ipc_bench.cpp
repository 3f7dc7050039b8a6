// The IPC benchmark's program (see README.md): the real shell with the
// application's configuration, gate and dispatcher, and a bare echo on each
// road in the same web view, so the page can time both side by side.
//
// Usage: lumra_ipc_bench PAGE_URL
// Prints the page's JSON result for each road on standard output, then exits.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <webkit2/webkit2.h>

#include <config/app_context.hpp>
#include <webshell/app.hpp>
#include <webshell/invoke_key.hpp>

#include "shell/dispatch.hpp"

namespace {

// The echo scheme does what the shell's scheme handler must do at least:
// read the body, answer JSON with the headers a cross-origin page needs.
void echo_request_cb(WebKitURISchemeRequest* request, gpointer) {
  if (g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") == 0) {
    g_autoptr(GInputStream) body = webkit_uri_scheme_request_get_http_body(request);
    if (body != nullptr) {
      g_autoptr(GBytes) all = g_input_stream_read_bytes(body, 1 << 20, nullptr, nullptr);
    }
  }
  static const char reply[] = "null";
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(reply, sizeof reply - 1, nullptr);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, sizeof reply - 1);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", "application/json");
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_replace(headers, "Access-Control-Allow-Headers", "*");
  soup_message_headers_replace(headers, "Access-Control-Expose-Headers", "Lumra-Reply-Kind");
  soup_message_headers_replace(headers, "Lumra-Reply-Kind", "ok");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

gboolean echo_message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  g_autofree char* text = jsc_value_to_string(value);
  g_autoptr(JSCValue) answer = jsc_value_new_string(jsc_value_get_context(value), "[\"ok\",null]");
  webkit_script_message_reply_return_value(reply, answer);
  return TRUE;
}

// One result a road; the scheme page goes on to the message page.
gboolean done_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  static int results = 0;
  g_autofree char* text = jsc_value_to_string(value);
  std::cout << text << std::endl;
  g_autoptr(JSCValue) answer = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, answer);
  if (++results == 2) static_cast<webshell::app*>(data)->request_exit(0);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PAGE_URL\n", argv[0]);
    return 64;
  }
  const std::string page = argv[1];
  static const config::AppContext context = config::build_app_context(config::stub_asset_table());
  webshell::shell_config shell_config = config::to_shell_config(context);
  shell_config.dispatcher = shell::dispatch_command;
  static webshell::app* running = nullptr;
  return webshell::run(std::move(shell_config), webshell::make_invoke_key(), [page](webshell::app& a) {
    running = new webshell::app(a);
    webshell::window_options options;
    options.label = "main";  // the stub page first, so the echo is in place before the bench page
    auto built = a.build_window(std::move(options));
    if (!built.ok()) return lumra::result<void>(lumra::fail(built.error()));
    built.value().run_with_web_view([page](WebKitWebView* view) {
      WebKitWebContext* web_context = webkit_web_view_get_context(view);
      webkit_web_context_register_uri_scheme(web_context, "bench-echo", echo_request_cb, nullptr, nullptr);
      webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context),
                                                            "bench-echo");
      WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
      webkit_user_content_manager_register_script_message_handler_with_reply(content, "benchEcho", nullptr);
      g_signal_connect(content, "script-message-with-reply-received::benchEcho", G_CALLBACK(echo_message_cb),
                       nullptr);
      webkit_user_content_manager_register_script_message_handler_with_reply(content, "benchDone", nullptr);
      g_signal_connect(content, "script-message-with-reply-received::benchDone", G_CALLBACK(done_cb), running);
      webkit_web_view_load_uri(view, page.c_str());
    });
    return lumra::result<void>();
  });
}
