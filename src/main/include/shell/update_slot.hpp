// The one installer download a process records at a time.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace shell {

struct update_download {
  std::string path;
  std::uint64_t total = 0;
  std::uint64_t received = 0;
};

/// Registered empty by the setup step; lives for the process.
struct update_slot {
  std::mutex lock;
  std::optional<update_download> download;
};

}  // namespace shell
