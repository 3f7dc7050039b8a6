#include "net/signin_client.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "lumra/settings.hpp"
#include "lumra/text.hpp"
#include "net/json_reply.hpp"

namespace signin {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct http_client::state {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  milliseconds timeout{0};

  state() = default;
  state(const state&) = delete;
  state& operator=(const state&) = delete;
  ~state() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
};

struct http_client_access {
  static std::unique_ptr<http_client> make(std::unique_ptr<http_client::state> s) {
    return std::unique_ptr<http_client>(new http_client(std::move(s)));
  }
  static http_client::state& of(http_client& c) { return *c.state_; }
};

http_client::http_client(std::unique_ptr<state> s) : state_(std::move(s)) {}
http_client::~http_client() = default;
milliseconds http_client::request_timeout() const { return state_->timeout; }

namespace {

constexpr std::string_view user_agent = "LumraDesktop-Signin/0.1.0";
constexpr milliseconds connect_timeout{4000};
constexpr milliseconds request_timeout{8000};
constexpr milliseconds fallback_timeout{30000};
constexpr long max_redirects = 10;
constexpr std::size_t min_ticket_bytes = 16;

bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// The settings both clients share. Redirects stay on https: a 307/308 resends the
// body, which carries a refresh token or ticket, and must never go out in clear.
// libcurl sends a custom Authorization header only to the host of the first
// request (same scheme and port) unless CURLOPT_UNRESTRICTED_AUTH is on; it stays off.
bool set_common(CURL* easy) {
  return curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_MAXREDIRS, max_redirects) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
}

std::unique_ptr<http_client::state> new_state(milliseconds timeout) {
  if (!curl_ready()) return nullptr;
  auto s = std::make_unique<http_client::state>();
  s->easy = curl_easy_init();
  s->multi = curl_multi_init();
  s->timeout = timeout;
  if (s->easy == nullptr || s->multi == nullptr || !set_common(s->easy)) return nullptr;
  return s;
}

// What one transfer has seen so far; the callbacks fill it in.
struct transfer {
  CURL* easy = nullptr;
  long status = 0;
  bool location = false;   // the current head names a place to go next
  bool head_done = false;  // the final answer's status and headers have arrived
  std::string body;
};

bool starts_with_nocase(std::string_view line, std::string_view prefix) {
  return lumra::ascii_iequals(line.substr(0, prefix.size()), prefix);
}

size_t header_cb(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<transfer*>(user);
  const size_t n = size * count;
  if (t->head_done) return n;  // trailers
  const std::string_view line(data, n);
  if (starts_with_nocase(line, "HTTP/")) {
    t->location = false;
    return n;
  }
  if (starts_with_nocase(line, "location:")) {
    // libcurl follows a 3xx that has a non-empty Location, and only that.
    t->location = line.find_first_not_of(" \t\r\n", 9) != std::string_view::npos;
    return n;
  }
  if (line != "\r\n" && line != "\n") return n;
  long code = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
  // Interim heads and redirects that libcurl follows are not the final answer.
  if (code < 200 || (code >= 300 && code < 400 && t->location)) return n;
  t->status = code;
  t->head_done = true;
  // Only a 2xx body is ever read; for anything else stop the transfer now.
  return code < 300 ? n : 0;
}

size_t write_cb(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<transfer*>(user);
  const size_t n = size * count;
  if (!t->head_done) return n;  // the body of an answer that is not the final one
  try {
    t->body.append(data, n);
  } catch (...) {
    return 0;
  }
  return n;
}

// Header values follow the field-value rule: no control characters but HTAB.
// A CR or LF would end the header and let the value start another; a NUL would
// cut it short.
bool fits_header_value(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

// One POST on the client's handle, from building the request to the end of its
// answer. The handle is detached and its per-request settings cleared on the way out.
class post_exchange {
 public:
  explicit post_exchange(http_client::state& c) : c_(c) { t_.easy = c.easy; }
  post_exchange(const post_exchange&) = delete;
  post_exchange& operator=(const post_exchange&) = delete;

  ~post_exchange() {
    if (added_) curl_multi_remove_handle(c_.multi, c_.easy);
    curl_easy_setopt(c_.easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(c_.easy, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
    curl_easy_setopt(c_.easy, CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
    curl_easy_setopt(c_.easy, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
    // The Authorization line holds the access token, the bodies hold tokens and tickets.
    for (curl_slist* h = headers_; h != nullptr; h = h->next) explicit_bzero(h->data, std::strlen(h->data));
    curl_slist_free_all(headers_);
    lumra::wipe(request_body_);
    lumra::wipe(t_.body);
  }

  // Sends the request and waits for the final answer's head. False when the
  // request cannot be built or sent, or no head arrives in time.
  bool send(std::string_view path, std::string body, std::optional<std::string_view> bearer) {
    if (bearer && !fits_header_value(*bearer)) return false;
    request_body_ = std::move(body);
    const std::string url = std::string(lumra::settings::platform_origin) + std::string(path);
    if (!append_header("Content-Type: application/json")) return false;
    if (bearer) {
      // Sensitive: the client has no verbose or debug output, so the value never
      // leaves the request itself.
      std::string line = "Authorization: Bearer ";
      line.append(*bearer);
      const bool ok = append_header(line.c_str());
      lumra::wipe(line);
      if (!ok) return false;
    }
    CURL* e = c_.easy;
    if (curl_easy_setopt(e, CURLOPT_URL, url.c_str()) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request_body_.c_str()) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_body_.size())) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, header_cb) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &t_) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write_cb) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &t_) != CURLE_OK) {
      return false;
    }
    if (curl_multi_add_handle(c_.multi, e) != CURLM_OK) return false;
    added_ = true;
    // The head's limit covers connecting too, so that the whole wait stays bounded.
    // Ending without a final head means the request failed (or, should libcurl
    // not follow a redirect it was told to, there is no answer to classify).
    return run_until(clock_type::now() + c_.timeout, true) && t_.head_done;
  }

  http_answer answer() {
    return http_answer{t_.status, [this](milliseconds allowance) { return read_body(allowance); }, c_.timeout};
  }

 private:
  bool append_header(const char* line) {
    curl_slist* next = curl_slist_append(headers_, line);
    if (next == nullptr) return false;
    headers_ = next;
    return true;
  }

  std::optional<std::string> read_body(milliseconds allowance) {
    if (!finished_ && !run_until(clock_type::now() + allowance, false)) return std::nullopt;
    if (!finished_ || result_ != CURLE_OK) return std::nullopt;
    return t_.body;
  }

  // Drives the transfer until it ends, or (with `stop_at_head`) its final head has
  // arrived. False when the deadline passes first or libcurl's multi layer fails.
  bool run_until(clock_type::time_point deadline, bool stop_at_head) {
    for (;;) {
      int running = 0;
      if (curl_multi_perform(c_.multi, &running) != CURLM_OK) return false;
      int queued = 0;
      while (CURLMsg* m = curl_multi_info_read(c_.multi, &queued)) {
        if (m->msg == CURLMSG_DONE && m->easy_handle == c_.easy) {
          finished_ = true;
          result_ = m->data.result;
        }
      }
      if (finished_ || (stop_at_head && t_.head_done)) return true;
      const auto left = std::chrono::ceil<milliseconds>(deadline - clock_type::now());
      if (left.count() <= 0) return false;
      const int wait_ms = static_cast<int>(std::min<milliseconds::rep>(left.count(), 1000));
      if (curl_multi_poll(c_.multi, nullptr, 0, wait_ms, nullptr) != CURLM_OK) return false;
    }
  }

  http_client::state& c_;
  transfer t_;
  curl_slist* headers_ = nullptr;
  std::string request_body_;
  bool added_ = false;
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
};

