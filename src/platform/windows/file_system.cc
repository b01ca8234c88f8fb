// rand_s(), the system's random numbers, is declared only when asked for.
#define _CRT_RAND_S
#include <windows.h>
#include <aclapi.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "dos/cp437.h"
#include "dos/directory_view.h"
#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "ahead/ahead.h"
#include "base/failure.h"
#include "platform/file_system.h"
#include "platform/host_file.h"
#include "dos/view_search.h"
#include "platform/unfinished_listing.h"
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
  // The host name (UTF-8) of the list to be replaced, passed over by the
  // reads of its directory, by the directory's DOS text.
  std::unordered_map<std::string, std::string> setAside;
  // Lists that killed runs left half written, met by the last read of a
  // directory: removed once it is locked.
  std::unordered_map<std::string, std::vector<std::wstring>> unfinished;
};

// The list being written. Read by the console's handler, on a thread of
// its own, while the run's own thread waits (console.cc).
struct UnfinishedListing {
  std::atomic<bool> pending{false};
  std::wstring path;  // where it is written
  std::string directoryText;
  std::wstring hostName;  // the name it takes where there was no list
};
UnfinishedListing unfinished;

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

// Whether `owner` is who owns what this process creates.
bool isThisUser(PSID owner) {
  bool own = false;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  // New files belong to the token's default owner: the user, or for an
  // elevated administrator the Administrators group.
  for (TOKEN_INFORMATION_CLASS kind : {TokenOwner, TokenUser}) {
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token, kind, buffer.data(), size, &size)) continue;
    PSID sid = kind == TokenOwner ? reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner
                                  : reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    if (EqualSid(sid, owner)) own = true;
  }
  CloseHandle(token);
  return own;
}

// The name opened as itself, never what a link put there leads to, with
// `access` besides its attributes; INVALID_HANDLE_VALUE where it is no
// plain file. Asking for the attributes alone meets no sharing: a list a
// board holds open opens so too.
HANDLE openPlainFile(const std::wstring& path, DWORD access, DWORD& attributes) {
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | access,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  attributes = info.dwFileAttributes;
  return file;
}

bool setAttributesOf(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO basic{};  // times of 0 stay as they are
  basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

// The lists a read of `directoryText` met that this user's killed runs
// left: plain files (no link, no directory) owned by this user, each
// checked and deleted through one handle. The list being written stays.
void removeUnfinishedListings(const std::string& directoryText) {
  auto leftOver = state.unfinished.find(directoryText);
  if (leftOver == state.unfinished.end()) return;
  std::wstring directory = wideOfDirectory(directoryText);
  for (const std::wstring& name : leftOver->second) {
    std::wstring path = directory + name;
    if (unfinished.pending.load() && path == unfinished.path) continue;
    DWORD attributes = 0;
    HANDLE file = openPlainFile(path, DELETE | READ_CONTROL, attributes);
    if (file == INVALID_HANDLE_VALUE) continue;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!(attributes & FILE_ATTRIBUTE_READONLY) &&
        GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) == ERROR_SUCCESS) {
      if (isThisUser(owner)) {
        FILE_DISPOSITION_INFO disposition{TRUE};
        SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
      }
      LocalFree(descriptor);
    }
    CloseHandle(file);
  }
  state.unfinished.erase(leftOver);
}

// A directory read whole into a view, from its host path (a separator at
// its end, or empty for the current one), the list `passOver` names (if
// any) passed over and the names of lists killed runs left going to
// `leftOver`. Uses nothing shared, so any thread may read one; nullptr
// when it cannot be read, with `error` saying why.
std::shared_ptr<DirectoryView> readDirectory(const std::wstring& directory, const std::string* passOver,
                                             std::vector<std::wstring>& leftOver, DWORD& error) {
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
      HostEntry entry = entryOf(found);
      if (isUnfinishedListingName(entry.hostName)) {
        leftOver.emplace_back(found.cFileName);
        continue;
      }
      if (passOver != nullptr && entry.hostName == *passOver) continue;
      entries.push_back(std::move(entry));
    } while (FindNextFileW(find, &found));
    error = GetLastError();
    FindClose(find);
    // A list cut short would drop files without a word.
    if (error != ERROR_NO_MORE_FILES) return nullptr;
  }
  error = ERROR_SUCCESS;
  return std::make_shared<DirectoryView>(buildDirectoryView(std::move(entries)));
}

