// device.lock, signed-out-at and the refusals that keep them out of other users' reach.
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "signin/record.hpp"
#include "signin/signin_dir.hpp"
#include "test_util.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only the temporary parent exists; the last part is still missing, so the code under test meets a
// directory that it has to make or do without.
fs::path fresh_dir() { return fs::path(test_support::make_temp_dir("signin")) / "lumra-signin-test"; }

// lstat describes a symbolic link itself, not its target. The mask drops the file type and keeps
// the permission bits together with setuid, setgid and sticky.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Files and directories are made 0666 / 0777 before the umask; with none, those modes show.
class no_umask : public testing::Test {
 protected:
  // The umask belongs to the whole process, so the old value is put back after each test. Under a
  // umask of 022 a file made 0666 would show as 0644.
  void SetUp() override { old_ = umask(0); }
  void TearDown() override { umask(old_); }

 private:
  mode_t old_ = 0;
};

using device_lock_test = no_umask;

TEST_F(device_lock_test, takes_the_lock_and_releases_it_once) {
  const fs::path dir = fresh_dir() / "inner";
  // There are three outcomes: an error when the directory cannot be used, an empty optional when
  // the time runs out, and a lock. That is why ok() and value() are checked one after the other.
  auto acquired = signin::acquire_device_lock(dir, signin::SIGNIN_LOCK_TIMEOUT);
  ASSERT_TRUE(acquired.ok()) << acquired.error();
  ASSERT_TRUE(acquired.value());
  signin::DeviceLock& lock = *acquired.value();
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(lock.path(), dir / "device.lock");
  // The lock file names its holder: the process id and a newline.
  EXPECT_EQ(test_support::read_file(lock.path()), std::to_string(getpid()) + "\n");
  EXPECT_EQ(mode_of(lock.path()), 0666);
  EXPECT_EQ(mode_of(dir), 0700) << "taking the lock closes the directory";
  EXPECT_EQ(mode_of(dir.parent_path()), 0777) << "a parent made on the way keeps its mode";

  signin::release_device_lock(lock);
  EXPECT_FALSE(lock.held());
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
  // A second release must not remove a lock that someone else took meanwhile.
  signin_test::plant_lock(dir);
  signin::release_device_lock(lock);
  EXPECT_TRUE(fs::exists(dir / "device.lock"));
}

TEST_F(device_lock_test, destructor_releases_and_move_hands_over) {
  const fs::path dir = fresh_dir();
  {
    auto acquired = signin::acquire_device_lock(dir, 1s);
    ASSERT_TRUE(acquired.ok() && acquired.value());
    // The move has to carry the duty to release along. If both objects still held the lock, the
    // reset below would delete the file while moved relies on it.
    signin::DeviceLock moved = std::move(*acquired.value());
    EXPECT_FALSE(acquired.value()->held());
    EXPECT_TRUE(moved.held());
    acquired.value().reset();  // the moved-from lock must not release
    EXPECT_TRUE(fs::exists(dir / "device.lock"));
  }
  EXPECT_FALSE(fs::exists(dir / "device.lock")) << "the destructor is the safety net";
}

// Eight processes take the lock 50 times each and count up in a shared file, so it must end at 8 *
// 50 = 400. Two holders at once could read the same number and write the same successor, which
// leaves the total short.
TEST(device_lock, racing_processes_never_hold_it_together) {
  const fs::path dir = fresh_dir();
  const std::string work = test_support::make_temp_dir("race");
  const std::string witness = work + "/holder";
  const std::string counter = work + "/count";
  test_support::write_file(counter, "0");
  constexpr int processes = 8;
  constexpr int cycles = 50;
  std::vector<std::unique_ptr<test_support::background_process>> racers;
  for (int i = 0; i < processes; ++i) {
    racers.push_back(std::make_unique<test_support::background_process>(std::vector<std::string>{
        signin_test::helper_path(), "race", dir.string(), std::to_string(cycles), witness, counter}));
  }
  // Waiting starts only when all racers have been started, so that they overlap. The 90 seconds
  // bound a racer that hangs.
  for (auto& racer : racers) {
    auto r = racer->wait(std::chrono::seconds(90));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "done\n");
  }
  EXPECT_EQ(test_support::read_file(counter), std::to_string(processes * cycles)) << "an update was lost";
  EXPECT_FALSE(fs::exists(dir / "device.lock")) << "every lock was released";
}

