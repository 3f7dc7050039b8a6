/*
 * Answers a custom-scheme request from a body held in memory. Both overloads move the body into a
 * heap container wrapped as GBytes, then share one routine that puts a stream and a response on
 * it, sets status and headers, and hands the response to WebKit. The bytes own the container, so
 * it is freed with their last reference.
 */
#include "scheme_response.hpp"

#include <libsoup/soup.h>

namespace webshell::detail {
namespace {

// The bytes stay in their container until WebKit has read them.
template <class Container>
GBytes* bytes_of(Container&& body) {
  // Callers pass an rvalue, so that Container is a plain type: `new` cannot make a reference.
  auto* owned = new Container(std::forward<Container>(body));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<Container*>(p); }, owned);
}

void finish(WebKitURISchemeRequest* request, unsigned status, GBytes* bytes, std::string_view type,
            header_list headers) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, soup_status_get_phrase(status));
  SoupMessageHeaders* fields = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!type.empty()) {
    const std::string content_type(type);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    // The page reads the type from the headers, so it goes there as well.
    soup_message_headers_replace(fields, "Content-Type", content_type.c_str());
  }
  // Replacing lets the last entry win: a Content-Type in `headers` overrides the one from `type`.
  for (const auto& [name, value] : headers) soup_message_headers_replace(fields, name, value);
  webkit_uri_scheme_response_set_http_headers(response, fields);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only this function's references go; the response holds the stream, and the stream the bytes.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void finish_scheme_request(WebKitURISchemeRequest* request, unsigned status, std::string body, std::string_view type,
                           header_list headers) {
  finish(request, status, bytes_of(std::move(body)), type, headers);
}

void finish_scheme_request(WebKitURISchemeRequest* request, unsigned status, byte_buffer body, std::string_view type,
                           header_list headers) {
  finish(request, status, bytes_of(std::move(body)), type, headers);
}

}  // namespace webshell::detail