// What a killed run left in `directoryText`, as its last read met it.
void keepLeftOver(const std::string& directoryText, std::vector<std::wstring> leftOver) {
  if (leftOver.empty()) {
    state.unfinished.erase(directoryText);
  } else {
    state.unfinished.insert_or_assign(directoryText, std::move(leftOver));
  }
}

void readEarly(const std::wstring& directory, const DirectoryView& view, int threads, const EarlyReads* early);

// The view of a directory named by its DOS text, read once and then kept;
// nullptr when it cannot be read, with `error` saying why. A read made now
// reads early as `early` says, on up to `threads` threads.
std::shared_ptr<DirectoryView> viewOf(const std::string& directoryText, DWORD& error, int threads = 1,
                                      const EarlyReads* early = nullptr) {
  auto cached = state.viewsByDirectory.find(directoryText);
  if (cached != state.viewsByDirectory.end()) return cached->second;
  std::wstring directory = wideOfDirectory(directoryText);
  auto setAside = state.setAside.find(directoryText);
  std::vector<std::wstring> leftOver;
  std::shared_ptr<DirectoryView> view =
      readDirectory(directory, setAside != state.setAside.end() ? &setAside->second : nullptr, leftOver, error);
  if (!view) return nullptr;
  keepLeftOver(directoryText, std::move(leftOver));
  state.viewsByDirectory.emplace(directoryText, view);
  if (state.areaLocks.contains(directoryText)) removeUnfinishedListings(directoryText);
  readEarly(directory, *view, threads, early);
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

std::optional<FoundName> findFirst(std::string_view pattern, Location location, int threads,
                                   const EarlyReads* early) {
  state.search = ViewSearch{};
  std::size_t cut = directoryPartLength(pattern);
  // Windows says "path not found" for a drive letter that stands for nothing.
  if (isDriveMissing(pattern)) fail(kFailureNoSuchDrive, location);
  // The directory before the mask: a missing directory is reported even
  // when the mask could match nothing.
  DWORD error = ERROR_SUCCESS;
  std::shared_ptr<DirectoryView> view = viewOf(std::string(pattern.substr(0, cut)), error, threads, early);
  if (!view) fail(failureNumberForWindowsError(error), location);
  std::optional<CompiledMask> mask = compileMask(pattern.substr(cut));
  if (!mask) return std::nullopt;
  state.search = startViewSearch(std::move(view), *mask);
  return nextViewMatch(state.search);
}

std::optional<FoundName> findNext() { return nextViewMatch(state.search); }

// Windows reads paths case-blind itself and holds no views on the way.
void reachAsTyped(std::string_view, std::string_view) {}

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
      // Met by a read before the lock: removed now.
      removeUnfinishedListings(std::string(directory));
      return;
    case WAIT_TIMEOUT:
      CloseHandle(mutex);
      fail(kFailureWriteProtected, location);
    default:
      CloseHandle(mutex);
      return;
  }
}

void setListingAside(std::string_view path, Location location) {
  if (isDriveMissing(path)) fail(kFailureNoSuchDrive, location);
  Located located = locate(path);
  if (!located.entry) fail(kFailureFileNotFound, location);
  DWORD current = GetFileAttributesW(located.path.c_str());
  if (current == INVALID_FILE_ATTRIBUTES) failWithLastError(location);
  if (current & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) fail(kFailureAccessDenied, location);
  state.setAside.insert_or_assign(located.directoryText, std::string(located.view->hostName(*located.entry)));
  state.search = ViewSearch{};
  state.viewsByDirectory.erase(located.directoryText);
}

namespace {

std::wstring setAsidePath(const std::string& directoryText) {
  return wideOfDirectory(directoryText) + wideOfUtf8(state.setAside.at(directoryText));
}

}  // namespace

