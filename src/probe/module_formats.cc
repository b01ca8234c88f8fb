#include "probe/module_formats.h"

#include <algorithm>

#include "base/locations.h"
#include "probe/signature_channels.h"

namespace klangix {
namespace {

unsigned byteAt(std::string_view bytes, std::size_t index) {
  return static_cast<unsigned char>(bytes[index]);
}

std::uint32_t bigEndian(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) value = value << 8 | byteAt(bytes, i);
  return value;
}

std::uint32_t littleEndian(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = bytes.size(); i > 0; --i) value = value << 8 | byteAt(bytes, i - 1);
  return value;
}

std::uint32_t numberOf(std::string_view bytes, ByteOrder order) {
  return order == ByteOrder::kBig ? bigEndian(bytes) : littleEndian(bytes);
}

std::uint8_t countOrNone(std::uint32_t count) {
  return count <= 255 ? static_cast<std::uint8_t>(count) : 0;
}

// Every caller asks for kMaxTitleLength bytes at most, or for a field of a
// row known by name.
std::string textOf(std::optional<std::string_view> bytes, TextEnd end) {
  if (!bytes) return {};
  std::string_view text = *bytes;
  if (end == TextEnd::kZero) text = text.substr(0, text.find('\0'));
  return std::string(text);
}

std::optional<std::string_view> titleBytes(HeaderReads& header, std::uint64_t offset,
                                           std::size_t count) {
  return header.bytes(offset, count, kLocationProbeReadTitle);
}

std::uint8_t chunkWordCount(const CountRule& rule, std::uint64_t chunk, std::uint32_t length,
                            HeaderReads& header) {
  if (rule.position + 2 > kChunkHeaderLength + length) return 0;
  std::optional<std::string_view> word =
      header.exactly(chunk + rule.position, 2, kLocationProbeReadTitle);
  return word ? countOrNone(bigEndian(*word)) : 0;
}

}  // namespace

void fieldTitle(const ModuleFormat& row, HeaderReads& header, ModuleInfo& info) {
  info.title = textOf(titleBytes(header, row.title.position, row.title.length), row.title.end);
}

void textAtOffsetTitle(const ModuleFormat& row, HeaderReads& header, ModuleInfo& info) {
  const TitleRule& rule = row.title;
  std::optional<std::string_view> field = header.exactly(rule.position, 2, kLocationProbeReadTitle);
  if (!field) return;
  std::uint32_t offset = bigEndian(*field);
  if (offset < rule.headerLength) return;
  info.title = textOf(titleBytes(header, offset, kMaxTitleLength), rule.end);
}

void chunkTitle(const ModuleFormat& row, HeaderReads& header, ModuleInfo& info) {
  const TitleRule& title = row.title;
  bool wantTitle = true;
  bool wantCount = !row.channels.chunkId.empty();
  std::uint64_t chunk = title.position;
  while (wantTitle || wantCount) {
    std::optional<std::string_view> head =
        header.window(chunk, kChunkHeaderLength, kLocationProbeReadTitle);
    if (!head || head->size() < kChunkHeaderLength) return;
    std::string_view id = head->substr(0, 4);
    std::uint32_t length = numberOf(head->substr(4, 4), title.order);
    std::uint64_t data = chunk + kChunkHeaderLength;
    if (wantTitle && id == title.chunkId) {
      std::uint32_t width = std::min<std::uint32_t>(length, kMaxTitleLength);
      info.title = textOf(titleBytes(header, data, width), title.end);
      wantTitle = false;
    }
    if (wantCount && id == row.channels.chunkId) {
      info.channelCount = chunkWordCount(row.channels, chunk, length, header);
      wantCount = false;
    }
    chunk = data + length;
  }
}

std::uint32_t fixedCount(const CountRule& rule, HeaderReads&) { return rule.count; }

std::uint32_t byteCount(const CountRule& rule, HeaderReads& header) {
  std::optional<std::string_view> byte =
      header.exactly(rule.position, 1, kLocationProbeReadChannelByte);
  return byte ? byteAt(*byte, 0) : 0;
}

std::uint32_t littleEndian16Count(const CountRule& rule, HeaderReads& header) {
  std::optional<std::string_view> word =
      header.exactly(rule.position, 2, kLocationProbeReadChannelByte);
  return word ? littleEndian(*word) : 0;
}

// The two signature bytes, read as a number.
std::uint32_t modSignatureCount(const CountRule& rule, HeaderReads& header) {
  std::optional<std::string_view> signature =
      header.bytes(rule.position, kModSignatureLength, kLocationProbeReadSignature);
  int value = signatureChannels(signature.value_or(std::string_view()));
  // A signature like "-3" reads as a negative count: no channel note.
  return value >= 0 ? static_cast<std::uint32_t>(value) : 0;
}

