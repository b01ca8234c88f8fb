#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace klangix {

inline constexpr std::size_t kMaxFiles = 5000;

// The names of one run, bare 8.3 names as the directory search gave them.
// Slot k (1-based) is names[k - 1]; n is names.size().
struct FileList {
  std::vector<std::string> names;
};

}  // namespace klangix
