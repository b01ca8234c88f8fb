#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The name a list has while it is written beside the list it is to
// replace: hidden on every host (a leading dot; Windows also gets the
// attribute), of a pattern no file of an area has, and with a random part,
// so that no two runs and no name planted in advance ever meet. No read of
// a directory holds such a name: neither the scan, its counter and its
// limit nor a list see it.
namespace klangix {

inline constexpr std::string_view kUnfinishedListingPrefix = ".FILES.BBS.";
inline constexpr std::size_t kUnfinishedListingDigits = 12;  // lower-case hexadecimal

inline bool isUnfinishedListingName(std::string_view hostName) {
  if (hostName.size() != kUnfinishedListingPrefix.size() + kUnfinishedListingDigits ||
      !hostName.starts_with(kUnfinishedListingPrefix)) {
    return false;
  }
  for (char c : hostName.substr(kUnfinishedListingPrefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

inline std::string unfinishedListingName(std::uint64_t random) {
  std::string name(kUnfinishedListingPrefix);
  for (std::size_t i = 0; i < kUnfinishedListingDigits; ++i, random >>= 4) name += "0123456789abcdef"[random & 0xFu];
  return name;
}

}  // namespace klangix