// In a MED expansion block: the offset of the song name at 44 and its
// length, the zero byte included, at 48.
constexpr std::uint64_t kMedNameOffsetField = 44;
constexpr std::uint64_t kMedNameFieldsEnd = 52;

// The song name that the expansion block at the offset at 32 names.
void medTitle(const ModuleFormat& row, HeaderReads& header, ModuleInfo& info) {
  const TitleRule& rule = row.title;
  std::optional<std::string_view> field = header.exactly(rule.position, 4, kLocationProbeReadTitle);
  // Offset 0 means the module has no expansion block.
  if (!field || bigEndian(*field) < rule.headerLength) return;
  std::uint64_t block = bigEndian(*field);
  std::uint64_t fieldsEnd = block + kMedNameFieldsEnd;
  // OctaMED writes the name just before the block, so a read that ends
  // with the name's fields usually holds the name as well.
  std::uint64_t readStart = fieldsEnd > kMaxHeaderRead ? fieldsEnd - kMaxHeaderRead : 0;
  std::optional<std::string_view> fields = header.bytes(
      block + kMedNameOffsetField, 8, readStart, fieldsEnd - readStart, kLocationProbeReadTitle);
  if (!fields || fields->size() < 8) return;
  std::uint64_t name = bigEndian(fields->substr(0, 4));
  std::uint32_t length = std::min<std::uint32_t>(bigEndian(fields->substr(4, 4)), kMaxTitleLength);
  if (name < rule.headerLength || (name >= block && name < fieldsEnd)) return;
  info.title = textOf(titleBytes(header, name, length), rule.end);
}

// 4 + the non-zero words: a voice whose word is not zero plays two
// channels.
std::uint32_t oktalyzerCount(const CountRule& rule, HeaderReads& header) {
  std::optional<std::string_view> words =
      header.exactly(rule.position, 2 * kOktalyzerVoices, kLocationProbeReadChannelByte);
  if (!words) return 0;
  std::uint32_t count = kOktalyzerVoices;
  for (std::size_t voice = 0; voice < kOktalyzerVoices; ++voice) {
    if (bigEndian(words->substr(2 * voice, 2)) != 0) ++count;
  }
  return count;
}

// A record's last byte is 0 for a channel that plays, 1 for a muted one and
// 2 for one that is off.
constexpr unsigned kImagoChannelOff = 2;

// The last record that is not off, counted from 1.
std::uint32_t imagoCount(const CountRule& rule, HeaderReads& header) {
  std::optional<std::string_view> records = header.exactly(
      rule.position, kImagoRecordCount * kImagoRecordLength, kLocationProbeReadChannelByte);
  if (!records) return 0;
  for (std::size_t record = kImagoRecordCount; record > 0; --record) {
    if (byteAt(*records, record * kImagoRecordLength - 1) < kImagoChannelOff) return record;
  }
  return 0;
}

// (the byte >> 2) + 4.
std::uint32_t hivelyCount(const CountRule& rule, HeaderReads& header) {
  std::optional<std::string_view> byte =
      header.exactly(rule.position, 1, kLocationProbeReadChannelByte);
  return byte ? (byteAt(*byte, 0) >> 2) + 4 : 0;
}

// The header size at 4 counts the 14 bytes of fields between it and the
// song name at 22.
constexpr std::uint64_t kDtmHeaderSizePosition = 4;
constexpr std::uint32_t kDtmFieldsBeforeName = 14;

void digitalTrackerTitle(const ModuleFormat& row, HeaderReads& header, ModuleInfo& info) {
  std::optional<std::string_view> size =
      header.exactly(kDtmHeaderSizePosition, 4, kLocationProbeReadTitle);
  if (!size || bigEndian(*size) <= kDtmFieldsBeforeName) return;
  std::uint32_t width =
      std::min<std::uint32_t>(bigEndian(*size) - kDtmFieldsBeforeName, kMaxTitleLength);
  info.title = textOf(titleBytes(header, row.title.position, width), row.title.end);
}

bool hasEnding(const ModuleFormat& row, std::string_view name) {
  return std::any_of(
      std::begin(row.nameEndings), std::end(row.nameEndings),
      [&](std::string_view ending) { return !ending.empty() && name.ends_with(ending); });
}

const ModuleFormat* formatOfName(std::string_view name) {
  for (const ModuleFormat& format : kModuleFormats) {
    if (knownByName(format) && hasEnding(format, name)) return &format;
  }
  return nullptr;
}

ModuleInfo infoOf(const ModuleFormat& row, HeaderReads& header) {
  ModuleInfo info;
  if (row.title.read != nullptr) row.title.read(row, header, info);
  if (row.channels.read != nullptr) {
    info.channelCount = countOrNone(row.channels.read(row.channels, header));
  }
  return info;
}

}  // namespace klangix
