#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/directory_view.h"
#include "platform/file_system.h"

namespace klangix {

// The view of the directory behind `directoryFd`, read whole from its first
// entry whatever was read through `directoryFd` before; nullptr with *error
// set when it cannot be read to its end. Entries whose kind the listing
// does not say are looked at on up to `threads` threads.
// `early`: the reads the looks may make (file_system.h), only where
// several threads look.
// No view holds a list being written (unfinished_listing.h); their names
// go to `unfinished` where it is given. Nor does it hold `listing`, the
// list set aside to be replaced.
struct PassOver {
  std::string_view listing;
  std::vector<std::string>* unfinished = nullptr;
};
std::shared_ptr<DirectoryView> readView(int directoryFd, int threads, int* error,
                                        const EarlyReads* early = nullptr, PassOver passOver = {});

// The same for a directory on the way to an area: read once by device and
// inode, however often the command line's spelling and the resolution of
// paths pass through it, and again only once its times show a change.
// Never the area itself, which is read again where uploads may have come
// meanwhile.
std::shared_ptr<const DirectoryView> parentView(int directoryFd, int* error);
// Drops what parentView() holds (for a process that runs more than once).
void forgetParentViews();

}  // namespace klangix
