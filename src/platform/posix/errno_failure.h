#pragma once

#include "base/locations.h"

namespace klangix {

// Which part of a path an error concerns: ENOENT means "file not found" for
// the named file itself and "path not found" for a directory on its way.
enum class ErrnoSubject { kNamedFile, kDirectoryOnPath };

// The one translation from errno to the failure number of the report.
int failureNumberForErrno(int error, ErrnoSubject subject = ErrnoSubject::kNamedFile);

// Throws the Failure of `error` at `location`.
[[noreturn]] void failWithErrno(int error, Location location, ErrnoSubject subject = ErrnoSubject::kNamedFile);

}  // namespace klangix
