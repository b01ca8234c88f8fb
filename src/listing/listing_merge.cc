#include "listing/listing_merge.h"

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/failure.h"
#include "base/texts.h"
#include "collect/listing_order.h"
#include "dos/cp437.h"
#include "platform/file_system.h"

namespace klangix {

namespace {

constexpr std::size_t kMostNameBytes = 255;
constexpr char kEndOfFileMark = '\x1a';

bool isControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

bool isAsciiLetterOrDigit(unsigned char byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// The letters of code page 437 beyond ASCII: the accented Latin ones and
// the Greek ones. The box and block characters that separator lines are
// drawn with are none.
bool isCp437Letter(unsigned char byte) {
  return (byte >= 0x80 && byte <= 0x9A) || (byte >= 0xA0 && byte <= 0xA5) || (byte >= 0xE0 && byte <= 0xEB) ||
         byte == 0xED || byte == 0xEE;
}

// Letters of the scripts file names are written in; punctuation, arrows,
// box drawing and other symbols are none.
bool isLetterCodePoint(char32_t c) {
  if (std::optional<unsigned char> byte = cp437FromCodePoint(c)) {
    return isAsciiLetterOrDigit(*byte) || isCp437Letter(*byte);
  }
  return (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) || (c >= 0x370 && c <= 0x52F) ||
         (c >= 0x1E00 && c <= 0x1FFF) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7A3);
}

// A name of UTF-8 bytes is judged by its characters: the bytes of a box
// character in UTF-8 would pass for code page 437 letters.
bool holdsLetterOrDigit(std::string_view name) {
  if (std::any_of(name.begin(), name.end(), [](char c) { return isAsciiLetterOrDigit(static_cast<unsigned char>(c)); })) {
    return true;
  }
  bool utf8 = true;
  bool letter = false;
  for (std::size_t i = 0; i < name.size();) {
    std::optional<Utf8Char> c = decodeUtf8(name.substr(i));
    if (!c) {
      utf8 = false;
      break;
    }
    letter = letter || isLetterCodePoint(c->codePoint);
    i += c->length;
  }
  if (utf8) return letter;
  return std::any_of(name.begin(), name.end(), [](char c) { return isCp437Letter(static_cast<unsigned char>(c)); });
}

bool isFileName(std::string_view name) {
  if (name.empty() || name.size() > kMostNameBytes) return false;
  if (std::any_of(name.begin(), name.end(), [](char c) { return isControl(static_cast<unsigned char>(c)); })) {
    return false;
  }
  return holdsLetterOrDigit(name);
}

// The name a line starts with, as [offset, size) within `line` (its
// bytes without the line end), where it is a file line.
std::optional<std::pair<std::size_t, std::size_t>> fileNameOf(std::string_view line) {
  if (line.empty()) return std::nullopt;
  char first = line.front();
  if (first == ' ' || first == '\t' || first == '|' || first == ';') return std::nullopt;
  std::size_t begin = 0;
  std::size_t end = 0;
  if (first == '"') {
    begin = 1;
    end = line.find('"', 1);
    // No closing quote: a line of other text, which stays where it is.
    if (end == std::string_view::npos) return std::nullopt;
  } else {
    end = std::min(line.find_first_of(" \t"), line.size());
  }
  if (!isFileName(line.substr(begin, end - begin))) return std::nullopt;
  return std::pair{begin, end - begin};
}

}  // namespace

OldListing::OldListing(std::string bytes, Location location) : bytes_(std::move(bytes)) {
  if (bytes_.find('\0') != std::string::npos) throw Failure{kFailureInvalidData, location};
  if (!bytes_.empty() && bytes_.back() == kEndOfFileMark) {
    bytes_.pop_back();
    endMark_ = true;
  }
  if (!bytes_.empty() && bytes_.back() != '\n') bytes_ += "\r\n";
  std::string_view text(bytes_);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t next = std::min(text.find('\n', at), text.size() - 1) + 1;
    std::string_view line = text.substr(at, next - at);
    line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (std::optional<std::pair<std::size_t, std::size_t>> name = fileNameOf(line)) {
      blocks_.push_back(Block{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(next),
                              static_cast<std::uint32_t>(at + name->first), static_cast<std::uint32_t>(name->second)});
    }
    at = next;
  }
}

std::string_view OldListing::head() const {
  std::size_t end = blocks_.empty() ? bytes_.size() : blocks_.front().begin;
  return std::string_view(bytes_).substr(0, end);
}

std::uint32_t OldListing::endOf(std::size_t block) const {
  return block + 1 < blocks_.size() ? blocks_[block + 1].begin : static_cast<std::uint32_t>(bytes_.size());
}

std::string_view OldListing::name(std::size_t block) const {
  return std::string_view(bytes_).substr(blocks_[block].nameBegin, blocks_[block].nameSize);
}

std::string_view OldListing::fileLine(std::size_t block) const {
  const Block& b = blocks_[block];
  return std::string_view(bytes_).substr(b.begin, b.following - b.begin);
}

std::string_view OldListing::following(std::size_t block) const {
  const Block& b = blocks_[block];
  return std::string_view(bytes_).substr(b.following, endOf(block) - b.following);
}

