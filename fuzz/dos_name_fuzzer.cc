// The DOS view: host names (split at zero bytes; the first part is a mask)
// always get distinct valid 8.3 names, each found again by its name, and
// the mask match never reads out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dos/directory_view.h"
#include "dos/dos_name.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = input.find('\0', start);
    parts.emplace_back(input.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::optional<klangix::CompiledMask> mask = klangix::compileMask(parts[0]);
  std::set<std::string> hostNames(parts.begin() + 1, parts.end());  // a directory holds each once
  std::vector<klangix::HostEntry> entries;
  for (const std::string& name : hostNames) {
    if (name.empty()) continue;
    entries.push_back({name, klangix::EntryKind::kNormalFile, false, false, {}});
  }
  klangix::DirectoryView view = klangix::buildDirectoryView(entries);
  std::set<std::string> seen;
  for (const klangix::ViewEntry& entry : view.entries) {
    if (!klangix::isValidDosName(entry.dosName) || entry.dosName.size() > 12) std::abort();
    if (!seen.insert(entry.dosName).second) std::abort();
    if (klangix::lookUpEntry(view, entry.dosName) != &entry) std::abort();
    if (mask) (void)klangix::maskMatches(*mask, entry.dosName);
  }
  if (mask) {
    for (const std::string& name : parts) (void)klangix::maskMatches(*mask, name);
  }
  return 0;
}
