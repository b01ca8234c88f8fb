// The command line: arguments split at zero bytes, or the input as one typed
// line, are read into a refusal or settings, and any tail yields the help
// request or complete settings; a refusal is one line that no terminal
// takes for a control.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "dos/command_tail.h"

namespace {

void check(std::string_view tail) {
  klangix::ParsedCommandLine parsed = klangix::parseCommandLine(tail);
  if (parsed.helpRequested || parsed.versionRequested) return;
  const klangix::RunSettings& s = parsed.settings;
  const std::string& directory = s.targetDirectory;
  if (s.fileMask.empty()) std::abort();
  if (!directory.empty() && directory.back() != '\\' && directory.back() != ':') std::abort();
  if (s.channelSuffix != (s.avoidUmlauts ? klangix::texts::kChannelSuffixWithoutUmlauts : klangix::texts::kChannelSuffix)) std::abort();
  if (directory.size() + s.fileMask.size() > tail.size() + 5) std::abort();
}

void checkRefusal(const std::optional<std::string>& refusal) {
  if (!refusal) return;
  if (!refusal->starts_with("klangix: ")) std::abort();
  for (char c : *refusal) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) std::abort();
  }
}

// The whole reading, as the host hands the line over: the long options out,
// the rest formed into a tail by the host's rules (no directory exists).
void checkReading(const klangix::HostCommandLine& typed) {
  klangix::ParsedCommandLine read = klangix::readCommandLine(typed, [](const klangix::HostCommandLine& left) {
    std::string tail;
    if (left.typedLine) {
      tail = klangix::commandTailFromCommandLine(*left.typedLine, {});
    } else {
      std::vector<std::string_view> arguments(left.arguments.begin(), left.arguments.end());
      tail = klangix::commandTailFromArguments(arguments);
    }
    if (!tail.empty() && tail[0] == ' ') std::abort();
    check(tail);
    return tail;
  });
  checkRefusal(read.refusal);
  if (read.refusal) return;
  if (read.settings.jobs < 1 || read.settings.jobs > klangix::kMostJobs) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> arguments;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = input.find('\0', start);
    arguments.emplace_back(input.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  checkReading(klangix::HostCommandLine{arguments, std::nullopt});
  checkReading(klangix::HostCommandLine{{}, std::string(input)});
  check(input);
  return 0;
}
