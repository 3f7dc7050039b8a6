// The installer hand-over without a window: names, base64, progress, the
// download directory's safety and the launch of real child processes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include <env_guard.hpp>
#include <test_support.hpp>

#include "shell/installer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bytes = std::vector<std::uint8_t>;

bytes of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(sanitize_installer_name, keeps_the_last_component_s_safe_characters) {
  struct row {
    const char* name;
    std::string filename;
    std::optional<std::string> expected;
  };
  const std::vector<row> rows = {
      {"path, blank and case", "../../x/Setup 1.2.EXE", "Setup1.2.EXE"},
      {"backslash path", "C:\\Downloads\\lumra.msi", "lumra.msi"},
      {"only non-ASCII letters before .deb", "\xD9\x84\xD9\x88.deb", "deb"},
      {"three dots then exe", "...exe", "exe"},
      {"dots at both ends", "..a.AppImage..", "a.AppImage"},
      {"nothing left", "/x/\xD9\x84 !", std::nullopt},
      {"only dots", "...", std::nullopt},
      {"128 bytes", std::string(124, 'a') + ".exe", std::string(124, 'a') + ".exe"},
      {"129 bytes", std::string(125, 'a') + ".exe", std::nullopt},
      {"long before the cut does not count", std::string(300, 'a') + "/b.deb", "b.deb"},
  };
  for (const auto& r : rows) EXPECT_EQ(shell::sanitize_installer_name(r.filename), r.expected) << r.name;

  EXPECT_TRUE(shell::has_installer_suffix("Setup1.2.EXE"));
  EXPECT_TRUE(shell::has_installer_suffix("x.AppImage"));
  EXPECT_FALSE(shell::has_installer_suffix("deb"));
  EXPECT_FALSE(shell::has_installer_suffix("x.exe.txt"));
}

TEST(decode_base64_chunk, reads_leniently_and_refuses_other_bytes_whole) {
  struct row {
    std::string data;
    std::optional<std::string> expected;
  };
  const std::vector<row> rows = {
      {"QUJD", "ABC"},        {"QUJD\nRA==", "ABCD"}, {"QQ==!!", "A"},     {"QQ", "A"},
      {"Q", ""},              {"", ""},               {" Q U\tJ\rD ", "ABC"}, {"QQ-", std::nullopt},
      {"QQ_", std::nullopt},  {"QQ\x01", std::nullopt}, {"Q\xC3\xA9", std::nullopt}, {"=garbage!", ""},
      {"/+8=", "\xFF\xEF"},
  };
  for (const auto& r : rows) {
    bytes out = of("prefix");
    const bool ok = shell::decode_base64_chunk(r.data, out);
    EXPECT_EQ(ok, r.expected.has_value()) << r.data;
    // Appended after what was there; untouched on a refusal.
    EXPECT_EQ(out, of("prefix" + r.expected.value_or(""))) << r.data;
  }
}

TEST(decode_base64_chunk, matches_a_reference_encoder_on_every_length_and_alignment) {
  bytes input(3000);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>((i * 7919 + 13) >> 3);
  for (std::size_t length : {0UL, 1UL, 2UL, 3UL, 4UL, 5UL, 1000UL, 2999UL, 3000UL}) {
    gchar* encoded = g_base64_encode(input.data(), length);
    std::string text(encoded);
    g_free(encoded);
    // Line breaks every 76 characters, and one blank that shifts the groups.
    std::string wrapped = " ";
    for (std::size_t at = 0; at < text.size(); at += 76) wrapped += text.substr(at, 76) + "\r\n";
    bytes out;
    ASSERT_TRUE(shell::decode_base64_chunk(wrapped, out)) << length;
    EXPECT_EQ(out, bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(length))) << length;
  }
}

TEST(progress_percent, rounds_halves_up_and_stops_at_100) {
  EXPECT_EQ(shell::progress_percent(1, 8), 13);
  EXPECT_EQ(shell::progress_percent(3, 8), 38);
  EXPECT_EQ(shell::progress_percent(0, 8), 0);
  EXPECT_EQ(shell::progress_percent(8, 8), 100);
  EXPECT_EQ(shell::progress_percent(9, 8), 100);
  EXPECT_EQ(shell::progress_percent(5, 0), -1);
  EXPECT_EQ(shell::progress_percent(0, 0), -1);
  EXPECT_EQ(shell::progress_percent(1, 3), 33);
  EXPECT_EQ(shell::progress_percent(67108863, 67108864), 100);
}

