#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "dos/cp437.h"
#include "dos/directory_view.h"
#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "base/failure.h"
#include "platform/file_system.h"
#include "platform/host_file.h"
#include "dos/view_search.h"
#include "platform/windows/windows_error.h"

namespace klangix {
namespace {

struct FileSystemState {
  // Views are built once per directory (by the text that names it) and
  // reused by later searches and opens: names there resolve without reading
  // it again.
  std::unordered_map<std::string, std::shared_ptr<DirectoryView>> viewsByDirectory;
  ViewSearch search;
  // A walk of a tree names the directories below the one named by DOS
  // texts of its own (the parent's, an 8.3 name and "\"); each stands for
  // the host path it was entered by, in the \\?\ form that any depth takes.
  std::unordered_map<std::string, std::wstring> walkPaths;
  // The mutex that holds each directory locked, by its DOS text.
  std::unordered_map<std::string, HANDLE> areaLocks;
};

FileSystemState state;

[[noreturn]] void fail(int failureNumber, Location location) { throw Failure{failureNumber, location}; }

[[noreturn]] void failWithLastError(Location location) {
  fail(failureNumberForWindowsError(GetLastError()), location);
}

std::wstring wideOfCp437(std::string_view text) {
  std::wstring wide;
  for (char c : text) wide += static_cast<wchar_t>(cp437CodePoint(static_cast<unsigned char>(c)));
  return wide;
}

std::wstring wideOfUtf8(std::string_view text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string utf8OfWide(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}


HostEntry entryOf(const WIN32_FIND_DATAW& found) {
  HostEntry entry;
  entry.hostName = utf8OfWide(found.cFileName);
  entry.shortName = utf8OfWide(found.cAlternateFileName);
  DWORD attributes = found.dwFileAttributes;
  // Symbolic links, junctions and mount points stand for another name; a
  // deduplicated or cloud file is the file itself.
  entry.isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(found.dwReserved0);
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

// The host path of a directory's DOS text.
std::wstring wideOfDirectory(const std::string& directoryText) {
  auto walked = state.walkPaths.find(directoryText);
  return walked != state.walkPaths.end() ? walked->second : wideOfCp437(directoryText);
}

bool isDirectory(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.empty() ? L"." : path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The view of a directory named by its DOS text; nullptr when it cannot be
// read, with `error` saying why.
std::shared_ptr<DirectoryView> viewOf(const std::string& directoryText, DWORD& error) {
  auto cached = state.viewsByDirectory.find(directoryText);
  if (cached != state.viewsByDirectory.end()) return cached->second;
  std::wstring directory = wideOfDirectory(directoryText);
  std::wstring pattern = directory + L"*";
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &found, FindExSearchNameMatch,
                                 nullptr, 0);
  std::vector<HostEntry> entries;
  if (find == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    // The root of an empty drive lists not even "." and "..": an empty
    // directory, not a missing one.
    if (error != ERROR_FILE_NOT_FOUND) return nullptr;
    if (!isDirectory(directory)) {
      error = ERROR_PATH_NOT_FOUND;
      return nullptr;
    }
  } else {
    do {
      if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
      entries.push_back(entryOf(found));
    } while (FindNextFileW(find, &found));
    error = GetLastError();
    FindClose(find);
    // A list cut short would drop files without a word.
    if (error != ERROR_NO_MORE_FILES) return nullptr;
  }
  error = ERROR_SUCCESS;
  auto view = std::make_shared<DirectoryView>(buildDirectoryView(std::move(entries)));
  state.viewsByDirectory.emplace(directoryText, view);
  return view;
}

struct Located {
  std::string directoryText;
  std::shared_ptr<DirectoryView> view;  // nullptr when the directory cannot be read
  const ViewEntry* entry = nullptr;
  std::wstring path;  // what to hand to Windows
};

Located locate(std::string_view path) {
  Located located;
  std::size_t cut = directoryPartLength(path);
  located.directoryText = std::string(path.substr(0, cut));
  std::string_view last = path.substr(cut);
  // A directory that cannot be read leaves the path as typed: the
  // operation on it then fails with Windows' own reason.
  DWORD error = ERROR_SUCCESS;
  located.view = viewOf(located.directoryText, error);
  if (located.view) located.entry = lookUpEntry(*located.view, last);
  // A name of the view may be an alias that only this program knows.
  located.path = wideOfDirectory(located.directoryText) +
                 (located.entry ? wideOfUtf8(located.view->hostName(*located.entry)) : wideOfCp437(last));
  return located;
}

bool isDriveMissing(std::string_view path) {
  if (drivePrefixLength(path) == 0) return false;
  std::wstring root = wideOfCp437(path.substr(0, 2)) + L"\\";
  UINT type = GetDriveTypeW(root.c_str());
  return type == DRIVE_NO_ROOT_DIR || type == DRIVE_UNKNOWN;
}

// The text a Windows function writes into a buffer, given a larger buffer
// when it asks for one; empty when the function fails.
template <typename Fill>
std::wstring filledText(Fill fill) {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = fill(text.data(), static_cast<DWORD>(text.size()));
    if (size == 0) return {};
    bool fits = size < text.size();
    text.resize(size);
    if (fits) return text;
  }
}

// The name of the mutex that stands for a directory: its full path, long
// spelling, upper case (Windows compares paths case-blind), hashed into a
// name of fixed length. None when the directory is not there.
std::optional<std::wstring> areaLockName(std::string_view directory) {
  std::wstring text = directory.empty() ? L"." : wideOfDirectory(std::string(directory));
  std::wstring full = filledText([&](wchar_t* buffer, DWORD size) {
    return GetFullPathNameW(text.c_str(), size, buffer, nullptr);
  });
  if (full.empty() || !isDirectory(full)) return std::nullopt;
  // LONGNA~1 and "Long name" are one directory.
  std::wstring spelled = filledText(
      [&](wchar_t* buffer, DWORD size) { return GetLongPathNameW(full.c_str(), buffer, size); });
  if (spelled.empty()) spelled = full;
  // A walk's \\?\ spelling and the plain one are one directory.
  if (spelled.starts_with(L"\\\\?\\UNC\\")) {
    spelled = L"\\\\" + spelled.substr(8);
  } else if (spelled.starts_with(L"\\\\?\\")) {
    spelled = spelled.substr(4);
  }
  // "C:\MODS\" and "C:\MODS" are one directory; "C:\" stays the root.
  while (spelled.size() > 3 && (spelled.back() == L'\\' || spelled.back() == L'/')) {
    spelled.pop_back();
  }
  // In no user's language: a service and a login with another one must
  // come to the same name.
  std::wstring upper(spelled.size(), L'\0');
  int length = static_cast<int>(spelled.size());
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, spelled.c_str(), length, upper.data(),
                    length, nullptr, nullptr, 0) != length) {
    return std::nullopt;
  }
  std::uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a, 64 bits
  for (wchar_t unit : upper) {
    for (int shift : {0, 8}) {
      hash ^= (static_cast<std::uint16_t>(unit) >> shift) & 0xFFu;
      hash *= 0x100000001b3u;
    }
  }
  wchar_t hex[17];
  for (int i = 15; i >= 0; --i, hash >>= 4) hex[i] = L"0123456789abcdef"[hash & 0xFu];
  hex[16] = L'\0';
  return L"klangix-area-" + std::wstring(hex);
}

}  // namespace

