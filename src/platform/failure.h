#pragma once

namespace klangix {

// The one way a failing operation leaves its place: thrown by value, caught
// once by the run, which prints "Error <failureNumber> at pgm-ctr: <location>"
// and ends with failureNumber as exit status.
struct Failure {
  int failureNumber;
  int location;  // 0: not shown in the report
};

// failureNumber values the program itself produces (the operating system's
// conditions are mapped in errno_failure.h).
inline constexpr int kFailureOutOfMemory = 7;
inline constexpr int kFailureFileNotFound = 53;
inline constexpr int kFailureDiskFull = 61;
inline constexpr int kFailureNoSuchDrive = 68;
inline constexpr int kFailureAccessDenied = 75;
inline constexpr int kFailurePathNotFound = 76;
inline constexpr int kFailureOther = 51;

}  // namespace klangix
