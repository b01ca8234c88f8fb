#pragma once

#include <string>
#include <string_view>

#include "base/texts.h"

namespace klangix::testing {

// A FILES.BBS line as the tests expect it, written out independently of the
// program: the name blank-padded to 15 columns, the rest, CR LF.
inline std::string listLine(std::string_view name, std::string_view rest) {
  std::string field(name);
  field.resize(15, ' ');
  return field + std::string(rest) + "\r\n";
}

// " (8 Kanäle)": the channel note of a line.
inline std::string channelNote(int channels, bool withoutUmlauts = false) {
  return " (" + std::to_string(channels) +
         std::string(withoutUmlauts ? texts::kChannelSuffixWithoutUmlauts : texts::kChannelSuffix);
}

}  // namespace klangix::testing
