#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace klangix {

enum class EntryKind {
  kNormalFile,  // a regular file, or a link to one
  kDirectory,   // a directory, or a link to one
  kOther,       // FIFO, socket, device, dangling link: never searched, never opened
};

// An entry as the host lists it, before the view has named it.
struct HostEntry {
  std::string hostName;  // bytes as the host file system holds them (UTF-8)
  EntryKind kind;
  bool isLink;
  bool hidden = false;  // never delivered by a search
  std::string shortName;  // an 8.3 name the host file system keeps for it, if any
};

// An entry as the program sees it: under its one 8.3 name.
struct ViewEntry {
  std::string hostName;
  EntryKind kind;
  bool isLink;
  bool hidden;
  std::string dosName;  // upper case
};

// A directory as DOS would see it: every entry under one 8.3 name, entries
// kept in the host's order. The names depend only on which entries exist,
// never on that order.
struct DirectoryView {
  std::vector<ViewEntry> entries;
  // Open addressing by 8.3 name, entry index + 1 (0: free), at most half
  // full: a directory of 100,000 entries costs no allocation per entry.
  std::vector<std::uint32_t> slots;
};

DirectoryView buildDirectoryView(std::vector<HostEntry> hostEntries);

// The same, fed one entry at a time while the host lists them, so that a
// large directory is held once, not once as listed and once as named. The
// facts of an entry added may still be filled in before build().
class DirectoryViewBuilder {
 public:
  void reserve(std::size_t entries) { view_.entries.reserve(entries); }
  void add(HostEntry entry);
  std::vector<ViewEntry>& entries() { return view_.entries; }
  DirectoryView build() &&;

 private:
  DirectoryView view_;
  std::vector<std::string> shortNames_;  // by entry, where the host keeps one
};

// The entry a path component names, compared case-blind: an exact 8.3 name
// first, else the host name in code page 437 and upper case (the entry with
// the smallest host name when several match). nullptr when none does.
const ViewEntry* lookUpEntry(const DirectoryView& view, std::string_view component);

// lookUpEntry for many components of one view, with the host names
// indexed once by their code page 437 upper case: a command line of
// thousands of names in a directory of as many costs no scan per name.
struct ViewIndex {
  std::unordered_map<std::string, const ViewEntry*> smallestByUpperName;
};
ViewIndex indexView(const DirectoryView& view);
const ViewEntry* lookUpEntry(const DirectoryView& view, const ViewIndex& index, std::string_view component);

// The entry whose 8.3 name is exactly `name` (upper case), or nullptr.
const ViewEntry* findByDosName(const DirectoryView& view, std::string_view name);

// Adds an entry created after the view was built (its name is free).
void addViewEntry(DirectoryView& view, HostEntry entry, std::string dosName);

}  // namespace klangix