void deleteListingSetAside(std::string_view directory, Location attributesLocation, Location deleteLocation) {
  std::string directoryText(directory);
  if (!state.setAside.contains(directoryText)) return;
  std::wstring path = setAsidePath(directoryText);
  state.search = ViewSearch{};
  state.viewsByDirectory.erase(directoryText);
  // A read-only list is deleted as any other: the answer was to replace it.
  if (!SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL)) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) failWithLastError(attributesLocation);
  } else if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    failWithLastError(deleteLocation);
  }
  state.setAside.erase(directoryText);
}

std::string readListingSetAside(std::string_view directory, std::size_t most, Location location) {
  std::string directoryText(directory);
  if (!state.setAside.contains(directoryText)) fail(kFailureFileNotFound, location);
  std::wstring path = setAsidePath(directoryText);
  // The reparse point itself where a link took the list's place since it
  // was set aside: recognised below, never followed.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) failWithLastError(location);
  struct Closing {
    HANDLE file;
    ~Closing() { CloseHandle(file); }
  } closing{file};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) failWithLastError(location);
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      GetFileType(file) != FILE_TYPE_DISK) {
    fail(kFailureAccessDenied, location);
  }
  std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > most) fail(kFailureInvalidData, location);
  return host::readWhole(reinterpret_cast<host::NativeFile>(file), most, location);
}

std::shared_ptr<const DirectoryView> directoryViewOf(std::string_view directory, Location location) {
  if (isDriveMissing(directory)) fail(kFailureNoSuchDrive, location);
  DWORD error = ERROR_SUCCESS;
  std::shared_ptr<DirectoryView> view = viewOf(std::string(directory), error);
  if (!view) fail(failureNumberForWindowsError(error), location);
  return view;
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

// Below this many names per thread another thread costs more to start
// than it saves where the files are in the cache.
constexpr std::size_t kPerThread = 32;
// Far enough ahead that a file that waits long holds none of the others
// up, with a place of its own for each.
constexpr std::size_t kReadsAhead = 4096;

// Windows lists what each entry is, so no entry waits for a look of its
// own. The reads such looks make early on the way are made here instead,
// where several threads would look: the plain names the mask matches,
// opened for their headers and handed over at once.
void readEarly(const std::wstring& directory, const DirectoryView& view, int threads, const EarlyReads* early) {
  if (early == nullptr || (threads <= 1 && !early->alsoAlone)) return;
  if (!early->unlessPresent.empty() && findByDosName(view, early->unlessPresent) != nullptr) return;
  std::optional<CompiledMask> mask = compileMask(early->mask);
  if (!mask) return;
  std::vector<const ViewEntry*> names;
  for (const ViewEntry& entry : view.entries()) {
    if (names.size() == early->most) break;
    if (entry.kind != EntryKind::kNormalFile || entry.isLink || entry.hidden) continue;
    if (!entryMayMatch(view, entry, *mask) || !maskMatches(*mask, view.dosName(entry))) continue;
    names.push_back(&entry);
  }
  int startingDepth = static_cast<int>(std::min<std::size_t>(names.size() / kPerThread, 1u << 16));
  doEachAhead(names.size(), std::max(threads, 1), startingDepth, kReadsAhead, [&](std::size_t i) {
    const ViewEntry& entry = *names[i];
    try {
      std::optional<host::NativeFile> file = openPlainFile(directory + wideOfUtf8(view.hostName(entry)), &entry,
                                                           ProbeReads::kHeadersOnly, kLocationProbeOpen);
      if (file) early->read(view.dosName(entry), ModuleFile(*file));
    } catch (...) {
      // Nothing is held for the name: the list's own probe meets the
      // failure in its turn.
    }
  });
}

}  // namespace

struct ProbeDirectory {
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
      ProbeDirectory{std::move(view), reads, wideOfDirectory(std::string(directory))});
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

std::string probedHostName(const ProbeDirectory& directory, std::string_view name, EntryIndex listed) {
  const ViewEntry* entry = directory.view ? findListedEntry(*directory.view, listed, name) : nullptr;
  return entry ? std::string(directory.view->hostName(*entry)) : std::string(name);
}

