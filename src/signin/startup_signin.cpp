#include "signin_app/startup_signin.hpp"

#include <optional>
#include <system_error>
#include <utility>

#include "lumra/text.hpp"
#include "signin/exchanges.hpp"
#include "signin/handoff.hpp"
#include "signin/record.hpp"
#include "signin/shared_signin.hpp"
#include "signin/signin_dir.hpp"
#include "signin/vault.hpp"
#include "signin_app/watch.hpp"

namespace signin_app {
namespace {

// The hand-off address, or why there is none.
struct attempt {
  std::optional<std::string> address;
  StartReason reason = StartReason::NoRecord;
};

attempt fell_back(StartReason reason) { return attempt{std::nullopt, reason}; }

StartReason reason_of(signin::NetError error) {
  return error == signin::NetError::Rejected ? StartReason::Refused : StartReason::Offline;
}

// A 401 or 403 means the platform no longer honours the record's sign-in, so
// the record goes; nothing else ever deletes it here.
StartReason refused_or_offline(signin::SharedSignin& bundle, signin::NetError error) {
  const StartReason reason = reason_of(error);
  if (reason == StartReason::Refused) (void)signin::delete_vault_entry(bundle.vault);
  return reason;
}

// Steps 5 to 10, with device.lock held.
attempt renew_and_mint(signin::SharedSignin& bundle, const std::string& start_address) {
  auto stored = signin::read_shared_record(bundle.vault);
  if (!stored.ok()) return fell_back(StartReason::NoVault);
  if (!stored.value()) return fell_back(StartReason::NoRecord);
  signin::SharedRecord& record = *stored.value();

  // The client is built only now that a request is due: a start without a
  // record never pays for TLS set-up.
  bundle.client = signin::signin_client();
  if (!bundle.client) {
    lumra::wipe(record.refresh_token);
    return fell_back(StartReason::Offline);
  }
  auto renewed = signin::refresh_session(*bundle.client, record.refresh_token);
  lumra::wipe(record.refresh_token);
  if (!renewed.ok()) return fell_back(refused_or_offline(bundle, renewed.error()));
  signin::RefreshReply& reply = renewed.value();

  auto fresh = signin::make_shared_record(record.user_id, reply.refresh_token);
  lumra::wipe(reply.refresh_token);
  std::optional<StartReason> failed;
  if (!fresh) {
    failed = StartReason::NoVault;
  } else {
    // Stored before the ticket is asked for: the platform has rotated the
    // refresh token, and the old one is worth nothing any more.
    std::string secret = signin::shared_record_json(*fresh);
    lumra::wipe(fresh->refresh_token);
    if (!signin::write_vault_secret(bundle.vault, secret).ok()) failed = StartReason::NoVault;
    lumra::wipe(secret);
  }
  if (failed) {
    lumra::wipe(reply.token);
    return fell_back(*failed);
  }

  auto ticket = signin::mint_ticket(*bundle.client, reply.token);
  lumra::wipe(reply.token);
  if (!ticket.ok()) return fell_back(refused_or_offline(bundle, ticket.error()));
  std::string address = signin::handoff_url(ticket.value(), signin::next_path(start_address));
  lumra::wipe(ticket.value());
  return attempt{std::move(address), {}};
}

}  // namespace

std::string_view start_reason_text(StartReason reason) {
  switch (reason) {
    case StartReason::NoRecord:
      return "no-record";
    case StartReason::Refused:
      return "refused";
    case StartReason::Offline:
      return "offline";
    case StartReason::Busy:
      return "busy";
    case StartReason::NoVault:
      break;
  }
  return "no-vault";
}

std::string start_shared_signin(const std::string& start_address) {
  if (!signin::shared_signin_enabled()) {
    signin::log_signin_line("start: off");
    return start_address;
  }
  signin::SharedSignin bundle{signin::shared_vault_id(), signin::signin_dir(), signin::SIGNIN_LOCK_TIMEOUT, nullptr};
  // Before the lock and whatever follows: a sign-out from before this start
  // never counts later as one from elsewhere.
  last_seen_signout.exchange(signin::read_signed_out_at(bundle.dir));

  attempt outcome = fell_back(StartReason::Busy);
  auto acquired = signin::acquire_device_lock(bundle.dir, bundle.lock_timeout);
  if (acquired.ok() && acquired.value()) {
    outcome = renew_and_mint(bundle, start_address);
    signin::release_device_lock(*acquired.value());
  }

  if (outcome.address) {
    signin::log_signin_line("start: shared session \u2192 ticket hand-off");
    return std::move(*outcome.address);
  }
  signin::log_signin_line("start: own sign-in (" + std::string(start_reason_text(outcome.reason)) + ")");
  return start_address;
}

pending_start::pending_start(std::string start_address) {
  auto run = [address = std::move(start_address)] { return start_shared_signin(address); };
  try {
    result_ = std::make_shared<std::future<std::string>>(std::async(std::launch::async, run));
  } catch (const std::system_error&) {
    // No thread to spare: the hand-off then runs where it is waited for.
    result_ = std::make_shared<std::future<std::string>>(std::async(std::launch::deferred, run));
  }
}

// Moved out, so that no copy of the ticket stays behind in the shared state.
std::string pending_start::window_address() const { return result_->get(); }

}  // namespace signin_app
