#include "dos/directory_view.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstring>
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
  // Its aliases are found by their number among its members, not in the
  // view's hash table: a family of one stem numbers its members in their
  // order, so that a member's number says where it stands.
  bool foundByNumber = false;
  // And no name given stands in the way of any of them: its members take
  // the numbers from 1 on, none tried.
  bool clearWay = false;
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

// An 8.3 name is at most 12 bytes: two words, mixed as MurmurHash3 mixes
// its last one, a few multiplications instead of one for every byte. Only
// a name no entry can hold is longer.
std::uint32_t hashOf(std::string_view name) {
  std::uint64_t words[2] = {};
  std::memcpy(words, name.data(), std::min<std::size_t>(name.size(), sizeof words));
  std::uint64_t hash = words[0] ^ (words[1] * 0x9E3779B97F4A7C15u) ^ name.size();
  for (std::size_t at = sizeof words; at < name.size(); ++at) {
    hash = (hash ^ static_cast<unsigned char>(name[at])) * 0x100000001B3u;
  }
  hash ^= hash >> 33;
  hash *= 0xFF51AFD7ED558CCDu;
  hash ^= hash >> 33;
  hash *= 0xC4CEB9FE1A85EC53u;
  hash ^= hash >> 33;
  return static_cast<std::uint32_t>(hash);
}

bool hasName(const ViewEntry& entry) { return entry.dosBytes[0] != '\0'; }

std::string_view givenName(const ViewEntry& entry) {
  std::size_t size = 0;
  while (size < entry.dosBytes.size() && entry.dosBytes[size] != '\0') ++size;
  return std::string_view(entry.dosBytes.data(), size);
}

// A name as an entry holds it, zeros after it: compared with the entries
// in the hash table's slots whole, without finding where each name ends.
// Only a name no entry can hold is longer than 12 bytes.
struct HeldName {
  std::array<char, 12> bytes{};
  explicit HeldName(std::string_view name) { name.copy(bytes.data(), bytes.size()); }
};

bool holdsName(const ViewEntry& entry, const HeldName& name) {
  return std::memcmp(entry.dosBytes.data(), name.bytes.data(), name.bytes.size()) == 0;
}

