#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace klangix {

struct ModuleInfo {
  // Exactly as read, fill and control bytes included: 0 to 36 bytes for the
  // eight formats, up to 64 for the further ones.
  std::string title;
  std::uint8_t channelCount = 0;  // where the header states it; 0: no channel note
  // A packed file's modules besides the one whose title its line shows.
  std::size_t otherModules = 0;
};

}  // namespace klangix
