#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>

namespace klangix::testing {

// Bytes placed at positions in a file of `size` zero bytes: the header of
// a module as a test needs it, written out field by field.
inline std::string header(std::size_t size, std::initializer_list<std::pair<std::size_t, std::string>> fields) {
  std::string bytes(size, '\0');
  for (const auto& [at, text] : fields) {
    if (bytes.size() < at + text.size()) bytes.resize(at + text.size(), '\0');
    bytes.replace(at, text.size(), text);
  }
  return bytes;
}

}  // namespace klangix::testing