namespace {

std::uint64_t randomBits() {
  unsigned int high = 0;
  unsigned int low = 0;
  if (rand_s(&high) != 0 || rand_s(&low) != 0) {
    // The name need not be secret, only new; CREATE_NEW sees to that.
    static std::uint64_t counter = 0;
    return GetTickCount64() ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^
           (++counter * 0x9E3779B97F4A7C15u);
  }
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

[[noreturn]] void abandonAndFail(DWORD error, Location location) {
  abandonUnfinishedListing();
  fail(failureNumberForWindowsError(error), location);
}

// The list in place: the next read of its directory sees it.
void listingPlaced() {
  unfinished.pending.store(false);
  state.setAside.erase(unfinished.directoryText);
  state.viewsByDirectory.erase(unfinished.directoryText);
}

}  // namespace

FileHandle createListing(std::string_view path, ListingLocations at) {
  Location location = at.failed;
  if (isDriveMissing(path)) fail(kFailureNoSuchDrive, location);
  Located located = locate(path);
  // What the list's name stands for now, where the view holds it: a list
  // set aside is not in the view, and is replaced whatever it is.
  DWORD current = located.entry ? GetFileAttributesW(located.path.c_str()) : INVALID_FILE_ATTRIBUTES;
  // Windows refuses to replace a read-only file; said here as well, so that
  // a privileged account on a file system that would allow it behaves alike.
  if (current != INVALID_FILE_ATTRIBUTES &&
      (current & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) {
    fail(kFailureAccessDenied, location);
  }
  std::string name = toUpperCp437(path.substr(directoryPartLength(path)));
  std::wstring directory = wideOfDirectory(located.directoryText);
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring temporary;
  // A name taken is a name someone made in advance, or an astonishing
  // coincidence: another one is drawn.
  for (int attempt = 0; handle == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = directory + wideOfUtf8(unfinishedListingName(randomBits()));
    // Hidden while it is written, and shared with nobody: board software
    // must never take it for the list. Deleting is shared, so that a run
    // ended from the console removes it while it is still open.
    handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (handle != INVALID_HANDLE_VALUE) break;
    DWORD error = GetLastError();
    if ((error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) && attempt < 64) continue;
    // Where the old list is to go, a directory that takes no new file would
    // have refused its deletion first.
    bool deletionFails = state.setAside.contains(located.directoryText) &&
                         (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT);
    fail(failureNumberForWindowsError(error), deletionFails ? at.replaced : location);
  }
  unfinished.path = temporary;
  unfinished.directoryText = located.directoryText;
  unfinished.hostName = directory + wideOfCp437(name);
  unfinished.pending.store(true);
  return adoptFile(reinterpret_cast<host::NativeFile>(handle));
}

void putListingInPlace(ListingLocations at) {
  if (!unfinished.pending.load()) return;
  const std::wstring& from = unfinished.path;
  const std::string& directoryText = unfinished.directoryText;
  if (state.setAside.contains(directoryText)) {
    std::wstring to = setAsidePath(directoryText);
    if (!SetFileAttributesW(from.c_str(), FILE_ATTRIBUTE_NORMAL)) abandonAndFail(GetLastError(), at.failed);
    // Its attributes are not the new list's; a read-only one would refuse
    // to be replaced, and is replaced as it would have been deleted: the
    // attribute comes off what is there now, as itself (never through a
    // link put there), and goes back on where the move fails. A file held
    // open is not replaced: the handle goes before the move.
    DWORD old = 0;
    bool readOnly = false;
    if (HANDLE list = openPlainFile(to, FILE_WRITE_ATTRIBUTES, old); list != INVALID_HANDLE_VALUE) {
      readOnly = (old & FILE_ATTRIBUTE_READONLY) != 0;
      bool cleared = !readOnly || setAttributesOf(list, old & ~DWORD{FILE_ATTRIBUTE_READONLY});
      DWORD error = GetLastError();
      CloseHandle(list);
      if (!cleared) abandonAndFail(error, at.replaced);
    }
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      DWORD error = GetLastError();
      DWORD now = 0;
      if (HANDLE list = readOnly ? openPlainFile(to, FILE_WRITE_ATTRIBUTES, now) : INVALID_HANDLE_VALUE;
          list != INVALID_HANDLE_VALUE) {
        setAttributesOf(list, now | FILE_ATTRIBUTE_READONLY);
        CloseHandle(list);
      }
      abandonAndFail(error, at.replaced);
    }
    listingPlaced();
    return;
  }
  const std::wstring& to = unfinished.hostName;
  // A hidden or system list no search showed was always rewritten in
  // place, keeping what hid it: it is replaced, and the new one hidden alike.
  DWORD existing = GetFileAttributesW(to.c_str());
  constexpr DWORD kHiding = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  bool hiddenList = existing != INVALID_FILE_ATTRIBUTES && (existing & kHiding) &&
                    !(existing & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY));
  DWORD attributes = hiddenList ? (existing & (kHiding | FILE_ATTRIBUTE_ARCHIVE)) : FILE_ATTRIBUTE_NORMAL;
  if (!SetFileAttributesW(from.c_str(), attributes)) abandonAndFail(GetLastError(), at.failed);
  DWORD flags = MOVEFILE_WRITE_THROUGH | (hiddenList ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExW(from.c_str(), to.c_str(), flags)) {
    DWORD error = GetLastError();
    abandonUnfinishedListing();
    // Another program's list came meanwhile.
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) fail(kFailureWriteProtected, at.taken);
    fail(failureNumberForWindowsError(error), at.failed);
  }
  listingPlaced();
}