// A fresh TMPDIR per test: the download directory lives below it.
class download : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = test_support::make_temp_dir("installer");
    env_.set("TMPDIR", tmp_);
  }
  void TearDown() override { fs::remove_all(tmp_); }

  std::string dir() const { return tmp_ + "/lumra-update"; }

  std::string tmp_;
  env_guard env_;
  shell::update_slot slot_;
};

TEST_F(download, begin_then_chunks_then_the_progress_of_each) {
  auto path = shell::begin_download(slot_, "../Setup 1.2.EXE", 8);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, dir() + "/Setup1.2.EXE");
  struct stat st {};
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700U);

  auto first = shell::append_chunk(slot_, "QQ==");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->received, 1U);
  EXPECT_EQ(first->total, 8U);
  EXPECT_EQ(first->percent, 13);
  auto second = shell::append_chunk(slot_, "QkNE\nRUZH");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->received, 7U);
  EXPECT_EQ(second->percent, 88);
  // An empty piece appends nothing and still reports.
  auto empty = shell::append_chunk(slot_, "");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->received, 7U);
  EXPECT_EQ(test_support::read_file(*path), "ABCDEFG");

  EXPECT_EQ(shell::install_download(slot_).error(), shell::size_mismatch);

  // A second begin of the same name empties the file and starts again.
  ASSERT_TRUE(shell::begin_download(slot_, "Setup1.2.EXE", std::nullopt).ok());
  EXPECT_EQ(test_support::read_file(*path), "");
  auto again = shell::append_chunk(slot_, "QUJD");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->received, 3U);
  EXPECT_EQ(again->percent, -1);
}

TEST_F(download, refusals_in_their_order) {
  EXPECT_EQ(shell::append_chunk(slot_, "QQ-").error(), shell::bad_base64);
  EXPECT_EQ(shell::append_chunk(slot_, "QQ==").error(), shell::no_download_in_progress);
  EXPECT_EQ(shell::install_download(slot_).error(), shell::no_download_in_progress);
  EXPECT_EQ(shell::begin_download(slot_, "...", 1).error(), shell::bad_installer_name);
  EXPECT_EQ(shell::begin_download(slot_, "\xD9\x84.deb", 1).error(), shell::unsupported_installer_kind);
  EXPECT_EQ(shell::begin_download(slot_, "notes.txt", 1).error(), shell::unsupported_installer_kind);
  EXPECT_FALSE(fs::exists(dir()));

  ASSERT_TRUE(shell::begin_download(slot_, "a.deb", std::nullopt).ok());
  EXPECT_EQ(shell::install_download(slot_).error(), shell::incomplete_download);  // empty file
  ASSERT_TRUE(shell::append_chunk(slot_, "QUJD").ok());
  test_support::write_file(dir() + "/a.deb", "ABCD");  // changed on disk
  EXPECT_EQ(shell::install_download(slot_).error(), shell::incomplete_download);
  fs::remove(dir() + "/a.deb");
  EXPECT_EQ(shell::append_chunk(slot_, "QUJD").error(), "No such file or directory (os error 2)");
}

// What an installer stand-in records: its arguments, one per line.
std::string recorder(const std::string& log) { return "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " + log + "\n"; }

bool wait_for_file(const std::string& path) {
  for (int i = 0; i < 200 && !fs::exists(path); ++i) std::this_thread::sleep_for(25ms);
  return fs::exists(path);
}

std::string base64(const std::string& text) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}

TEST_F(download, an_appimage_is_made_executable_and_run_without_arguments) {
  const std::string log = tmp_ + "/ran";
  const std::string script = recorder(log);
  ASSERT_TRUE(shell::begin_download(slot_, "Lumra.AppImage", script.size()).ok());
  ASSERT_TRUE(shell::append_chunk(slot_, base64(script)).ok());
  auto path = shell::install_download(slot_);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, dir() + "/Lumra.AppImage");
  ASSERT_TRUE(wait_for_file(log));
  EXPECT_EQ(test_support::read_file(log), "");
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755U);
  // The slot keeps the download: a second install starts it again.
  fs::remove(log);
  ASSERT_TRUE(shell::install_download(slot_).ok());
  EXPECT_TRUE(wait_for_file(log));
}

