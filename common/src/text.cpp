#include "lumra/text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace lumra {
namespace {

// ICU's macros index with int32_t; a window of at most one code point keeps
// them correct on texts of any length.
constexpr std::size_t max_sequence = 4;

// The code point starting at `pos` (negative when ill-formed) and its length.
UChar32 decode_forward(std::string_view text, std::size_t pos, std::size_t& length) {
  const std::string_view window = text.substr(pos, max_sequence);
  int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(window.data()), i, static_cast<int32_t>(window.size()), c);
  length = static_cast<std::size_t>(i);
  return c;
}

// The code point ending at `end` (negative when ill-formed) and its length.
UChar32 decode_backward(std::string_view text, std::size_t end, std::size_t& length) {
  const std::size_t start = end - std::min(end, max_sequence);
  const std::string_view window = text.substr(start, end - start);
  auto i = static_cast<int32_t>(window.size());
  UChar32 c = 0;
  U8_PREV(reinterpret_cast<const uint8_t*>(window.data()), 0, i, c);
  length = window.size() - static_cast<std::size_t>(i);
  return c;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t length = 0;
    if (decode_forward(bytes, pos, length) < 0) return false;
    pos += length;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    const UChar32 c = decode_forward(text, begin, length);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t length = 0;
    const UChar32 c = decode_backward(text, end, length);
    if (c < 0 || !u_isUWhiteSpace(c) || length > end - begin) break;
    end -= length;
  }
  return text.substr(begin, end - begin);
}

bool fit_for_json_reader(std::string_view text) {
  return text.find('\0') == std::string_view::npos && !text.starts_with("\xEF\xBB\xBF");
}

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
      return;
    }
  }
}

void wipe(std::string& secret) noexcept {
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace lumra
