/*
 * Sorts errno values into the failure numbers of the report; failWithErrno() throws the number it
 * gets from failureNumberForErrno(), so both ways in agree.
 */
#include "platform/posix/errno_failure.h"

#include <cerrno>

#include "base/failure.h"

namespace klangix {

int failureNumberForErrno(int error, ErrnoSubject subject) {
  switch (error) {
    case ENOENT:
      return subject == ErrnoSubject::kNamedFile ? kFailureFileNotFound : kFailurePathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return kFailurePathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    // open() with O_NOFOLLOW gives ELOOP on a link, so a link met that way counts as access
    // denied.
    case ELOOP:
      return kFailureAccessDenied;
    case EMFILE:
    case ENFILE:
      return kFailureTooManyOpenFiles;
    case EROFS:
    case ETXTBSY:
    case EBUSY:
    case EAGAIN:  // a mandatory lock held by another process
    case EDEADLK:
      return kFailureWriteProtected;
    case ENXIO:
    case ENODEV:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
      return kFailureDriveNotReady;
    case EIO:
      return kFailureMediaError;
    case ENOSPC:
    case EFBIG:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return kFailureDiskFull;
    case ENOMEM:
      return kFailureOutOfMemory;
    // An errno without a label, such as EINVAL, still gets a number, so the switch returns on each
    // path.
    default:
      return kFailureOther;
  }
}

void failWithErrno(int error, Location location, ErrnoSubject subject) {
  throw Failure{failureNumberForErrno(error, subject), location};
}

}  // namespace klangix
