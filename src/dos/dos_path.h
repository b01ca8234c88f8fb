#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace klangix {

// A DOS path taken apart. "\" and "/" both separate; "X:" in front names a
// drive, of which only C: is the host file system.
struct DosPath {
  char drive = 0;         // upper-case drive letter, 0 when none was given
  bool fromRoot = false;  // a separator follows the drive (or starts the path)
  std::vector<std::string> directories;
  std::string last;  // the part after the last separator, possibly empty
};

DosPath splitDosPath(std::string_view path);

// 2 when the path starts with a drive ("C:"), else 0: the one place that
// says what a drive prefix is.
std::size_t drivePrefixLength(std::string_view path);

// Where the directory part of a DOS path ends: after the last separator, or
// after the drive when there is none.
std::size_t directoryPartLength(std::string_view path);

inline bool isHostDrive(const DosPath& path) { return path.drive == 0 || path.drive == 'C'; }

}  // namespace klangix