TEST_F(download, an_exe_runs_with_its_switches_and_a_deb_goes_to_xdg_open) {
  const std::string bin = tmp_ + "/bin";
  fs::create_directories(bin);
  const std::string opened = tmp_ + "/opened";
  test_support::write_file(bin + "/xdg-open", recorder(opened));
  ASSERT_EQ(::chmod((bin + "/xdg-open").c_str(), 0755), 0);
  env_.set("PATH", bin + ":/usr/bin:/bin");

  ASSERT_TRUE(shell::begin_download(slot_, "x.deb", 3).ok());
  ASSERT_TRUE(shell::append_chunk(slot_, "QUJD").ok());
  ASSERT_TRUE(shell::install_download(slot_).ok());
  ASSERT_TRUE(wait_for_file(opened));
  EXPECT_EQ(test_support::read_file(opened), dir() + "/x.deb\n");

  // The downloaded .exe is not executable here: the start fails and says why.
  ASSERT_TRUE(shell::begin_download(slot_, "Setup.exe", std::nullopt).ok());
  ASSERT_TRUE(shell::append_chunk(slot_, "QUJD").ok());
  EXPECT_EQ(shell::install_download(slot_).error(), "Failed to start installer: Permission denied (os error 13)");
  // Once it can run, it gets the silent-update switches.
  const std::string ran = tmp_ + "/exe-ran";
  const std::string script = recorder(ran);
  ASSERT_TRUE(shell::begin_download(slot_, "Setup.EXE", std::nullopt).ok());
  ASSERT_TRUE(shell::append_chunk(slot_, base64(script)).ok());
  ASSERT_EQ(::chmod((dir() + "/Setup.EXE").c_str(), 0700), 0);
  ASSERT_TRUE(shell::install_download(slot_).ok());
  ASSERT_TRUE(wait_for_file(ran));
  EXPECT_EQ(test_support::read_file(ran), "/S\n/UPDATE\n/R\n");
}

TEST_F(download, a_planted_directory_or_link_is_refused_and_nothing_is_written_through_it) {
  const std::string elsewhere = tmp_ + "/elsewhere";
  fs::create_directories(elsewhere);

  // The directory's name is a link to another directory.
  fs::create_directory_symlink(elsewhere, dir());
  EXPECT_EQ(shell::begin_download(slot_, "a.deb", 1).error(), "Not a directory (os error 20)");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  fs::remove(dir());

  // A directory that others may write.
  fs::create_directory(dir());
  ASSERT_EQ(::chmod(dir().c_str(), 0777), 0);
  EXPECT_EQ(shell::begin_download(slot_, "a.deb", 1).error(), "Operation not permitted (os error 1)");
  ASSERT_EQ(::chmod(dir().c_str(), 0700), 0);

  // A link in place of the download file.
  test_support::write_file(elsewhere + "/target", "keep");
  fs::create_symlink(elsewhere + "/target", dir() + "/a.deb");
  EXPECT_EQ(shell::begin_download(slot_, "a.deb", 1).error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(test_support::read_file(elsewhere + "/target"), "keep");
  EXPECT_FALSE(slot_.download.has_value());

  // A directory of another user (only root can make one here).
  if (::geteuid() == 0) {
    fs::remove_all(dir());
    fs::create_directory(dir());
    ASSERT_EQ(::chown(dir().c_str(), 65534, 65534), 0);
    EXPECT_EQ(shell::begin_download(slot_, "a.deb", 1).error(), "Operation not permitted (os error 1)");
    EXPECT_TRUE(fs::is_empty(dir()));
  }

  // Swapped for a link after the begin: the next piece is refused too.
  fs::remove_all(dir());
  ASSERT_TRUE(shell::begin_download(slot_, "a.deb", 1).ok());
  fs::remove_all(dir());
  fs::create_directory_symlink(elsewhere, dir());
  test_support::write_file(elsewhere + "/a.deb", "");
  EXPECT_EQ(shell::append_chunk(slot_, "QUJD").error(), "Not a directory (os error 20)");
  EXPECT_EQ(test_support::read_file(elsewhere + "/a.deb"), "");
}

}  // namespace
