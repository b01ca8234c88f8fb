#pragma once

#include <cstdint>
#include <string>

namespace klangix {

struct ModuleInfo {
  std::string title;  // 0 to 36 bytes exactly as read, fill and control bytes included
  std::uint8_t channelCount = 0;  // MOD and XM only; 0: no channel note
};

}  // namespace klangix
