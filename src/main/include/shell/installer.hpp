// The installer hand-over: the page names the file, sends it in base64
// pieces, and has it started; the program then ends.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <lumra/result.hpp>
#include <webshell/app.hpp>
#include <webshell/command.hpp>

#include "shell/update_slot.hpp"

namespace shell {

/// Compared with the ASCII lower-cased file name, in this order.
inline constexpr std::array<std::string_view, 4> INSTALLER_SUFFIXES{".exe", ".msi", ".appimage", ".deb"};

inline constexpr std::string_view update_progress_event = "lumra://update-progress";
inline constexpr std::string_view bad_installer_name = "bad installer name";
inline constexpr std::string_view unsupported_installer_kind = "unsupported installer kind";
inline constexpr std::string_view bad_base64 = "bad base64";
inline constexpr std::string_view no_download_in_progress = "no download in progress";
inline constexpr std::string_view incomplete_download = "incomplete download";
inline constexpr std::string_view size_mismatch = "size mismatch";
inline constexpr std::string_view failed_to_start_installer = "Failed to start installer: ";

/// The payload of "lumra://update-progress".
struct update_progress {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  /// -1 when the total is unknown (0), else 0..100.
  std::int32_t percent = -1;
};

/// The last path component of `filename` (after "/" or "\"), keeping only
/// ASCII letters, digits, "-", "." and "_", without leading and trailing
/// dots. Nothing when that is empty or longer than 128 bytes.
[[nodiscard]] std::optional<std::string> sanitize_installer_name(std::string_view filename);

/// Whether the ASCII lower-cased name ends with one of INSTALLER_SUFFIXES.
[[nodiscard]] bool has_installer_suffix(std::string_view name);

/// Appends the bytes of lenient base64 to `out`: blanks (tab, line feed,
/// carriage return, space) are skipped, "=" ends the input, trailing bits are
/// dropped. False, with `out` unchanged, for any other byte.
[[nodiscard]] bool decode_base64_chunk(std::string_view data, std::vector<std::uint8_t>& out);

/// received / total * 100 rounded half away from zero, at most 100; -1 when
/// the total is 0.
[[nodiscard]] std::int32_t progress_percent(std::uint64_t received, std::uint64_t total);

/// TMPDIR (else /tmp) joined with "lumra-update".
[[nodiscard]] std::filesystem::path update_dir();

/// Creates (or empties) the download file and records it in the slot.
[[nodiscard]] lumra::result<std::string> begin_download(update_slot& slot, std::string_view filename,
                                                        std::optional<std::uint64_t> total);
/// Appends one base64 piece to the recorded download.
[[nodiscard]] lumra::result<update_progress> append_chunk(update_slot& slot, std::string_view data);
/// Checks the finished download and starts its installer; gives its path.
[[nodiscard]] lumra::result<std::string> install_download(update_slot& slot);

/// Starts the installer file by its kind, not waiting for it.
[[nodiscard]] lumra::result<void> launch_installer(const std::filesystem::path& file);

/// On a thread of its own: 0.9 s after an installer started, asks the shell
/// to end the program with exit code 0.
void exit_after_installer_start(webshell::app shell);

// Page commands, answered at once on the main thread.
void lumra_update_begin(webshell::command_request& request);
void lumra_update_chunk(webshell::command_request& request);
void lumra_update_install(webshell::command_request& request);

}  // namespace shell