void abandonUnfinishedListing() noexcept {
  if (!unfinished.pending.exchange(false)) return;
  DWORD savedError = GetLastError();
  // Still open, it goes once the last handle is closed.
  DeleteFileW(unfinished.path.c_str());
  SetLastError(savedError);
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

// Windows opens nothing relative to a directory held open: a directory
// read ahead is reached by its full \\?\ path, and is known again in its
// turn by its volume and file index.
struct AheadDirectory {
  std::wstring path;  // as walkPathOf() gives it
  std::shared_ptr<DirectoryView> view;  // none for the handle of a held directory
  DWORD volume = 0;
  std::uint64_t index = 0;
  std::vector<std::wstring> unfinished;  // what its read met, for its turn
};

namespace {

struct DirectoryIdentity {
  DWORD volume = 0;
  std::uint64_t index = 0;
};

// The directory at `path` itself, never what a link put there leads to:
// none where it is no directory, a link, or cannot be opened; `error` then
// says why it could not be opened (ERROR_SUCCESS where it could).
std::optional<DirectoryIdentity> identityOfDirectory(const std::wstring& path, DWORD& error) {
  error = ERROR_SUCCESS;
  HANDLE directory = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (directory == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_ATTRIBUTE_TAG_INFO tag{};
  bool known = GetFileInformationByHandle(directory, &info) &&
               GetFileInformationByHandleEx(directory, FileAttributeTagInfo, &tag, sizeof tag);
  CloseHandle(directory);
  if (!known || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
  // A deduplicated or cloud directory is the directory itself.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag.ReparseTag)) {
    return std::nullopt;
  }
  return DirectoryIdentity{info.dwVolumeSerialNumber,
                           (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

std::shared_ptr<const AheadDirectory> aheadOf(std::string_view directory) {
  auto ahead = std::make_shared<AheadDirectory>();
  try {
    ahead->path = walkPathOf(std::string(directory), kNoLocation);
  } catch (const Failure&) {
    return nullptr;
  }
  return ahead;
}

// Nothing here is looked at, and so nothing is read early: the walk probes
// a small directory read ahead itself, and a large one is probed by its
// list on many threads, which the one thread here would only hold back.
std::shared_ptr<const AheadDirectory> readAhead(const AheadDirectory& parent, const Subdirectory& entry,
                                                const EarlyReads*) {
  std::wstring path = parent.path + wideOfUtf8(entry.hostName);
  DWORD error = ERROR_SUCCESS;
  std::optional<DirectoryIdentity> identity = identityOfDirectory(path, error);
  if (!identity) return nullptr;
  auto ahead = std::make_shared<AheadDirectory>();
  ahead->path = path + L"\\";
  ahead->volume = identity->volume;
  ahead->index = identity->index;
  ahead->view = readDirectory(ahead->path, nullptr, ahead->unfinished, error);
  if (!ahead->view) return nullptr;
  // Read by its path: what was read is that directory only if it was still
  // there under the name when the read ended.
  std::optional<DirectoryIdentity> after = identityOfDirectory(path, error);
  if (!after || after->volume != identity->volume || after->index != identity->index) return nullptr;
  return ahead;
}

// Each list is put in place in its turn.
struct ListingToPlace {};
std::shared_ptr<ListingToPlace> handOverListing(ListingLocations) { return nullptr; }
void placeListing(ListingToPlace&) {}

// Each list is created in its turn.
bool beginListingAhead(const AheadDirectory&) { return false; }
void removeListingsBegunAhead() noexcept {}

std::vector<Subdirectory> subdirectoriesOf(const AheadDirectory& directory) {
  if (!directory.view) return {};
  return subdirectoriesIn(*directory.view);
}

std::shared_ptr<const DirectoryView> viewOf(const AheadDirectory& directory) { return directory.view; }

std::shared_ptr<const ProbeDirectory> probeDirectory(const AheadDirectory& directory) {
  return std::make_shared<const ProbeDirectory>(
      ProbeDirectory{directory.view, ProbeReads::kHeadersOnly, directory.path});
}

bool enterSubdirectory(std::string_view parent, const Subdirectory& entry, std::string_view child,
                       Location location, const AheadDirectory* ahead) {
  if (ahead == nullptr || !ahead->view) return enterSubdirectory(parent, entry, child, location);
  std::wstring path = walkPathOf(std::string(parent), location) + wideOfUtf8(entry.hostName);
  // Still the directory read ahead, under that name: one gone by its turn
  // is gone, one put in its place (or anything else) is entered as ever.
  DWORD error = ERROR_SUCCESS;
  std::optional<DirectoryIdentity> now = identityOfDirectory(path, error);
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) fail(kFailurePathNotFound, location);
  path += L'\\';
  if (!now || path != ahead->path || now->volume != ahead->volume || now->index != ahead->index) {
    return enterSubdirectory(parent, entry, child, location);
  }
  std::string text(child);
  state.walkPaths.insert_or_assign(text, path);
  state.viewsByDirectory.insert_or_assign(text, ahead->view);
  keepLeftOver(text, ahead->unfinished);
  return true;
}

void leaveDirectory(std::string_view directory) {
  state.search = ViewSearch{};
  std::string text(directory);
  state.viewsByDirectory.erase(text);
  state.setAside.erase(text);
  state.unfinished.erase(text);
  auto held = state.areaLocks.find(text);
  if (held == state.areaLocks.end()) return;
  ReleaseMutex(held->second);
  CloseHandle(held->second);
  state.areaLocks.erase(held);
}

void forgetDirectory(std::string_view directory, Location) {
  leaveDirectory(directory);
  state.walkPaths.erase(std::string(directory));
}

void forgetDirectoryViews() {
  abandonUnfinishedListing();
  state.search = ViewSearch{};
  state.viewsByDirectory.clear();
  state.setAside.clear();
  state.unfinished.clear();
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

// Opened for headers alone already (FILE_FLAG_RANDOM_ACCESS); Windows has
// no read that answers from the cache alone, so the read is timed.
std::size_t readHeaderAt(NativeFile file, char* into, std::size_t count, std::uint64_t offset, Location location) {
  return readAt(file, into, count, offset, location);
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

std::uint64_t sizeOf(NativeFile file, Location location) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handleOf(file), &size)) failWithLastError(location);
  return static_cast<std::uint64_t>(size.QuadPart);
}

}  // namespace host

}  // namespace klangix