// Windows lists what each entry is: nothing is left to look at, and so
// nothing to read early.
std::optional<FoundName> findFirst(std::string_view pattern, Location location, int, const EarlyReads*) {
  state.search = ViewSearch{};
  std::size_t cut = directoryPartLength(pattern);
  // Windows says "path not found" for a drive letter that stands for nothing.
  if (isDriveMissing(pattern)) fail(kFailureNoSuchDrive, location);
  // The directory before the mask: a missing directory is reported even
  // when the mask could match nothing.
  DWORD error = ERROR_SUCCESS;
  std::shared_ptr<DirectoryView> view = viewOf(std::string(pattern.substr(0, cut)), error);
  if (!view) fail(failureNumberForWindowsError(error), location);
  std::optional<CompiledMask> mask = compileMask(pattern.substr(cut));
  if (!mask) return std::nullopt;
  state.search = startViewSearch(std::move(view), *mask);
  return nextViewMatch(state.search);
}

std::optional<FoundName> findNext() { return nextViewMatch(state.search); }

void lockDirectory(std::string_view directory, Location location) {
  std::optional<std::wstring> name = areaLockName(directory);
  if (!name) return;
  // Global, so that runs in other sessions (a service, a second login) meet
  // it too; creating there needs a privilege that a plain account may lack,
  // and runs of one session still meet in Local.
  HANDLE mutex = nullptr;
  for (const wchar_t* space : {L"Global\\", L"Local\\"}) {
    mutex = CreateMutexExW(nullptr, (space + *name).c_str(), 0, SYNCHRONIZE);
    if (mutex != nullptr) break;
  }
  if (mutex == nullptr) return;
  switch (WaitForSingleObject(mutex, 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // a run that died holding it: its list is ours to write
      // Released by leaveDirectory() only (a walk of a tree); otherwise
      // ownership ends with the process, whichever way it ends.
      state.areaLocks.insert_or_assign(std::string(directory), mutex);
      return;
    case WAIT_TIMEOUT:
      CloseHandle(mutex);
      fail(kFailureWriteProtected, location);
    default:
      CloseHandle(mutex);
      return;
  }
}

void setAttributes(std::string_view path, int attributes, Location location) {
  if (isDriveMissing(path)) fail(kFailureNoSuchDrive, location);
  Located located = locate(path);
  DWORD current = GetFileAttributesW(located.path.c_str());
  if (current == INVALID_FILE_ATTRIBUTES) failWithLastError(location);
  if (current & FILE_ATTRIBUTE_REPARSE_POINT) fail(kFailureAccessDenied, location);
  DWORD wanted = static_cast<DWORD>(attributes) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                   FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  if (!SetFileAttributesW(located.path.c_str(), wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted)) {
    failWithLastError(location);
  }
}

void deleteFile(std::string_view path, Location location) {
  if (isDriveMissing(path)) fail(kFailureNoSuchDrive, location);
  Located located = locate(path);
  state.viewsByDirectory.erase(located.directoryText);
  if (!DeleteFileW(located.path.c_str())) failWithLastError(location);
}

namespace {

// A plain file opened for reading, or none when the name is to be passed
// over; uses nothing shared, so any thread may call it.
std::optional<host::NativeFile> openPlainFile(const std::wstring& path, const ViewEntry* entry, ProbeReads reads,
                                              Location location) {
  if (entry && entry->kind != EntryKind::kNormalFile) return std::nullopt;
  // Headers only: the cache manager then reads no further ahead than asked.
  DWORD flags = FILE_ATTRIBUTE_NORMAL | (reads == ProbeReads::kHeadersOnly ? FILE_FLAG_RANDOM_ACCESS : 0);
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return std::nullopt;  // gone since the search
    failWithLastError(location);
  }
  // A pipe or device in the file's place is never read.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return std::nullopt;
  }
  return reinterpret_cast<host::NativeFile>(handle);
}

}  // namespace

