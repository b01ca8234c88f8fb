/*
 * Runs a table of Windows codes through the translation and compares the results with literal
 * numbers instead of the kFailure constants, so a changed constant fails here too.
 */
#include "platform/windows/windows_error.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace klangix {
namespace {

TEST(FailureNumberForWindowsError, MapsEachConditionToItsNumber) {
  // ERROR_INVALID_FUNCTION has no case in the switch; its row checks the default, 51.
  const struct {
    DWORD error;
    int number;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, 53},  {ERROR_PATH_NOT_FOUND, 76},     {ERROR_BAD_PATHNAME, 76},
      {ERROR_FILENAME_EXCED_RANGE, 76}, {ERROR_ACCESS_DENIED, 75}, {ERROR_TOO_MANY_OPEN_FILES, 67},
      {ERROR_INVALID_DRIVE, 68},   {ERROR_WRITE_PROTECT, 70},      {ERROR_SHARING_VIOLATION, 70},
      {ERROR_LOCK_VIOLATION, 70},  {ERROR_NOT_READY, 71},          {ERROR_CRC, 72},
      {ERROR_SEEK, 72},            {ERROR_SECTOR_NOT_FOUND, 72},   {ERROR_READ_FAULT, 72},
      {ERROR_WRITE_FAULT, 72},     {ERROR_GEN_FAILURE, 57},        {ERROR_DISK_FULL, 61},
      {ERROR_HANDLE_DISK_FULL, 61}, {ERROR_NOT_ENOUGH_MEMORY, 7},  {ERROR_OUTOFMEMORY, 7},
      {ERROR_DIRECTORY, 76},       {ERROR_INVALID_NAME, 76},       {ERROR_INVALID_FUNCTION, 51},
  };
  // The loop goes on after a mismatch, so the printed code tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(failureNumberForWindowsError(c.error), c.number) << c.error;
}

}  // namespace
}  // namespace klangix
