/*
 * Joins prefix, text and line feed in memory first, then writes them out, resuming after partial
 * writes.
 */
#include "lumra/log.hpp"

#include <cerrno>
#include <string>

#include <unistd.h>

namespace lumra {

void write_line(int fd, std::string_view line) {
  std::string whole(line);
  whole += '\n';
  std::size_t done = 0;
  while (done < whole.size()) {
    const ssize_t n = ::write(fd, whole.data() + done, whole.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // Zero bytes written also ends here, since repeating could loop forever; the rest is
      // dropped.
      return;
    }
  }
}

void logger::line(std::string_view text) const {
  std::string whole;
  whole.reserve(prefix_.size() + text.size());
  whole += prefix_;
  whole += text;
  write_line(STDERR_FILENO, whole);
}

}  // namespace lumra
