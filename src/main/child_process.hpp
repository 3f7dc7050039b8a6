// Child processes of the page commands, always started from an argument
// vector: no shell ever reads a page's text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <lumra/result.hpp>

namespace shell {

/// Where a child's standard output and error go; standard input is inherited.
enum class child_output { inherited, null_device };

/// Runs argv[0] (searched on PATH) and waits for it. The wait status, or
/// nothing when it could not be started.
[[nodiscard]] std::optional<int> run_child(const std::vector<std::string>& argv, child_output output);

/// Starts argv[0] (searched on PATH when it has no "/") without waiting for
/// it; the process is reaped when it ends. Fails with the OS error text.
[[nodiscard]] lumra::result<void> start_detached(const std::vector<std::string>& argv, child_output output);

}  // namespace shell
