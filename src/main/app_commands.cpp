#include "app_commands.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <lumra/os_error.hpp>
#include <webshell/command_args.hpp>
#include <whatwg_url/url.hpp>

#include "child_process.hpp"
#include "shell/own_page.hpp"

namespace shell {
namespace {

void show_own_page(webshell::command_request& request) {
  if (!is_own_page(request.caller)) {
    request.reply.send(webshell::command_reply::error(gate_not_own_page));
    return;
  }
  request.caller.show();
  request.reply.send(webshell::command_reply::ok());
}

lumra::result<std::string> own_executable() {
  std::vector<char> buffer(256);
  while (true) {
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return lumra::fail(lumra::os_error_text(errno));
    if (static_cast<std::size_t>(length) < buffer.size())
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    buffer.resize(buffer.size() * 2);
  }
}

// The instance runs on its own: stdio inherited, every other descriptor
// closed, its exit collected by the main loop so no zombie remains.
lumra::result<void> start_instance(const std::string& program, const std::string& address) {
  return start_detached({program, address}, child_output::inherited);
}

lumra::result<void> open_app_window(const webshell::command_request& request) {
  auto url = webshell::required_text(request, "url");
  if (!url.ok()) return lumra::fail(url.error());
  auto target = parse_on_panel_host(*url);
  if (!target.ok()) {
    switch (target.error()) {
      case panel_host_refusal::panel_unreadable: return lumra::fail(std::string(no_panel_address));
      case panel_host_refusal::not_a_url: return lumra::fail(std::string(bad_address));
      case panel_host_refusal::other_host: return lumra::fail(std::string(foreign_host_refused));
    }
  }
  auto program = own_executable();
  if (!program.ok()) return lumra::fail(program.error());
  // The address as the parser writes it: lower-case scheme and host, "/" for no path.
  return start_instance(*program, target->address.href());
}

}  // namespace

void lumra_gate_open(webshell::command_request& request) { show_own_page(request); }

void lumra_gate_show(webshell::command_request& request) { show_own_page(request); }

void lumra_app_ready(webshell::command_request& request) {
  if (!is_own_page(request.caller)) {
    request.reply.send(webshell::command_reply::error(ready_not_own_page));
    return;
  }
  request.reply.send(webshell::command_reply::ok());
}

void lumra_open_app_window(webshell::command_request& request) {
  auto opened = open_app_window(request);
  request.reply.send(opened.ok() ? webshell::command_reply::ok() : webshell::command_reply::error(opened.error()));
}

}  // namespace shell
