#pragma once

#include <string_view>

namespace klangix {

// The channel count a MOD signature stands for, read the way a numeric
// literal is read: "8CHN" is 8, "16CH" 16, "M.K." and "FLT4" 0. Gives the
// value as read, so "-3" is -3; `bytes` holds 0 to 2 bytes.
int signatureChannels(std::string_view bytes);

}  // namespace klangix