// Compact, members in ascending byte order (the object's keys are map-ordered),
// UTF-8 as it is. Text that is not UTF-8 cannot be written: nothing.
std::optional<std::string> json_body(const nlohmann::json& object) {
  try {
    return object.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// POSTs `body` and reads a JSON answer.
net_result<nlohmann::json> post_json(http_client& client, std::string_view path, const nlohmann::json& body,
                                     std::optional<std::string_view> bearer = std::nullopt) {
  auto text = json_body(body);
  if (!text) return NetError::Unreachable;
  post_exchange x(http_client_access::of(client));
  if (!x.send(path, std::move(*text), bearer)) return NetError::Unreachable;
  return read_json_reply(x.answer());
}

const std::string* string_member(const nlohmann::json& v, const char* name) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(name);
  if (it == v.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

std::unique_ptr<http_client> signin_client() {
  auto s = new_state(request_timeout);
  if (s && curl_easy_setopt(s->easy, CURLOPT_USERAGENT, std::string(user_agent).c_str()) == CURLE_OK &&
      curl_easy_setopt(s->easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count())) == CURLE_OK) {
    return http_client_access::make(std::move(s));
  }
  return fallback_client();
}

std::unique_ptr<http_client> fallback_client() {
  auto s = new_state(fallback_timeout);
  if (!s) return nullptr;
  return http_client_access::make(std::move(s));
}

net_result<nlohmann::json> read_json_reply(const http_answer& answer) {
  if (answer.status == 401 || answer.status == 403) return NetError::Rejected;
  if (answer.status < 200 || answer.status > 299) return NetError::Unreachable;
  std::optional<std::string> body;
  if (answer.read_body) body = answer.read_body(answer.request_timeout);
  if (!body) return NetError::BadReply;
  auto value = lumra::fit_for_json_reader(*body) ? nlohmann::json::parse(*body, nullptr, false)
                                          : nlohmann::json(nlohmann::json::value_t::discarded);
  lumra::wipe(*body);
  if (value.is_discarded()) return NetError::BadReply;
  return value;
}

net_result<RefreshReply> refresh_session(http_client& client, std::string_view refresh_token) {
  auto reply = post_json(client, "/api/auth/refresh", {{"refreshToken", refresh_token}});
  if (!reply.ok()) return reply.error();
  const std::string* token = string_member(*reply, "token");
  const std::string* refresh = string_member(*reply, "refreshToken");
  if (token == nullptr || refresh == nullptr) return NetError::BadReply;
  return RefreshReply{*token, *refresh};
}

net_result<std::string> mint_ticket(http_client& client, std::string_view access_token) {
  auto reply = post_json(client, "/api/sso/ticket", {{"panel", "qelvi-desktop"}}, access_token);
  if (!reply.ok()) return reply.error();
  const std::string* ticket = string_member(*reply, "ticket");
  if (ticket == nullptr || ticket->size() < min_ticket_bytes) return NetError::BadReply;
  return *ticket;
}

net_result<ClientSession> open_client_session(http_client& client, std::string_view ticket) {
  auto reply = post_json(client, "/api/sso/client-session", {{"ticket", ticket}});
  if (!reply.ok()) return reply.error();
  const nlohmann::json& v = *reply;
  const std::string* id = nullptr;
  if (v.is_object()) {
    auto user = v.find("user");
    if (user != v.end()) id = string_member(*user, "id");
  }
  const std::string* token = string_member(v, "token");
  const std::string* refresh = string_member(v, "refreshToken");
  if (id == nullptr || id->empty() || token == nullptr || refresh == nullptr) {
    return NetError::BadReply;
  }
  return ClientSession{*id, *token, *refresh};
}

void logout_everywhere(http_client& client, std::string_view refresh_token) {
  auto body = json_body({{"everywhere", true}, {"refreshToken", refresh_token}});
  if (!body) return;
  post_exchange x(http_client_access::of(client));
  (void)x.send("/api/auth/logout", std::move(*body), std::nullopt);
}

}  // namespace signin