struct ProbeDirectory {
  std::string directoryText;
  std::shared_ptr<const DirectoryView> view;  // nullptr when it could not be read
  ProbeReads reads;
  std::wstring hostDirectory;  // what the names are joined to for Windows
};

std::shared_ptr<const ProbeDirectory> probeDirectory(std::string_view directory, Location location,
                                                     ProbeReads reads) {
  if (isDriveMissing(directory)) fail(kFailureNoSuchDrive, location);
  DWORD error = ERROR_SUCCESS;
  std::shared_ptr<DirectoryView> view = viewOf(std::string(directory), error);
  return std::make_shared<const ProbeDirectory>(
      ProbeDirectory{std::string(directory), std::move(view), reads, wideOfDirectory(std::string(directory))});
}

std::optional<ModuleFile> openModule(const ProbeDirectory& directory, std::string_view name, EntryIndex listed,
                                     Location location) {
  const ViewEntry* entry = directory.view ? findListedEntry(*directory.view, listed, name) : nullptr;
  // A name of the view may be an alias that only this program knows.
  std::wstring path = directory.hostDirectory +
                      (entry ? wideOfUtf8(directory.view->hostName(*entry)) : wideOfCp437(name));
  std::optional<host::NativeFile> file = openPlainFile(path, entry, directory.reads, location);
  if (!file) return std::nullopt;
  return ModuleFile(*file);
}

FileHandle createForWriting(std::string_view path, CreateLocations at) {
  Location location = at.failed;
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
  // attributes; a link that appears meanwhile is opened as itself. Shared
  // with nobody: board software reading a half-written list would take it
  // for the whole one.
  HANDLE handle = CreateFileW(located.path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_SHARING_VIOLATION) fail(kFailureWriteProtected, at.taken);
    failWithLastError(location);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    CloseHandle(handle);
    fail(kFailureAccessDenied, location);
  }
  if (!SetEndOfFile(handle)) {
    DWORD error = GetLastError();
    CloseHandle(handle);
    fail(failureNumberForWindowsError(error), location);
  }
  state.viewsByDirectory.erase(located.directoryText);
  return adoptFile(reinterpret_cast<host::NativeFile>(handle));
}

