#pragma once

#include "app/run_settings.h"

namespace klangix {

// --tree: the directory of `settings` and every directory below it, depth
// first, each subdirectory in the listing order of the names, each listed
// as a run of its own would list it. Below the named directory it passes
// hidden directories, links and other file systems by. A directory where no
// name is a module candidate gets no list and keeps any list it has. A
// failing directory is reported and the walk goes on; ESC on a terminal
// ends it after the current line. Each list is put in its place by a
// worker while the walk goes on; what the walk says of each directory
// comes in walk order all the same. Returns the exit status: 0, or the
// failure number of the first directory in walk order that failed. Out of
// memory, a failing console and a signal end the run as always.
int walkTree(const RunSettings& settings);

}  // namespace klangix
