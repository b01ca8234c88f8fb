#include "platform/posix/host_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "dos/cp437.h"
#include "dos/directory_view.h"
#include "dos/dos_path.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/directory_read.h"

namespace klangix {
namespace {

// A directory the command line is read against, read and indexed once
// however many arguments name entries there.
struct SpellingView {
  std::shared_ptr<const DirectoryView> view;
  ViewIndex index;
};

// By device and inode, so that two spellings of one directory share a view.
class SpellingViews {
 public:
  const SpellingView* of(int directoryFd) {
    struct stat info;
    if (fstat(directoryFd, &info) != 0) return nullptr;
    auto key = std::make_pair(info.st_dev, info.st_ino);
    auto cached = views_.find(key);
    if (cached != views_.end()) return &cached->second;
    int error = 0;
    std::shared_ptr<const DirectoryView> view = parentView(directoryFd, &error);
    if (!view) return nullptr;
    ViewIndex index = indexView(*view);
    return &views_.emplace(key, SpellingView{std::move(view), std::move(index)}).first->second;
  }
  void clear() { views_.clear(); }

 private:
  std::map<std::pair<dev_t, ino_t>, SpellingView> views_;
};

// Kept while the arguments are read; forgotten once they are (the views
// themselves stay for the paths the run then resolves).
SpellingViews spellingViews;

bool isSeparatorByte(char c) { return c == '/' || c == '\\'; }

// The spelling of one component that exists exactly as typed in the
// directory behind `fd`: its 8.3 name where the DOS reading of the typed
// name would reach a case twin (or nothing) instead, else as typed.
std::string spellComponent(int fd, const std::string& component) {
  const SpellingView* directory = spellingViews.of(fd);
  if (directory == nullptr) return {};
  std::optional<std::string> dosText = utf8ToCp437Replacing(component, '?');
  const ViewEntry* reached = dosText ? lookUpEntry(*directory->view, directory->index, *dosText) : nullptr;
  const ViewEntry* exact = nullptr;
  if (reached == nullptr || directory->view->hostName(*reached) != component) {
    // Rare: a twin or a name the reading cannot reach.
    for (const ViewEntry& entry : directory->view->entries()) {
      if (directory->view->hostName(entry) == component) exact = &entry;
    }
  }
  if (exact != nullptr && dosText) return cp437ToUtf8(directory->view->dosName(*exact));
  return component;
}

}  // namespace

std::string spellExactly(std::string_view typed) {
  // Every name in plain ASCII stays as typed: nothing to look at.
  if (isAscii(typed)) return std::string(typed);
  std::size_t drive = drivePrefixLength(typed);
  if (drive != 0 && !isHostDrive(splitDosPath(typed.substr(0, drive)))) return std::string(typed);
  std::string_view rest = typed.substr(drive);
  std::string spelled(typed.substr(0, typed.size() - rest.size()));
  bool fromRoot = !rest.empty() && isSeparatorByte(rest[0]);
  Descriptor fd(openRetrying(AT_FDCWD, fromRoot ? "/" : ".", kDirectoryFlags));
  while (fd.get() >= 0 && !rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && isSeparatorByte(rest[end])) ++end;
    spelled += rest.substr(0, end);
    rest.remove_prefix(end);
    end = 0;
    while (end < rest.size() && !isSeparatorByte(rest[end])) ++end;
    std::string component(rest.substr(0, end));
    if (component.empty()) break;
    bool isLast = end == rest.size();
    if (component != "." && component != "..") {
      // A name in plain ASCII stays as typed: the run reaches the entry of
      // exactly that name (reachAsTyped), without reading its directory.
      if (isAscii(component)) {
        spelled += component;
      } else {
        struct stat info;
        // Only a name that exists exactly as typed can have a twin that the
        // DOS reading would take instead; most never need a directory read.
        if (fstatat(fd.get(), component.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) break;
        // Given the 8.3 name that reaches it where the DOS reading would not.
        std::string spelledComponent = spellComponent(fd.get(), component);
        if (spelledComponent.empty()) break;
        spelled += spelledComponent;
      }
    } else {
      spelled += component;
    }
    rest.remove_prefix(end);
    if (isLast) break;
    fd.reset(openRetrying(fd.get(), component.c_str(), kDirectoryFlags));
  }
  spelled += rest;
  return spelled;
}

bool namesDirectory(std::string_view typed) {
  std::optional<std::string> converted = utf8ToCp437Replacing(typed, '?');
  DosPath path = splitDosPath((converted ? std::move(*converted) : std::string(typed)) + "\\");
  if (!isHostDrive(path)) return false;
  Descriptor fd(openRetrying(AT_FDCWD, path.fromRoot ? "/" : ".", kDirectoryFlags));
  bool asTyped = true;
  for (const std::string& component : path.directories) {
    if (fd.get() < 0) return false;
    if (component == ".") continue;
    if (component == "..") {
      fd.reset(openRetrying(fd.get(), "..", kDirectoryFlags));
      continue;
    }
    // As the run will reach it (reachAsTyped): the entry named exactly, up
    // to the first name that is none, and the DOS way from there on.
    if (asTyped) {
      std::string name = cp437ToUtf8(component);
      Descriptor direct(openRetrying(fd.get(), name.c_str(), kDirectoryFlags));
      if (direct.get() >= 0) {
        fd.reset(direct.release());
        continue;
      }
      struct stat info;
      if (errno != ENOENT || fstatat(fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return false;
    }
    asTyped = false;
    const SpellingView* directory = spellingViews.of(fd.get());
    if (directory == nullptr) return false;
    const ViewEntry* entry = lookUpEntry(*directory->view, directory->index, component);
    if (entry == nullptr || entry->kind != EntryKind::kDirectory) return false;
    fd.reset(openRetrying(fd.get(), directory->view->hostCName(*entry), kDirectoryFlags));
  }
  return fd.get() >= 0;
}

void forgetSpellingViews() { spellingViews.clear(); }

}  // namespace klangix
