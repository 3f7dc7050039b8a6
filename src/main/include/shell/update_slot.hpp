// The one installer download a process records at a time.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
  /// The decoded piece, kept from piece to piece so that each one reuses
  /// the memory of the last.
  std::vector<std::uint8_t> piece;
};

}  // namespace shell
