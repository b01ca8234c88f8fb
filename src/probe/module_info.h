#pragma once

#include <cstdint>
#include <string>

namespace klangix {

struct ModuleInfo {
  // Exactly as read, fill and control bytes included: 0 to 36 bytes for the
  // eight formats, up to 64 for the further ones.
  std::string title;
  std::uint8_t channelCount = 0;  // where the header states it; 0: no channel note
};

}  // namespace klangix