// The directory search reports every entry's attributes itself.

std::vector<Subdirectory> subdirectoriesOf(std::string_view directory, Location location) {
  if (isDriveMissing(directory)) fail(kFailureNoSuchDrive, location);
  DWORD error = ERROR_SUCCESS;
  std::shared_ptr<DirectoryView> view = viewOf(std::string(directory), error);
  if (!view) fail(failureNumberForWindowsError(error), location);
  return subdirectoriesIn(*view);
}

namespace {

// The full path of a directory as a walk enters what lies below it:
// \\?\ in front, so that no depth is too deep, and "\" at its end.
std::wstring walkPathOf(const std::string& directoryText, Location location) {
  auto walked = state.walkPaths.find(directoryText);
  if (walked != state.walkPaths.end()) return walked->second;
  std::wstring text = directoryText.empty() ? L"." : wideOfCp437(directoryText);
  std::wstring full = filledText([&](wchar_t* buffer, DWORD size) {
    return GetFullPathNameW(text.c_str(), size, buffer, nullptr);
  });
  if (full.empty()) failWithLastError(location);
  if (full.starts_with(L"\\\\?\\")) {
    // the form already
  } else if (full.starts_with(L"\\\\")) {
    full = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    full = L"\\\\?\\" + full;
  }
  if (full.back() != L'\\') full += L'\\';
  return full;
}

}  // namespace

bool enterSubdirectory(std::string_view parent, const Subdirectory& entry, std::string_view child,
                       Location location) {
  std::wstring path = walkPathOf(std::string(parent), location) + wideOfUtf8(entry.hostName);
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) fail(kFailurePathNotFound, location);
    fail(failureNumberForWindowsError(error), location);
  }
  FindClose(find);
  // Swapped for a file or a link since it was listed: not the directory listed.
  HostEntry now = entryOf(found);
  if (now.kind != EntryKind::kDirectory || now.isLink) fail(kFailurePathNotFound, location);
  // A volume mounted in the tree is a mount point, and so a link: it was
  // never listed.
  state.walkPaths.insert_or_assign(std::string(child), path + L"\\");
  return true;
}

std::size_t filesOpenAtOnce() { return 1u << 14; }

// Windows reads no directory ahead: a walk reaches each in its turn.
struct AheadDirectory {};

std::shared_ptr<const AheadDirectory> aheadOf(std::string_view) { return nullptr; }

std::shared_ptr<const AheadDirectory> readAhead(const AheadDirectory&, const Subdirectory&, const EarlyReads*) {
  return nullptr;
}

std::vector<Subdirectory> subdirectoriesOf(const AheadDirectory&) { return {}; }

std::shared_ptr<const DirectoryView> viewOf(const AheadDirectory&) { return nullptr; }

std::shared_ptr<const ProbeDirectory> probeDirectory(const AheadDirectory&) { return nullptr; }

bool enterSubdirectory(std::string_view parent, const Subdirectory& entry, std::string_view child,
                       Location location, const AheadDirectory*) {
  return enterSubdirectory(parent, entry, child, location);
}

void leaveDirectory(std::string_view directory) {
  state.search = ViewSearch{};
  std::string text(directory);
  state.viewsByDirectory.erase(text);
  auto held = state.areaLocks.find(text);
  if (held == state.areaLocks.end()) return;
  ReleaseMutex(held->second);
  CloseHandle(held->second);
  state.areaLocks.erase(held);
}

void forgetDirectory(std::string_view directory) {
  leaveDirectory(directory);
  state.walkPaths.erase(std::string(directory));
}

void forgetDirectoryViews() {
  state.search = ViewSearch{};
  state.viewsByDirectory.clear();
}

namespace host {
namespace {

HANDLE handleOf(NativeFile file) { return reinterpret_cast<HANDLE>(file); }

}  // namespace

std::size_t readAt(NativeFile file, char* into, std::size_t count, std::uint64_t offset, Location location) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  if (!ReadFile(handleOf(file), into, static_cast<DWORD>(count), &n, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    failWithLastError(location);
  }
  return n;
}

std::size_t writeSome(NativeFile file, std::string_view bytes, Location location) {
  DWORD written = 0;
  if (!WriteFile(handleOf(file), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    failWithLastError(location);
  }
  return written;
}

void close(NativeFile file, Location location) {
  if (!CloseHandle(handleOf(file))) failWithLastError(location);
}

void closeQuietly(NativeFile file) { CloseHandle(handleOf(file)); }

}  // namespace host

}  // namespace klangix
