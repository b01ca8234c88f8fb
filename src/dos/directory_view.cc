#include "dos/directory_view.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "dos/cp437.h"
#include "dos/dos_name.h"

namespace klangix {
namespace {

std::uint32_t hashOf(std::string_view name) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

// The slot that holds `name`, or the free slot where it would go.
std::uint32_t& slotOf(DirectoryView& view, std::string_view name) {
  std::size_t mask = view.slots.size() - 1;
  for (std::size_t i = hashOf(name) & mask;; i = (i + 1) & mask) {
    std::uint32_t& slot = view.slots[i];
    if (slot == 0 || view.entries[slot - 1].dosName == name) return slot;
  }
}

void makeRoom(DirectoryView& view, std::size_t entries) {
  std::size_t wanted = 16;
  while (wanted < 2 * entries) wanted *= 2;
  if (view.slots.size() >= wanted) return;
  std::vector<std::uint32_t> old = std::move(view.slots);
  view.slots.assign(wanted, 0);
  for (std::uint32_t slot : old) {
    if (slot != 0) slotOf(view, view.entries[slot - 1].dosName) = slot;
  }
}

// Gives entry i the name unless another entry holds it already.
bool claim(DirectoryView& view, std::uint32_t i, std::string name) {
  std::uint32_t& slot = slotOf(view, name);
  if (slot != 0) return false;
  view.entries[i].dosName = std::move(name);
  slot = i + 1;
  return true;
}

// The host name as a code page 437 upper-case text, or none when it is not
// valid UTF-8 or holds a character outside code page 437.
std::optional<std::string> upperHostName(std::string_view hostName) {
  std::optional<std::string> converted = utf8ToCp437(hostName);
  if (!converted) return std::nullopt;
  return toUpperCp437(*converted);
}

// The name an entry is seen under when its host name already is an 8.3 name.
std::optional<std::string> directDosName(std::string_view hostName) {
  // A code page 437 byte takes at most three UTF-8 bytes.
  if (hostName.size() > 3 * 12) return std::nullopt;
  // Most names are plain ASCII: upper-cased without a conversion.
  if (isAscii(hostName)) {
    if (hostName.size() > 12) return std::nullopt;
    char upper[12];
    for (std::size_t i = 0; i < hostName.size(); ++i) {
      upper[i] = static_cast<char>(toUpperCp437(static_cast<unsigned char>(hostName[i])));
    }
    std::string_view name(upper, hostName.size());
    if (!isValidDosName(name)) return std::nullopt;
    return std::string(name);
  }
  std::optional<std::string> converted = upperHostName(hostName);
  if (!converted || !isValidDosName(*converted)) return std::nullopt;
  return converted;
}

std::string aliasSource(std::string_view hostName) {
  // Plain ASCII, as most long names are, is its own code page 437 text.
  if (isAscii(hostName)) {
    return toUpperCp437(hostName);
  }
  std::optional<std::string> converted = utf8ToCp437Replacing(hostName, '_');
  if (!converted) {
    converted.emplace(hostName);
    for (char& c : *converted) {
      if (static_cast<unsigned char>(c) >= 0x80) c = '_';
    }
  }
  return toUpperCp437(*converted);
}

// 8.3 names the host file system keeps itself are the names its own
// programs use, so they come before everything else.
void claimShortNames(DirectoryView& view, const std::vector<std::string>& shortNames) {
  for (std::uint32_t i = 0; i < shortNames.size(); ++i) {
    if (shortNames[i].empty()) continue;
    std::optional<std::string> upper = utf8ToCp437(shortNames[i]);
    if (!upper || !isValidDosName(toUpperCp437(*upper))) continue;
    claim(view, i, toUpperCp437(*upper));
  }
}

void claimDirectNames(DirectoryView& view) {
  for (std::uint32_t i = 0; i < view.entries.size(); ++i) {
    ViewEntry& entry = view.entries[i];
    if (!entry.dosName.empty()) continue;
    std::optional<std::string> upper = directDosName(entry.hostName);
    if (!upper) continue;
    std::uint32_t& slot = slotOf(view, *upper);
    if (slot == 0) {
      entry.dosName = std::move(*upper);
      slot = i + 1;
      continue;
    }
    // Two host names that upper-case alike: the smaller host name keeps the
    // plain name, so the outcome does not depend on the listing order.
    ViewEntry& holder = view.entries[slot - 1];
    bool holderIsShortName = directDosName(holder.hostName) != holder.dosName;
    if (!holderIsShortName && entry.hostName < holder.hostName) {
      entry.dosName = std::move(holder.dosName);
      holder.dosName.clear();
      slot = i + 1;
    }
  }
}

void assignAliases(DirectoryView& view) {
  std::vector<std::uint32_t> pending;
  for (std::uint32_t i = 0; i < view.entries.size(); ++i) {
    if (view.entries[i].dosName.empty()) pending.push_back(i);
  }
  std::sort(pending.begin(), pending.end(), [&](std::uint32_t a, std::uint32_t b) {
    return view.entries[a].hostName < view.entries[b].hostName;
  });
  // Next number to try per stem, so that a thousand names sharing one stem
  // cost a thousand probes, not a million.
  std::unordered_map<std::string, unsigned> nextNumber;
  for (std::uint32_t i : pending) {
    ViewEntry& entry = view.entries[i];
    AliasStem stem = aliasStem(aliasSource(entry.hostName));
    unsigned& number = nextNumber.try_emplace(stem.base + "." + stem.extension, 1).first->second;
    for (;;) {
      if (claim(view, i, formatAlias(stem, number++))) break;
    }
  }
}

// Whether the host name in code page 437 and upper case is `wanted`; cheap
// for the common names that cannot be it.
bool hostNameMatches(std::string_view hostName, std::string_view wanted) {
  // Each code page 437 byte comes from one to three UTF-8 bytes.
  if (hostName.size() < wanted.size() || hostName.size() > 3 * wanted.size()) return false;
  if (isAscii(hostName)) {
    if (hostName.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < hostName.size(); ++i) {
      if (toUpperCp437(static_cast<unsigned char>(hostName[i])) != static_cast<unsigned char>(wanted[i])) {
        return false;
      }
    }
    return true;
  }
  std::optional<std::string> upper = upperHostName(hostName);
  return upper && *upper == wanted;
}

}  // namespace

void DirectoryViewBuilder::add(HostEntry entry) {
  if (!entry.shortName.empty()) {
    shortNames_.resize(view_.entries.size() + 1);
    shortNames_.back() = std::move(entry.shortName);
  }
  view_.entries.push_back(ViewEntry{std::move(entry.hostName), entry.kind, entry.isLink, entry.hidden, {}});
}

DirectoryView buildDirectoryView(std::vector<HostEntry> hostEntries) {
  DirectoryViewBuilder builder;
  builder.reserve(hostEntries.size());
  for (HostEntry& entry : hostEntries) builder.add(std::move(entry));
  return std::move(builder).build();
}

DirectoryView DirectoryViewBuilder::build() && {
  DirectoryView view = std::move(view_);
  std::vector<std::string> shortNames = std::move(shortNames_);
  if (!shortNames.empty()) shortNames.resize(view.entries.size());
  makeRoom(view, view.entries.size());
  if (!shortNames.empty()) claimShortNames(view, shortNames);
  claimDirectNames(view);
  assignAliases(view);
  return view;
}

const ViewEntry* findByDosName(const DirectoryView& view, std::string_view name) {
  if (!view.slots.empty()) {
    std::size_t mask = view.slots.size() - 1;
    for (std::size_t i = hashOf(name) & mask; view.slots[i] != 0; i = (i + 1) & mask) {
      const ViewEntry& entry = view.entries[view.slots[i] - 1];
      if (entry.dosName == name) return &entry;
    }
  }
  return nullptr;
}

const ViewEntry* lookUpEntry(const DirectoryView& view, std::string_view component) {
  std::string wanted = toUpperCp437(component);
  if (const ViewEntry* exact = findByDosName(view, wanted)) return exact;
  const ViewEntry* best = nullptr;
  for (const ViewEntry& entry : view.entries) {
    if (hostNameMatches(entry.hostName, wanted) && (!best || entry.hostName < best->hostName)) {
      best = &entry;
    }
  }
  return best;
}

ViewIndex indexView(const DirectoryView& view) {
  ViewIndex index;
  for (const ViewEntry& entry : view.entries) {
    std::optional<std::string> upper = upperHostName(entry.hostName);
    if (!upper) continue;
    const ViewEntry*& smallest = index.smallestByUpperName[*upper];
    if (smallest == nullptr || entry.hostName < smallest->hostName) smallest = &entry;
  }
  return index;
}

const ViewEntry* lookUpEntry(const DirectoryView& view, const ViewIndex& index, std::string_view component) {
  std::string wanted = toUpperCp437(component);
  if (const ViewEntry* exact = findByDosName(view, wanted)) return exact;
  auto found = index.smallestByUpperName.find(wanted);
  return found == index.smallestByUpperName.end() ? nullptr : found->second;
}

void addViewEntry(DirectoryView& view, HostEntry entry, std::string dosName) {
  makeRoom(view, view.entries.size() + 1);
  std::uint32_t& slot = slotOf(view, dosName);
  if (slot != 0) return;
  view.entries.push_back(ViewEntry{std::move(entry.hostName), entry.kind, entry.isLink, entry.hidden, std::move(dosName)});
  slot = static_cast<std::uint32_t>(view.entries.size());
}

}  // namespace klangix
