#include "signin/shared_signin.hpp"

#include <utility>

#include <unistd.h>

#include "lumra/log.hpp"
#include "lumra/text.hpp"
#include "net/signin_client.hpp"
#include "signin/record.hpp"
#include "signin/signin_dir.hpp"

namespace signin {
namespace {

constexpr lumra::logger signin_log{"[lumra-signin] "};

SigninError error_of(SigninErrorKind kind) { return SigninError{kind, {}}; }
SigninError other(std::string_view word) { return SigninError{SigninErrorKind::Other, std::string(word)}; }

// Runs `work` while holding device.lock. Without an HTTP client nothing goes
// on, not even the wait for the lock. The lock is released on every path
// before the caller writes its log line; the DeviceLock destructor covers an
// exception thrown by `work`.
template <class Work>
std::optional<SigninError> under_device_lock(const SharedSignin& signin, Work&& work) {
  if (!signin.client) return other(words::unavailable);
  auto acquired = acquire_device_lock(signin.dir, signin.lock_timeout);
  if (!acquired.ok() || !acquired.value()) return error_of(SigninErrorKind::Busy);
  DeviceLock& lock = *acquired.value();
  std::optional<SigninError> outcome = work();
  release_device_lock(lock);
  return outcome;
}

// Opens a client session for `ticket` and stores the record it yields.
std::optional<SigninError> store_session(SharedSignin& signin, std::string_view ticket) {
  auto session = open_client_session(*signin.client, ticket);
  if (!session.ok()) return signin_error_from(session.error());
  auto record = make_shared_record(session->user_id, session->refresh_token);
  lumra::wipe(session->refresh_token);
  lumra::wipe(session->token);
  if (!record) return error_of(SigninErrorKind::NoVault);
  std::string secret = shared_record_json(*record);
  lumra::wipe(record->refresh_token);
  auto written = write_vault_secret(signin.vault, secret);
  lumra::wipe(secret);
  // The Secret Service's own text is dropped: only the word travels.
  if (!written.ok()) return error_of(SigninErrorKind::NoVault);
  return std::nullopt;
}

// The course of mint and adopt: a blank argument fails before anything else;
// `work` runs under device.lock; one log line follows.
template <class Work>
lumra::result<void> write_record_job(SharedSignin& signin, std::string_view operation, std::string_view argument,
                                     std::string_view blank_word, Work&& work) {
  std::optional<SigninError> error;
  if (lumra::trim_white_space(argument).empty()) {
    error = other(blank_word);
  } else {
    error = under_device_lock(signin, std::forward<Work>(work));
  }
  if (!error) {
    log_signin_line(std::string(operation) + ": shared record written");
    return {};
  }
  std::string word = signin_error_word(*error);
  log_signin_line(std::string(operation) + ": " + word);
  return lumra::fail(std::move(word));
}

}  // namespace

SharedSignin make_shared_signin(std::filesystem::path dir) {
  return SharedSignin{shared_vault_id(), std::move(dir), SIGNIN_LOCK_TIMEOUT, signin_client()};
}

std::string signin_error_word(const SigninError& error) {
  switch (error.kind) {
    case SigninErrorKind::Busy:
      return std::string(words::busy);
    case SigninErrorKind::Refused:
      return std::string(words::refused);
    case SigninErrorKind::NoVault:
      return std::string(words::no_vault);
    case SigninErrorKind::Other:
      break;
  }
  return error.text;
}

SigninError signin_error_from(NetError error) {
  switch (error) {
    case NetError::Rejected:
      return error_of(SigninErrorKind::Refused);
    case NetError::BadReply:
      return other(words::bad_reply);
    case NetError::Unreachable:
      break;
  }
  return other(words::unavailable);
}

void log_signin_line(std::string_view text) { signin_log.line(text); }

lumra::result<void> mint_shared_record(const std::filesystem::path& dir, std::string_view access_token) {
  SharedSignin signin = make_shared_signin(dir);
  return mint_shared_record(signin, access_token);
}

lumra::result<void> mint_shared_record(SharedSignin& signin, std::string_view access_token) {
  return write_record_job(signin, "mint", access_token, words::bad_token, [&]() -> std::optional<SigninError> {
    // The token goes on untrimmed, exactly as the page gave it.
    auto ticket = mint_ticket(*signin.client, access_token);
    if (!ticket.ok()) return signin_error_from(ticket.error());
    auto stored = store_session(signin, *ticket);
    lumra::wipe(*ticket);
    return stored;
  });
}

lumra::result<void> adopt_shared_record(const std::filesystem::path& dir, std::string_view ticket) {
  SharedSignin signin = make_shared_signin(dir);
  return adopt_shared_record(signin, ticket);
}

lumra::result<void> adopt_shared_record(SharedSignin& signin, std::string_view ticket) {
  return write_record_job(signin, "adopt", ticket, words::bad_ticket, [&] { return store_session(signin, ticket); });
}

lumra::result<bool, SigninError> sign_out_everywhere(SharedSignin& signin) {
  bool existed = false;
  auto error = under_device_lock(signin, [&]() -> std::optional<SigninError> {
    auto stored = read_shared_record(signin.vault);
    // A failing Secret Service: no request, no delete, the marker stays.
    if (!stored.ok()) return error_of(SigninErrorKind::NoVault);
    if (stored.value()) {
      existed = true;
      // Its outcome does not matter: the record goes whatever the platform said.
      logout_everywhere(*signin.client, stored.value()->refresh_token);
      lumra::wipe(stored.value()->refresh_token);
    }
    if (!delete_vault_entry(signin.vault).ok()) return error_of(SigninErrorKind::NoVault);
    raise_signed_out_at(signin.dir);
    return std::nullopt;
  });
  if (error) return std::move(*error);
  return existed;
}

lumra::result<bool> forget_shared_record(const std::filesystem::path& dir) {
  SharedSignin signin = make_shared_signin(dir);
  auto outcome = sign_out_everywhere(signin);
  if (!outcome.ok()) {
    std::string word = signin_error_word(outcome.error());
    log_signin_line("forget: " + word);
    return lumra::fail(std::move(word));
  }
  log_signin_line(*outcome ? "forget: record removed" : "forget: no record");
  return *outcome;
}

}  // namespace signin
