// The shell's two worker pools: the asynchronous run time for command
// bodies, and the blocking-task pool for work that waits on I/O or locks.
#pragma once

#include <functional>

namespace webshell {

/// Runs `task` detached on a worker of the asynchronous run time. A task
/// that must wait for blocking work hands it to `spawn_blocking` and
/// continues from there, so it never holds a run-time worker while it waits.
void spawn_task(std::function<void()> task);

/// Runs `job` detached on the blocking-task pool.
void spawn_blocking(std::function<void()> job);

}  // namespace webshell
