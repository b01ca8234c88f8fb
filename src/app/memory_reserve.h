#pragma once

namespace klangix {

// Sets memory aside for the failure report. The first allocation that finds
// no memory gives the reserve back and throws std::bad_alloc, which then has
// the room to be thrown, unwound and reported. False when not even the
// reserve could be had: then nothing can be thrown, and the caller reports
// at once.
bool takeMemoryReserve();

}  // namespace klangix
