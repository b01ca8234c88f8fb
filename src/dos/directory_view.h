#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dos/dos_name.h"

namespace klangix {

enum class EntryKind : std::uint8_t {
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

// Where an entry stands in the entries of its view.
enum class EntryIndex : std::uint32_t {};
inline constexpr EntryIndex kNoEntry{0xFFFFFFFFu};

// An entry as the program sees it: under its one 8.3 name. Its host name
// is held by the view (DirectoryView::hostName), so a directory of 100,000
// entries costs no allocation per entry, and 13 bytes each beside the names.
struct ViewEntry {
  // Upper case, zeros after it; all zeros while an alias is still to be given.
  std::array<char, 12> dosBytes{};
  EntryKind kind : 2 = EntryKind::kOther;
  bool isLink : 1 = false;
  bool hidden : 1 = false;
  bool aliased : 1 = false;  // named by a numeric-tail alias, given on first need
  // While the view is built, dosBytes hold what was found as the entry was
  // added: the 8.3 name it may take as it is, or the stem of its alias.
  bool direct : 1 = false;
  bool stemmed : 1 = false;
};
static_assert(sizeof(ViewEntry) == 13);

// A directory as DOS would see it: every entry under one 8.3 name, entries
// kept in the host's order. The names depend only on which entries exist,
// never on that order. Aliases are given to the entries that need one only
// when a search or a look-up might meet them, a whole group of names that
// could compete for one alias at a time; any thread may read the view.
class DirectoryView {
 public:
  DirectoryView();
  DirectoryView(DirectoryView&&) noexcept;
  DirectoryView& operator=(DirectoryView&&) noexcept;
  ~DirectoryView();

  const std::vector<ViewEntry>& entries() const { return entries_; }
  EntryIndex indexOf(const ViewEntry& entry) const {
    return EntryIndex{static_cast<std::uint32_t>(&entry - entries_.data())};
  }
  std::string_view hostName(const ViewEntry& entry) const {
    std::uint32_t i = static_cast<std::uint32_t>(indexOf(entry));
    std::size_t end = i + 1 < hostOffsets_.size() ? hostOffsets_[i + 1] : names_.size();
    return std::string_view(names_.data() + hostOffsets_[i], end - 1 - hostOffsets_[i]);
  }
  // The host name ended by a zero byte, for the system calls: a host name
  // never holds one.
  const char* hostCName(const ViewEntry& entry) const {
    return names_.data() + hostOffsets_[static_cast<std::uint32_t>(indexOf(entry))];
  }
  std::string_view dosName(const ViewEntry& entry) const;

  // How many entries hold an alias so far.
  std::size_t aliasesGiven() const;

  // What an entry is, where the listing did not say: while the directory
  // is read, before anyone else holds the view. Threads may describe
  // entries apart at once: each entry's kind and flags are a byte of its own.
  void describe(EntryIndex index, EntryKind kind, bool isLink) {
    ViewEntry& entry = entries_[static_cast<std::uint32_t>(index)];
    entry.kind = kind;
    entry.isLink = isLink;
  }

 private:
  friend class DirectoryViewBuilder;
  friend struct ViewNaming;
  struct Aliases;

  // Both change while aliases are given, under the mutex of aliases_ and
  // only in the aliases given and their slots.
  mutable std::vector<ViewEntry> entries_;
  // Open addressing by 8.3 name, entry index + 1 (0: free), at most half
  // full with every entry named.
  mutable std::vector<std::uint32_t> slots_;
  // Where each entry's host name starts in names_; it ends a byte before
  // the next one starts.
  std::vector<std::uint32_t> hostOffsets_;
  std::string names_;  // each host name followed by a zero byte
  std::unique_ptr<Aliases> aliases_;  // only while some entry waits for its alias
};

DirectoryView buildDirectoryView(std::vector<HostEntry> hostEntries);

// The same, fed one entry at a time while the host lists them, so that a
// large directory is held once, not once as listed and once as named. The
// kind and link of an entry added may still be filled in before build().
class DirectoryViewBuilder {
 public:
  // Room set aside but not yet used costs address space only: no page of
  // it is touched until an entry fills it.
  void reserve(std::size_t entries, std::size_t nameBytes = 0) {
    view_.entries_.reserve(entries);
    view_.hostOffsets_.reserve(entries);
    view_.names_.reserve(nameBytes);
  }
  void add(HostEntry entry);
  // The same for a host that keeps no 8.3 names of its own, without a
  // HostEntry to make for each name.
  void add(std::string_view hostName, EntryKind kind, bool isLink, bool hidden);
  std::vector<ViewEntry>& entries() { return view_.entries_; }
  const char* hostCName(const ViewEntry& entry) const { return view_.hostCName(entry); }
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

// What lookUpEntry(view, name) gives for a `name` a search delivered at
// `index`: without a look-up when that search read this very view.
const ViewEntry* findListedEntry(const DirectoryView& view, EntryIndex index, std::string_view name);

// False when no alias the entry may still be given can match `mask`, so
// that a search passes it by without naming its family.
bool entryMayMatch(const DirectoryView& view, const ViewEntry& entry, const CompiledMask& mask);


}  // namespace klangix
