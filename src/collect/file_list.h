#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace klangix {

inline constexpr std::size_t kMaxFiles = 5000;

// One slot of the list: a name of at most 15 bytes (8.3 names have at most
// 12) held in place, so that ordering exchanges small fixed-size slots.
struct FileName {
  static constexpr std::size_t kCapacity = 15;
  std::array<char, kCapacity> bytes{};  // zero padded
  std::uint8_t size = 0;

  FileName() = default;
  explicit FileName(std::string_view name) {
    assert(name.size() <= kCapacity);
    size = static_cast<std::uint8_t>(std::min(name.size(), kCapacity));
    name.copy(bytes.data(), size);
  }
  std::string_view view() const { return {bytes.data(), size}; }
  std::string text() const { return std::string(view()); }
};

// The names of one run, bare 8.3 names as the directory search gave them.
// Slot k (1-based) is names[k - 1]; n is names.size().
struct FileList {
  std::vector<FileName> names;
};

}  // namespace klangix
