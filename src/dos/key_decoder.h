#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace klangix {

// One key taken from the bytes a terminal sent. A key with a character code
// is that one code page 437 byte; every other key (arrows, function keys,
// Alt combinations, characters code page 437 lacks) is two bytes, 0x00 and a
// PC scan code, so it can never be mistaken for ESC (the single byte 0x1B).
struct DecodedKey {
  std::size_t consumed = 0;  // 0: the bytes so far begin a key that is not complete
  std::string key;
};

// `inputComplete`: no more bytes will follow soon, so a lone ESC is ESC and a
// cut sequence is taken as it stands.
DecodedKey decodeKey(std::string_view pending, bool inputComplete);

}  // namespace klangix
