// The sign-in commands of the panel page: hand the desktop the page's own
// sign-in (mint, share), ask whether a shared sign-in exists (state), and
// sign out everywhere (forget, forget_here). Each takes its request from the
// dispatcher and answers on its reply channel.
#pragma once

#include <functional>

#include <lumra/result.hpp>
#include <webshell/command.hpp>

namespace signin_app {

/// Tasks: run on a worker of the asynchronous run time; their sign-in jobs
/// go to the blocking-task pool, and the job's end sends the reply.
void lumra_signin_mint(webshell::command_request& request);
void lumra_signin_share(webshell::command_request& request);
void lumra_signin_forget(webshell::command_request& request);
void lumra_signin_forget_here(webshell::command_request& request);

/// Synchronous, on the main thread: reads the Secret Service, no lock, no network.
void lumra_signin_state(webshell::command_request& request);

/// Signs out everywhere as a job on the blocking-task pool; `done` gets
/// whether a record was removed, the job's word, or "worker" when the job
/// died without a result. With the switch off, false at once.
void sign_out_everywhere_async(std::function<void(lumra::result<bool>)> done);

}  // namespace signin_app
