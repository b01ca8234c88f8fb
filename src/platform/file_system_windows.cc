/*
 * Carries out the file system calls on Win32 for paths given as DOS text in code page 437. A path
 * is split after its last separator, the directory part picks a cached view, and the name found
 * there leads to the real host name that Windows is given. Opened handles go into a table, and
 * callers hold the index. The table, the cached views and the one current search are globals
 * without a lock, so calls must not overlap between threads. Calls that create or delete a file
 * drop the view of its directory.
 */
#include <windows.h>

#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/cp437.h"
#include "platform/directory_view.h"
#include "platform/dos_name.h"
#include "platform/dos_path.h"
#include "platform/failure.h"
#include "platform/file_system.h"
#include "platform/view_search.h"
#include "platform/windows_error.h"

namespace klangix {
namespace {

// A drive without a disk or a damaged medium fails the operation; it never
// puts a dialog in front of the user.
const UINT kErrorMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);

// The read position is kept here and passed along with each read, while writes use the position of
// the Windows handle. INVALID_HANDLE_VALUE marks a free slot.
struct OpenFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::uint64_t position = 0;
};
// Indexed by FileHandle. Slots are freed and reused but not erased, since erasing one would shift
// the numbers of the files behind it.
std::vector<OpenFile> openFiles;

// Views are built once per directory (by the text that names it) and reused
// by later searches and opens: names there resolve without reading it again.
std::unordered_map<std::string, std::shared_ptr<DirectoryView>> viewsByDirectory;

// There is only one search at a time: a new findFirst replaces it, and findNext continues whatever
// it holds.
ViewSearch search;

[[noreturn]] void fail(int failureNumber, int location) { throw Failure{failureNumber, location}; }

// Must come straight after the failed call, because another Windows call in between may overwrite
// the last error.
[[noreturn]] void failWithLastError(int location) {
  fail(failureNumberForWindowsError(GetLastError()), location);
}

std::wstring wideOfCp437(std::string_view text) {
  std::wstring wide;
  // Where char is signed, bytes from 0x80 up would be negative without the cast to unsigned char.
  for (char c : text) wide += static_cast<wchar_t>(cp437CodePoint(static_cast<unsigned char>(c)));
  return wide;
}

std::wstring wideOfUtf8(const std::string& text) {
  // The first call only measures. The length is passed explicitly, so no terminator is counted,
  // and empty text gives size 0 and an empty result.
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string utf8OfWide(const wchar_t* text) {
  // With length -1 the size includes the terminator: 1 means empty text and 0 means failure, and
  // both return an empty string. Otherwise the string is one shorter than the size, and the
  // terminator lands on the string's own.
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

// The directory part of a DOS path, as typed; Windows resolves it itself.
std::size_t directoryPartLength(std::string_view path) {
  // The separator stays in the directory part: "C:\MUSIK\A.MOD" gives 9, "C:A.MOD" gives 2 for the
  // bare drive, and "A.MOD" gives 0.
  std::size_t separator = path.find_last_of("\\/");
  if (separator != std::string_view::npos) return separator + 1;
  return path.size() >= 2 && path[1] == ':' ? 2 : 0;
}

HostEntry entryOf(const WIN32_FIND_DATAW& found) {
  HostEntry entry;
  entry.hostName = utf8OfWide(found.cFileName);
  // Windows leaves this name empty when the file has no separate short name.
  entry.dosName = utf8OfWide(found.cAlternateFileName);
  DWORD attributes = found.dwFileAttributes;
  entry.isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // Read-only is not looked at here, so such files remain ordinary entries.
  entry.hidden = (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    entry.kind = EntryKind::kDirectory;
  } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
    entry.kind = EntryKind::kOther;
  } else {
    entry.kind = EntryKind::kNormalFile;
  }
  return entry;
}

// The view of a directory named by its DOS text; nullptr when it cannot be
// read.
std::shared_ptr<DirectoryView> viewOf(const std::string& directoryText) {
  auto cached = viewsByDirectory.find(directoryText);
  if (cached != viewsByDirectory.end()) return cached->second;
  // The text is empty or ends in a separator or a drive colon, so the star can follow directly.
  std::wstring pattern = wideOfCp437(directoryText) + L"*";
  WIN32_FIND_DATAW found;
  // FindExInfoStandard is needed for the short names that entryOf reads; the basic level leaves
  // them out.
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &found, FindExSearchNameMatch,
                                 nullptr, 0);
  // A failure is not cached, so a directory that appears later is found by the next call.
  if (find == INVALID_HANDLE_VALUE) return nullptr;
  std::vector<HostEntry> entries;
  do {
    // In a do loop, continue jumps to the condition, so FindNextFileW still moves on to the next
    // entry.
    if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
    entries.push_back(entryOf(found));
  } while (FindNextFileW(find, &found));
  FindClose(find);
  auto view = std::make_shared<DirectoryView>(buildDirectoryView(std::move(entries)));
  viewsByDirectory.emplace(directoryText, view);
  return view;
}

