#include "collect/listing_order.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/cp437.h"

namespace klangix {

namespace {

// The key of a name, built in its slot.
FileName keyOf(const FileName& name) {
  std::string_view text = name.view();
  std::size_t dot = text.find('.');
  std::string_view base = text.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  // The directory view never delivers a longer one; the key could not be
  // turned back.
  assert(extension.size() <= 3);
  FileName key;
  key.entry = name.entry;
  key.bytes.fill(' ');
  extension.substr(0, 3).copy(key.bytes.data(), 3);
  std::size_t baseSize = std::min(base.size(), FileName::kCapacity - 3);
  base.copy(key.bytes.data() + 3, baseSize);
  std::fill(key.bytes.begin() + 3 + baseSize, key.bytes.end(), '\0');
  return key;
}

FileName nameOfKey(const FileName& key) {
  std::string_view text = key.view();
  std::string_view field = text.substr(0, 3);
  std::string_view base = text.substr(std::min<std::size_t>(3, text.size()));
  std::size_t end = field.find_last_not_of(' ');
  FileName name;
  name.entry = key.entry;
  base.copy(name.bytes.data(), base.size());
  if (end == std::string_view::npos) return name;  // keyed without extension
  name.bytes[base.size()] = '.';
  field.substr(0, end + 1).copy(name.bytes.data() + base.size() + 1, end + 1);
  return name;
}

}  // namespace

std::string extensionFirstKey(std::string_view name) { return keyOf(FileName(name)).text(); }

std::string nameFromExtensionFirstKey(std::string_view key) { return nameOfKey(FileName(key)).text(); }

namespace {

std::uint64_t bigEndian(const char* bytes) {
  static_assert(std::endian::native == std::endian::little);
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  // Slots are compared millions of times per second; one instruction each.
  return __builtin_bswap64(value);
}

// Unsigned byte order, by the slot's 16 bytes read as two big-endian
// numbers: names never hold a zero byte, so the zero padding puts a name
// before every longer name that begins with it, and the entry in the last
// four bytes never decides: no two slots hold one name.
bool before(const FileName& a, const FileName& b) {
  static_assert(sizeof(FileName) == 16);
  const char* x = reinterpret_cast<const char*>(&a);
  const char* y = reinterpret_cast<const char*>(&b);
  std::uint64_t xHigh = bigEndian(x);
  std::uint64_t yHigh = bigEndian(y);
  if (xHigh != yHigh) return xHigh < yHigh;
  return bigEndian(x + 8) < bigEndian(y + 8);
}

}  // namespace

void orderFileList(FileList& fileList, bool sortByExtension) {
  std::vector<FileName>& slots = fileList.names;
  if (sortByExtension) {
    for (FileName& slot : slots) slot = keyOf(slot);
  }
  std::sort(slots.begin(), slots.end(), before);
  if (sortByExtension) {
    for (FileName& slot : slots) slot = nameOfKey(slot);
  }
}

namespace {

// One value per character: the code page 437 upper case of those it has a
// byte for, after them every other code point, after those each byte that
// is not UTF-8. The host names of one directory never hold a zero byte, so
// 0 stands for the end of a part.
constexpr std::uint32_t kOutsideCp437 = 0x100;
constexpr std::uint32_t kNotUtf8 = kOutsideCp437 + 0x110000;

void appendOrderValues(std::u32string& key, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::optional<Utf8Char> c = decodeUtf8(text.substr(i));
    if (!c) {
      key.push_back(kNotUtf8 + static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    std::optional<unsigned char> byte = cp437FromCodePoint(c->codePoint);
    key.push_back(byte ? toUpperCp437(*byte) : kOutsideCp437 + c->codePoint);
    i += c->length;
  }
}

std::u32string hostOrderKey(std::string_view hostName, bool sortByExtension) {
  std::u32string key;
  key.reserve(hostName.size() + 1);
  if (!sortByExtension) {
    appendOrderValues(key, hostName);
    return key;
  }
  std::size_t dot = hostName.rfind('.');
  if (dot != std::string_view::npos) appendOrderValues(key, hostName.substr(dot + 1));
  key.push_back(0);
  appendOrderValues(key, hostName.substr(0, dot));
  return key;
}

// The 8.3 order for any name: by its bytes, with sortByExtension by the
// extension blank-padded to three bytes first (a longer one after those),
// then the name part, as keyOf() orders 8.3 names.
std::u32string dosOrderKey(std::string_view name, bool sortByExtension) {
  std::string upper = toUpperCp437(name);
  std::u32string key;
  key.reserve(upper.size() + 4);
  auto append = [&key](std::string_view text) {
    for (char c : text) key.push_back(static_cast<unsigned char>(c));
  };
  if (!sortByExtension) {
    append(upper);
    return key;
  }
  std::size_t dot = upper.find('.');
  std::string_view text(upper);
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  append(extension);
  for (std::size_t i = extension.size(); i < 3; ++i) key.push_back(U' ');
  // Below every byte of a name: a longer extension comes after a shorter
  // one it begins with.
  key.push_back(1);
  append(text.substr(0, dot));
  return key;
}

}  // namespace

std::u32string listingOrderKey(std::string_view name, bool hostNames, bool sortByExtension) {
  return hostNames ? hostOrderKey(name, sortByExtension) : dosOrderKey(name, sortByExtension);
}

void orderByHostNames(FileList& fileList, bool sortByExtension) {
  assert(fileList.hostNames.size() == fileList.names.size());
  std::vector<std::u32string> keys;
  keys.reserve(fileList.hostNames.size());
  for (const std::string& hostName : fileList.hostNames) keys.push_back(hostOrderKey(hostName, sortByExtension));
  std::vector<std::size_t> order(keys.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (keys[a] != keys[b]) return keys[a] < keys[b];
    return fileList.hostNames[a] < fileList.hostNames[b];
  });
  FileList ordered;
  ordered.names.reserve(order.size());
  ordered.hostNames.reserve(order.size());
  for (std::size_t k : order) {
    ordered.names.push_back(fileList.names[k]);
    ordered.hostNames.push_back(std::move(fileList.hostNames[k]));
  }
  fileList = std::move(ordered);
}

}  // namespace klangix
