#include "probe/more_formats.h"

#include <algorithm>
#include <array>

namespace klangix {
namespace {

// Digital Tracker: the header size at 4 counts the 14 bytes of fields
// between it and the song name at 22.
constexpr std::uint64_t kDtmHeaderSizePosition = 4;
constexpr std::uint32_t kDtmFieldsBeforeName = 14;
// In a MED expansion block: the offset of the song name at 44 and its
// length, the zero byte included, at 48.
constexpr std::uint64_t kMedNameOffsetField = 44;
constexpr std::uint64_t kMedNameFieldsEnd = 52;
// A chunk: a 4-byte id and a 32-bit length, then that many bytes of data.
constexpr std::uint64_t kChunkHeaderLength = 8;
// Imago Orpheus: 32 channel records of 16 bytes, whose last byte is 0 for a
// channel that plays, 1 for a muted one and 2 for one that is off.
constexpr std::size_t kImagoRecordCount = 32;
constexpr std::size_t kImagoRecordLength = 16;
constexpr unsigned kImagoChannelOff = 2;
// Oktalyzer: four words, one per Amiga voice; a voice whose word is not
// zero plays two channels.
constexpr std::size_t kOktalyzerVoices = 4;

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

// The bytes one probe has read: a window per read, and the end of the file
// once a read came back short. Views it gives stay valid while it lives,
// as the windows never move.
class HeaderWindows {
 public:
  HeaderWindows(const HeaderReader& read, int readLimit) : read_(read), readLimit_(readLimit) {}

  // [offset, offset + count) as far as the file holds it, read as
  // [readStart, readStart + readLength) when it was not read before; none
  // when it was not and no read is left. The read range holds the asked one.
  std::optional<std::string_view> bytes(std::uint64_t offset, std::size_t count,
                                        std::uint64_t readStart, std::size_t readLength) {
    if (count == 0) return std::string_view();
    if (std::optional<std::string_view> known = cached(offset, count)) return known;
    if (reads_ == readLimit_) return std::nullopt;
    Window& window = windows_[reads_++];
    window.start = readStart;
    window.bytes = read_(readStart, readLength);
    if (window.bytes.size() < readLength) {
      std::uint64_t end = readStart + window.bytes.size();
      end_ = end_ ? std::min(*end_, end) : end;
    }
    return cached(offset, count);
  }
  std::optional<std::string_view> bytes(std::uint64_t offset, std::size_t count) {
    return bytes(offset, count, offset, count);
  }
  // Reads a whole window from `offset`, where more is likely to be needed.
  std::optional<std::string_view> window(std::uint64_t offset, std::size_t count) {
    return bytes(offset, count, offset, kMaxHeaderRead);
  }
  // Only when the file holds all `count` bytes.
  std::optional<std::string_view> exactly(std::uint64_t offset, std::size_t count) {
    std::optional<std::string_view> got = bytes(offset, count);
    if (got && got->size() == count) return got;
    return std::nullopt;
  }

 private:
  struct Window {
    std::uint64_t start = 0;
    std::string bytes;
  };

  std::optional<std::string_view> cached(std::uint64_t offset, std::size_t count) const {
    if (end_ && offset >= *end_) return std::string_view();
    for (int i = 0; i < reads_; ++i) {
      const Window& window = windows_[i];
      if (offset < window.start || offset - window.start > window.bytes.size()) continue;
      std::string_view rest = std::string_view(window.bytes).substr(offset - window.start);
      if (rest.size() >= count) return rest.substr(0, count);
      if (end_ && window.start + window.bytes.size() == *end_) return rest;
    }
    return std::nullopt;
  }

