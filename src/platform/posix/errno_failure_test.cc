/*
 * Checks the errno translation against literal numbers, so a renumbered constant shows up here as
 * well as a changed case.
 */
#include "platform/posix/errno_failure.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace klangix {
namespace {

TEST(FailureNumberForErrno, MapsEachConditionToItsNumber) {
  const struct {
    int error;
    int number;
  } cases[] = {
      {ENOTDIR, 76}, {ENAMETOOLONG, 76}, {EACCES, 75}, {EPERM, 75},  {EISDIR, 75},
      {ELOOP, 75},   {EMFILE, 67},       {ENFILE, 67}, {EROFS, 70},  {ETXTBSY, 70},
      {EBUSY, 70},   {ENXIO, 71},        {ENODEV, 71}, {ENOMEDIUM, 71}, {EIO, 72},
      {ENOSPC, 61},  {EFBIG, 61},        {EDQUOT, 61}, {ENOMEM, 7},  {EINVAL, 51},
      {EXDEV, 51},
  };
  for (const auto& c : cases) EXPECT_EQ(failureNumberForErrno(c.error), c.number) << c.error;
  // ENOENT is the one errno whose number depends on the subject, so it is checked apart from the
  // table, once for each.
  EXPECT_EQ(failureNumberForErrno(ENOENT, ErrnoSubject::kNamedFile), 53);
  EXPECT_EQ(failureNumberForErrno(ENOENT, ErrnoSubject::kDirectoryOnPath), 76);
}

}  // namespace
}  // namespace klangix
