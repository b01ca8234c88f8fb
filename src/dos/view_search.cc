#include "dos/view_search.h"

namespace klangix {

ViewSearch startViewSearch(std::shared_ptr<const DirectoryView> view, const CompiledMask& mask) {
  ViewSearch search{std::move(view), mask, 0, nullptr};
  if (isPlainMask(mask)) {
    // Looked up, not searched: the mask's fields, blanks dropped, are the name.
    std::string name(reinterpret_cast<const char*>(mask.data()), 8);
    name.erase(name.find_last_not_of(' ') + 1);
    std::string extension(reinterpret_cast<const char*>(mask.data()) + 8, 3);
    extension.erase(extension.find_last_not_of(' ') + 1);
    if (!extension.empty()) name += "." + extension;
    search.only = findByDosName(*search.view, name);
  }
  return search;
}

std::optional<std::string> nextViewMatch(ViewSearch& search) {
  if (!search.view) return std::nullopt;
  if (isPlainMask(search.mask)) {
    const ViewEntry* entry = search.only;
    search = ViewSearch{};
    if (entry == nullptr || entry->kind != EntryKind::kNormalFile || entry->hidden) return std::nullopt;
    return entry->dosName;
  }
  const std::vector<ViewEntry>& entries = search.view->entries;
  while (search.next < entries.size()) {
    const ViewEntry& entry = entries[search.next++];
    if (entry.kind != EntryKind::kNormalFile || entry.hidden) continue;
    if (maskMatches(search.mask, entry.dosName)) return entry.dosName;
  }
  search = ViewSearch{};
  return std::nullopt;
}

}  // namespace klangix
