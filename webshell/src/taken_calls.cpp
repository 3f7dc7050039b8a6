// A window's taken calls: a small ring of id pairs, each with the answer
// kept until the page's resend has it.
#include "taken_calls.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace webshell::detail {
namespace {

// A page resends a call once; more than this waiting on one call is not a
// page of ours and is let go unanswered.
constexpr std::size_t max_waiting = 4;

// An answer is kept for a resend only when it is small: a window may have
// many calls in its ring, and a large answer (an image's pixels, say) kept
// for each would hold that much memory for nothing. A resend of a call with
// a large answer that has already gone out is let go unanswered.
constexpr std::size_t max_kept_bytes = 64 * 1024;

bool worth_keeping(const command_reply& answer) {
  if (answer.bytes.size() > max_kept_bytes) return false;
  return !answer.value.is_string() || answer.value.get_ref<const std::string&>().size() <= max_kept_bytes;
}

}  // namespace

// The answer may be sent from any thread, so everything here is behind the
// entry's lock; the ring itself is the main thread's.
struct taken_calls::entry {
  std::mutex lock;
  bool replied = false;
  // False once the ring has let the pair go: no resend can find it then.
  bool remembered = true;
  std::optional<command_reply> reply;
  std::vector<reply_channel> waiting;
};

std::optional<reply_channel> taken_calls::take(std::uint32_t callback_id, std::uint32_t error_id,
                                               reply_channel reply) {
  const std::uint64_t pair = (std::uint64_t{callback_id} << 32) | error_id;
  for (auto& [seen, taken] : ring_) {
    if (!taken || seen != pair) continue;
    std::optional<command_reply> answer;
    {
      std::lock_guard lock(taken->lock);
      if (!taken->replied) {
        if (taken->waiting.size() < max_waiting) taken->waiting.push_back(std::move(reply));
        return std::nullopt;
      }
      // Kept for this resend only; nothing else asks for it.
      answer = std::move(taken->reply);
      taken->reply.reset();
    }
    if (answer) reply.send(std::move(*answer));
    return std::nullopt;
  }

  auto& slot = ring_[next_];
  next_ = (next_ + 1) % capacity;
  if (slot.second) {
    // A resend already waiting still gets the answer through the channel.
    std::lock_guard lock(slot.second->lock);
    slot.second->remembered = false;
    slot.second->reply.reset();
  }
  auto taken = std::make_shared<entry>();
  slot = {pair, taken};
  return reply_channel([taken, first = std::move(reply)](command_reply answer) {
    std::vector<reply_channel> waiting;
    {
      std::lock_guard lock(taken->lock);
      taken->replied = true;
      waiting.swap(taken->waiting);
      if (waiting.empty() && taken->remembered && worth_keeping(answer)) taken->reply = answer;
    }
    for (const auto& resent : waiting) resent.send(answer);
    first.send(std::move(answer));
  });
}

}  // namespace webshell::detail