  const HeaderReader& read_;
  int readLimit_;
  int reads_ = 0;
  std::array<Window, kMaxWalkReads> windows_;
  std::optional<std::uint64_t> end_;
};

constexpr bool walks(const MoreFormat& row) {
  return row.title.source == TitleSource::kOffsetAt ||
         row.title.source == TitleSource::kMedExpansion || row.title.source == TitleSource::kChunk;
}

constexpr std::uint64_t magicLength(const MagicTest& test) {
  return test.text.size() + (test.oneOf.empty() ? 0 : 1);
}

// Where the last byte that the row reads at a fixed position ends.
constexpr std::uint64_t fixedFieldsEnd(const MoreFormat& row) {
  std::uint64_t end = 0;
  for (const MagicTest& test : row.magic) end = std::max(end, test.position + magicLength(test));
  const TitleRule& title = row.title;
  switch (title.source) {
    case TitleSource::kNone:
      break;
    case TitleSource::kField:
      end = std::max<std::uint64_t>(end, title.position + title.length);
      break;
    case TitleSource::kSizedField:
      end = std::max<std::uint64_t>(end, title.position + kMaxTitleLength);
      break;
    case TitleSource::kOffsetAt:
      end = std::max<std::uint64_t>(end, title.position + 2);
      break;
    case TitleSource::kMedExpansion:
      end = std::max<std::uint64_t>(end, title.position + 4);
      break;
    case TitleSource::kChunk:
      end = std::max<std::uint64_t>(end, title.position + kChunkHeaderLength);
      break;
  }
  const CountRule& channels = row.channels;
  switch (channels.source) {
    case CountSource::kNone:
    case CountSource::kFixed:
    case CountSource::kChunkWord:
      break;
    case CountSource::kByte:
    case CountSource::kHivelyByte:
      end = std::max<std::uint64_t>(end, channels.position + 1);
      break;
    case CountSource::kLittleEndian16:
      end = std::max<std::uint64_t>(end, channels.position + 2);
      break;
    case CountSource::kOktalyzerSplits:
      end = std::max<std::uint64_t>(end, channels.position + 2 * kOktalyzerVoices);
      break;
    case CountSource::kImagoRecords:
      end =
          std::max<std::uint64_t>(end, channels.position + kImagoRecordCount * kImagoRecordLength);
      break;
  }
  return end;
}

// The fixed fields in one read; a row that walks takes a whole window at
// once, which in a small file is all of it.
constexpr std::size_t firstReadLength(const MoreFormat& row) {
  return walks(row) ? kMaxHeaderRead : static_cast<std::size_t>(fixedFieldsEnd(row));
}

static_assert(std::ranges::all_of(kMoreFormats,
                                  [](const MoreFormat& row) {
                                    return fixedFieldsEnd(row) <= kMaxHeaderRead &&
                                           row.title.length <= kMaxTitleLength;
                                  }),
              "every fixed field lies within the first read");

bool hasExtension(const MoreFormat& row, std::string_view extension) {
  return !extension.empty() && (row.extensions[0] == extension || row.extensions[1] == extension);
}

bool holds(const MagicTest& test, HeaderWindows& header) {
  std::size_t length = static_cast<std::size_t>(magicLength(test));
  if (length == 0) return true;
  std::optional<std::string_view> bytes = header.exactly(test.position, length);
  if (!bytes) return false;
  return bytes->substr(0, test.text.size()) == test.text &&
         (test.oneOf.empty() || test.oneOf.find(bytes->back()) != std::string_view::npos);
}

bool magicHolds(const MoreFormat& row, HeaderWindows& header) {
  return std::all_of(std::begin(row.magic), std::end(row.magic),
                     [&](const MagicTest& test) { return holds(test, header); });
}

// Every caller asks for kMaxTitleLength bytes at most.
std::string textOf(std::optional<std::string_view> bytes, TextEnd end) {
  if (!bytes) return {};
  std::string_view text = *bytes;
  if (end == TextEnd::kZero) text = text.substr(0, text.find('\0'));
  return std::string(text);
}

std::string sizedFieldTitle(const TitleRule& rule, HeaderWindows& header) {
  std::optional<std::string_view> size = header.exactly(kDtmHeaderSizePosition, 4);
  if (!size || bigEndian(*size) <= kDtmFieldsBeforeName) return {};
  std::uint32_t width =
      std::min<std::uint32_t>(bigEndian(*size) - kDtmFieldsBeforeName, kMaxTitleLength);
  return textOf(header.bytes(rule.position, width), rule.end);
}

std::string textAtOffsetTitle(const TitleRule& rule, HeaderWindows& header) {
  std::optional<std::string_view> field = header.exactly(rule.position, 2);
  if (!field) return {};
  std::uint32_t offset = bigEndian(*field);
  if (offset < rule.headerLength) return {};
  return textOf(header.bytes(offset, kMaxTitleLength), rule.end);
}

std::string medTitle(const TitleRule& rule, HeaderWindows& header) {
  std::optional<std::string_view> field = header.exactly(rule.position, 4);
  // Offset 0 means the module has no expansion block.
  if (!field || bigEndian(*field) < rule.headerLength) return {};
  std::uint64_t block = bigEndian(*field);
  std::uint64_t fieldsEnd = block + kMedNameFieldsEnd;
  // OctaMED writes the name just before the block, so a read that ends
  // with the name's fields usually holds the name as well.
  std::uint64_t readStart = fieldsEnd > kMaxHeaderRead ? fieldsEnd - kMaxHeaderRead : 0;
  std::optional<std::string_view> fields =
      header.bytes(block + kMedNameOffsetField, 8, readStart, fieldsEnd - readStart);
  if (!fields || fields->size() < 8) return {};
  std::uint64_t name = bigEndian(fields->substr(0, 4));
  std::uint32_t length = std::min<std::uint32_t>(bigEndian(fields->substr(4, 4)), kMaxTitleLength);
  if (name < rule.headerLength || (name >= block && name < fieldsEnd)) return {};
  return textOf(header.bytes(name, length), rule.end);
}

std::string titleOf(const TitleRule& rule, HeaderWindows& header) {
  switch (rule.source) {
    case TitleSource::kNone:
    case TitleSource::kChunk:  // found on the chunk walk
      return {};
    case TitleSource::kField:
      return textOf(header.bytes(rule.position, rule.length), rule.end);
    case TitleSource::kSizedField:
      return sizedFieldTitle(rule, header);
    case TitleSource::kOffsetAt:
      return textAtOffsetTitle(rule, header);
    case TitleSource::kMedExpansion:
      return medTitle(rule, header);
  }
  return {};
}

std::uint32_t countOf(const CountRule& rule, HeaderWindows& header) {
  switch (rule.source) {
    case CountSource::kNone:
    case CountSource::kChunkWord:  // found on the chunk walk
      return 0;
    case CountSource::kFixed:
      return rule.count;
    case CountSource::kByte: {
      std::optional<std::string_view> byte = header.exactly(rule.position, 1);
      return byte ? byteAt(*byte, 0) : 0;
    }
    case CountSource::kLittleEndian16: {
      std::optional<std::string_view> word = header.exactly(rule.position, 2);
      return word ? littleEndian(*word) : 0;
    }
    case CountSource::kHivelyByte: {
      std::optional<std::string_view> byte = header.exactly(rule.position, 1);
      return byte ? (byteAt(*byte, 0) >> 2) + 4 : 0;
    }
    case CountSource::kOktalyzerSplits: {
      std::optional<std::string_view> words = header.exactly(rule.position, 2 * kOktalyzerVoices);
      if (!words) return 0;
      std::uint32_t count = kOktalyzerVoices;
      for (std::size_t voice = 0; voice < kOktalyzerVoices; ++voice) {
        if (bigEndian(words->substr(2 * voice, 2)) != 0) ++count;
      }
      return count;
    }
    case CountSource::kImagoRecords: {
      std::optional<std::string_view> records =
          header.exactly(rule.position, kImagoRecordCount * kImagoRecordLength);
      if (!records) return 0;
      for (std::size_t record = kImagoRecordCount; record > 0; --record) {
        if (byteAt(*records, record * kImagoRecordLength - 1) < kImagoChannelOff) return record;
      }
      return 0;
    }
  }
  return 0;
}

std::uint8_t chunkWordCount(const CountRule& rule, std::uint64_t chunk, std::uint32_t length,
                            HeaderWindows& header) {
  if (rule.position + 2 > kChunkHeaderLength + length) return 0;
  std::optional<std::string_view> word = header.exactly(chunk + rule.position, 2);
  return word ? countOrNone(bigEndian(*word)) : 0;
}

// Chunk lengths are unsigned, so every step goes forward; the walk ends at
// the file's end, at a cut chunk header, or when the reads are used up.
void walkChunks(const MoreFormat& row, HeaderWindows& header, ModuleInfo& info) {
  const TitleRule& title = row.title;
  bool wantTitle = true;
  bool wantCount = row.channels.source == CountSource::kChunkWord;
  std::uint64_t chunk = title.position;
  while (wantTitle || wantCount) {
    std::optional<std::string_view> head = header.window(chunk, kChunkHeaderLength);
    if (!head || head->size() < kChunkHeaderLength) return;
    std::string_view id = head->substr(0, 4);
    std::uint32_t length = numberOf(head->substr(4, 4), title.order);
    std::uint64_t data = chunk + kChunkHeaderLength;
    if (wantTitle && id == title.chunkId) {
      std::uint32_t width = std::min<std::uint32_t>(length, kMaxTitleLength);
      info.title = textOf(header.bytes(data, width), title.end);
      wantTitle = false;
    }
    if (wantCount && id == row.channels.chunkId) {
      info.channelCount = chunkWordCount(row.channels, chunk, length, header);
      wantCount = false;
    }
    chunk = data + length;
  }
}

ModuleInfo infoOf(const MoreFormat& row, HeaderWindows& header) {
  ModuleInfo info;
  if (row.title.source == TitleSource::kChunk) {
    walkChunks(row, header, info);
  } else {
    info.title = titleOf(row.title, header);
  }
  if (row.channels.source != CountSource::kChunkWord) {
    info.channelCount = countOrNone(countOf(row.channels, header));
  }
  return info;
}

}  // namespace

std::optional<ModuleInfo> probeMoreFormats(std::string_view extension, const HeaderReader& read) {
  std::size_t firstRead = 0;
  int readLimit = 0;
  for (const MoreFormat& row : kMoreFormats) {
    if (!hasExtension(row, extension)) continue;
    firstRead = std::max(firstRead, firstReadLength(row));
    readLimit = std::max(readLimit, walks(row) ? kMaxWalkReads : kMaxFixedReads);
  }
  if (readLimit == 0) return std::nullopt;
  HeaderWindows header(read, readLimit);
  // What the candidate rows read at fixed positions, all in one read.
  header.bytes(0, firstRead);
  for (const MoreFormat& row : kMoreFormats) {
    if (hasExtension(row, extension) && magicHolds(row, header)) return infoOf(row, header);
  }
  return std::nullopt;
}

}  // namespace klangix
