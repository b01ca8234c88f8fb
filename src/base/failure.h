#pragma once

#include "base/locations.h"

namespace klangix {

// The one way a failing operation leaves its place: thrown by value, caught
// once by the run, which prints "Error <failureNumber> at pgm-ctr: <location>"
// and ends with failureNumber as exit status.
struct Failure {
  int failureNumber;
  Location location;  // kNoLocation: not shown in the report
};

// failureNumber values the program itself produces (the operating system's
// conditions are mapped in errno_failure.h).
inline constexpr int kFailureOutOfMemory = 7;
// An old list the merge cannot take: too large, or not text.
inline constexpr int kFailureInvalidData = 13;
inline constexpr int kFailureOther = 51;
inline constexpr int kFailureFileNotFound = 53;
inline constexpr int kFailureDeviceIoError = 57;  // a general failure of the device
inline constexpr int kFailureDiskFull = 61;
inline constexpr int kFailureTooManyOpenFiles = 67;
inline constexpr int kFailureNoSuchDrive = 68;
// Also a sharing or lock violation: another run holds the area.
inline constexpr int kFailureWriteProtected = 70;
inline constexpr int kFailureDriveNotReady = 71;
inline constexpr int kFailureMediaError = 72;
inline constexpr int kFailureAccessDenied = 75;
inline constexpr int kFailurePathNotFound = 76;

// A search whose directory is not there (no such path, drive or disk) finds
// nothing, as DOS would say; every other failure of it is a real failure.
inline bool isAbsentDirectory(const Failure& failure) {
  return failure.failureNumber == kFailurePathNotFound || failure.failureNumber == kFailureNoSuchDrive ||
         failure.failureNumber == kFailureDriveNotReady;
}

}  // namespace klangix
