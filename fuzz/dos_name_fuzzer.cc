// The DOS view: host names (split at zero bytes; the first part is a mask)
// always get distinct valid 8.3 names, each found again by its name, a
// search of the mask before any name is given delivers exactly the names
// the mask matches, and the mask match never reads out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dos/directory_view.h"
#include "dos/dos_name.h"
#include "dos/view_search.h"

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
  auto shared = std::make_shared<const klangix::DirectoryView>(klangix::buildDirectoryView(entries));
  const klangix::DirectoryView& view = *shared;
  std::set<std::string> delivered;
  if (mask) {
    klangix::ViewSearch search = klangix::startViewSearch(shared, *mask);
    while (std::optional<klangix::FoundName> found = klangix::nextViewMatch(search)) delivered.insert(found->name);
  }
  std::set<std::string> seen;
  for (const klangix::ViewEntry& entry : view.entries()) {
    std::string name(view.dosName(entry));
    if (!klangix::isValidDosName(name) || name.size() > 12) std::abort();
    if (!seen.insert(name).second) std::abort();
    if (klangix::lookUpEntry(view, name) != &entry) std::abort();
    if (mask && klangix::maskMatches(*mask, name) != (delivered.count(name) == 1)) std::abort();
  }
  if (mask) {
    for (const std::string& name : parts) (void)klangix::maskMatches(*mask, name);
  }
  return 0;
}
