// Answering a page command from a result: a value resolves the page's
// promise, a failure text rejects it.
#pragma once

#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include <lumra/result.hpp>
#include <webshell/command.hpp>

namespace shell {

inline void reply_with(const webshell::command_request& request, lumra::result<nlohmann::json> outcome) {
  request.reply.send(outcome.ok() ? webshell::command_reply::ok(std::move(outcome.value()))
                                  : webshell::command_reply::error(std::string_view(outcome.error())));
}

}  // namespace shell
