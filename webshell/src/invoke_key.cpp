/*
 * Makes the key that page calls must carry: 16 bytes from the kernel's random source, written as
 * 20 characters of Z85 text. The process aborts if the bytes cannot be had, so no key is ever
 * built from a partly filled buffer.
 */
#include "webshell/invoke_key.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "lumra/log.hpp"

namespace webshell {
namespace {

constexpr std::string_view z85_alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

}  // namespace

std::string z85_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) throw std::invalid_argument("z85: input size must be a multiple of 4");
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    std::array<char, 5> group{};
    // The remainder gives the last digit first, so the group is filled from the back. Bytes 0, 0,
    // 0, 86 make 86, which is 1 * 85 + 1 and encodes as "00011".
    for (std::size_t j = group.size(); j-- > 0;) {
      group[j] = z85_alphabet[value % 85];
      value /= 85;
    }
    out.append(group.data(), group.size());
  }
  return out;
}

std::string make_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      lumra::plain_log.line(std::string("failed to create the page invoke key: getrandom: ") + std::strerror(errno));
      std::abort();
    }
    // getrandom may deliver fewer bytes than asked for, so the loop goes on from where it stopped.
    filled += static_cast<std::size_t>(n);
  }
  return z85_encode(bytes);
}

}  // namespace webshell
