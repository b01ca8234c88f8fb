/*
 * Checks the Win32 implementation on real files in a temporary directory: which attributes keep a
 * file out of a search, how reads behave at and past the end, and which failure numbers come back.
 * The directory object creates the files and removes them afterwards, including read-only ones. As
 * views are cached, the tests forget them after setting up their files.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/failure.h"
#include "platform/file_system.h"

namespace klangix {
namespace {

// A fresh directory under the temporary folder, in its DOS spelling.
class WindowsTempDir {
 public:
  // The process id separates runs going on at once, and the counter separates directories within
  // one run. The path ends in a backslash, so names can be appended directly.
  WindowsTempDir() {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    path_ = std::string(base) + "klangix-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(counter_++) + "\\";
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~WindowsTempDir() {
    for (const std::string& name : names_) {
      // A read-only file cannot be deleted, so its attributes are reset first. Each name is then
      // tried as a file and as a directory; the call that does not fit fails without effect, as
      // both do for a file the test already deleted.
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
    // Set only after the contents are written and the handle is closed.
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

// Takes a plain function pointer, to which only lambdas without captures convert, so the path is
// passed as an argument. Returns 0 when nothing was thrown.
int failureOf(void (*operation)(const std::string&), const std::string& path) {
  try {
    operation(path);
  } catch (const Failure& failure) {
    return failure.failureNumber;
  }
  return 0;
}

TEST(WindowsFindFirst, DeliversNormalAndReadOnlyFilesOnly) {
  WindowsTempDir dir;
  dir.write("SONG.MOD", "x");
  dir.write("RO.MOD", "x", FILE_ATTRIBUTE_READONLY);
  dir.write("ARCHIVE.XM", "x", FILE_ATTRIBUTE_ARCHIVE);
  dir.write("HIDDEN.MOD", "x", FILE_ATTRIBUTE_HIDDEN);
  dir.write("SYSTEM.MOD", "x", FILE_ATTRIBUTE_SYSTEM);
  dir.directory("SUB.MOD");
  forgetDirectoryViews();
  std::set<std::string> names;
  for (auto name = findFirst(dir.path() + "*.*"); name; name = findNext()) names.insert(*name);
  // Read-only and archive files are delivered. Hidden and system files stay out, and so does the
  // directory, though its name looks like a file's.
  EXPECT_EQ(names, (std::set<std::string>{"SONG.MOD", "RO.MOD", "ARCHIVE.XM"}));
  EXPECT_FALSE(findFirst("Q:\\*.*"));
  EXPECT_FALSE(findFirst(dir.path() + "MISSING\\*.*"));
}

TEST(WindowsFiles, ReadAtPositionsAndRefuseAReadOnlyList) {
  WindowsTempDir dir;
  dir.write("A.MOD", "0123456789");
  dir.write("FILES.BBS", "old", FILE_ATTRIBUTE_READONLY);
  forgetDirectoryViews();
  std::optional<FileHandle> file = openForReading(dir.path() + "a.mod", 1);
  ASSERT_TRUE(file);
  setPosition(*file, 8);
  EXPECT_EQ(readBytes(*file, 5, 1), "89");
  EXPECT_EQ(readByteAt(*file, 3, 1), '3');
  // Offset 99 lies past the ten bytes.
  EXPECT_EQ(readByteAt(*file, 99, 1), 0);
  closeFile(*file, 1);
  EXPECT_FALSE(openForReading(dir.path() + "GONE.MOD", 1));
  // The read-only list is refused with 75, while a missing directory gives 76.
  EXPECT_EQ(failureOf([](const std::string& p) { createForWriting(p, 1); }, dir.path() + "FILES.BBS"), 75);
  EXPECT_EQ(failureOf([](const std::string& p) { createForWriting(p, 1); }, dir.path() + "NO\\FILES.BBS"), 76);
  // Clears the read-only attribute, without which the next createForWriting would be refused like
  // the one above.
  setAttributes(dir.path() + "FILES.BBS", 0, 1);
  FileHandle list = createForWriting(dir.path() + "FILES.BBS", 1);
  writeBytes(list, "new", 1);
  // The list was opened sharing only reads, so Windows would refuse to delete it while that handle
  // is open.
  closeAllFiles();
  EXPECT_EQ(failureOf([](const std::string& p) { deleteFile(p, 1); }, dir.path() + "FILES.BBS"), 0);
}

}  // namespace
}  // namespace klangix