void setName(ViewEntry& entry, std::string_view name) {
  assert(name.size() <= entry.dosBytes.size());
  entry.dosBytes.fill('\0');
  name.copy(entry.dosBytes.data(), entry.dosBytes.size());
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

// aliasStem(aliasSource(hostName)), without the whole name converted where
// the bytes the stem looks at are plain ASCII: it takes at most nine.
AliasStemBytes hostAliasStem(std::string_view hostName) {
  if (std::optional<AliasStemBytes> stem = asciiAliasStem(hostName)) return *stem;
  return aliasStemBytes(aliasSource(hostName));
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

// Up to seven bytes and their count as one number: the keys of extensions
// and families, found in maps without a string made for each name.
std::uint64_t packedBytes(std::string_view bytes) {
  assert(bytes.size() < 8);
  std::uint64_t packed = bytes.size();
  for (char c : bytes) packed = (packed << 8) | static_cast<unsigned char>(c);
  return packed;
}

struct FamilyKey {
  std::uint64_t extension;
  std::uint64_t prefix;
  bool operator==(const FamilyKey&) const = default;
};

struct FamilyKeyHash {
  std::size_t operator()(const FamilyKey& key) const {
    return static_cast<std::size_t>((key.extension * 0x9E3779B97F4A7C15u) ^ key.prefix);
  }
};

// By entry, the family of each entry that waits for an alias, in as few
// bytes as the number of families needs: one byte in most directories.
class FamilyIndices {
 public:
  void assign(std::size_t entries) { bytes_.assign(entries, 0); }
  std::uint32_t operator[](std::size_t i) const {
    std::uint32_t family = 0;
    for (unsigned b = 0; b < width_; ++b) family |= std::uint32_t{bytes_[i * width_ + b]} << (8 * b);
    return family;
  }
  void set(std::size_t i, std::uint32_t family) {
    while (width_ < 4 && (family >> (8 * width_)) != 0) widen();
    for (unsigned b = 0; b < width_; ++b) bytes_[i * width_ + b] = static_cast<unsigned char>(family >> (8 * b));
  }

 private:
  void widen() {
    std::vector<unsigned char> wider(bytes_.size() * 2);
    for (std::size_t i = 0; i < bytes_.size() / width_; ++i) {
      std::copy_n(&bytes_[i * width_], width_, &wider[i * 2 * width_]);
    }
    bytes_ = std::move(wider);
    width_ *= 2;
  }

  std::vector<unsigned char> bytes_;
  unsigned width_ = 1;
};

// Sorts numbers below 2^bits: one pass puts them in place by their top
// bits, in buckets of a few each, which are then sorted by comparing.
// Random numbers cost std::sort a mispredicted branch at nearly every
// comparison, and this no memory beside them but the bucket counts.
void sortNumbers(std::vector<std::uint64_t>& numbers, unsigned bits) {
  constexpr unsigned kMostTopBits = 14;
  unsigned topBits = std::min<unsigned>({kMostTopBits, bits, static_cast<unsigned>(std::bit_width(numbers.size() / 4))});
  if (topBits < 4) {
    std::sort(numbers.begin(), numbers.end());
    return;
  }
  const unsigned shift = bits - topBits;
  std::vector<std::uint32_t> next((std::size_t{1} << topBits) + 1);
  for (std::uint64_t n : numbers) ++next[(n >> shift) + 1];
  for (std::size_t b = 1; b < next.size(); ++b) next[b] += next[b - 1];
  std::vector<std::uint32_t> end(next.begin() + 1, next.end());
  for (std::size_t b = 0; b + 1 < next.size(); ++b) {
    while (next[b] < end[b]) {
      std::uint64_t n = numbers[next[b]];
      for (std::size_t to = n >> shift; to != b; to = n >> shift) std::swap(n, numbers[next[to]++]);
      numbers[next[b]++] = n;
    }
  }
  for (std::size_t b = 0, from = 0; b < end.size(); from = end[b++]) {
    std::sort(numbers.begin() + from, numbers.begin() + end[b]);
  }
}

// Below this many names a family is sorted by comparing them whole.
constexpr std::ptrdiff_t kSortedByComparing = 64;

// Sorts the entries [begin, end) by their names, name(i), which share
// their first `from` bytes. Each name becomes one number: what follows
// what all of them share, byte by byte, each byte less the smallest any
// name has there and in the bits its range needs ("Song number 000000 of
// ...": four bits a digit), then the entry itself. One sort of numbers
// then orders them; names that numbers cannot tell apart are sorted again
// from where the numbers ended.
template <typename Name>
void sortSharing(std::uint32_t* begin, std::uint32_t* end, std::size_t from, const Name& name) {
  auto rest = [](std::string_view text, std::size_t at) { return text.substr(std::min(at, text.size())); };
  if (end - begin < kSortedByComparing) {
    std::sort(begin, end, [&](std::uint32_t a, std::uint32_t b) { return rest(name(a), from) < rest(name(b), from); });
    return;
  }
  const std::size_t count = static_cast<std::size_t>(end - begin);
  std::string_view first = name(*begin);
  std::size_t shared = first.size();
  std::size_t longest = first.size();
  for (const std::uint32_t* i = begin + 1; i != end; ++i) {
    std::string_view other = name(*i);
    longest = std::max(longest, other.size());
    std::size_t n = std::min(shared, other.size());
    if (n <= from) {
      shared = from;
      continue;
    }
    auto differs = std::mismatch(first.begin() + from, first.begin() + n, other.begin() + from).first;
    shared = static_cast<std::size_t>(differs - first.begin());
  }
  if (shared >= longest) return;  // one name, many times over
  // A name that ends within the bytes taken has zeros after it, which no
  // host name holds: it comes before the longer names it begins.
  constexpr std::size_t kTaken = 8;
  auto byteAt = [](std::string_view text, std::size_t at) {
    return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u;
  };
  std::array<unsigned, kTaken> low, high{};
  low.fill(0xFF);
  for (const std::uint32_t* i = begin; i != end; ++i) {
    std::string_view text = name(*i);
    for (std::size_t b = 0; b < kTaken; ++b) {
      low[b] = std::min(low[b], byteAt(text, shared + b));
      high[b] = std::max(high[b], byteAt(text, shared + b));
    }
  }
  const unsigned entryBits = static_cast<unsigned>(std::bit_width(*std::max_element(begin, end)));
  unsigned room = 64 - entryBits;
  std::array<unsigned, kTaken> bits{}, dropped{};
  std::size_t told = shared;  // the names agree on every byte before this where their numbers do
  for (std::size_t b = 0; b < kTaken && room != 0; ++b) {
    unsigned needed = static_cast<unsigned>(std::bit_width(high[b] - low[b]));
    bits[b] = std::min(needed, room);
    dropped[b] = needed - bits[b];
    room -= bits[b];
    if (dropped[b] == 0 && told == shared + b) told = shared + b + 1;
  }
  std::vector<std::uint64_t> keys(count);
  for (std::size_t k = 0; k < count; ++k) {
    std::string_view text = name(begin[k]);
    std::uint64_t key = 0;
    for (std::size_t b = 0; b < kTaken; ++b) {
      if (bits[b] != 0) key = (key << bits[b]) | ((byteAt(text, shared + b) - low[b]) >> dropped[b]);
    }
    keys[k] = (key << entryBits) | begin[k];
  }
  sortNumbers(keys, 64 - room);
  // The entries in their order, each marked where its number equals the
  // one before it: those are sorted further.
  const std::uint64_t entry = (std::uint64_t{1} << entryBits) - 1;
  constexpr std::uint64_t kSameAsBefore = std::uint64_t{1} << 32;
  std::uint64_t previous = 0;
  for (std::size_t k = 0; k < count; ++k) {
    std::uint64_t number = keys[k] >> entryBits;
    keys[k] = (keys[k] & entry) | (k != 0 && number == previous ? kSameAsBefore : 0);
    previous = number;
  }
  for (std::size_t k = 0; k < count; ++k) begin[k] = static_cast<std::uint32_t>(keys[k]);
  for (std::size_t k = 0; k < count;) {
    std::size_t same = k + 1;
    while (same < count && (keys[same] & kSameAsBefore) != 0) ++same;
    if (same - k > 1) sortSharing(begin + k, begin + same, told, name);
    k = same;
  }
}

// How far ahead of its claims a family's naming asks for their slots.
constexpr unsigned kClaimsAhead = 8;

// The smallest stem bytes every alias with a number up to `largest` keeps:
// "~" and the number take the rest of the 8.
std::size_t keptStemBytes(std::size_t largest) {
  std::size_t tail = 1 + std::to_string(largest).size();
  return tail >= 8 ? 0 : 8 - tail;
}

// A family of one stem with at least this many members keeps its aliases
// out of the hash table: tens of thousands of "Song number ..." aliases
// would make it twice their count in slots, and each claim a cache miss.
constexpr std::uint32_t kFoundByNumber = 64;

// The number of an alias "BASE~N.EXT", or 0 where the name has no such
// number (the "~" last before the extension, then one to seven digits
// without a leading zero).
unsigned aliasNumber(std::string_view name) {
  std::size_t end = std::min(name.find('.'), name.size());
  std::size_t tilde = name.rfind('~', end);
  if (tilde == std::string_view::npos || end - tilde < 2 || end - tilde > 8 || name[tilde + 1] == '0') return 0;
  unsigned number = 0;
  for (std::size_t i = tilde + 1; i < end; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    number = number * 10 + static_cast<unsigned>(name[i] - '0');
  }
  return number;
}

}  // namespace

// Aliases are given in host name order within each family, every entry
// taking the first number of its stem that no name holds yet: what naming
// the whole directory in host name order would give, as no two families
// can ever try the same alias.
struct DirectoryView::Aliases {
  std::vector<AliasFamily> families;
  std::vector<std::uint32_t> members;   // entry indices, family after family
  FamilyIndices familyOf;  // only aliased entries have one
  // The families whose aliases are found by number, by key.
  std::unordered_map<FamilyKey, std::uint32_t, FamilyKeyHash> byNumber;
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
    return slotOf(view, name, hashOf(name));
  }
  static std::uint32_t& slotOf(const DirectoryView& view, std::string_view name, std::uint32_t hash) {
    assert(name.size() <= 12);
    HeldName held(name);
    std::size_t mask = view.slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      std::uint32_t& slot = view.slots_[i];
      if (slot == 0 || holdsName(view.entries_[slot - 1], held)) return slot;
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
  static void prefetchSlot(const DirectoryView& view, std::uint32_t hash) {
    __builtin_prefetch(&view.slots_[hash & (view.slots_.size() - 1)]);
  }

  // Then, once the slot is at hand, the entry that holds it, whose name a
  // claim compares.
  static void prefetchHolder(const DirectoryView& view, std::uint32_t hash) {
    std::uint32_t slot = view.slots_[hash & (view.slots_.size() - 1)];
    if (slot != 0) __builtin_prefetch(&view.entries_[slot - 1]);
  }

  // Gives entry i the name unless another entry holds it already.
  static bool claim(const DirectoryView& view, std::uint32_t i, std::string_view name) {
    return claim(view, i, name, hashOf(name));
  }
  static bool claim(const DirectoryView& view, std::uint32_t i, std::string_view name, std::uint32_t hash) {
    std::uint32_t& slot = slotOf(view, name, hash);
    if (slot != 0) return false;
    setName(view.entries_[i], name);
    slot = i + 1;
    return true;
  }

  // Gives entry i the name of a family found by number unless an entry
  // in the hash table holds it: no other family can ever try it.
  static bool claimBeside(const DirectoryView& view, std::uint32_t i, std::string_view name, std::uint32_t hash) {
    if (slotOf(view, name, hash) != 0) return false;
    setName(view.entries_[i], name);
    return true;
  }

  static const ViewEntry* find(const DirectoryView& view, std::string_view name) {
    if (view.slots_.empty() || name.size() > 12) return nullptr;
    HeldName held(name);
    std::size_t mask = view.slots_.size() - 1;
    for (std::size_t i = hashOf(name) & mask; view.slots_[i] != 0; i = (i + 1) & mask) {
      const ViewEntry& entry = view.entries_[view.slots_[i] - 1];
      if (holdsName(entry, held)) return &entry;
    }
    return findByNumber(view, name, held);
  }

  // An alias of a family found by number: the family by the bytes before
  // the "~" (its prefix is some of them; all families of one extension
  // keep as many), then its member of that number, its members' numbers
  // rising in their order.
  static const ViewEntry* findByNumber(const DirectoryView& view, std::string_view name, const HeldName& held) {
    if (!view.aliases_ || view.aliases_->byNumber.empty()) return nullptr;
    const DirectoryView::Aliases& aliases = *view.aliases_;
    unsigned number = aliasNumber(name);
    if (number == 0) return nullptr;
    std::size_t dot = std::min(name.find('.'), name.size());
    std::string_view extension = dot < name.size() ? name.substr(dot + 1) : std::string_view();
    if (extension.size() > 3) return nullptr;
    std::size_t before = name.rfind('~', dot);
    for (std::size_t kept = 0; kept <= std::min<std::size_t>(before, 6); ++kept) {
      auto found = aliases.byNumber.find(FamilyKey{packedBytes(extension), packedBytes(name.substr(0, kept))});
      if (found == aliases.byNumber.end()) continue;
      std::uint32_t f = found->second;
      // A shorter prefix may be that of a family whose whole base is
      // shorter: the name may still be one of a longer prefix's.
      if (!aliases.named[f].load(std::memory_order_acquire)) continue;
      const AliasFamily& family = aliases.families[f];
      const std::uint32_t* begin = aliases.members.data() + family.firstMember;
      const std::uint32_t* end = begin + family.memberCount;
      const std::uint32_t* at = std::partition_point(begin, end, [&](std::uint32_t member) {
        return aliasNumber(givenName(view.entries_[member])) < number;
      });
      if (at != end && holdsName(view.entries_[*at], held)) return &view.entries_[*at];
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
      ViewEntry& entry = view.entries_[i];
      // What the entry was added with goes: it is named.
      ViewEntry before = entry;
      entry.dosBytes.fill('\0');
      entry.direct = entry.stemmed = false;
      if (!claim(view, i, toUpperCp437(*upper))) entry = before;
    }
  }

  // Each name's slot is asked for kClaimsAhead entries before its claim:
  // half a million short names land all over the table.
  static void claimDirectNames(DirectoryView& view) {
    constexpr std::size_t kRing = 2 * kClaimsAhead;
    std::array<std::uint32_t, kRing> hashes{};
    const std::size_t count = view.entries_.size();
    auto prepare = [&](std::size_t i) {
      const ViewEntry& entry = view.entries_[i];
      if (!entry.direct) return;
      hashes[i % kRing] = hashOf(givenName(entry));
      prefetchSlot(view, hashes[i % kRing]);
    };
    for (std::size_t i = 0; i < std::min<std::size_t>(kRing, count); ++i) prepare(i);
    for (std::uint32_t i = 0; i < count; ++i) {
      ViewEntry& entry = view.entries_[i];
      const std::uint32_t hash = hashes[i % kRing];
      if (i + kRing < count) prepare(i + kRing);
      if (i + kClaimsAhead < count && view.entries_[i + kClaimsAhead].direct) {
        prefetchHolder(view, hashes[(i + kClaimsAhead) % kRing]);
      }
      if (!entry.direct) continue;
      entry.direct = false;
      std::uint32_t& slot = slotOf(view, givenName(entry), hash);
      if (slot == 0) {
        slot = i + 1;
        continue;
      }
      // Two host names that upper-case alike: the smaller host name keeps the
      // plain name, so the outcome does not depend on the listing order.
      // The other waits for an alias.
      ViewEntry& holder = view.entries_[slot - 1];
      bool holderIsShortName = directDosName(view.hostName(holder)) != givenName(holder);
      if (!holderIsShortName && view.hostName(entry) < view.hostName(holder)) {
        holder.dosBytes.fill('\0');
        slot = i + 1;
      } else {
        entry.dosBytes.fill('\0');
      }
    }
  }

  // Sorts the `waiting` entries still without a name into families, each
  // holding its stem; none is named yet, and they hold nothing after.
  static void formFamilies(DirectoryView& view, std::size_t waiting,
                           std::unordered_map<std::uint64_t, std::size_t>& contenders) {
    if (waiting == 0) return;
    auto aliases = std::make_unique<DirectoryView::Aliases>();
    // The names with a "~" stand in the way of the aliases of their
    // extension; no alias of another family ever does.
    std::unordered_map<std::uint64_t, std::size_t> inTheWay;
    for (const ViewEntry& entry : view.entries_) {
      if (!entry.aliased && std::memchr(entry.dosBytes.data(), '~', entry.dosBytes.size()) != nullptr) {
        auto found = contenders.find(packedBytes(extensionOf(givenName(entry))));
        if (found == contenders.end()) continue;
        ++found->second;
        ++inTheWay[found->first];
      }
    }
    // An entry tries no number beyond the count of its contenders: each
    // number tried in vain is a name one of them holds.
    std::unordered_map<FamilyKey, std::uint32_t, FamilyKeyHash> familyByKey;
    aliases->familyOf.assign(view.entries_.size());
    // Neighbours in a listing mostly fall into one family: the last key
    // found is tried first, and so is the last extension.
    std::uint64_t lastExtension = ~std::uint64_t{0};
    std::size_t largest = 0;
    FamilyKey lastKey{~std::uint64_t{0}, 0};
    std::uint32_t lastFamily = 0;
    // And a stem the same as the last one's is of its family, taken alike.
    const ViewEntry* lastStem = nullptr;
    for (std::uint32_t i = 0; i < view.entries_.size(); ++i) {
      const ViewEntry& entry = view.entries_[i];
      if (!entry.aliased) continue;
      if (lastStem != nullptr && std::memcmp(entry.dosBytes.data(), lastStem->dosBytes.data(), kHeldStemBytes) == 0) {
        aliases->familyOf.set(i, lastFamily);
        ++aliases->families[lastFamily].memberCount;
        continue;
      }
      lastStem = &entry;
      const AliasStemBytes stem = heldStem(entry);
      std::uint64_t extension = packedBytes(stem.extensionText());
      if (extension != lastExtension) {
        lastExtension = extension;
        largest = contenders.find(extension)->second;
        if (largest >= 10'000'000) aliases->someWithoutTilde = true;
      }
      std::size_t kept = std::min<std::size_t>(keptStemBytes(largest), stem.baseSize);
      FamilyKey key{extension, packedBytes(stem.baseText().substr(0, kept))};
      if (!(key == lastKey)) {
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
      }
      AliasFamily& family = aliases->families[lastFamily];
      if (family.baseSize != stem.baseSize ||
          !std::equal(stem.base.begin(), stem.base.begin() + stem.baseSize, family.base.begin())) {
        family.oneStem = false;
      }
      aliases->familyOf.set(i, lastFamily);
      ++family.memberCount;
    }
    std::uint32_t first = 0;
    for (AliasFamily& family : aliases->families) {
      family.firstMember = first;
      first += family.memberCount;
      family.memberCount = 0;
    }
    aliases->members.resize(waiting);
    for (std::uint32_t i = 0; i < view.entries_.size(); ++i) {
      ViewEntry& entry = view.entries_[i];
      if (!entry.aliased) continue;
      entry.dosBytes.fill('\0');
      entry.stemmed = false;
      AliasFamily& family = aliases->families[aliases->familyOf[i]];
      aliases->members[family.firstMember + family.memberCount++] = i;
    }
    // What goes into the hash table beside the names given so far.
    std::size_t inSlots = view.entries_.size() - waiting;
    for (std::uint32_t f = 0; f < aliases->families.size(); ++f) {
      AliasFamily& family = aliases->families[f];
      // Aliases without a "~" would need a number parsed of another form.
      family.foundByNumber = family.oneStem && family.memberCount >= kFoundByNumber && !aliases->someWithoutTilde;
      std::uint64_t extension = packedBytes(std::string_view(family.extension.data(), family.extensionSize));
      family.clearWay = !inTheWay.contains(extension);
      if (family.foundByNumber) {
        aliases->byNumber.emplace(
            FamilyKey{extension, packedBytes(std::string_view(family.prefix.data(), family.prefixSize))}, f);
      } else {
        inSlots += family.memberCount;
      }
    }
    makeRoom(view, inSlots);
    aliases->unnamed = aliases->families.size();
    aliases->named = std::make_unique<std::atomic<bool>[]>(aliases->families.size());
    for (std::size_t f = 0; f < aliases->families.size(); ++f) aliases->named[f].store(false);
    view.aliases_ = std::move(aliases);
  }

  // The members of a family in the order of their host names.
  static void sortByHostName(const DirectoryView& view, std::uint32_t* begin, std::uint32_t* end) {
    sortSharing(begin, end, 0, [&](std::uint32_t i) { return view.hostName(view.entries_[i]); });
  }

  // With the mutex held.
  static void nameFamily(const DirectoryView& view, std::uint32_t f) {
    DirectoryView::Aliases& aliases = *view.aliases_;
    if (aliases.named[f].load(std::memory_order_relaxed)) return;
    const AliasFamily& family = aliases.families[f];
    std::uint32_t* begin = aliases.members.data() + family.firstMember;
    std::uint32_t* end = begin + family.memberCount;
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
    if (shared && family.foundByNumber && family.clearWay) {
      AliasSequence next(*shared, 1);
      for (auto i = begin; i != end; ++i, next.next()) {
        if (end - i > std::ptrdiff_t{kClaimsAhead}) __builtin_prefetch(&view.entries_[i[kClaimsAhead]]);
        setName(view.entries_[*i], next.alias());
      }
    } else if (shared) {
      // One stem for all: the numbers the next members take are known,
      // but for names in their way, and each alias is the one before
      // counted on.
      // The hash of each number's alias is made once, as its slot is asked
      // for, 2 * kClaimsAhead numbers before its claim; the entry that
      // holds the slot, if any, is asked for kClaimsAhead before it.
      constexpr unsigned kRing = 2 * kClaimsAhead;
      std::array<std::uint32_t, kRing> hashes;
      for (AliasSequence first(*shared, 1); first.number() < 1 + kRing; first.next()) {
        hashes[first.number() % kRing] = hashOf(first.alias());
        prefetchSlot(view, hashes[first.number() % kRing]);
      }
      for (unsigned n = 1; n <= kClaimsAhead; ++n) prefetchHolder(view, hashes[n % kRing]);
      AliasSequence next(*shared, 1);
      AliasSequence ahead(*shared, 1 + kRing);
      for (auto i = begin; i != end; ++i) {
        if (end - i > std::ptrdiff_t{kClaimsAhead}) __builtin_prefetch(&view.entries_[i[kClaimsAhead]]);
        bool claimed;
        do {
          unsigned at = next.number() % kRing;
          claimed = family.foundByNumber ? claimBeside(view, *i, next.alias(), hashes[at])
                                         : claim(view, *i, next.alias(), hashes[at]);
          prefetchHolder(view, hashes[(at + kClaimsAhead) % kRing]);
          hashes[at] = hashOf(ahead.alias());
          prefetchSlot(view, hashes[at]);
          next.next();
          ahead.next();
        } while (!claimed);
      }
    }
    for (auto i = begin; i != end && !shared; ++i) {
      AliasStemBytes bytes = hostAliasStem(view.hostName(view.entries_[*i]));
      AliasStem stem{std::string(bytes.baseText()), std::string(bytes.extensionText())};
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

  static void append(DirectoryView& view, std::string_view hostName, EntryKind kind, bool isLink, bool hidden) {
    assert(view.names_.size() + hostName.size() < 0xFFFFFFFFu);
    ViewEntry entry;
    entry.kind = kind;
    entry.isLink = isLink;
    entry.hidden = hidden;
    // Found here, while the name is at hand (and a large directory's next
    // entries are still being read), rather than once all are in.
    if (std::optional<std::string> direct = directDosName(hostName)) {
      setName(entry, *direct);
      entry.direct = true;
    } else {
      holdStem(entry, hostAliasStem(hostName));
    }
    view.hostOffsets_.push_back(static_cast<std::uint32_t>(view.names_.size()));
    view.names_.append(hostName);
    view.names_ += '\0';
    view.entries_.push_back(entry);
  }

  // An alias stem in the 12 bytes of an entry that has no name yet: the
  // base's bytes, its size, the extension's bytes, its size.
  static constexpr std::size_t kBaseSizeAt = sizeof(AliasStemBytes::base);
  static constexpr std::size_t kExtensionAt = kBaseSizeAt + 1;
  static constexpr std::size_t kExtensionSizeAt = kExtensionAt + sizeof(AliasStemBytes::extension);
  static constexpr std::size_t kHeldStemBytes = kExtensionSizeAt + 1;
  static_assert(kHeldStemBytes <= sizeof(ViewEntry::dosBytes));
  static void holdStem(ViewEntry& entry, const AliasStemBytes& stem) {
    std::copy_n(stem.base.data(), stem.base.size(), entry.dosBytes.data());
    entry.dosBytes[kBaseSizeAt] = static_cast<char>(stem.baseSize);
    std::copy_n(stem.extension.data(), stem.extension.size(), entry.dosBytes.data() + kExtensionAt);
    entry.dosBytes[kExtensionSizeAt] = static_cast<char>(stem.extensionSize);
    entry.stemmed = true;
  }
  static AliasStemBytes heldStem(const ViewEntry& entry) {
    AliasStemBytes stem;
    std::copy_n(entry.dosBytes.data(), stem.base.size(), stem.base.data());
    stem.baseSize = static_cast<std::uint8_t>(entry.dosBytes[kBaseSizeAt]);
    std::copy_n(entry.dosBytes.data() + kExtensionAt, stem.extension.size(), stem.extension.data());
    stem.extensionSize = static_cast<std::uint8_t>(entry.dosBytes[kExtensionSizeAt]);
    return stem;
  }

  // Marks the entries still without a name as waiting for an alias, each
  // holding its stem, and counts by extension how many want one; how many
  // wait.
  static std::size_t markWaiting(DirectoryView& view, std::unordered_map<std::uint64_t, std::size_t>& contenders) {
    std::size_t waiting = 0;
    std::uint64_t lastExtension = ~std::uint64_t{0};
    std::size_t* lastCount = nullptr;
    for (ViewEntry& entry : view.entries_) {
      if (!entry.stemmed) {
        if (hasName(entry)) continue;
        // It lost its name to another that upper-cases alike.
        holdStem(entry, hostAliasStem(view.hostName(entry)));
      }
      entry.aliased = true;
      ++waiting;
      std::uint64_t extension = packedBytes(heldStem(entry).extensionText());
      if (extension != lastExtension) {
        lastExtension = extension;
        lastCount = &contenders[extension];
      }
      ++*lastCount;
    }
    return waiting;
  }

  static void build(DirectoryView& view, const std::vector<std::string>& shortNames) {
    // Room for the names that may be taken as they are, found as they
    // were added, or the 8.3 names the host keeps; the aliases make room
    // for theirs as their families form.
    std::size_t mayBeDirect = 0;
    for (std::size_t i = 0; i < view.entries_.size(); ++i) {
      if (view.entries_[i].direct || (i < shortNames.size() && !shortNames[i].empty())) ++mayBeDirect;
    }
    makeRoom(view, mayBeDirect);
    if (!shortNames.empty()) claimShortNames(view, shortNames);
    claimDirectNames(view);
    std::unordered_map<std::uint64_t, std::size_t> contenders;
    std::size_t waiting = markWaiting(view, contenders);
    formFamilies(view, waiting, contenders);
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
  ViewNaming::append(view_, entry.hostName, entry.kind, entry.isLink, entry.hidden);
}

void DirectoryViewBuilder::add(std::string_view hostName, EntryKind kind, bool isLink, bool hidden) {
  ViewNaming::append(view_, hostName, kind, isLink, hidden);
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
