#pragma once

#include <cstdint>

namespace klangix {

// The one translation from a Windows error code (GetLastError) to the
// failure number of the report.
int failureNumberForWindowsError(std::uint32_t error);

}  // namespace klangix