// Holds the view along with the entry looked up in it, so that the view outlives its removal from
// the cache for as long as the result is in use.
struct Located {
  std::string directoryText;
  std::shared_ptr<DirectoryView> view;  // nullptr when the directory cannot be read
  const ViewEntry* entry = nullptr;
  std::wstring path;  // what to hand to Windows
};

// Does not fail when nothing is found: entry stays null and path ends in the name as typed. The
// Windows call that follows then reports the error, or creates the file under that name.
Located locate(std::string_view path) {
  Located located;
  std::size_t cut = directoryPartLength(path);
  located.directoryText = std::string(path.substr(0, cut));
  std::string_view last = path.substr(cut);
  located.view = viewOf(located.directoryText);
  if (located.view) located.entry = lookUpEntry(*located.view, last);
  // A name of the view may be an alias that only this program knows.
  located.path = wideOfCp437(located.directoryText) +
                 (located.entry ? wideOfUtf8(located.entry->hostName) : wideOfCp437(last));
  return located;
}

// Takes the lowest free slot before growing the table: with 0 and 2 open and 1 closed, the next
// file gets 1. A number kept after closing may therefore come to mean another file.
FileHandle registerFile(HANDLE handle) {
  for (std::size_t i = 0; i < openFiles.size(); ++i) {
    if (openFiles[i].handle == INVALID_HANDLE_VALUE) {
      openFiles[i] = OpenFile{handle, 0};
      return static_cast<FileHandle>(i);
    }
  }
  openFiles.push_back(OpenFile{handle, 0});
  return static_cast<FileHandle>(openFiles.size() - 1);
}

// An index outside the table throws std::out_of_range. The reference is good only until
// registerFile grows the vector.
OpenFile& fileOf(FileHandle file) { return openFiles.at(static_cast<std::size_t>(file)); }

bool isDriveMissing(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return false;
  // GetDriveTypeW wants a root with its backslash, so "Q:" is asked as "Q:\". A path without a
  // drive letter never counts as missing.
  std::wstring root = wideOfCp437(path.substr(0, 2)) + L"\\";
  UINT type = GetDriveTypeW(root.c_str());
  return type == DRIVE_NO_ROOT_DIR || type == DRIVE_UNKNOWN;
}

}  // namespace

std::optional<std::string> findFirst(std::string_view pattern) {
  // Cleared before anything can return early, so that findNext cannot carry on with an older
  // search after a failed one.
  search = ViewSearch{};
  std::size_t cut = directoryPartLength(pattern);
  std::optional<CompiledMask> mask = compileMask(pattern.substr(cut));
  if (!mask) return std::nullopt;
  std::shared_ptr<DirectoryView> view = viewOf(std::string(pattern.substr(0, cut)));
  // An unreadable directory, like a mask that does not compile, is an empty search and not a
  // Failure. That covers a missing drive too, which the path calls below report.
  if (!view) return std::nullopt;
  search = startViewSearch(std::move(view), *mask);
  return nextViewMatch(search);
}

std::optional<std::string> findNext() { return nextViewMatch(search); }

void setAttributes(std::string_view path, int attributes, int location) {
  if (isDriveMissing(path)) fail(kFailureNoSuchDrive, location);
  Located located = locate(path);
  DWORD current = GetFileAttributesW(located.path.c_str());
  if (current == INVALID_FILE_ATTRIBUTES) failWithLastError(location);
  if (current & FILE_ATTRIBUTE_REPARSE_POINT) fail(kFailureAccessDenied, location);
  // Only these four bits pass: 0x11 loses the directory bit and leaves read-only. If none is left,
  // FILE_ATTRIBUTE_NORMAL stands for a file without attributes.
  DWORD wanted = static_cast<DWORD>(attributes) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                   FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  if (!SetFileAttributesW(located.path.c_str(), wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted)) {
    failWithLastError(location);
  }
}

void deleteFile(std::string_view path, int location) {
  if (isDriveMissing(path)) fail(kFailureNoSuchDrive, location);
  Located located = locate(path);
  // Dropped even if the delete then fails, which costs no more than reading the directory again.
  viewsByDirectory.erase(located.directoryText);
  if (!DeleteFileW(located.path.c_str())) failWithLastError(location);
}

