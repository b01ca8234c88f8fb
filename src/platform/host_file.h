#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/locations.h"
#include "platform/file_system.h"

// What each host body does for an open file, and how it hands a file it
// opened to the shared table of open files (open_files.cc), which keeps the
// positions, the read and write loops and the handles of the program.
namespace klangix::host {

// The host's own handle: a descriptor on POSIX, a HANDLE on Windows.
using NativeFile = std::intptr_t;

// Up to `count` bytes at `offset`; 0 at or past the end of the file.
// Throws Failure at `location` when the read fails.
std::size_t readAt(NativeFile file, char* into, std::size_t count, std::uint64_t offset, Location location);
// As readAt, for the first read of a file whose header is all a probe
// wants of it, where many probes wait at once: where the host can tell
// whether the read waited, it says so (tellReadWait).
std::size_t readHeaderAt(NativeFile file, char* into, std::size_t count, std::uint64_t offset, Location location);
// Some of `bytes`, appended at the end of what was written: how many the
// file system took (0 when it took none). Throws Failure when it fails.
std::size_t writeSome(NativeFile file, std::string_view bytes, Location location);
// Throws Failure at `location` when the host reports that closing failed.
void close(NativeFile file, Location location);
void closeQuietly(NativeFile file);
// The file's size in bytes; throws at `location` where it cannot be had.
std::uint64_t sizeOf(NativeFile file, Location location);

// Every byte of `file`, read from its start: a file of more than `most`
// bytes is refused with 13 at `location`, whatever its size said. The file
// stays open.
std::string readWhole(NativeFile file, std::size_t most, Location location);

}  // namespace klangix::host

namespace klangix {

// A file the body has opened becomes one of the program's open files.
FileHandle adoptFile(host::NativeFile file);

}  // namespace klangix
