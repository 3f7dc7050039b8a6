#include "whatwg_url/url.hpp"
#include "scheme.hpp"

#include <string>

namespace whatwg_url {

bool url::is_special() const noexcept { return detail::is_special_scheme(scheme_); }

std::string url::href() const {
  std::string out = scheme_;
  out += ':';
  if (has_host()) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
    // Without "/." a path beginning with an empty segment would read back
    // as an authority.
    out += "/.";
  }
  out += path_;
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::string url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL carries its creator's URL in its path.
    const auto inner = parse(path_);
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  // The special schemes but file have a tuple origin; they are the ones with a default port.
  if (!detail::default_port(scheme_)) return "null";
  std::string out = scheme_ + "://" + host_;
  if (port_) {
    out += ':';
    out += std::to_string(*port_);
  }
  return out;
}

}  // namespace whatwg_url