std::optional<FileHandle> openForReading(std::string_view path, int location) {
  if (isDriveMissing(path)) fail(kFailureNoSuchDrive, location);
  Located located = locate(path);
  if (located.entry && located.entry->kind != EntryKind::kNormalFile) return std::nullopt;
  // Sharing everything lets other programs write, rename or delete the file while it is open here.
  HANDLE handle = CreateFileW(located.path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Only a missing file is passed over quietly. A missing directory has a different error code
    // and becomes a Failure.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return std::nullopt;  // gone since the search
    failWithLastError(location);
  }
  // A pipe or device in the file's place is never read.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return std::nullopt;
  }
  return registerFile(handle);
}

// The offset is not checked against the file size; a read past the end simply gives no bytes.
void setPosition(FileHandle file, std::uint64_t offset) { fileOf(file).position = offset; }

// Reads until count bytes are there or the file ends, and returns what it got. With ten bytes,
// position 8 and count 5, the first round gets 2 and moves the position to 10, the second meets
// the end, and the string is cut to 2.
std::string readBytes(FileHandle file, std::size_t count, int location) {
  OpenFile& open = fileOf(file);
  std::string bytes(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    OVERLAPPED at{};
    // The offset goes in as two halves: 0x100000005 becomes 5 in Offset and 1 in OffsetHigh.
    at.Offset = static_cast<DWORD>(open.position & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(open.position >> 32);
    DWORD n = 0;
    if (!ReadFile(open.handle, bytes.data() + got, static_cast<DWORD>(count - got), &n, &at)) {
      // With an explicit offset, ReadFile reports the end of the file as an error instead of
      // succeeding with no bytes.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      failWithLastError(location);
    }
    if (n == 0) break;
    got += n;
    open.position += n;
  }
  bytes.resize(got);
  return bytes;
}

// Uses its own offset and leaves the position for readBytes alone. A result of 0 can be a real
// zero byte or an offset past the end.
std::uint8_t readByteAt(FileHandle file, std::uint64_t offset, int location) {
  OpenFile& open = fileOf(file);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  unsigned char byte = 0;
  DWORD n = 0;
  if (!ReadFile(open.handle, &byte, 1, &n, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    failWithLastError(location);
  }
  return n == 1 ? byte : 0;
}

void closeFile(FileHandle file, int location) {
  OpenFile& open = fileOf(file);
  HANDLE handle = open.handle;
  // Freed before closing, so the slot can be reused even when CloseHandle fails and throws.
  open = OpenFile{};
  if (!CloseHandle(handle)) failWithLastError(location);
}

FileHandle createForWriting(std::string_view path, int location) {
  if (isDriveMissing(path)) fail(kFailureNoSuchDrive, location);
  Located located = locate(path);
  DWORD current = GetFileAttributesW(located.path.c_str());
  // Windows refuses to write a read-only file; said here as well, so that a
  // privileged account on a file system that would allow it behaves alike.
  if (current != INVALID_FILE_ATTRIBUTES &&
      (current & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) {
    fail(kFailureAccessDenied, location);
  }
  // Opened, not replaced, so that a hidden or system list keeps its
  // attributes; a link that appears meanwhile is opened as itself.
  HANDLE handle = CreateFileW(located.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) failWithLastError(location);
  // Checked again on the open handle, because the name may have come to mean something else since
  // its attributes were read.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    CloseHandle(handle);
    fail(kFailureAccessDenied, location);
  }
  // A newly opened handle stands at offset 0, so this cuts the old contents completely.
  if (!SetEndOfFile(handle)) {
    // Saved first, since CloseHandle may change the last error.
    DWORD error = GetLastError();
    CloseHandle(handle);
    fail(failureNumberForWindowsError(error), location);
  }
  // The file may be new, so the next search has to read the directory again.
  viewsByDirectory.erase(located.directoryText);
  return registerFile(handle);
}

// Each call continues where the last one ended, at the handle's own position. The loop covers a
// write that takes only part of the bytes.
void writeBytes(FileHandle file, std::string_view bytes, int location) {
  OpenFile& open = fileOf(file);
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(open.handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      failWithLastError(location);
    }
    // Success with nothing written counts as a full disk; without this check the loop would never
    // end.
    if (written == 0) fail(kFailureDiskFull, location);
    bytes.remove_prefix(written);
  }
}

// Takes no location and ignores close errors. The slots stay in the table as free ones, so calling
// it again does nothing.
void closeAllFiles() {
  for (OpenFile& open : openFiles) {
    if (open.handle != INVALID_HANDLE_VALUE) CloseHandle(open.handle);
    open = OpenFile{};
  }
}

// Open files are not affected; only the search and the cached directories start anew.
void forgetDirectoryViews() {
  search = ViewSearch{};
  viewsByDirectory.clear();
}

}  // namespace klangix
