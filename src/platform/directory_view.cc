#include "platform/directory_view.h"

#include <algorithm>
#include <optional>

#include "platform/cp437.h"
#include "platform/dos_name.h"

namespace klangix {
namespace {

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
  bool ascii = true;
  for (char c : hostName) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii && hostName.size() > 12) return std::nullopt;
  std::optional<std::string> upper = ascii ? toUpperCp437(hostName) : upperHostName(hostName);
  if (!upper || !isValidDosName(*upper)) return std::nullopt;
  return upper;
}

std::string aliasSource(std::string_view hostName) {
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
  for (std::uint32_t i = 0; i < view.entries.size(); ++i) {
    if (shortNames[i].empty()) continue;
    std::optional<std::string> upper = utf8ToCp437(shortNames[i]);
    if (!upper || !isValidDosName(toUpperCp437(*upper))) continue;
    std::string name = toUpperCp437(*upper);
    if (view.byDosName.try_emplace(name, i).second) view.entries[i].dosName = std::move(name);
  }
}

void claimDirectNames(DirectoryView& view) {
  for (std::uint32_t i = 0; i < view.entries.size(); ++i) {
    ViewEntry& entry = view.entries[i];
    if (!entry.dosName.empty()) continue;
    std::optional<std::string> upper = directDosName(entry.hostName);
    if (!upper) continue;
    auto [slot, inserted] = view.byDosName.try_emplace(*upper, i);
    if (inserted) {
      entry.dosName = std::move(*upper);
      continue;
    }
    // Two host names that upper-case alike: the smaller host name keeps the
    // plain name, so the outcome does not depend on the listing order.
    ViewEntry& holder = view.entries[slot->second];
    bool holderIsShortName = directDosName(holder.hostName) != slot->first;
    if (!holderIsShortName && entry.hostName < holder.hostName) {
      holder.dosName.clear();
      slot->second = i;
      entry.dosName = std::move(*upper);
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
      std::string alias = formatAlias(stem, number++);
      if (view.byDosName.try_emplace(alias, i).second) {
        entry.dosName = std::move(alias);
        break;
      }
    }
  }
}

}  // namespace

DirectoryView buildDirectoryView(std::vector<HostEntry> hostEntries) {
  DirectoryView view;
  view.entries.reserve(hostEntries.size());
  view.byDosName.reserve(hostEntries.size());
  std::vector<std::string> shortNames;
  bool anyShortName = false;
  for (HostEntry& host : hostEntries) {
    anyShortName = anyShortName || !host.shortName.empty();
    shortNames.push_back(std::move(host.shortName));
    view.entries.push_back(ViewEntry{std::move(host.hostName), {}, host.kind, host.isLink, host.hidden});
  }
  if (anyShortName) claimShortNames(view, shortNames);
  claimDirectNames(view);
  assignAliases(view);
  return view;
}

const ViewEntry* lookUpEntry(const DirectoryView& view, std::string_view component) {
  std::string wanted = toUpperCp437(component);
  auto exact = view.byDosName.find(wanted);
  if (exact != view.byDosName.end()) return &view.entries[exact->second];
  const ViewEntry* best = nullptr;
  for (const ViewEntry& entry : view.entries) {
    // Each code page 437 byte comes from one to three UTF-8 bytes.
    if (entry.hostName.size() < wanted.size() || entry.hostName.size() > 3 * wanted.size()) {
      continue;
    }
    std::optional<std::string> upper = upperHostName(entry.hostName);
    if (upper && *upper == wanted && (!best || entry.hostName < best->hostName)) best = &entry;
  }
  return best;
}

void addViewEntry(DirectoryView& view, HostEntry entry, std::string dosName) {
  auto index = static_cast<std::uint32_t>(view.entries.size());
  if (!view.byDosName.try_emplace(dosName, index).second) return;
  view.entries.push_back(
      ViewEntry{std::move(entry.hostName), std::move(dosName), entry.kind, entry.isLink, entry.hidden});
}

}  // namespace klangix
