// The scheme transport: pages POST their calls to ipc://localhost/<name>.
#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include <libsoup/soup.h>

#include "gate.hpp"
#include "ipc_request.hpp"
#include "scheme_response.hpp"
#include "transports.hpp"

namespace webshell::detail {
namespace {

constexpr const char* ipc_scheme = "ipc";
constexpr std::size_t first_read = 16 * 1024;

// Every answer of the scheme can be read by the calling page, reply kind
// included: what a page may do is the gate's decision, not CORS's.
template <class Body>
void finish_ipc(WebKitURISchemeRequest* request, unsigned status, Body body, std::string_view type,
                const char* reply_kind = nullptr) {
  static const std::string kind_name(reply_kind_header);
  std::pair<const char*, const char*> headers[3] = {{"Access-Control-Allow-Origin", "*"},
                                                    {"Access-Control-Expose-Headers", kind_name.c_str()}};
  std::size_t count = 2;
  if (reply_kind != nullptr) {
    headers[count++] = {kind_name.c_str(), reply_kind};
  } else if (type.empty()) {
    // The OPTIONS answer: it lets the preflight of a call with the channel's
    // own headers through.
    headers[count++] = {"Access-Control-Allow-Headers", "*"};
  }
  finish_scheme_request(request, status, std::move(body), type, header_list(headers, count));
}

void finish_answer(WebKitURISchemeRequest* request, scheme_answer answer) {
  finish_ipc(request, answer.status, std::move(answer.body), answer.content_type);
}

void finish_reply(WebKitURISchemeRequest* request, command_reply reply) {
  switch (reply.what) {
    case command_reply::kind::ok:
      return finish_ipc(request, 200, json_text(reply.value), "application/json", "ok");
    case command_reply::kind::ok_bytes:
      return finish_ipc(request, 200, std::move(reply.bytes), "application/octet-stream", "ok");
    case command_reply::kind::error:
      return finish_ipc(request, 200, json_text(reply.value), "application/json", "error");
  }
}

std::optional<std::string_view> header(SoupMessageHeaders* headers, std::string_view name) {
  if (headers == nullptr) return std::nullopt;
  const std::string key(name);
  const char* value = soup_message_headers_get_one(headers, key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// Reads the whole body into `body` (empty). The stream gives no length
// first, so each read asks for as much as was read so far: a short body
// costs one small read, a long one a few, and within the buffer's kept
// capacity none of them moves what was read.
lumra::result<void> read_body(GInputStream* stream, std::string& body) {
  if (stream == nullptr) return {};
  for (;;) {
    const std::size_t used = body.size();
    const std::size_t room = std::max(used, first_read);
    body.resize(used + room);
    gsize got = 0;
    g_autoptr(GError) error = nullptr;
    if (g_input_stream_read_all(stream, body.data() + used, room, &got, nullptr, &error) == FALSE) {
      return lumra::fail(std::string("failed to read the request body: ") + error->message);
    }
    body.resize(used + got);
    if (got < room) return {};
  }
}

// The main thread's body buffer, kept from call to call: an installer piece
// is about 1.4 MB, and fresh memory of that size for every call (faulted in,
// then given back) costs more than reading and parsing it. A buffer grown
// past this bound by an unusual body is let go after its call.
constexpr std::size_t kept_body_capacity = 4 * 1024 * 1024;

std::string& body_buffer() {
  thread_local std::string buffer;
  return buffer;
}

void serve(app_core& core, WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  scheme_request parts{method != nullptr ? method : "GET",
                       path != nullptr ? path : "",
                       header(headers, "Origin"),
                       header(headers, "Content-Type"),
                       header(headers, callback_header),
                       header(headers, error_header),
                       header(headers, key_header),
                       {}};
  // Taken for this call only and handed back before the gate, which may
  // run a nested loop that serves another call.
  parts.body = std::move(body_buffer());
  parts.body.clear();
  if (parts.method == "POST") {
    g_autoptr(GInputStream) stream = webkit_uri_scheme_request_get_http_body(request);
    if (auto read = read_body(stream, parts.body); !read) {
      body_buffer() = std::move(parts.body);
      return finish_answer(request, {500, "text/plain", read.error()});
    }
  }
  auto outcome = read_scheme_request_in_place(parts);
  if (parts.body.capacity() <= kept_body_capacity) body_buffer() = std::move(parts.body);
  if (auto* answer = std::get_if<scheme_answer>(&outcome)) return finish_answer(request, std::move(*answer));
  auto& call = std::get<scheme_call>(outcome);

  auto state = window_of_view(core, webkit_uri_scheme_request_get_web_view(request));
  if (!state) return finish_answer(request, {500, "text/plain", "failed to acquire webview reference"});

  // The reply may come from a worker thread; the request is held, and
  // finished on the main thread, until then.
  auto held = std::make_shared<main_thread_ref>(core.weak_from_this(), g_object_ref(request), g_object_unref);
  reply_channel reply([held](command_reply answer) {
    on_main_thread_do(held->core(), [held, answer = std::move(answer)]() mutable {
      finish_reply(WEBKIT_URI_SCHEME_REQUEST(held->get()), std::move(answer));
    });
  });
  gate_page_command(core, page_call{std::move(call.parts), handle_access::make_window(std::move(state)),
                                    std::move(call.origin), std::move(reply)});
}

void ipc_request_cb(WebKitURISchemeRequest* request, gpointer data) {
  try {
    serve(**static_cast<const core_ref*>(data), request);
  } catch (const std::exception& e) {
    finish_answer(request, {500, "text/plain", std::string("internal error: ") + e.what()});
  } catch (...) {
    finish_answer(request, {500, "text/plain", "internal error"});
  }
}

}  // namespace

main_thread_ref::~main_thread_ref() {
  if (object_ == nullptr) return;
  if (on_main_thread()) {
    release_(object_);
    return;
  }
  // Once the loop has ended nothing is released any more: the process ends.
  if (auto core = core_.lock()) core->post([object = object_, release = release_] { release(object); });
}

void on_main_thread_do(const std::weak_ptr<app_core>& core, std::function<void()> finish) {
  if (on_main_thread()) {
    finish();
    return;
  }
  if (auto strong = core.lock()) strong->post(std::move(finish));
}

std::shared_ptr<window_state> window_of_view(app_core& core, WebKitWebView* view) {
  if (view == nullptr) return nullptr;
  std::lock_guard lock(core.windows_lock);
  for (const auto& [label, state] : core.windows) {
    if (state->view == view && state->alive()) return state;
  }
  return nullptr;
}

void register_ipc_scheme(app_core& core) {
  // A page can still call after the run has ended, so the handler holds the
  // core itself until the context lets it go.
  webkit_web_context_register_uri_scheme(core.web_context, ipc_scheme, ipc_request_cb,
                                         new core_ref(core.shared_from_this()), delete_core_ref_cb);
  // An https page may fetch only from a secure scheme.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(core.web_context),
                                                        ipc_scheme);
}

}  // namespace webshell::detail
