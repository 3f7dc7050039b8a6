#include "signin/handoff.hpp"

#include "lumra/settings.hpp"
#include "lumra/text.hpp"

namespace signin {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string percent_encode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out.push_back(ch);
    } else {
      lumra::append_percent_encoded(out, c);
    }
  }
  return out;
}

std::string next_path(std::string_view address) {
  std::string_view rest = lumra::trim_white_space(address);
  if (auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) rest.remove_prefix(scheme_end + 3);
  const auto start = rest.find_first_of("/?#");
  if (start == std::string_view::npos) return "/";
  rest.remove_prefix(start);
  std::string path = rest.front() == '/' ? std::string(rest) : "/" + std::string(rest);
  // A leading "//" would make the platform read the path as another host.
  const auto slashes = path.find_first_not_of('/');
  if (slashes == std::string::npos) return "/";
  if (slashes > 1) path.erase(0, slashes - 1);
  return path;
}

std::string handoff_url(std::string_view ticket, std::string_view next) {
  std::string url(lumra::settings::platform_origin);
  url += "/api/sso/session?ticket=";
  url += percent_encode(ticket);
  url += "&next=";
  url += percent_encode(next);
  return url;
}

}  // namespace signin
