// Lines on standard error, each written whole. Every layer has one logger with
// its own prefix; lines whose words are fixed use the plain logger.
#pragma once

#include <string_view>

namespace lumra {

/// Writes `line` and a line feed to `fd` in one write where the system allows,
/// so that lines of concurrent writers stay whole. A write that a signal
/// interrupted is repeated; any other failure ends it.
void write_line(int fd, std::string_view line);

class logger {
 public:
  constexpr explicit logger(std::string_view prefix) : prefix_(prefix) {}

  /// The prefix, `text` and a line feed on standard error, in one write.
  void line(std::string_view text) const;

 private:
  std::string_view prefix_;
};

/// For lines that carry no prefix.
inline constexpr logger plain_log{""};

}  // namespace lumra