TEST(device_lock, stale_lock_is_taken_at_once_and_twenty_seconds_is_not_stale) {
  const fs::path dir = fresh_dir();
  // One millisecond over the limit of 20 s, so it is stale at the first look.
  signin_test::plant_lock(dir, 20s + 1ms);
  // Declared outside the lambda so that the lock outlives the timing. A failed ASSERT inside
  // leaves only the lambda, so the optional is checked again after it.
  std::optional<signin::DeviceLock> lock;
  const double took = signin_test::seconds_taken([&] {
    auto acquired = signin::acquire_device_lock(dir, signin::SIGNIN_LOCK_TIMEOUT);
    ASSERT_TRUE(acquired.ok()) << acquired.error();
    lock = std::move(acquired.value());
  });
  ASSERT_TRUE(lock);
  EXPECT_LT(took, 0.5);
  // The planted content has given way to this process's id, so the lock was taken anew and not
  // just found.
  EXPECT_EQ(test_support::read_file(dir / "device.lock"), std::to_string(getpid()) + "\n");
  signin::release_device_lock(*lock);

  // Just under the limit at the moment of the check (the exact boundary is a unit test).
  signin_test::plant_lock(dir, 20s - 500ms);
  auto acquired = signin::acquire_device_lock(dir, 50ms);
  ASSERT_TRUE(acquired.ok()) << acquired.error();
  EXPECT_FALSE(acquired.value()) << "a lock younger than 20 s is waited for";
  EXPECT_TRUE(fs::exists(dir / "device.lock"));
}

TEST(device_lock, fresh_lock_held_elsewhere_times_out_after_about_three_seconds) {
  const fs::path dir = fresh_dir();
  signin_test::plant_lock(dir);
  // Starts as a failure, so the check after the lambda cannot pass unless a real result was
  // assigned.
  lumra::result<std::optional<signin::DeviceLock>> acquired = lumra::fail("not run");
  const double took = signin_test::seconds_taken([&] { acquired = signin::acquire_device_lock(dir, signin::SIGNIN_LOCK_TIMEOUT); });
  ASSERT_TRUE(acquired.ok()) << acquired.error();
  // Running out of time is not an error: the result is ok and the optional is empty.
  EXPECT_FALSE(acquired.value());
  EXPECT_GE(took, 2.95);
  EXPECT_LT(took, 4.0);
  EXPECT_TRUE(fs::exists(dir / "device.lock")) << "another holder's lock is left alone";
}

// A deadline tested before the first attempt would give up here without trying, although the lock
// is free.
TEST(device_lock, zero_timeout_still_tries_once) {
  const fs::path dir = fresh_dir();
  auto acquired = signin::acquire_device_lock(dir, 0ms);
  ASSERT_TRUE(acquired.ok() && acquired.value());
}

TEST(device_lock, directory_that_cannot_be_made_is_an_error_at_once) {
  const fs::path base = test_support::make_temp_dir("signin");
  test_support::write_file(base / "file", "x");
  lumra::result<std::optional<signin::DeviceLock>> acquired = lumra::fail("not run");
  // Nothing can be made below a regular file, and trying again would not change that. The error
  // therefore has to come long before the 3 s are over.
  const double took = signin_test::seconds_taken([&] { acquired = signin::acquire_device_lock(base / "file" / "dir", 3s); });
  EXPECT_FALSE(acquired.ok());
  EXPECT_LT(took, 0.2);
}

// The entry is 60 s old and counts as stale, but removing it keeps failing. The retries must still
// respect the 300 ms and end with an empty optional instead of going on for ever.
TEST(device_lock, stale_entry_that_cannot_be_removed_ends_by_the_timeout) {
  const fs::path dir = fresh_dir();
  fs::create_directories(dir / "device.lock");  // unlink fails on a directory
  signin_test::set_age(dir / "device.lock", 60s);
  lumra::result<std::optional<signin::DeviceLock>> acquired = lumra::fail("not run");
  const double took = signin_test::seconds_taken([&] { acquired = signin::acquire_device_lock(dir, 300ms); });
  ASSERT_TRUE(acquired.ok()) << acquired.error();
  EXPECT_FALSE(acquired.value());
  EXPECT_LT(took, 1.0);
}

// SECURITY: a sign-in directory planted by someone else, or a symbolic link in
// its place, is never used: no lock, no chmod through it, no marker read or written.
TEST(signin_dir_safety, refuses_a_symbolic_link) {
  const fs::path base = test_support::make_temp_dir("signin");
  const fs::path target = base / "elsewhere";
  fs::create_directories(target);
  fs::permissions(target, fs::perms(0755));
  // A known value: reading through the link would give 42, so the 0 expected below shows that the
  // link was refused.
  test_support::write_file(target / "signed-out-at", "42\n");
  fs::create_directory_symlink(target, base / "link");

  // With a trailing slash the system follows the link, and lstat reports the target directory. The
  // refusal has to hold for that spelling too.
  for (const fs::path& link : {base / "link", fs::path((base / "link").string() + "/")}) {
    SCOPED_TRACE(link.string());
    auto acquired = signin::acquire_device_lock(link, 100ms);
    EXPECT_FALSE(acquired.ok());
    EXPECT_EQ(signin::read_signed_out_at(link), 0);
    signin::raise_signed_out_at(link);
  }
  // Taking the lock would have set the directory to 0700, so 0755 shows that no chmod went through
  // the link.
  EXPECT_EQ(mode_of(target), 0755);
  EXPECT_FALSE(fs::exists(target / "device.lock"));
  EXPECT_EQ(test_support::read_file(target / "signed-out-at"), "42\n");
  EXPECT_EQ(signin::read_signed_out_at(target), 42) << "the real directory itself is fine";
}

