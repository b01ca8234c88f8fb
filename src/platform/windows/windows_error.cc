/*
 * Sorts Windows error codes into the report's failure numbers with one switch. Several codes can
 * share a number, so the result does not tell which code came in. No state is kept and
 * GetLastError is not called here: the caller passes the code in.
 */
#include "platform/windows/windows_error.h"

#include <windows.h>

#include "base/failure.h"

namespace klangix {

int failureNumberForWindowsError(std::uint32_t error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return kFailureFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:     // a file where the path needs a directory
    case ERROR_INVALID_NAME:  // a name no directory can have; Wine's word for a file in the way
      return kFailurePathNotFound;
    case ERROR_ACCESS_DENIED:
      return kFailureAccessDenied;
    case ERROR_TOO_MANY_OPEN_FILES:
      return kFailureTooManyOpenFiles;
    case ERROR_INVALID_DRIVE:
      return kFailureNoSuchDrive;
    // A file that another process holds open or has locked gets the same number as a
    // write-protected disk.
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return kFailureWriteProtected;
    case ERROR_NOT_READY:
      return kFailureDriveNotReady;
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
      return kFailureMediaError;
    case ERROR_GEN_FAILURE:
      return kFailureDeviceIoError;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return kFailureDiskFull;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return kFailureOutOfMemory;
    // Any code without a case lands here, even ERROR_SUCCESS, so callers must already know that
    // the call failed.
    default:
      return kFailureOther;
  }
}

}  // namespace klangix
