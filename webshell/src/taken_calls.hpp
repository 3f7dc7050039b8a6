// The calls a window's page has had taken, so that a call the page sends
// again on its other road runs only once. Private to webshell.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "webshell/command.hpp"

namespace webshell::detail {

/// The (callback id, error id) pairs of the latest calls taken from one web
/// view. Ids are fresh random numbers per call, so a pair seen again is the
/// page resending a call whose first road failed.
class taken_calls {
 public:
  static constexpr std::size_t capacity = 128;

  /// Main thread; only for calls that passed the key check. A new pair is
  /// remembered and the channel to answer the call on is given back: it
  /// answers `reply` and keeps the answer for a resend. A pair already taken
  /// gives nothing: the call is not to run, and `reply` gets the first call's
  /// answer, now if it exists, else when it comes.
  [[nodiscard]] std::optional<reply_channel> take(std::uint32_t callback_id, std::uint32_t error_id,
                                                  reply_channel reply);

 private:
  struct entry;
  std::array<std::pair<std::uint64_t, std::shared_ptr<entry>>, capacity> ring_{};
  std::size_t next_ = 0;
};

}  // namespace webshell::detail
