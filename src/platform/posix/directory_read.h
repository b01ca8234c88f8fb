#pragma once

#include <memory>

#include "dos/directory_view.h"

namespace klangix {

// The view of the directory behind `directoryFd`, read whole from its first
// entry whatever was read through `directoryFd` before; nullptr with *error
// set when it cannot be read to its end. Entries whose kind the listing
// does not say are looked at on up to `threads` threads.
std::shared_ptr<DirectoryView> readView(int directoryFd, int threads, int* error);

}  // namespace klangix
