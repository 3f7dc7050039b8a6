// The event loop, the request queue, exit and managed state, with real GTK.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <webshell/app.hpp>
#include <webshell/invoke_key.hpp>

#include "probe.hpp"
#include "test_support.hpp"

namespace {

using webshell::app;

webshell::window_options stub_window(std::string label) {
  webshell::window_options options;
  options.label = std::move(label);
  options.title = "probe";
  return options;
}

TEST(app_loop, setup_runs_once_at_the_first_turn_and_the_last_window_ends_the_loop) {
  int setup_calls = 0;
  bool destroyed = false;
  bool gone_from_registry = false;
  // The call blocks until the loop has ended, so callbacks may write to the test's locals by
  // reference and the checks can follow directly.
  int code = webshell::run(probe::test_config(), webshell::make_invoke_key(), [&](app& a) -> lumra::result<void> {
    ++setup_calls;
    auto built = a.build_window(stub_window("only"));
    if (!built.ok()) return lumra::fail(built.error());
    auto w = built.value();
    // The handler runs after the setup step has returned, so it takes its own copy of the app
    // handle instead of a reference to the parameter.
    w.on_event([&, a](const webshell::window_event& e) {
      if (e.kind == webshell::window_event_kind::destroyed) {
        destroyed = true;
        // The lookup is made inside the event itself: the label must already be out of the
        // registry when `destroyed` is delivered.
        gone_from_registry = !a.get_window("only").has_value();
      }
    });
    // Closing the one window is what ends the loop: no exit request is made.
    a.post([w] { w.close(); });
    return {};
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(setup_calls, 1);
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(gone_from_registry);
}

// The worker posts 200 numbered closures, then makes a blocking call, then asks for the exit. That
// sequence means every closure has run before the loop can end, so a short or shuffled `order`
// points at the queue.
TEST(app_loop, requests_from_a_worker_run_on_the_main_thread_in_order) {
  std::vector<int> order;
  // Atomic because a closure that ran on the wrong thread would write it from there. `order` needs
  // no lock as long as the closures stay on the main thread.
  std::atomic<bool> all_on_main{true};
  std::optional<std::string> url_seen_by_worker;
  // Declared outside the setup step, which returns while the worker may still be posting, so that
  // the test can join it afterwards.
  std::thread worker;
  int code = webshell::run(probe::test_config(), webshell::make_invoke_key(), [&](app& a) -> lumra::result<void> {
    auto built = a.build_window(stub_window("main"));
    if (!built.ok()) return lumra::fail(built.error());
    auto main_thread = std::this_thread::get_id();
    // The setup step's own locals are copied into the thread because they are gone once the step
    // returns. The test's locals outlive the join and stay references.
    worker = std::thread([&, a, w = built.value(), main_thread] {
      for (int i = 0; i < 200; ++i) {
        a.post([&, i, main_thread] {
          if (std::this_thread::get_id() != main_thread) all_on_main = false;
          order.push_back(i);
        });
      }
      // Reading the address waits for the main thread, behind the requests above.
      url_seen_by_worker = w.current_url();
      // A non-zero code shows that the requested value comes back from `run`, as opposed to the 0
      // of a loop that ended by itself.
      a.request_exit(7);
    });
    return {};
  });
  // Joining comes before the checks because the worker writes `url_seen_by_worker`.
  worker.join();
  EXPECT_EQ(code, 7);
  // Stops here on a wrong count, since the loop below indexes 200 entries.
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_TRUE(all_on_main);
  EXPECT_EQ(url_seen_by_worker, "lumra-app://localhost/index.html");
}

TEST(app_loop, an_exit_request_ends_the_loop_with_windows_open) {
  bool closed_by_teardown = false;
  int code = webshell::run(probe::test_config(), webshell::make_invoke_key(), [&](app& a) -> lumra::result<void> {
    auto built = a.build_window(stub_window("main"));
    if (!built.ok()) return lumra::fail(built.error());
    // The flag is read right after `run` returns, so teardown has to deliver `destroyed` before
    // that.
    built.value().on_event([&](const webshell::window_event& e) {
      if (e.kind == webshell::window_event_kind::destroyed) closed_by_teardown = true;
    });
    // The thread can be detached because it holds its own copy of the handle and touches none of
    // the test's locals.
    std::thread([a] { a.request_exit(3); }).detach();
    return {};
  });
  EXPECT_EQ(code, 3);
  EXPECT_TRUE(closed_by_teardown);
}

TEST(app_loop, posts_after_the_loop_ended_are_refused) {
  // Keeps a copy of the handle past the end of `run`; optional because the app exists only once
  // the setup step is called.
  std::optional<app> kept;
  int code = webshell::run(probe::test_config(), webshell::make_invoke_key(), [&](app& a) -> lumra::result<void> {
    kept = a;
    a.request_exit(0);
    return {};
  });
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(kept);
  bool ran = false;
  // The return value tells the caller about the refusal, and the closure is dropped without being
  // run.
  EXPECT_FALSE(kept->post([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(app_loop, a_main_context_owned_by_another_thread_gives_exit_code_one) {
  std::atomic<bool> owned{false};
  std::atomic<bool> release{false};
  std::thread owner([&] {
    // A null argument means the default main context, the one the loop needs. Only one thread can
    // own it at a time, and the owner has to release it itself.
    g_main_context_acquire(nullptr);
    owned = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g_main_context_release(nullptr);
  });
  // Without this wait `run` could take the context before the other thread does, and the loop
  // would start normally.
  ASSERT_TRUE(test_support::eventually([&] { return owned.load(); }, std::chrono::seconds(10), std::chrono::milliseconds(1)));
  bool setup_ran = false;
  int code = webshell::run(probe::test_config(), webshell::make_invoke_key(), [&](app&) -> lumra::result<void> {
    setup_ran = true;
    return {};
  });
  // Must precede the join, because the owner thread sleeps in its loop until the flag is set.
  release = true;
  owner.join();
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(setup_ran);
}

TEST(app_loop_death, a_failing_setup_step_is_reported_and_aborts) {
  // This style starts the test program afresh for the child process, where a bare fork would carry
  // over only the calling thread of a process that may have several.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        (void)webshell::run(probe::test_config(), webshell::make_invoke_key(),
                            [](app&) -> lumra::result<void> { return lumra::fail("no window for you"); });
      },
      "Failed to setup app: error encountered during setup hook: no window for you");
}

TEST(app_loop_death, gtk_that_cannot_start_is_reported_and_aborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The variables are unset inside the death statement, hence only in the child process; the tests
  // that run later still find their display.
  EXPECT_DEATH(
      {
        g_unsetenv("DISPLAY");
        g_unsetenv("WAYLAND_DISPLAY");
        (void)webshell::run(probe::test_config(), webshell::make_invoke_key(),
                            [](app&) -> lumra::result<void> { return {}; });
      },
      "error while running lumra desktop shell: ");
}

struct counter {
  int value = 0;
};

// Both flags start at the opposite of what is expected, so a call that never happened cannot pass
// for a right answer.
TEST(app_state, the_first_registration_of_a_type_wins) {
  bool first = false;
  bool second = true;
  int seen = 0;
  bool absent_is_null = false;
  int code = webshell::run(probe::test_config(), webshell::make_invoke_key(), [&](app& a) -> lumra::result<void> {
    // Has to be asked before the first `manage`, while no counter is registered.
    absent_is_null = a.state<counter>() == nullptr;
    first = a.manage(counter{1});
    second = a.manage(counter{2});
    seen = a.state<counter>()->value;
    a.request_exit(0);
    return {};
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(absent_is_null);
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_EQ(seen, 1);
}

TEST(app_windows, a_duplicate_label_is_refused) {
  std::string error;
  bool first_kept = false;
  int code = webshell::run(probe::test_config(), webshell::make_invoke_key(), [&](app& a) -> lumra::result<void> {
    auto first = a.build_window(stub_window("main"));
    if (!first.ok()) return lumra::fail(first.error());
    auto second = a.build_window(stub_window("main"));
    // The refusal is recorded, not returned: returning it would fail the setup step and abort the
    // process.
    if (!second.ok()) error = second.error();
    // The refused build must leave the existing window registered under its label.
    first_kept = a.get_window("main").has_value();
    a.request_exit(0);
    return {};
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(error, "a window with the label `main` already exists");
  EXPECT_TRUE(first_kept);
}

}  // namespace
