// Command replies and the one-shot reply channel.
#include <atomic>
#include <utility>

#include "webshell/command.hpp"

namespace webshell {

command_reply command_reply::ok(nlohmann::json value) {
  command_reply reply;
  reply.value = std::move(value);
  return reply;
}

command_reply command_reply::ok_bytes(byte_buffer bytes) {
  command_reply reply;
  reply.what = kind::ok_bytes;
  reply.bytes = std::move(bytes);
  return reply;
}

command_reply command_reply::error(nlohmann::json value) {
  command_reply reply;
  reply.what = kind::error;
  reply.value = std::move(value);
  return reply;
}

// Wraps the text as a JSON string, which selects the overload above.
command_reply command_reply::error(std::string_view text) { return error(nlohmann::json(std::string(text))); }

struct reply_channel::state {
  std::atomic<bool> used{false};
  sink deliver;
};

reply_channel::reply_channel(sink deliver) : state_(std::make_shared<state>()) {
  state_->deliver = std::move(deliver);
}

bool reply_channel::send(command_reply reply) const {
  // exchange returns the old flag, so of several racing senders exactly one sees false and goes
  // on; the others drop their reply and return false.
  if (!state_ || state_->used.exchange(true)) return false;
  // The first sender owns the sink from here on; nobody else reads it.
  sink deliver = std::move(state_->deliver);
  // An empty sink still uses up the channel: send returns true with nothing delivered.
  if (deliver) deliver(std::move(reply));
  return true;
}

// Turns true once a sender claims the flag, possibly before the sink has run.
bool reply_channel::sent() const { return state_ && state_->used.load(); }

}  // namespace webshell
