#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/failure.h"
#include "platform/file_system.h"

namespace klangix {
namespace {

// A fresh directory under the temporary folder, in its DOS spelling.
class WindowsTempDir {
 public:
  WindowsTempDir() {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    path_ = std::string(base) + "klangix-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(counter_++) + "\\";
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~WindowsTempDir() {
    // Backwards: what lies in a directory goes before the directory.
    for (auto name = names_.rbegin(); name != names_.rend(); ++name) {
      SetFileAttributesA((path_ + *name).c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA((path_ + *name).c_str());
      RemoveDirectoryA((path_ + *name).c_str());
    }
    // Whatever else a test made there, a list in its place among them.
    for (const std::string& name : names()) {
      SetFileAttributesA((path_ + name).c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA((path_ + name).c_str());
    }
    RemoveDirectoryA(path_.c_str());
  }
  // The names in it as Windows spells them.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((path_ + "*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return found;
    do {
      std::string name = entry.cFileName;
      if (name != "." && name != "..") found.push_back(name);
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    return found;
  }
  // Those of lists being written.
  std::vector<std::string> unfinished() const {
    std::vector<std::string> found;
    for (const std::string& name : names()) {
      if (name.starts_with(".FILES.BBS.")) found.push_back(name);
    }
    return found;
  }
  std::string read(const std::string& name) const {
    HANDLE file = CreateFileA((path_ + name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(none)";
    char bytes[64] = {};
    DWORD got = 0;
    ReadFile(file, bytes, sizeof bytes, &got, nullptr);
    CloseHandle(file);
    return std::string(bytes, got);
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
  // `from` and what lies in it, now under `to`.
  void rename(const std::string& from, const std::string& to) {
    MoveFileA((path_ + from).c_str(), (path_ + to).c_str());
    std::set<std::string> renamed;
    for (const std::string& name : names_) {
      renamed.insert(name == from || name.starts_with(from + "\\") ? to + name.substr(from.size()) : name);
    }
    names_ = std::move(renamed);
  }
  bool exists(const std::string& name) const {
    return GetFileAttributesA((path_ + name).c_str()) != INVALID_FILE_ATTRIBUTES;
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

constexpr ListingLocations kAt{.failed = Location{41}, .taken = Location{44}, .replaced = Location{12}};

void writeWholeListing(const std::string& path, const std::string& bytes) {
  FileHandle file = createListing(path, kAt);
  writeBytes(file, bytes, Location{42});
  closeFile(file, Location{43});
  putListingInPlace(kAt);
}

TEST(WindowsFiles, ReadAtPositionsAndReplaceAReadOnlyListOnlyWhereItWasAskedAbout) {
  WindowsTempDir dir;
  dir.write("A.MOD", "0123456789");
  dir.write("FILES.BBS", "old", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  forgetDirectoryViews();
  std::optional<ModuleFile> file = openModule(*probeDirectory(dir.path(), Location{1}), "a.mod", kNoEntry, Location{1});
  ASSERT_TRUE(file);
  EXPECT_EQ(file->read(8, 5, Location{1}), "89");
  EXPECT_EQ(file->readByte(3, Location{1}), '3');
  EXPECT_EQ(file->readByte(99, Location{1}), 0);
  file->close(Location{1});
  EXPECT_FALSE(openModule(*probeDirectory(dir.path(), Location{1}), "GONE.MOD", kNoEntry, Location{1}));
  std::string list = dir.path() + "FILES.BBS";
  std::string elsewhere = dir.path() + "NO\\FILES.BBS";
  // Hidden, it was never asked about; read-only, it cannot be rewritten.
  EXPECT_EQ(failureOf([&] { createListing(list, kAt); }).failureNumber, 75);
  EXPECT_EQ(failureOf([&] { createListing(elsewhere, kAt); }).failureNumber, 76);
  EXPECT_TRUE(dir.unfinished().empty());
  SetFileAttributesA(list.c_str(), FILE_ATTRIBUTE_READONLY);
  forgetDirectoryViews();
  ASSERT_TRUE(findFirst(list, Location{14}));
  setListingAside(list, Location{11});
  writeWholeListing(list, "new");
  EXPECT_EQ(dir.read("FILES.BBS"), "new");
  EXPECT_EQ(GetFileAttributesA(list.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), 0u);
  EXPECT_TRUE(dir.unfinished().empty());
}

HANDLE openShared(const std::string& path, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE) {
  return CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(WindowsFiles, WritesTheListWholeUnderAHiddenNameOpenedByNobodyElse) {
  WindowsTempDir dir;
  dir.write("Files.Bbs", "old");
  std::string list = dir.path() + "FILES.BBS";
  forgetDirectoryViews();
  ASSERT_TRUE(findFirst(list, Location{14}));
  setListingAside(list, Location{11});
  EXPECT_FALSE(findFirst(dir.path() + "*.*", Location{21}));  // passed over, as if gone
  FileHandle writing = createListing(list, kAt);
  writeBytes(writing, "new", Location{42});
  ASSERT_EQ(dir.unfinished().size(), 1u);
  std::string temporary = dir.path() + dir.unfinished()[0];
  EXPECT_NE(GetFileAttributesA(temporary.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  HANDLE during = openShared(temporary);
  EXPECT_EQ(during, INVALID_HANDLE_VALUE);
  if (during != INVALID_HANDLE_VALUE) CloseHandle(during);
  EXPECT_EQ(dir.read("Files.Bbs"), "old");
  closeFile(writing, Location{43});
  putListingInPlace(kAt);
  // In the old list's place, under its spelling, not hidden.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"Files.Bbs"});
  EXPECT_EQ(dir.read("Files.Bbs"), "new");
  EXPECT_EQ(GetFileAttributesA(list.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);

  // A hidden list no search showed is rewritten as it always was: hidden.
  WindowsTempDir hidden;
  hidden.write("FILES.BBS", "old", FILE_ATTRIBUTE_HIDDEN);
  forgetDirectoryViews();
  writeWholeListing(hidden.path() + "FILES.BBS", "new");
  EXPECT_EQ(hidden.read("FILES.BBS"), "new");
  EXPECT_NE(GetFileAttributesA((hidden.path() + "FILES.BBS").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_TRUE(hidden.unfinished().empty());
}

// In use by a board, made meanwhile by another program, or abandoned: the
// old list stays, or the other program's, and no trace of the new one.
TEST(WindowsFiles, WhatCannotTakeThePlaceOfTheListLeavesNoTrace) {
  WindowsTempDir dir;
  dir.write("FILES.BBS", "old");
  std::string list = dir.path() + "FILES.BBS";
  forgetDirectoryViews();
  setListingAside(list, Location{11});
  HANDLE board = openShared(list, FILE_SHARE_READ);
  ASSERT_NE(board, INVALID_HANDLE_VALUE);
  FileHandle writing = createListing(list, kAt);
  writeBytes(writing, "new", Location{42});
  closeFile(writing, Location{43});
  Failure inUse = failureOf([&] { putListingInPlace(kAt); });
  CloseHandle(board);
  EXPECT_NE(inUse.failureNumber, 0);
  EXPECT_EQ(inUse.location, Location{12});
  EXPECT_EQ(dir.read("FILES.BBS"), "old");
  EXPECT_TRUE(dir.unfinished().empty());

  WindowsTempDir raced;
  forgetDirectoryViews();
  ASSERT_FALSE(findFirst(raced.path() + "*.*", Location{21}));
  writing = createListing(raced.path() + "FILES.BBS", kAt);
  writeBytes(writing, "ours", Location{42});
  closeFile(writing, Location{43});
  raced.write("FILES.BBS", "theirs");
  Failure taken = failureOf([&] { putListingInPlace(kAt); });
  EXPECT_EQ(taken.failureNumber, kFailureWriteProtected);
  EXPECT_EQ(taken.location, Location{44});
  EXPECT_EQ(raced.read("FILES.BBS"), "theirs");
  EXPECT_TRUE(raced.unfinished().empty());

  WindowsTempDir abandoned;
  abandoned.write("FILES.BBS", "old");
  forgetDirectoryViews();
  setListingAside(abandoned.path() + "FILES.BBS", Location{11});
  writing = createListing(abandoned.path() + "FILES.BBS", kAt);
  writeBytes(writing, "half", Location{42});
  closeAllFiles();
  EXPECT_EQ(abandoned.read("FILES.BBS"), "old");
  EXPECT_TRUE(abandoned.unfinished().empty());
}

// What a killed run left goes with the next run's lock, and only then.
TEST(WindowsFiles, TheLockedDirectoryLosesWhatKilledRunsLeft) {
  WindowsTempDir dir;
  dir.write("A.MOD", "x");
  dir.write(".FILES.BBS.0123456789ab", "half", FILE_ATTRIBUTE_HIDDEN);
  dir.write(".FILES.BBS.12345", "not the pattern", FILE_ATTRIBUTE_HIDDEN);
  forgetDirectoryViews();
  ASSERT_TRUE(findFirst(dir.path() + "*.*", Location{21}));
  EXPECT_EQ(dir.unfinished().size(), 2u);
  forgetDirectoryViews();
  lockDirectory(dir.path(), Location{13});
  ASSERT_TRUE(findFirst(dir.path() + "*.*", Location{21}));
  EXPECT_EQ(dir.unfinished(), std::vector<std::string>{".FILES.BBS.12345"});
  leaveDirectory(dir.path());
}

// The names a search of `pattern` meets.
std::set<std::string> searched(const std::string& pattern) {
  std::set<std::string> names;
  for (auto name = findFirst(pattern, Location{21}); name; name = findNext()) names.insert(name->name);
  return names;
}

// A subdirectory read on a thread of its own, as the walk's workers read
// them ahead, is what the walk then meets in its turn: its search, its
// probes, its subdirectories and what killed runs left there.
TEST(WindowsReadAhead, ADirectoryReadOnAnotherThreadIsTheOneEnteredInItsTurn) {
  WindowsTempDir dir;
  dir.directory("SUB");
  dir.write("SUB\\A.MOD", "a");
  dir.write("SUB\\B.XM", "b");
  dir.write("SUB\\HIDDEN.MOD", "x", FILE_ATTRIBUTE_HIDDEN);
  dir.write("SUB\\.FILES.BBS.0123456789ab", "half", FILE_ATTRIBUTE_HIDDEN);
  dir.directory("SUB\\DEEP");
  forgetDirectoryViews();
  std::vector<Subdirectory> below = subdirectoriesOf(dir.path(), Location{16});
  ASSERT_EQ(below.size(), 1u);
  std::shared_ptr<const AheadDirectory> parent = aheadOf(dir.path());
  ASSERT_TRUE(parent);
  std::shared_ptr<const AheadDirectory> read;
  std::thread([&] { read = readAhead(*parent, below[0], nullptr); }).join();
  ASSERT_TRUE(read);
  ASSERT_TRUE(viewOf(*read));
  std::vector<Subdirectory> deeper = subdirectoriesOf(*read);
  ASSERT_EQ(deeper.size(), 1u);
  EXPECT_EQ(deeper[0].dosName, "DEEP");
  // Made after the read: the turn meets the directory as it was read.
  dir.write("SUB\\LATE.MOD", "x");
  std::string child = dir.path() + "SUB\\";
  ASSERT_TRUE(enterSubdirectory(dir.path(), below[0], child, Location{15}, read.get()));
  EXPECT_EQ(searched(child + "*.*"), (std::set<std::string>{"A.MOD", "B.XM"}));
  std::optional<ModuleFile> file = openModule(*probeDirectory(*read), "B.XM", kNoEntry, Location{31});
  ASSERT_TRUE(file);
  EXPECT_EQ(file->read(0, 8, Location{32}), "b");
  file->close(Location{35});
  EXPECT_TRUE(dir.exists("SUB\\.FILES.BBS.0123456789ab"));
  lockDirectory(child, Location{13});
  EXPECT_FALSE(dir.exists("SUB\\.FILES.BBS.0123456789ab"));
  forgetDirectory(child, Location{15});
}

// What was read ahead is only a guess: a directory put in the other's
// place by its turn is read afresh, one gone is 76 as without, and what is
// no directory is not read ahead at all.
TEST(WindowsReadAhead, ADirectoryReplacedByItsTurnIsReadAfreshAndOneGoneIs76) {
  WindowsTempDir dir;
  dir.directory("SUB");
  dir.write("SUB\\OLD.MOD", "x");
  dir.write("FILE", "x");
  forgetDirectoryViews();
  std::vector<Subdirectory> below = subdirectoriesOf(dir.path(), Location{16});
  ASSERT_EQ(below.size(), 1u);
  std::shared_ptr<const AheadDirectory> parent = aheadOf(dir.path());
  ASSERT_TRUE(parent);
  EXPECT_FALSE(readAhead(*parent, Subdirectory{"FILE", "FILE"}, nullptr));
  EXPECT_FALSE(readAhead(*parent, Subdirectory{"NONE", "NONE"}, nullptr));

  std::shared_ptr<const AheadDirectory> read = readAhead(*parent, below[0], nullptr);
  ASSERT_TRUE(read);
  dir.rename("SUB", "AWAY");
  dir.directory("SUB");
  dir.write("SUB\\NEW.MOD", "x");
  std::string child = dir.path() + "SUB\\";
  ASSERT_TRUE(enterSubdirectory(dir.path(), below[0], child, Location{15}, read.get()));
  EXPECT_EQ(searched(child + "*.*"), std::set<std::string>{"NEW.MOD"});
  forgetDirectory(child, Location{15});

  read = readAhead(*parent, below[0], nullptr);
  ASSERT_TRUE(read);
  dir.rename("SUB", "GONE");
  EXPECT_EQ(failureOf([&] { enterSubdirectory(dir.path(), below[0], child, Location{15}, read.get()); }).failureNumber,
            kFailurePathNotFound);
}

// Windows says what each entry is, so nothing is looked at; with several
// threads the modules the scan will probe are read on the way instead, on
// the workers, each once: plain names the mask matches, up to the most
// asked for, and none where the list is there (its question comes first).
TEST(WindowsFindFirst, ReadsEarlyOnWorkersWhereSeveralThreadsAreGiven) {
  WindowsTempDir dir;
  std::set<std::string> modules;
  for (int i = 0; i < 100; ++i) {
    std::string name = "S" + std::to_string(i) + ".MOD";
    dir.write(name, "x");
    modules.insert(name);
  }
  dir.write("README.TXT", "x");
  dir.write("HIDDEN.MOD", "x", FILE_ATTRIBUTE_HIDDEN);
  dir.directory("SUB.MOD");

  std::mutex mutex;
  std::condition_variable readElsewhere;
  std::map<std::string, int> reads;
  bool onAWorker = false;
  bool waited = false;
  const std::thread::id self = std::this_thread::get_id();
  // `waitForAWorker`: held at its first read until a worker has read one,
  // so that this thread cannot do them all before any starts.
  auto run = [&](int threads, std::size_t most, bool waitForAWorker = false) {
    reads.clear();
    onAWorker = false;
    waited = !waitForAWorker;
    EarlyReads early{"*.MOD", most, "FILES.BBS", [&](std::string_view name, ModuleFile file) {
                       file.close(Location{35});
                       std::unique_lock<std::mutex> lock(mutex);
                       ++reads[std::string(name)];
                       if (std::this_thread::get_id() != self) {
                         onAWorker = true;
                         readElsewhere.notify_all();
                       } else if (!waited) {
                         waited = true;
                         readElsewhere.wait_for(lock, std::chrono::seconds(60), [&] { return onAWorker; });
                       }
                     }};
    forgetDirectoryViews();
    findFirst(dir.path() + "*.*", Location{21}, threads, &early);
    std::set<std::string> read;
    for (const auto& [name, count] : reads) {
      EXPECT_EQ(count, 1) << name;
      read.insert(name);
    }
    return read;
  };
  EXPECT_EQ(run(4, 1000, true), modules);
  EXPECT_TRUE(onAWorker);
  EXPECT_EQ(run(4, 10).size(), 10u);
  EXPECT_TRUE(run(1, 1000).empty());
  dir.write("FILES.BBS", "old list");
  EXPECT_TRUE(run(4, 1000).empty());
}

}  // namespace
}  // namespace klangix
