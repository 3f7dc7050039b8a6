// The operations that change the shared sign-in: mint, adopt, sign out
// everywhere and forget, with their error words and their log line.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lumra/result.hpp"
#include "signin/vault.hpp"

namespace signin {

/// Why an exchange with the platform failed. Carries no text on purpose: the
/// server's words and bodies never travel further than the client.
enum class NetError { Rejected, Unreachable, BadReply };

/// An HTTPS client for one sign-in operation; owns a libcurl handle and its
/// connections. Used by one thread at a time. Opaque outside the library.
class http_client {
 public:
  struct state;  // defined with the implementation
  ~http_client();
  http_client(const http_client&) = delete;
  http_client& operator=(const http_client&) = delete;

  /// The limit until an answer's head, and again for reading its body.
  std::chrono::milliseconds request_timeout() const;

 private:
  explicit http_client(std::unique_ptr<state> s);
  std::unique_ptr<state> state_;
  friend struct http_client_access;
};

/// The context of one sign-in operation, built afresh for each and dropped at its end.
struct SharedSignin {
  VaultId vault;
  std::filesystem::path dir;
  std::chrono::milliseconds lock_timeout{};
  /// Null only when no HTTP client at all could be built; every operation that
  /// talks to the platform then fails with "unavailable" before taking the lock.
  std::unique_ptr<http_client> client;
};

/// The bundle for `dir`: the shared vault, SIGNIN_LOCK_TIMEOUT and a new `signin_client`.
[[nodiscard]] SharedSignin make_shared_signin(std::filesystem::path dir);

enum class SigninErrorKind { Busy, Refused, NoVault, Other };

/// Why a sign-in operation failed. `text` is used by `Other` only.
struct SigninError {
  SigninErrorKind kind = SigninErrorKind::Other;
  std::string text;
};

namespace words {
inline constexpr std::string_view busy = "busy";
inline constexpr std::string_view refused = "refused";
inline constexpr std::string_view no_vault = "no-vault";
inline constexpr std::string_view bad_token = "bad-token";
inline constexpr std::string_view bad_ticket = "bad-ticket";
inline constexpr std::string_view unavailable = "unavailable";
inline constexpr std::string_view bad_reply = "bad-reply";
}  // namespace words

/// The word that replies, log lines and the command line show.
[[nodiscard]] std::string signin_error_word(const SigninError& error);

/// Rejected → Refused; Unreachable → "unavailable"; BadReply → "bad-reply".
[[nodiscard]] SigninError signin_error_from(NetError error);

/// Writes "[lumra-signin] " + text + "\n" to standard error in one write.
/// Never pass a token, ticket or user identifier.
void log_signin_line(std::string_view text);

/// Turns the page's access token into a fresh shared record (ticket, then
/// session). A failure carries the word.
/// Writes one log line, after the lock is released.
[[nodiscard]] lumra::result<void> mint_shared_record(const std::filesystem::path& dir, std::string_view access_token);
[[nodiscard]] lumra::result<void> mint_shared_record(SharedSignin& signin, std::string_view access_token);

/// Turns the page's single-sign-on ticket into a fresh shared record.
[[nodiscard]] lumra::result<void> adopt_shared_record(const std::filesystem::path& dir, std::string_view ticket);
[[nodiscard]] lumra::result<void> adopt_shared_record(SharedSignin& signin, std::string_view ticket);

/// Logs out on the platform (when a record exists), deletes the record and
/// raises the sign-out marker, under the device lock. Whether a record existed,
/// or Busy / NoVault. Writes no log line.
[[nodiscard]] lumra::result<bool, SigninError> sign_out_everywhere(SharedSignin& signin);

/// `sign_out_everywhere` with its "forget: ..." log line: whether a record was removed, or the word.
[[nodiscard]] lumra::result<bool> forget_shared_record(const std::filesystem::path& dir);

}  // namespace signin
