// Both pools are GLib thread pools, made on first use and kept for the run.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

#include <glib.h>

#include "webshell/tasks.hpp"

namespace webshell {
namespace {

using job = std::function<void()>;

void run_job_cb(gpointer data, gpointer) {
  std::unique_ptr<job> owned(static_cast<job*>(data));
  try {
    (*owned)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "webshell: a background task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "webshell: a background task failed\n");
  }
}

GThreadPool* make_pool(int threads) {
  GError* error = nullptr;
  GThreadPool* pool = g_thread_pool_new(run_job_cb, nullptr, threads, FALSE, &error);
  if (pool == nullptr) {
    std::fprintf(stderr, "webshell: cannot start a worker pool: %s\n", error != nullptr ? error->message : "");
    std::abort();
  }
  return pool;
}

void push(GThreadPool* pool, job work) {
  auto owned = std::make_unique<job>(std::move(work));
  GError* error = nullptr;
  if (g_thread_pool_push(pool, owned.get(), &error) == FALSE) {
    std::fprintf(stderr, "webshell: cannot queue a background task: %s\n", error != nullptr ? error->message : "");
    std::abort();
  }
  owned.release();  // the pool's worker owns it now
}

}  // namespace

void spawn_task(std::function<void()> task) {
  // As many workers as cores: command bodies are short and never block.
  static GThreadPool* const pool = make_pool(static_cast<int>(g_get_num_processors()));
  push(pool, std::move(task));
}

void spawn_blocking(std::function<void()> job) {
  // Blocking jobs wait on the network, locks or the Secret Service; a
  // generous cap keeps a stuck service from starving the rest.
  static GThreadPool* const pool = make_pool(64);
  push(pool, std::move(job));
}

}  // namespace webshell
