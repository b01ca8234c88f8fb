#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dos/directory_view.h"
#include "dos/dos_name.h"

namespace klangix {

// A name a search delivered, with where its entry stands in the view the
// search read: whoever holds that view reaches the entry without a look-up.
struct FoundName {
  std::string name;
  EntryIndex entry = kNoEntry;
  std::shared_ptr<const DirectoryView> view;  // the view searched

  std::string_view hostName() const { return view->hostName(view->entries()[static_cast<std::uint32_t>(entry)]); }
};

// One find-first/find-next search over a directory view: the 8.3 names of
// the plain, not hidden files that match the mask, in the host's order.
struct ViewSearch {
  std::shared_ptr<const DirectoryView> view;  // empty once the search is over
  CompiledMask mask{};
  std::size_t next = 0;
  const ViewEntry* only = nullptr;  // a mask without wildcards: its one entry
};

ViewSearch startViewSearch(std::shared_ptr<const DirectoryView> view, const CompiledMask& mask);
std::optional<FoundName> nextViewMatch(ViewSearch& search);

}  // namespace klangix