TEST(signin_dir_safety, refuses_a_directory_of_another_user) {
  // Only root may give a directory away with chown, so the test is skipped for other users.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a directory to another user";
  const fs::path dir = fresh_dir();
  fs::create_directories(dir);
  test_support::write_file(dir / "signed-out-at", "42\n");
  fs::permissions(dir, fs::perms(0777));
  ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);

  // Root could write here whatever the mode, so the refusal comes from the check of the owner and
  // not from a permission error.
  EXPECT_FALSE(signin::acquire_device_lock(dir, 100ms).ok());
  EXPECT_EQ(signin::read_signed_out_at(dir), 0);
  signin::raise_signed_out_at(dir);
  EXPECT_EQ(test_support::read_file(dir / "signed-out-at"), "42\n");
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
  EXPECT_EQ(mode_of(dir), 0777);
}

TEST(signed_out_at, reads_the_marker_file) {
  const fs::path dir = fresh_dir();
  EXPECT_EQ(signin::read_signed_out_at(dir), 0) << "no directory";
  fs::create_directories(dir);
  EXPECT_EQ(signin::read_signed_out_at(dir), 0) << "no file";
  // White space around the number is accepted and so is a minus sign; what is not one whole number
  // reads as 0, such as two lines. The literal "\xff" "1" is split because the hex escape would
  // otherwise take the 1 as a further digit.
  const std::pair<std::string, std::int64_t> cases[] = {{" 42 \n", 42}, {"-7\n", -7}, {"", 0}, {"\xff" "1", 0}, {"1\n2\n", 0}};
  for (const auto& [content, value] : cases) {
    test_support::write_file(dir / "signed-out-at", content);
    EXPECT_EQ(signin::read_signed_out_at(dir), value) << testing::PrintToString(content);
  }
  fs::remove(dir / "signed-out-at");
  // The FIFO has no writer, so an ordinary open for reading would wait without end.
  ASSERT_EQ(mkfifo((dir / "signed-out-at").c_str(), 0600), 0);
  EXPECT_EQ(signin::read_signed_out_at(dir), 0) << "a FIFO reads as 0 without blocking";
}

TEST(signed_out_at, raise_does_not_block_on_a_fifo) {
  const fs::path dir = fresh_dir();
  fs::create_directories(dir);
  const fs::path marker = dir / "signed-out-at";
  ASSERT_EQ(mkfifo(marker.c_str(), 0600), 0);
  // Sign out everywhere raises the marker while it holds device.lock.
  auto raised = std::async(std::launch::async, [&] { signin::raise_signed_out_at(dir); });
  // A future from std::async waits in its destructor, so a writer that stays blocked would hang
  // the test instead of failing it. The bounded wait notices this, and the branch below frees the
  // writer.
  const bool returned = raised.wait_for(2s) == std::future_status::ready;
  if (!returned) {
    // Lets the blocked writer through so that the test itself ends.
    const int reader = open(marker.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The reader stays open until the writer is through, and only then is it closed.
    raised.wait();
    if (reader >= 0) close(reader);
  }
  EXPECT_TRUE(returned) << "raising the marker waited for a reader of a FIFO";
  struct stat st {};
  ASSERT_EQ(lstat(marker.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "what is not a regular file is left alone";
}

using signed_out_at_raise = no_umask;

TEST_F(signed_out_at_raise, raises_strictly) {
  const fs::path dir = fresh_dir();
  const fs::path marker = dir / "signed-out-at";
  // Taken before and after the call, so that the written time must lie between the two.
  const std::int64_t before = signin::now_ms();
  signin::raise_signed_out_at(dir);
  const std::int64_t after = signin::now_ms();
  const std::int64_t first = signin::read_signed_out_at(dir);
  EXPECT_GE(first, before);
  EXPECT_LE(first, after);
  EXPECT_EQ(test_support::read_file(marker), std::to_string(first) + "\n");
  EXPECT_EQ(mode_of(marker), 0666);
  EXPECT_EQ(mode_of(dir), 0777) << "raising the marker leaves the directory's mode alone";

  // One hour ahead in milliseconds. The marker must grow with each raise, so a value past the
  // current time goes up by one instead of back to now.
  const std::int64_t future = signin::now_ms() + 3600 * 1000;
  test_support::write_file(marker, std::to_string(future) + "\n");
  signin::raise_signed_out_at(dir);
  EXPECT_EQ(signin::read_signed_out_at(dir), future + 1);

  // Nothing larger than INT64_MAX can be stored, so old value plus one is impossible here, and the
  // marker restarts at the current time.
  test_support::write_file(marker, std::to_string(INT64_MAX) + "\n");
  signin::raise_signed_out_at(dir);
  const std::int64_t wrapped = signin::read_signed_out_at(dir);
  EXPECT_GE(wrapped, before);
  EXPECT_LE(wrapped, signin::now_ms());

  // Text that is no number counts as 0, so the current time is written. It is shorter than the old
  // text, so the file has to be truncated or the tail would remain and spoil the next read.
  test_support::write_file(marker, "garbage, and a longer text than the value that replaces it\n");
  signin::raise_signed_out_at(dir);
  EXPECT_EQ(test_support::read_file(marker), std::to_string(signin::read_signed_out_at(dir)) + "\n");
}

}  // namespace
