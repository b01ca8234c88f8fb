#include "dos/directory_view.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "dos/cp437.h"
#include "dos/dos_name.h"

namespace klangix {
namespace {

// The names that could ever compete for one alias: an extension, and the
// first bytes of the stem that every alias of theirs keeps.
struct AliasFamily {
  std::array<char, 8> prefix{};
  std::uint8_t prefixSize = 0;
  std::array<char, 3> extension{};
  std::uint8_t extensionSize = 0;
  std::uint32_t firstMember = 0;
  std::uint32_t memberCount = 0;
  // The whole alias base of its first member, and whether each member has
  // that one: in a family of thousands of "Song number ..." names they all
  // do, and naming them then needs none of their host names.
  std::array<char, 6> base{};
  std::uint8_t baseSize = 0;
  bool oneStem = true;
};

// Whether some alias of the family could match `mask`: its extension is
// known, and so are the bytes of its prefix; the rest may be anything.
bool familyMayMatch(const AliasFamily& family, const CompiledMask& mask) {
  for (std::size_t i = 0; i < 3; ++i) {
    unsigned char byte = i < family.extensionSize ? static_cast<unsigned char>(family.extension[i]) : ' ';
    if (mask[8 + i] != '?' && mask[8 + i] != byte) return false;
  }
  for (std::size_t i = 0; i < family.prefixSize; ++i) {
    if (mask[i] != '?' && mask[i] != static_cast<unsigned char>(family.prefix[i])) return false;
  }
  return true;
}

std::uint32_t hashOf(std::string_view name) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

std::string_view givenName(const ViewEntry& entry) { return std::string_view(entry.dosBytes.data(), entry.dosSize); }

void setName(ViewEntry& entry, std::string_view name) {
  assert(name.size() <= entry.dosBytes.size());
  entry.dosSize = static_cast<std::uint8_t>(name.copy(entry.dosBytes.data(), entry.dosBytes.size()));
}

std::string_view extensionOf(std::string_view dosName) {
  std::size_t dot = dosName.find('.');
  return dot == std::string_view::npos ? std::string_view() : dosName.substr(dot + 1);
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

// aliasStem(aliasSource(hostName)), without the whole name in upper case
// where it is plain ASCII: a stem takes at most nine of its bytes.
AliasStem hostAliasStem(std::string_view hostName) {
  if (isAscii(hostName)) return aliasStemOfUpperCased(hostName);
  return aliasStem(aliasSource(hostName));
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

// An alias stem as the families are formed from it.
struct PendingStem {
  std::array<char, 6> base{};
  std::uint8_t baseSize = 0;
  std::array<char, 3> extension{};
  std::uint8_t extensionSize = 0;
};

// How far ahead of its claims a family's naming asks for their slots.
constexpr unsigned kClaimsAhead = 8;

// The smallest stem bytes every alias with a number up to `largest` keeps:
// "~" and the number take the rest of the 8.
std::size_t keptStemBytes(std::size_t largest) {
  std::size_t tail = 1 + std::to_string(largest).size();
  return tail >= 8 ? 0 : 8 - tail;
}

}  // namespace

// Aliases are given in host name order within each family, every entry
// taking the first number of its stem that no name holds yet: what naming
// the whole directory in host name order would give, as no two families
// can ever try the same alias.
struct DirectoryView::Aliases {
  std::vector<AliasFamily> families;
  std::vector<std::uint32_t> members;   // entry indices, family after family
  std::vector<std::uint32_t> familyOf;  // by entry; only aliased entries have one
  std::unique_ptr<std::atomic<bool>[]> named;  // by family
  // Aliases of 8 digits and no "~" need a number of 10,000,000.
  bool someWithoutTilde = false;
  std::atomic<bool> allNamed{false};
  // Guards the slots and the aliases while a family is named, and:
  std::mutex mutex;
  std::size_t unnamed = 0;  // families
  std::size_t given = 0;    // aliases
};

// The naming, with the view's inside in reach.
struct ViewNaming {
  // The slot that holds `name`, or the free slot where it would go; every
  // entry in a slot has its name.
  static std::uint32_t& slotOf(const DirectoryView& view, std::string_view name) {
    std::size_t mask = view.slots_.size() - 1;
    for (std::size_t i = hashOf(name) & mask;; i = (i + 1) & mask) {
      std::uint32_t& slot = view.slots_[i];
      if (slot == 0 || givenName(view.entries_[slot - 1]) == name) return slot;
    }
  }

  static void makeRoom(DirectoryView& view, std::size_t entries) {
    std::size_t wanted = 16;
    while (wanted < 2 * entries) wanted *= 2;
    if (view.slots_.size() >= wanted) return;
    std::vector<std::uint32_t> old = std::move(view.slots_);
    view.slots_.assign(wanted, 0);
    for (std::uint32_t slot : old) {
      if (slot != 0) slotOf(view, givenName(view.entries_[slot - 1])) = slot;
    }
  }

  // The slot where `name` would go, on its way into the cache: a big
  // family's aliases land all over a table far larger than the cache, and
  // each one waits for its slot unless it was asked for early.
  static void prefetchSlot(const DirectoryView& view, std::string_view name) {
    __builtin_prefetch(&view.slots_[hashOf(name) & (view.slots_.size() - 1)]);
  }

  // Gives entry i the name unless another entry holds it already.
  static bool claim(const DirectoryView& view, std::uint32_t i, std::string_view name) {
    std::uint32_t& slot = slotOf(view, name);
    if (slot != 0) return false;
    setName(view.entries_[i], name);
    slot = i + 1;
    return true;
  }

  static const ViewEntry* find(const DirectoryView& view, std::string_view name) {
    if (view.slots_.empty()) return nullptr;
    std::size_t mask = view.slots_.size() - 1;
    for (std::size_t i = hashOf(name) & mask; view.slots_[i] != 0; i = (i + 1) & mask) {
      const ViewEntry& entry = view.entries_[view.slots_[i] - 1];
      if (givenName(entry) == name) return &entry;
    }
    return nullptr;
  }

  // 8.3 names the host file system keeps itself are the names its own
  // programs use, so they come before everything else.
  static void claimShortNames(DirectoryView& view, const std::vector<std::string>& shortNames) {
    for (std::uint32_t i = 0; i < shortNames.size(); ++i) {
      if (shortNames[i].empty()) continue;
      std::optional<std::string> upper = utf8ToCp437(shortNames[i]);
      if (!upper || !isValidDosName(toUpperCp437(*upper))) continue;
      claim(view, i, toUpperCp437(*upper));
    }
  }

  static void claimDirectNames(DirectoryView& view) {
    for (std::uint32_t i = 0; i < view.entries_.size(); ++i) {
      ViewEntry& entry = view.entries_[i];
      if (entry.dosSize != 0) continue;
      std::optional<std::string> upper = directDosName(view.hostName(entry));
      if (!upper) continue;
      std::uint32_t& slot = slotOf(view, *upper);
      if (slot == 0) {
        setName(entry, *upper);
        slot = i + 1;
        continue;
      }
      // Two host names that upper-case alike: the smaller host name keeps the
      // plain name, so the outcome does not depend on the listing order.
      ViewEntry& holder = view.entries_[slot - 1];
      bool holderIsShortName = directDosName(view.hostName(holder)) != givenName(holder);
      if (!holderIsShortName && view.hostName(entry) < view.hostName(holder)) {
        setName(entry, givenName(holder));
        holder.dosSize = 0;
        slot = i + 1;
      }
    }
  }

  // Sorts the entries still without a name into families; none is named yet.
  static void formFamilies(DirectoryView& view) {
    std::vector<std::uint32_t> pending;
    for (std::uint32_t i = 0; i < view.entries_.size(); ++i) {
      if (view.entries_[i].dosSize == 0) pending.push_back(i);
    }
    if (pending.empty()) return;
    auto aliases = std::make_unique<DirectoryView::Aliases>();
    std::vector<PendingStem> stems(pending.size());
    // By extension: the entries that will want an alias, and the names
    // with a "~" that stand in their way already.
    std::unordered_map<std::string, std::size_t> contenders;
    for (std::size_t k = 0; k < pending.size(); ++k) {
      ViewEntry& entry = view.entries_[pending[k]];
      entry.aliased = true;
      AliasStem stem = hostAliasStem(view.hostName(entry));
      stems[k].baseSize = static_cast<std::uint8_t>(stem.base.copy(stems[k].base.data(), 6));
      stems[k].extensionSize = static_cast<std::uint8_t>(stem.extension.copy(stems[k].extension.data(), 3));
      ++contenders[stem.extension];
    }
    for (const ViewEntry& entry : view.entries_) {
      std::string_view name = givenName(entry);
      if (entry.dosSize != 0 && name.find('~') != std::string_view::npos) {
        auto found = contenders.find(std::string(extensionOf(name)));
        if (found != contenders.end()) ++found->second;
      }
    }
    // An entry tries no number beyond the count of its contenders: each
    // number tried in vain is a name one of them holds.
    std::unordered_map<std::string, std::uint32_t> familyByKey;
    aliases->familyOf.assign(view.entries_.size(), 0);
    // Neighbours in a listing mostly fall into one family: the last key
    // found is tried first.
    std::string key;
    std::string lastKey;
    std::uint32_t lastFamily = 0;
    for (std::size_t k = 0; k < pending.size(); ++k) {
      const PendingStem& stem = stems[k];
      std::string_view extension(stem.extension.data(), stem.extensionSize);
      std::size_t largest = contenders.find(std::string(extension))->second;
      if (largest >= 10'000'000) aliases->someWithoutTilde = true;
      std::size_t kept = std::min<std::size_t>(keptStemBytes(largest), stem.baseSize);
      key.assign(extension).append(".").append(stem.base.data(), kept);
      auto sameStem = [&](AliasFamily& family) {
        if (family.baseSize != stem.baseSize || !std::equal(stem.base.begin(), stem.base.begin() + stem.baseSize,
                                                            family.base.begin())) {
          family.oneStem = false;
        }
      };
      if (k != 0 && key == lastKey) {
        aliases->familyOf[pending[k]] = lastFamily;
        ++aliases->families[lastFamily].memberCount;
        sameStem(aliases->families[lastFamily]);
        continue;
      }
      auto [found, added] = familyByKey.try_emplace(key, static_cast<std::uint32_t>(aliases->families.size()));
      lastKey = key;
      lastFamily = found->second;
      if (added) {
        AliasFamily family;
        std::copy_n(stem.base.data(), kept, family.prefix.data());
        family.prefixSize = static_cast<std::uint8_t>(kept);
        family.extension = stem.extension;
        family.extensionSize = stem.extensionSize;
        family.base = stem.base;
        family.baseSize = stem.baseSize;
        aliases->families.push_back(family);
      }
      aliases->familyOf[pending[k]] = found->second;
      ++aliases->families[found->second].memberCount;
      sameStem(aliases->families[found->second]);
    }
    std::uint32_t first = 0;
    for (AliasFamily& family : aliases->families) {
      family.firstMember = first;
      first += family.memberCount;
      family.memberCount = 0;
    }
    aliases->members.resize(pending.size());
    for (std::uint32_t i : pending) {
      AliasFamily& family = aliases->families[aliases->familyOf[i]];
      aliases->members[family.firstMember + family.memberCount++] = i;
    }
    aliases->unnamed = aliases->families.size();
    aliases->named = std::make_unique<std::atomic<bool>[]>(aliases->families.size());
    for (std::size_t f = 0; f < aliases->families.size(); ++f) aliases->named[f].store(false);
    view.aliases_ = std::move(aliases);
  }

  // The members of a family in the order of their host names. Those of a
  // big family mostly share their first bytes (thousands of "Song number
  // ..." names): they are told apart by the eight bytes after what all of
  // them share, as one number, and compared further only where those are
  // the same too.
  template <typename Iterator>
  static void sortByHostName(const DirectoryView& view, Iterator begin, Iterator end) {
    auto name = [&](std::uint32_t i) { return view.hostName(view.entries_[i]); };
    if (end - begin < 64) {
      std::sort(begin, end, [&](std::uint32_t a, std::uint32_t b) { return name(a) < name(b); });
      return;
    }
    std::string_view first = name(*begin);
    std::size_t shared = first.size();
    for (auto i = begin + 1; i != end && shared != 0; ++i) {
      std::string_view other = name(*i);
      std::size_t n = std::min(shared, other.size());
      shared = std::mismatch(first.begin(), first.begin() + n, other.begin()).first - first.begin();
    }
    // A name that ends within the eight bytes has zeros after it, which no
    // host name holds: it comes before the longer names it begins.
    struct Keyed {
      std::uint64_t key;
      std::uint32_t member;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(static_cast<std::size_t>(end - begin));
    for (auto i = begin; i != end; ++i) {
      std::string_view rest = name(*i).substr(shared);
      std::uint64_t key = 0;
      for (std::size_t b = 0; b < 8; ++b) {
        key = (key << 8) | (b < rest.size() ? static_cast<unsigned char>(rest[b]) : 0u);
      }
      keyed.push_back(Keyed{key, *i});
    }
    std::size_t after = shared + 8;
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
      if (a.key != b.key) return a.key < b.key;
      std::string_view x = name(a.member), y = name(b.member);
      return x.substr(std::min(after, x.size())) < y.substr(std::min(after, y.size()));
    });
    for (const Keyed& k : keyed) *begin++ = k.member;
  }

  // With the mutex held.
  static void nameFamily(const DirectoryView& view, std::uint32_t f) {
    DirectoryView::Aliases& aliases = *view.aliases_;
    if (aliases.named[f].load(std::memory_order_relaxed)) return;
    const AliasFamily& family = aliases.families[f];
    auto begin = aliases.members.begin() + family.firstMember;
    auto end = begin + family.memberCount;
    sortByHostName(view, begin, end);
    // Next number to try per stem, so that a thousand names sharing one stem
    // cost a thousand probes, not a million.
    // In host name order, one stem follows the next: the last one's number
    // is tried before the map.
    std::unordered_map<std::string, unsigned> nextNumber;
    AliasStem last;
    unsigned* lastNumber = nullptr;
    std::array<char, 12> alias;
    std::optional<AliasStem> shared;
    if (family.oneStem) {
      shared = AliasStem{std::string(family.base.data(), family.baseSize),
                         std::string(family.extension.data(), family.extensionSize)};
    }
    if (shared) {
      // One stem for all: the numbers the next members take are known,
      // but for names in their way, and each alias is the one before
      // counted on.
      AliasSequence next(*shared, 1);
      AliasSequence ahead(*shared, 1 + kClaimsAhead);
      for (auto i = begin; i != end; ++i) {
        prefetchSlot(view, ahead.alias());
        bool claimed;
        do {
          claimed = claim(view, *i, next.alias());
          next.next();
          ahead.next();
        } while (!claimed);
      }
    }
    for (auto i = begin; i != end && !shared; ++i) {
      AliasStem stem = hostAliasStem(view.hostName(view.entries_[*i]));
      if (lastNumber == nullptr || stem.base != last.base || stem.extension != last.extension) {
        lastNumber = &nextNumber.try_emplace(stem.base + "." + stem.extension, 1).first->second;
        last = stem;
      }
      unsigned& number = *lastNumber;
      while (!claim(view, *i, formatAlias(stem, number++, alias))) {
      }
    }
    aliases.given += family.memberCount;
    aliases.named[f].store(true, std::memory_order_release);
    if (--aliases.unnamed == 0) aliases.allNamed.store(true, std::memory_order_release);
  }

  // With the mutex held: names every family that could hold an alias the
  // mask matches.
  static void nameFamiliesFor(const DirectoryView& view, const CompiledMask& mask) {
    DirectoryView::Aliases& aliases = *view.aliases_;
    for (std::uint32_t f = 0; f < aliases.families.size() && aliases.unnamed != 0; ++f) {
      if (familyMayMatch(aliases.families[f], mask)) nameFamily(view, f);
    }
  }

  static bool allNamed(const DirectoryView& view) {
    return !view.aliases_ || view.aliases_->allNamed.load(std::memory_order_acquire);
  }

  static std::string_view dosName(const DirectoryView& view, const ViewEntry& entry) {
    if (!entry.aliased) return givenName(entry);
    DirectoryView::Aliases& aliases = *view.aliases_;
    std::uint32_t f = aliases.familyOf[static_cast<std::uint32_t>(view.indexOf(entry))];
    if (!aliases.named[f].load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(aliases.mutex);
      nameFamily(view, f);
    }
    return givenName(entry);
  }

  static const ViewEntry* findByDosName(const DirectoryView& view, std::string_view name) {
    if (allNamed(view)) return find(view, name);
    DirectoryView::Aliases& aliases = *view.aliases_;
    std::lock_guard<std::mutex> lock(aliases.mutex);
    if (isValidDosName(name) && (aliases.someWithoutTilde || name.find('~') != std::string_view::npos)) {
      if (std::optional<CompiledMask> mask = compileMask(name)) nameFamiliesFor(view, *mask);
    }
    return find(view, name);
  }

  static bool mayMatch(const DirectoryView& view, const ViewEntry& entry, const CompiledMask& mask) {
    if (!entry.aliased) return true;
    const DirectoryView::Aliases& aliases = *view.aliases_;
    std::uint32_t f = aliases.familyOf[static_cast<std::uint32_t>(view.indexOf(entry))];
    return aliases.named[f].load(std::memory_order_acquire) || familyMayMatch(aliases.families[f], mask);
  }

  static std::size_t aliasesGiven(const DirectoryView& view) {
    if (!view.aliases_) return 0;
    std::lock_guard<std::mutex> lock(view.aliases_->mutex);
    return view.aliases_->given;
  }

  static void append(DirectoryView& view, const HostEntry& host, std::string_view dosName) {
    assert(host.hostName.size() <= 0xFFFF && view.names_.size() <= 0xFFFFFFFFu);
    ViewEntry entry;
    entry.hostOffset = static_cast<std::uint32_t>(view.names_.size());
    entry.hostSize = static_cast<std::uint16_t>(host.hostName.size());
    entry.kind = host.kind;
    entry.isLink = host.isLink;
    entry.hidden = host.hidden;
    setName(entry, dosName);
    view.names_ += host.hostName;
    view.names_ += '\0';
    view.entries_.push_back(entry);
  }

  static void build(DirectoryView& view, const std::vector<std::string>& shortNames) {
    makeRoom(view, view.entries_.size());
    if (!shortNames.empty()) claimShortNames(view, shortNames);
    claimDirectNames(view);
    formFamilies(view);
  }

};

DirectoryView::DirectoryView() = default;
DirectoryView::DirectoryView(DirectoryView&&) noexcept = default;
DirectoryView& DirectoryView::operator=(DirectoryView&&) noexcept = default;
DirectoryView::~DirectoryView() = default;

std::string_view DirectoryView::dosName(const ViewEntry& entry) const { return ViewNaming::dosName(*this, entry); }

std::size_t DirectoryView::aliasesGiven() const { return ViewNaming::aliasesGiven(*this); }

void DirectoryViewBuilder::add(HostEntry entry) {
  if (!entry.shortName.empty()) {
    shortNames_.resize(view_.entries_.size() + 1);
    shortNames_.back() = std::move(entry.shortName);
  }
  ViewNaming::append(view_, entry, {});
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
  if (!shortNames.empty()) shortNames.resize(view.entries_.size());
  ViewNaming::build(view, shortNames);
  return view;
}

const ViewEntry* findByDosName(const DirectoryView& view, std::string_view name) {
  return ViewNaming::findByDosName(view, name);
}

const ViewEntry* lookUpEntry(const DirectoryView& view, std::string_view component) {
  std::string wanted = toUpperCp437(component);
  if (const ViewEntry* exact = findByDosName(view, wanted)) return exact;
  const ViewEntry* best = nullptr;
  for (const ViewEntry& entry : view.entries()) {
    if (hostNameMatches(view.hostName(entry), wanted) && (!best || view.hostName(entry) < view.hostName(*best))) {
      best = &entry;
    }
  }
  return best;
}

ViewIndex indexView(const DirectoryView& view) {
  ViewIndex index;
  for (const ViewEntry& entry : view.entries()) {
    std::optional<std::string> upper = upperHostName(view.hostName(entry));
    if (!upper) continue;
    const ViewEntry*& smallest = index.smallestByUpperName[*upper];
    if (smallest == nullptr || view.hostName(entry) < view.hostName(*smallest)) smallest = &entry;
  }
  return index;
}

const ViewEntry* lookUpEntry(const DirectoryView& view, const ViewIndex& index, std::string_view component) {
  std::string wanted = toUpperCp437(component);
  if (const ViewEntry* exact = findByDosName(view, wanted)) return exact;
  auto found = index.smallestByUpperName.find(wanted);
  return found == index.smallestByUpperName.end() ? nullptr : found->second;
}

const ViewEntry* findListedEntry(const DirectoryView& view, EntryIndex index, std::string_view name) {
  auto i = static_cast<std::uint32_t>(index);
  if (i < view.entries().size() && view.dosName(view.entries()[i]) == name) return &view.entries()[i];
  return lookUpEntry(view, name);
}

bool entryMayMatch(const DirectoryView& view, const ViewEntry& entry, const CompiledMask& mask) {
  return ViewNaming::mayMatch(view, entry, mask);
}

}  // namespace klangix
