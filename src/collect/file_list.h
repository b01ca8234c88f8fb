#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dos/directory_view.h"

namespace klangix {

inline constexpr std::size_t kMaxFiles = 5000;

// One slot of the list: an 8.3 name of at most 12 bytes held in place and
// the entry the search found it at, so that ordering exchanges small
// fixed-size slots and the probe opens the entry without a look-up.
struct FileName {
  static constexpr std::size_t kCapacity = 12;
  std::array<char, kCapacity> bytes{};  // zero padded: a name holds no zero byte
  EntryIndex entry = kNoEntry;

  FileName() = default;
  explicit FileName(std::string_view name, EntryIndex found = kNoEntry) : entry(found) {
    assert(name.size() <= kCapacity);
    name.copy(bytes.data(), kCapacity);
  }
  std::size_t size() const {
    const void* end = std::memchr(bytes.data(), '\0', kCapacity);
    return end ? static_cast<std::size_t>(static_cast<const char*>(end) - bytes.data()) : kCapacity;
  }
  std::string_view view() const { return {bytes.data(), size()}; }
  std::string text() const { return std::string(view()); }
};

// The names of one run, bare 8.3 names as the directory search gave them.
// Slot k (1-based) is names[k - 1]; n is names.size(). Where the list
// names files as the host does, hostNames[k - 1] is slot k's host name;
// else it is empty.
struct FileList {
  std::vector<FileName> names;
  std::vector<std::string> hostNames;
};

}  // namespace klangix
