/*
 * Runs the directory search, directory lock and file operations against real files in a temporary
 * directory. A test lays out files, drops the cached directory views where it searches or opens,
 * then checks what is delivered or which failure number and location is thrown. The operations
 * share one process-wide state (views, current search, held locks), so a view cached under a
 * directory's text stays in use until it is forgotten. The lock test adds a second thread to play
 * the other owner.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>

#include "base/failure.h"
#include "platform/file_system.h"

namespace klangix {
namespace {

// A fresh directory under the temporary folder, in its DOS spelling.
class WindowsTempDir {
 public:
  // Process id and counter keep directories of parallel runs, and of tests within one run, apart.
  // The path ends in a backslash, so a name can be appended directly and the whole serves as the
  // directory text the operations take.
  WindowsTempDir() {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    path_ = std::string(base) + "klangix-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(counter_++) + "\\";
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  // Each name is tried both as a file and as a directory; the call that doesn't fit merely fails.
  // Only names recorded here are removed, so anything else left inside keeps the directory from
  // going.
  ~WindowsTempDir() {
    for (const std::string& name : names_) {
      // Windows refuses to delete a read-only file, so the attributes are cleared first.
      SetFileAttributesA((path_ + name).c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA((path_ + name).c_str());
      RemoveDirectoryA((path_ + name).c_str());
    }
    RemoveDirectoryA(path_.c_str());
  }
  void write(const std::string& name, const std::string& bytes, DWORD attributes = 0) {
    HANDLE file = CreateFileA((path_ + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    if (attributes != 0) SetFileAttributesA((path_ + name).c_str(), attributes);
    names_.insert(name);
  }
  void directory(const std::string& name) {
    CreateDirectoryA((path_ + name).c_str(), nullptr);
    names_.insert(name);
  }
  const std::string& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::string path_;
  std::set<std::string> names_;
};

// The failure an operation throws; number 0 when it throws none.
template <typename Operation>
Failure failureOf(Operation operation) {
  // Only Failure is turned into a value; any other exception goes on to the test framework.
  try {
    operation();
  } catch (const Failure& failure) {
    return failure;
  }
  return Failure{0, Location{0}};
}

// A drive letter that stands for nothing here.
std::string missingDrive() {
  DWORD drives = GetLogicalDrives();
  // Bit 0 of the mask is drive A, so Y is bit 24. The search runs down from Y to D, and the result
  // is empty when all of those are in use.
  for (char letter = 'Y'; letter > 'C'; --letter) {
    if (!(drives & (1u << (letter - 'A')))) return std::string(1, letter) + ":";
  }
  return {};
}

TEST(WindowsFindFirst, DeliversNormalAndReadOnlyFilesOnly) {
  WindowsTempDir dir;
  dir.write("SONG.MOD", "x");
  dir.write("RO.MOD", "x", FILE_ATTRIBUTE_READONLY);
  dir.write("ARCHIVE.XM", "x", FILE_ATTRIBUTE_ARCHIVE);
  dir.write("HIDDEN.MOD", "x", FILE_ATTRIBUTE_HIDDEN);
  dir.write("SYSTEM.MOD", "x", FILE_ATTRIBUTE_SYSTEM);
  // A directory whose name would match the mask, to show that the kind of entry decides and not
  // the name.
  dir.directory("SUB.MOD");
  forgetDirectoryViews();
  std::set<std::string> names;
  // findNext() continues the one shared search, so no other findFirst() may come between the steps
  // of this loop.
  for (auto name = findFirst(dir.path() + "*.*", Location{1}); name; name = findNext()) names.insert(name->name);
  EXPECT_EQ(names, (std::set<std::string>{"SONG.MOD", "RO.MOD", "ARCHIVE.XM"}));
}

TEST(WindowsFindFirst, TellsAMissingDirectoryFromAnEmptyOne) {
  WindowsTempDir dir;
  dir.write("SONG.MOD", "x");
  dir.directory("EMPTY");
  std::string drive = missingDrive();
  ASSERT_FALSE(drive.empty());
  // findFirst() reads the directory before it compiles the mask. A*B.C.D therefore finds nothing
  // in EMPTY without a failure, yet still reports the path in MISSING.
  const struct {
    std::string pattern;
    int failureNumber;  // 0: found nothing, without a failure
  } cases[] = {
      {dir.path() + "EMPTY\\*.*", 0},
      {dir.path() + "EMPTY\\A*B.C.D", 0},
      {dir.path() + "MISSING\\*.*", kFailurePathNotFound},
      {dir.path() + "MISSING\\A*B.C.D", kFailurePathNotFound},
      {dir.path() + "SONG.MOD\\*.*", kFailurePathNotFound},
      {drive + "\\*.*", kFailureNoSuchDrive},
      {drive + "*.*", kFailureNoSuchDrive},
  };
  for (const auto& c : cases) {
    forgetDirectoryViews();
    std::optional<FoundName> found;
    // When findFirst() throws, the assignment never happens and `found` stays empty.
    Failure failure = failureOf([&] { found = findFirst(c.pattern, Location{14}); });
    EXPECT_EQ(failure.failureNumber, c.failureNumber) << c.pattern;
    EXPECT_FALSE(found) << c.pattern;
    if (c.failureNumber != 0) {
      EXPECT_TRUE(isAbsentDirectory(failure)) << c.pattern;
      EXPECT_EQ(failure.location, Location{14}) << c.pattern;
    }
  }
}

// Another thread owns a mutex as another process would: it cannot take
// what this thread holds.
int lockFailureInAnotherThread(const std::string& directory) {
  struct Attempt {
    std::string directory;
    // Stays -1 if the attempt never finishes, which no expected result equals.
    int failureNumber = -1;
  } attempt{directory};
  auto body = [](LPVOID parameter) -> DWORD {
    auto* attempt = static_cast<Attempt*>(parameter);
    // The failure is caught inside the thread: an exception leaving a thread's body would end the
    // whole process.
    attempt->failureNumber =
        failureOf([&] { lockDirectory(attempt->directory, Location{13}); }).failureNumber;
    return 0;
  };
  HANDLE thread = CreateThread(nullptr, 0, body, &attempt, 0, nullptr);
  if (thread == nullptr) return -1;
  // The attempt lives on this stack, and lockDirectory() changes a map without a lock of its own,
  // so the caller must stand still until the thread has ended.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return attempt.failureNumber;
}

std::string lowerCase(std::string text) {
  // tolower() is undefined for negative values, which a plain char above 127 may have.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string withSlashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

TEST(WindowsLockDirectory, KeepsOtherOwnersOutOfTheSameDirectory) {
  WindowsTempDir dir;
  dir.directory("Long Directory Name");
  dir.directory("OTHER");
  std::string area = dir.path() + "Long Directory Name\\";
  char shortName[MAX_PATH];
  ASSERT_GT(GetShortPathNameA(area.c_str(), shortName, MAX_PATH), 0u);
  lockDirectory(area, Location{13});
  // Held by this thread already: taking it again is no conflict.
  EXPECT_EQ(failureOf([&] { lockDirectory(area, Location{13}); }).failureNumber, 0);
  char before[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, before);
  // Makes the empty text and the bare drive, such as "C:", name the locked directory in the cases
  // below.
  ASSERT_TRUE(SetCurrentDirectoryA(area.c_str()));
  // The refused spellings all reduce to one mutex name: slashes, ".." and relative forms through
  // the full path, the 8.3 name through the long one, case through upper-casing. A directory that
  // is not there gets no mutex, so locking it passes without a failure.
  const struct {
    std::string directory;
    int failureNumber;
  } cases[] = {
      {area, kFailureWriteProtected},
      {lowerCase(area), kFailureWriteProtected},
      {withSlashes(area), kFailureWriteProtected},
      {std::string(shortName), kFailureWriteProtected},
      {dir.path() + "OTHER\\..\\Long Directory Name\\", kFailureWriteProtected},
      {"", kFailureWriteProtected},
      {area.substr(0, 2), kFailureWriteProtected},  // the current directory of its drive
      {dir.path() + "OTHER\\", 0},
      {dir.path() + "MISSING\\", 0},
      {missingDrive() + "\\", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lockFailureInAnotherThread(c.directory), c.failureNumber) << c.directory;
  }
  // Must come before the fixture is destroyed: Windows does not remove a directory that is a
  // process's current one.
  SetCurrentDirectoryA(before);
}

TEST(WindowsFiles, ReadAtPositionsAndRefuseAReadOnlyList) {
  WindowsTempDir dir;
  dir.write("A.MOD", "0123456789");
  dir.write("FILES.BBS", "old", FILE_ATTRIBUTE_READONLY);
  forgetDirectoryViews();
  std::optional<ModuleFile> file = openModule(*probeDirectory(dir.path(), Location{1}), "a.mod", kNoEntry, Location{1});
  ASSERT_TRUE(file);
  // Ten bytes in the file: five asked for at offset 8 leave only "89". A byte past the end reads
  // as 0, not as a failure.
  EXPECT_EQ(file->read(8, 5, Location{1}), "89");
  EXPECT_EQ(file->readByte(3, Location{1}), '3');
  EXPECT_EQ(file->readByte(99, Location{1}), 0);
  file->close(Location{1});
  EXPECT_FALSE(openModule(*probeDirectory(dir.path(), Location{1}), "GONE.MOD", kNoEntry, Location{1}));
  std::string list = dir.path() + "FILES.BBS";
  std::string elsewhere = dir.path() + "NO\\FILES.BBS";
  // Refused on the attributes, before the file is opened. In the next case the directory NO is
  // missing, so the path goes to Windows as typed and its own error is reported.
  EXPECT_EQ(failureOf([&] { createForWriting(list, {.failed = Location{1}, .taken = Location{2}}); }).failureNumber, 75);
  EXPECT_EQ(failureOf([&] { createForWriting(elsewhere, {.failed = Location{1}, .taken = Location{2}}); }).failureNumber, 76);
  // No attributes at all is passed on as FILE_ATTRIBUTE_NORMAL, which lifts the read-only mark.
  setAttributes(list, 0, Location{1});
  FileHandle written = createForWriting(list, {.failed = Location{1}, .taken = Location{2}});
  writeBytes(written, "new", Location{1});
  // The list is open without any sharing, so deleting it before this would fail.
  closeAllFiles();
  EXPECT_EQ(failureOf([&] { deleteFile(list, Location{1}); }).failureNumber, 0);
}

// Shares everything, so a refusal can only come from how the other handle was opened.
HANDLE openShared(const std::string& path) {
  DWORD everything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  return CreateFileA(path.c_str(), GENERIC_READ, everything, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(WindowsFiles, WritesTheListOpenedByNobodyElse) {
  WindowsTempDir dir;
  dir.write("FILES.BBS", "old", FILE_ATTRIBUTE_HIDDEN);
  std::string list = dir.path() + "FILES.BBS";
  forgetDirectoryViews();
  HANDLE reader = openShared(list);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // Even a reader that shares everything blocks the exclusive open. That must be reported at the
  // `taken` location, 44, not at 41.
  Failure taken = failureOf([&] { createForWriting(list, {.failed = Location{41}, .taken = Location{44}}); });
  EXPECT_EQ(taken.failureNumber, kFailureWriteProtected);
  EXPECT_EQ(taken.location, Location{44});
  CloseHandle(reader);

  FileHandle writing = createForWriting(list, {.failed = Location{41}, .taken = Location{44}});
  HANDLE during = openShared(list);
  EXPECT_EQ(during, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (during != INVALID_HANDLE_VALUE) CloseHandle(during);
  writeBytes(writing, "new", Location{42});
  closeFile(writing, Location{43});
  // The hidden list was rewritten in place, not replaced.
  EXPECT_NE(GetFileAttributesA(list.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  HANDLE after = openShared(list);
  ASSERT_NE(after, INVALID_HANDLE_VALUE);
  char bytes[8] = {};
  DWORD got = 0;
  ReadFile(after, bytes, sizeof bytes, &got, nullptr);
  CloseHandle(after);
  EXPECT_EQ(std::string(bytes, got), "new");
}

}  // namespace
}  // namespace klangix
