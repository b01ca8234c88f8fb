#pragma once

#include <cstdint>
#include <string_view>

namespace klangix {

enum class ChannelRule {
  kNone,
  kSignature,   // MOD: the two signature bytes at 1080, read as a number
  kHeaderByte,  // XM: the low byte of the channel count at 68
};

struct ModuleFormat {
  std::string_view format;
  std::string_view nameEndings[2];  // the second may be empty
  std::uint32_t titlePosition;
  std::uint32_t titleLength;
  ChannelRule channelRule;
};

// A MOD with 31 sample slots carries its signature after the 20-byte title,
// 31 sample headers of 30 bytes, the song length, the restart byte and the
// 128-byte order table: 20 + 31 * 30 + 1 + 1 + 128.
inline constexpr std::uint64_t kModSignaturePosition = 1080;
inline constexpr std::size_t kModSignatureLength = 2;
// XM: a 17-byte identification text, the 20-byte name, ... and the 16-bit
// little-endian channel count at 68; only its low byte is read.
inline constexpr std::uint64_t kXmChannelPosition = 68;

// Tested in this order; the first whose ending the name has wins. The
// endings are upper case and compared exactly, as the directory gives names.
inline constexpr ModuleFormat kModuleFormats[] = {
    {"669", {".669", ""}, 2, 36, ChannelRule::kNone},  // first line of the song message
    {"DMF", {".DMF", ""}, 13, 30, ChannelRule::kNone},  // after signature, version, tracker name
    {"MOD", {".MOD", ""}, 0, 20, ChannelRule::kSignature},
    {"MTM", {".MTM", ""}, 4, 20, ChannelRule::kNone},  // after signature and version
    {"NST/STM", {".NST", ".STM"}, 0, 20, ChannelRule::kNone},
    {"S3M", {".S3M", ""}, 0, 28, ChannelRule::kNone},
    {"XM", {".XM", ""}, 17, 20, ChannelRule::kHeaderByte},
};

// The row that `name` belongs to, or nullptr when it is no module.
const ModuleFormat* formatOfName(std::string_view name);

}  // namespace klangix
