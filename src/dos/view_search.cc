/*
 * Runs a find-first/find-next search over a directory view. A mask without wildcards is looked up
 * once at the start and delivers at most one name; other masks walk the entries from where the
 * last call stopped. A finished search is reset, which lets go of the view and makes further calls
 * return nothing.
 */
#include "dos/view_search.h"

namespace klangix {

ViewSearch startViewSearch(std::shared_ptr<const DirectoryView> view, const CompiledMask& mask) {
  ViewSearch search{std::move(view), mask, 0, nullptr};
  if (isPlainMask(mask)) {
    // Looked up, not searched: the mask's fields, blanks dropped, are the name.
    std::string name(reinterpret_cast<const char*>(mask.data()), 8);
    name.erase(name.find_last_not_of(' ') + 1);
    std::string extension(reinterpret_cast<const char*>(mask.data()) + 8, 3);
    // For an all-blank field find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
    // field is erased and no dot is added.
    extension.erase(extension.find_last_not_of(' ') + 1);
    if (!extension.empty()) name += "." + extension;
    search.only = findByDosName(*search.view, name);
  }
  return search;
}

std::optional<FoundName> nextViewMatch(ViewSearch& search) {
  if (!search.view) return std::nullopt;
  const DirectoryView& view = *search.view;
  if (isPlainMask(search.mask)) {
    const ViewEntry* entry = search.only;
    // The entry pointer leads into the view, so the view has to outlive the reset of the search.
    std::shared_ptr<const DirectoryView> held = std::move(search.view);
    search = ViewSearch{};
    if (entry == nullptr || entry->kind != EntryKind::kNormalFile || entry->hidden) return std::nullopt;
    EntryIndex index = held->indexOf(*entry);
    return FoundName{std::string(held->dosName(*entry)), index, std::move(held)};
  }
  const std::vector<ViewEntry>& entries = view.entries();
  while (search.next < entries.size()) {
    // The position moves on before the tests, so the next call starts behind this entry whether it
    // matched or not.
    const ViewEntry& entry = entries[search.next++];
    if (entry.kind != EntryKind::kNormalFile || entry.hidden) continue;
    // Most long names' aliases cannot match: their families stay unnamed.
    if (!entryMayMatch(view, entry, search.mask)) continue;
    std::string_view name = view.dosName(entry);
    if (maskMatches(search.mask, name)) return FoundName{std::string(name), view.indexOf(entry), search.view};
  }
  search = ViewSearch{};
  return std::nullopt;
}

}  // namespace klangix