namespace {

// The area's entries by host name, and the look-up of the entry a name
// in an old list stands for.
class EntryNames {
 public:
  explicit EntryNames(const DirectoryView& view) : view_(view) {
    byHostName_.reserve(view.entries().size());
    for (const ViewEntry& entry : view.entries()) byHostName_.emplace(view.hostName(entry), &entry);
  }

  // The host name exactly first: on a file system that tells case, "tune.mod"
  // is that file, whichever entry holds the 8.3 name TUNE.MOD.
  const ViewEntry* find(std::string_view name) const {
    if (const ViewEntry* entry = byHostName(name)) return entry;
    if (const ViewEntry* entry = byDosName(name)) return entry;
    if (isAscii(name)) return nullptr;
    // The other encoding of the list: an 8.3 name written in UTF-8, a host
    // name written in code page 437.
    if (std::optional<std::string> cp437 = utf8ToCp437(name)) {
      if (const ViewEntry* entry = byDosName(*cp437)) return entry;
    }
    return byHostName(cp437ToUtf8(name));
  }

 private:
  const ViewEntry* byHostName(std::string_view name) const {
    auto found = byHostName_.find(name);
    return found == byHostName_.end() ? nullptr : found->second;
  }
  const ViewEntry* byDosName(std::string_view name) const {
    if (name.size() > FileName::kCapacity) return nullptr;
    return findByDosName(view_, toUpperCp437(name));
  }

  const DirectoryView& view_;
  std::unordered_map<std::string_view, const ViewEntry*> byHostName_;
};

struct OrderKey {
  std::u32string key;
  std::string_view name;
  friend bool operator<(const OrderKey& a, const OrderKey& b) {
    return std::tie(a.key, a.name) < std::tie(b.key, b.name);
  }
};

}  // namespace

MergePlan planMerge(const OldListing& old, const DirectoryView& view, const FileList& fileList, bool hostNames,
                    bool sortByExtension) {
  const std::size_t n = fileList.names.size();
  std::unordered_map<std::string_view, std::size_t> slotOf;
  slotOf.reserve(n);
  for (std::size_t i = 0; i < n; ++i) slotOf.emplace(fileList.names[i].view(), i);
  EntryNames names(view);
  MergePlan plan;
  plan.ofSlot.resize(n);
  std::unordered_map<const ViewEntry*, std::size_t> keptOf;
  for (std::size_t block = 0; block < old.blockCount(); ++block) {
    const ViewEntry* entry = names.find(old.name(block));
    if (entry == nullptr) {
      ++plan.removed;
      continue;
    }
    std::vector<std::uint32_t>* blocks = nullptr;
    if (auto slot = slotOf.find(view.dosName(*entry)); slot != slotOf.end()) {
      blocks = &plan.ofSlot[slot->second];
    } else {
      auto [kept, added] = keptOf.try_emplace(entry, plan.kept.size());
      if (added) plan.kept.push_back(MergePlan::Kept{0, {}});
      blocks = &plan.kept[kept->second].blocks;
    }
    // Joined under the first one's line (or the module's fresh one).
    if (!blocks->empty()) ++plan.removed;
    blocks->push_back(static_cast<std::uint32_t>(block));
  }

  std::vector<OrderKey> slotKeys;
  slotKeys.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view name = hostNames ? std::string_view(fileList.hostNames[i]) : fileList.names[i].view();
    slotKeys.push_back(OrderKey{listingOrderKey(name, hostNames, sortByExtension), name});
  }
  std::vector<std::pair<OrderKey, std::size_t>> keptKeys;
  keptKeys.reserve(plan.kept.size());
  for (std::size_t k = 0; k < plan.kept.size(); ++k) {
    std::string_view name = old.name(plan.kept[k].blocks.front());
    keptKeys.emplace_back(OrderKey{listingOrderKey(name, hostNames, sortByExtension), name}, k);
  }
  std::stable_sort(keptKeys.begin(), keptKeys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<MergePlan::Kept> ordered;
  ordered.reserve(plan.kept.size());
  for (auto& [key, k] : keptKeys) {
    MergePlan::Kept& kept = plan.kept[k];
    // The file list is in this order already; an equal name goes first.
    kept.beforeSlot = static_cast<std::size_t>(std::lower_bound(slotKeys.begin(), slotKeys.end(), key) - slotKeys.begin());
    ordered.push_back(std::move(kept));
  }
  plan.kept = std::move(ordered);
  return plan;
}

std::string joinedBlocks(const OldListing& old, std::span<const std::uint32_t> blocks, std::string_view fileLine) {
  std::string joined(fileLine);
  for (std::uint32_t block : blocks) joined += old.following(block);
  return joined;
}

ListingMerge mergeWithListingSetAside(std::string_view directory, const FileList& fileList, bool hostNames,
                                      bool sortByExtension) {
  OldListing old(readListingSetAside(directory, kMostOldListingBytes, kLocationReadOldListing),
                 kLocationReadOldListing);
  // The view the scan read: its 8.3 names are the file list's.
  std::shared_ptr<const DirectoryView> view = directoryViewOf(directory, kLocationScan);
  MergePlan plan = planMerge(old, *view, fileList, hostNames, sortByExtension);
  return ListingMerge{std::move(old), std::move(plan)};
}

std::string removedText(std::size_t count) {
  return std::to_string(count) + std::string(count == 1 ? texts::kDescriptionRemoved : texts::kDescriptionsRemoved);
}

}  // namespace klangix
