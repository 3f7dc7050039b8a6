// POSIX path texts, as the "path" family computes them. Private to webshell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace webshell::detail {

/// Drops "." and empty pieces and resolves ".." (never above the root);
/// keeps a trailing slash; "" gives ".".
[[nodiscard]] std::string normalize_path(std::string_view path);
/// The non-empty paths joined with "/", normalized; none gives ".".
[[nodiscard]] std::string join_paths(const std::vector<std::string>& paths);
/// The absolute path that the paths name, read right to left until one is
/// absolute, else under `cwd`; normalized, without a trailing slash.
[[nodiscard]] std::string resolve_paths(const std::vector<std::string>& paths, std::string_view cwd);
[[nodiscard]] std::string dirname_of(std::string_view path);
/// The last piece; `ext` is cut from its end when the piece is longer.
[[nodiscard]] std::string basename_of(std::string_view path, std::string_view ext);
/// From the last dot of the last piece that does not begin it; else "".
[[nodiscard]] std::string extname_of(std::string_view path);

}  // namespace webshell::detail
