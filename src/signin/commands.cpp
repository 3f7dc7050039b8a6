#include "signin_app/commands.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>
#include <shell/own_page.hpp>
#include <webshell/command_args.hpp>
#include <webshell/tasks.hpp>
#include <whatwg_url/url.hpp>

#include "lumra/text.hpp"
#include "signin/shared_signin.hpp"
#include "signin/signin_dir.hpp"
#include "signin/vault.hpp"
#include "signin_app/watch.hpp"

namespace signin_app {
namespace {

using webshell::command_reply;

// The words of the commands' own refusals.
constexpr std::string_view not_own_page = "no";
constexpr std::string_view no_result = "worker";

// What a job's end is handed to: exactly once, with the job's outcome, or
// with "worker" when the job threw or was dropped without running.
template <class T>
struct job_outcome {
  std::function<void(lumra::result<T>)> done;
  bool answered = false;

  job_outcome() = default;
  job_outcome(const job_outcome&) = delete;
  job_outcome& operator=(const job_outcome&) = delete;
  ~job_outcome() {
    if (answered || !done) return;
    try {
      done(lumra::fail(std::string(no_result)));
    } catch (...) {
      // Nobody left to tell: the reply channel answers nothing.
    }
  }

  void answer(lumra::result<T> outcome) {
    answered = true;
    done(std::move(outcome));
  }
};

// Runs `job` on the blocking-task pool. The calling task returns at once, so
// no worker of the run time waits on the lock, the network or the store.
template <class T>
void run_blocking(std::function<lumra::result<T>()> job, std::function<void(lumra::result<T>)> done) {
  auto end = std::make_shared<job_outcome<T>>();
  end->done = std::move(done);
  webshell::spawn_blocking([end, job = std::move(job)] {
    lumra::result<T> outcome = lumra::fail(std::string(no_result));
    try {
      outcome = job();
    } catch (...) {
      // Counts as no result.
    }
    end->answer(std::move(outcome));
  });
}

using record_job = lumra::result<void> (*)(const std::filesystem::path& dir, std::string_view argument);

// The frame of mint and share: the argument, the own-page test, the switch,
// then the job; the job's success is the reply true.
void write_record_command(webshell::command_request& request, std::string_view key, record_job job) {
  auto argument = webshell::required_text(request, key);
  if (!argument.ok()) {
    request.reply.send(command_reply::error(argument.error()));
    return;
  }
  if (!shell::is_own_page(request.caller)) {
    lumra::wipe(argument.value());
    request.reply.send(command_reply::error(not_own_page));
    return;
  }
  if (!signin::shared_signin_enabled()) {
    lumra::wipe(argument.value());
    request.reply.send(command_reply::ok(false));
    return;
  }
  run_blocking<void>(
      [job, dir = signin::signin_dir(), value = std::move(argument.value())]() mutable {
        auto outcome = job(dir, value);
        // The value is an access token or a ticket.
        lumra::wipe(value);
        return outcome;
      },
      [reply = request.reply](lumra::result<void> outcome) {
        reply.send(outcome.ok() ? command_reply::ok(true) : command_reply::error(outcome.error()));
      });
}

command_reply reply_of(const lumra::result<bool>& outcome) {
  return outcome.ok() ? command_reply::ok(outcome.value()) : command_reply::error(outcome.error());
}

}  // namespace

void sign_out_everywhere_async(std::function<void(lumra::result<bool>)> done) {
  if (!signin::shared_signin_enabled()) {
    done(false);
    return;
  }
  run_blocking<bool>([dir = signin::signin_dir()] { return signin::forget_shared_record(dir); }, std::move(done));
}

void lumra_signin_mint(webshell::command_request& request) {
  write_record_command(request, "access", [](const std::filesystem::path& dir, std::string_view access) {
    return signin::mint_shared_record(dir, access);
  });
}

void lumra_signin_share(webshell::command_request& request) {
  write_record_command(request, "ticket", [](const std::filesystem::path& dir, std::string_view ticket) {
    return signin::adopt_shared_record(dir, ticket);
  });
}

void lumra_signin_state(webshell::command_request& request) {
  if (!shell::is_own_page(request.caller)) {
    request.reply.send(command_reply::error(not_own_page));
    return;
  }
  bool signed_in = false;
  if (signin::shared_signin_enabled()) {
    // A read only: no lock, and no HTTP client, which nothing here would use.
    // Every failure of the store reads as signed out.
    auto stored = signin::read_shared_record(signin::shared_vault_id());
    signed_in = stored.ok() && stored.value().has_value();
  }
  request.reply.send(command_reply::ok(nlohmann::json{{"signed_in", signed_in}}));
}

void lumra_signin_forget(webshell::command_request& request) {
  sign_out_everywhere_async([reply = request.reply](lumra::result<bool> outcome) { reply.send(reply_of(outcome)); });
}

void lumra_signin_forget_here(webshell::command_request& request) {
  if (!shell::is_own_page(request.caller)) {
    request.reply.send(command_reply::error(not_own_page));
    return;
  }
  sign_out_everywhere_async([caller = request.caller, reply = request.reply](lumra::result<bool> outcome) {
    if (!outcome.ok()) {
      reply.send(reply_of(outcome));
      return;
    }
    // A plain store: this process's own sign-out is the newest it has seen,
    // even when the marker went down meanwhile.
    last_seen_signout.store(signin::read_signed_out_at(signin::signin_dir()));
    signin::log_signin_line("forget: this app clears its cookies now");
    // As in the watch, the panel loads only once the old data is gone; the
    // reply follows the load request.
    caller.clear_browsing_data([caller, reply, removed = outcome.value()](const lumra::result<void>&) {
      if (auto panel = whatwg_url::parse(shell::PANEL_ADDRESS)) caller.navigate(panel->href());
      reply.send(command_reply::ok(removed));
    });
  });
}

}  // namespace signin_app
