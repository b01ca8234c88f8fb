#pragma once

#include <string>

namespace klangix::testing {

// The pages of the file at `path` the page cache holds now; -1 where that
// cannot be seen.
int residentPages(const std::string& path);
// Written to the disk and dropped from the page cache, as far as the
// kernel lets go of the file's pages (it may keep a page a moment longer:
// asked a few times).
bool evict(const std::string& path);

}  // namespace klangix::testing
