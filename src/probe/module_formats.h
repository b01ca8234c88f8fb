#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "probe/header_reads.h"
#include "probe/module_info.h"

namespace klangix {

struct ModuleFormat;

// A title field, or a length a file states, is cut to this many bytes.
inline constexpr std::size_t kMaxTitleLength = 64;

// `text` at `position` and, where `oneOf` is not empty, one of its bytes
// right after it (a version digit). An empty test always holds.
struct MagicTest {
  constexpr MagicTest() = default;
  constexpr MagicTest(std::uint32_t position, std::string_view text, std::string_view oneOf = {})
      : position(position), text(text), oneOf(oneOf) {}

  constexpr std::uint64_t length() const { return text.size() + (oneOf.empty() ? 0 : 1); }

  std::uint32_t position = 0;
  std::string_view text;
  std::string_view oneOf;
};

enum class TextEnd {
  kZero,   // at the first zero byte, or at the field's end
  kWidth,  // the whole field, fill and all
};

enum class ByteOrder { kLittle, kBig };

// Where the title lies. `read` sets the title, and a chunk walk also the
// count its row finds on the way; none leaves the title empty.
struct TitleRule {
  using Read = void (*)(const ModuleFormat& row, HeaderReads& header, ModuleInfo& info);

  Read read = nullptr;
  std::uint32_t position = 0;
  std::uint32_t length = 0;
  TextEnd end = TextEnd::kWidth;
  std::string_view chunkId;
  ByteOrder order = ByteOrder::kBig;  // of chunk lengths
  // An offset below it points into the fixed header: no title there.
  std::uint32_t headerLength = 0;
  // Where the bytes it reads at fixed positions end.
  std::uint64_t fixedEnd = 0;
  // Follows offsets or chunks: the row takes a whole window at once.
  bool walks = false;

  static constexpr TitleRule none() { return {}; }
  // `length` bytes at `position`.
  static constexpr TitleRule field(std::uint32_t position, std::uint32_t length, TextEnd end);
  // Text at the offset in the big-endian 16-bit word at `position`.
  static constexpr TitleRule textAtOffset(std::uint32_t position, std::uint32_t headerLength);
  // The data of chunk `id`; the chunks start at `firstChunk`.
  static constexpr TitleRule chunk(std::uint32_t firstChunk, std::string_view id, ByteOrder order,
                                   TextEnd end);
  // A format's own rule that reads `width` bytes at `position` first.
  static constexpr TitleRule own(Read read, std::uint32_t position, std::uint32_t width,
                                 TextEnd end, std::uint32_t headerLength = 0, bool walks = false) {
    TitleRule rule;
    rule.read = read;
    rule.position = position;
    rule.end = end;
    rule.headerLength = headerLength;
    rule.fixedEnd = position + width;
    rule.walks = walks;
    return rule;
  }
};

// Where the channel count lies. A count that comes out as 0 or above 255
// gives no channel note; a rule without `read` leaves the count as the
// title's rule set it.
struct CountRule {
  using Read = std::uint32_t (*)(const CountRule& rule, HeaderReads& header);

  Read read = nullptr;
  std::uint32_t position = 0;
  std::uint8_t count = 0;
  std::string_view chunkId;
  std::uint64_t fixedEnd = 0;

  static constexpr CountRule none() { return {}; }
  // `count`, fixed by the format.
  static constexpr CountRule fixed(std::uint8_t count);
  // The byte at `position`.
  static constexpr CountRule byte(std::uint32_t position);
  // The 16-bit word at `position`.
  static constexpr CountRule littleEndian16(std::uint32_t position);
  // The big-endian 16-bit word `position` bytes into chunk `id`, met on the
  // walk of the title's chunks.
  static constexpr CountRule chunkWord(std::string_view id, std::uint32_t position) {
    CountRule rule;
    rule.position = position;
    rule.chunkId = id;
    return rule;
  }
  // A format's own rule that reads `width` bytes at `position`.
  static constexpr CountRule own(Read read, std::uint32_t position, std::uint32_t width) {
    CountRule rule;
    rule.read = read;
    rule.position = position;
    rule.fixedEnd = position + width;
    return rule;
  }
};

// One row per format. A row without magic is known by its name alone and
// always probed, field by field; the others only with --more-formats, and
// only when their magic holds.
struct ModuleFormat {
  std::string_view format;
  // Upper case, as the 8.3 view shows them; the second may be empty.
  std::string_view nameEndings[2];
  MagicTest magic[3];  // all must hold
  TitleRule title;
  CountRule channels;
};

constexpr bool knownByName(const ModuleFormat& row) { return row.magic[0].text.empty(); }

// The generic rules.
void fieldTitle(const ModuleFormat& row, HeaderReads& header, ModuleInfo& info);
void textAtOffsetTitle(const ModuleFormat& row, HeaderReads& header, ModuleInfo& info);
// Chunk lengths are unsigned, so every step goes forward; the walk ends at
// the file's end, at a cut chunk header, or when the reads are used up.
void chunkTitle(const ModuleFormat& row, HeaderReads& header, ModuleInfo& info);
std::uint32_t fixedCount(const CountRule& rule, HeaderReads& header);
std::uint32_t byteCount(const CountRule& rule, HeaderReads& header);
std::uint32_t littleEndian16Count(const CountRule& rule, HeaderReads& header);

constexpr TitleRule TitleRule::field(std::uint32_t position, std::uint32_t length, TextEnd end) {
  TitleRule rule = own(fieldTitle, position, length, end);
  rule.length = length;
  return rule;
}
constexpr TitleRule TitleRule::textAtOffset(std::uint32_t position, std::uint32_t headerLength) {
  return own(textAtOffsetTitle, position, 2, TextEnd::kZero, headerLength, true);
}
// A chunk: a 4-byte id and a 32-bit length, then that many bytes of data.
inline constexpr std::uint64_t kChunkHeaderLength = 8;
constexpr TitleRule TitleRule::chunk(std::uint32_t firstChunk, std::string_view id, ByteOrder order,
                                     TextEnd end) {
  TitleRule rule =
      own(chunkTitle, firstChunk, static_cast<std::uint32_t>(kChunkHeaderLength), end, 0, true);
  rule.chunkId = id;
  rule.order = order;
  return rule;
}
constexpr CountRule CountRule::fixed(std::uint8_t count) {
  CountRule rule = own(fixedCount, 0, 0);
  rule.count = count;
  return rule;
}
constexpr CountRule CountRule::byte(std::uint32_t position) { return own(byteCount, position, 1); }
constexpr CountRule CountRule::littleEndian16(std::uint32_t position) {
  return own(littleEndian16Count, position, 2);
}

// The rules that are one format's own, each used by the row named after it
// below; module_formats.cc holds them in the table's order.
std::uint32_t modSignatureCount(const CountRule& rule, HeaderReads& header);
void medTitle(const ModuleFormat& row, HeaderReads& header, ModuleInfo& info);
std::uint32_t oktalyzerCount(const CountRule& rule, HeaderReads& header);
std::uint32_t imagoCount(const CountRule& rule, HeaderReads& header);
std::uint32_t hivelyCount(const CountRule& rule, HeaderReads& header);
void digitalTrackerTitle(const ModuleFormat& row, HeaderReads& header, ModuleInfo& info);

// A MOD with 31 sample slots carries its signature after the 20-byte title,
// 31 sample headers of 30 bytes, the song length, the restart byte and the
// 128-byte order table: 20 + 31 * 30 + 1 + 1 + 128.
inline constexpr std::uint32_t kModSignaturePosition = 1080;
inline constexpr std::size_t kModSignatureLength = 2;
// XM: a 17-byte identification text, the 20-byte name, ... and the 16-bit
// little-endian channel count at 68; only its low byte is read.
inline constexpr std::uint32_t kXmChannelPosition = 68;
// The 52-byte MMD header holds the offset of the expansion block at 32.
inline constexpr std::uint32_t kMedBlockOffsetPosition = 32;
inline constexpr std::uint32_t kMedHeaderLength = 52;
// Oktalyzer: four words, one per Amiga voice, after the CMOD chunk header.
inline constexpr std::uint32_t kOktalyzerVoicesPosition = 16;
inline constexpr std::size_t kOktalyzerVoices = 4;
// Imago Orpheus: 32 channel records of 16 bytes after the 64-byte header.
inline constexpr std::uint32_t kImagoRecordsPosition = 64;
inline constexpr std::size_t kImagoRecordCount = 32;
inline constexpr std::size_t kImagoRecordLength = 16;
// HivelyTracker: the channel byte at 8.
inline constexpr std::uint32_t kHivelyChannelPosition = 8;
// Digital Tracker: the song name at 22, as wide as the header size says.
inline constexpr std::uint32_t kDtmNamePosition = 22;

// A module of the IT layout: "IMPM", then the 26-byte song name.
inline constexpr MagicTest kImpulseMagic{0, "IMPM"};
inline constexpr TitleRule kImpulseTitle = TitleRule::field(4, 26, TextEnd::kZero);
// AHX and HivelyTracker share the offset of the name table at 4, after
// headers of 14 and 16 bytes.
inline constexpr TitleRule kAhxTitle = TitleRule::textAtOffset(4, 14);
inline constexpr TitleRule kHivelyTitle = TitleRule::textAtOffset(4, 16);

// The rows known by name come first: the first whose ending the name has
// wins, compared exactly, as the directory gives names. Rows that share an
// ending are told apart by their magic, in this order; a format with two
// layouts has a row for each.
inline constexpr ModuleFormat kModuleFormats[] = {
    // The first line of the song message.
    {"669", {".669"}, {}, TitleRule::field(2, 36, TextEnd::kWidth), CountRule::none()},
    // After signature, version and tracker name.
    {"DMF", {".DMF"}, {}, TitleRule::field(13, 30, TextEnd::kWidth), CountRule::none()},
    {"MOD",
     {".MOD"},
     {},
     TitleRule::field(0, 20, TextEnd::kWidth),
     CountRule::own(modSignatureCount, kModSignaturePosition, kModSignatureLength)},
    // After signature and version.
    {"MTM", {".MTM"}, {}, TitleRule::field(4, 20, TextEnd::kWidth), CountRule::none()},
    {"NST/STM", {".NST", ".STM"}, {}, TitleRule::field(0, 20, TextEnd::kWidth), CountRule::none()},
    {"S3M", {".S3M"}, {}, TitleRule::field(0, 28, TextEnd::kWidth), CountRule::none()},
    {"XM",
     {".XM"},
     {},
     TitleRule::field(17, 20, TextEnd::kWidth),
     CountRule::byte(kXmChannelPosition)},

    {"Impulse Tracker", {".IT"}, {kImpulseMagic}, kImpulseTitle, CountRule::none()},
    {"OpenMPT", {".MPT"}, {kImpulseMagic}, kImpulseTitle, CountRule::none()},
    // "MMDC" is packed, and the older "MED" files carry no song name.
    {"OctaMED",
     {".MED", ".MMD"},
     {{0, "MMD", "0123"}},
     TitleRule::own(medTitle, kMedBlockOffsetPosition, 4, TextEnd::kZero, kMedHeaderLength, true),
     CountRule::none()},
    {"Oktalyzer",
     {".OKT"},
     {{0, "OKTASONG"}, {8, "CMOD"}},
     TitleRule::none(),
     CountRule::own(oktalyzerCount, kOktalyzerVoicesPosition, 2 * kOktalyzerVoices)},
    // The channel count follows the message and the sample table, at a
    // position that two counts decide.
    {"UltraTracker",
     {".ULT"},
     {{0, "MAS_UTrack_V00", "1234"}},
     TitleRule::field(15, 32, TextEnd::kWidth),
     CountRule::none()},
    {"Farandole Composer",
     {".FAR"},
     {{0, "FAR\xFE"}},
     TitleRule::field(4, 40, TextEnd::kZero),
     CountRule::fixed(16)},
    {"PolyTracker",
     {".PTM"},
     {{44, "PTMF"}, {28, "\x1A"}},
     TitleRule::field(0, 28, TextEnd::kZero),
     CountRule::littleEndian16(38)},
    // Versions 1 and 8 have no channel count in the header; 9 and later keep
    // it at 40.
    {"DSMI AMF",
     {".AMF"},
     {{0, "AMF", "\x01\x08"}},
     TitleRule::field(4, 32, TextEnd::kZero),
     CountRule::none()},
    {"DSMI AMF 9 to 14",
     {".AMF"},
     {{0, "AMF", "\x09\x0A\x0B\x0C\x0D\x0E"}},
     TitleRule::field(4, 32, TextEnd::kZero),
     CountRule::byte(40)},
    {"ASYLUM Music Format",
     {".AMF"},
     {{0, "ASYLUM Music Format V1.0"}},
     TitleRule::none(),
     CountRule::fixed(8)},
    // NAME normally comes first, at 8, and INFO at 60; the order is not fixed.
    {"DigiBooster Pro",
     {".DBM"},
     {{0, "DBM0"}},
     TitleRule::chunk(8, "NAME", ByteOrder::kBig, TextEnd::kZero),
     CountRule::chunkWord("INFO", 16)},
    {"DigiBooster",
     {".DIG"},
     {{0, std::string_view("DIGI Booster module\0", 20)}},
     TitleRule::field(610, 32, TextEnd::kZero),
     CountRule::byte(25)},
    // The header marks channels as switched on, which players count apart.
    {"Digitrakker",
     {".MDL"},
     {{0, "DMDL"}, {5, "IN"}},
     TitleRule::field(11, 32, TextEnd::kWidth),
     CountRule::none()},
    {"General DigiMusic",
     {".GDM"},
     {{0, "GDM\xFE"}, {71, "GMFS"}},
     TitleRule::field(4, 32, TextEnd::kZero),
     CountRule::none()},
    {"Imago Orpheus",
     {".IMF"},
     {{60, "IM10"}},
     TitleRule::field(0, 32, TextEnd::kZero),
     CountRule::own(imagoCount, kImagoRecordsPosition, kImagoRecordCount * kImagoRecordLength)},
    {"Scream Tracker Music Interface Kit",
     {".STX"},
     {{60, "SCRM"}},
     TitleRule::field(0, 20, TextEnd::kZero),
     CountRule::fixed(4)},
    {"Epic MegaGames PSM16",
     {".PSM"},
     {{0, "PSM\xFE"}, {63, "\x1A"}},
     TitleRule::field(4, 59, TextEnd::kZero),
     CountRule::none()},
    // TITL is the first or second chunk; the channels come after the
    // patterns.
    {"Epic MegaGames MASI",
     {".PSM"},
     {{0, "PSM "}, {8, "FILE"}},
     TitleRule::chunk(12, "TITL", ByteOrder::kLittle, TextEnd::kWidth),
     CountRule::none()},
    {"MadTracker 2",
     {".MT2"},
     {{0, "MT20"}},
     TitleRule::field(42, 64, TextEnd::kZero),
     CountRule::littleEndian16(112)},
    {"DSIK",
     {".DSM"},
     {{0, "RIFF"}, {8, "DSMF"}, {12, "SONG"}},
     TitleRule::field(20, 28, TextEnd::kZero),
     CountRule::littleEndian16(62)},
    // Four more bytes before the SONG chunk than in the RIFF layout.
    {"DSIK without RIFF",
     {".DSM"},
     {{0, "DSMF"}, {16, "SONG"}},
     TitleRule::field(24, 28, TextEnd::kZero),
     CountRule::littleEndian16(66)},
    {"AHX",
     {".AHX", ".THX"},
     {{0, "THX", std::string_view("\x00\x01", 2)}},
     kAhxTitle,
     CountRule::fixed(4)},
    {"HivelyTracker",
     {".HVL"},
     {{0, "HVL"}},
     kHivelyTitle,
     CountRule::own(hivelyCount, kHivelyChannelPosition, 1)},
    {"Disorder Tracker",
     {".PLM"},
     {{0, "PLM\x1A"}, {5, "\x10"}},
     TitleRule::field(6, 48, TextEnd::kZero),
     CountRule::none()},
    {"Digital Tracker",
     {".DTM"},
     {{0, "D.T."}},
     TitleRule::own(digitalTrackerTitle, kDtmNamePosition, kMaxTitleLength, TextEnd::kZero),
     CountRule::none()},
    {"Reality Tracker",
     {".RTM"},
     {{0, "RTMM"}},
     TitleRule::field(5, 32, TextEnd::kZero),
     CountRule::byte(96)},
    // A MOD of eight channels that keeps the four-channel signature: its
    // title is read as the MOD row reads it, fill and all.
    {"Grave Composer",
     {".WOW"},
     {{kModSignaturePosition, "M.K."}},
     TitleRule::field(0, 20, TextEnd::kWidth),
     CountRule::fixed(8)},
    {"SoundFX", {".SFX"}, {{60, "SONG"}}, TitleRule::none(), CountRule::fixed(4)},
    {"SoundFX 2.0", {".SFX"}, {{124, "SO31"}}, TitleRule::none(), CountRule::fixed(4)},
};

// Where the last byte that the row reads at a fixed position ends.
constexpr std::uint64_t fixedFieldsEnd(const ModuleFormat& row) {
  std::uint64_t end = std::max(row.title.fixedEnd, row.channels.fixedEnd);
  for (const MagicTest& test : row.magic) end = std::max(end, test.position + test.length());
  return end;
}

static_assert(std::ranges::all_of(kModuleFormats,
                                  [](const ModuleFormat& row) {
                                    return fixedFieldsEnd(row) <= kMaxHeaderRead &&
                                           row.title.length <= kMaxTitleLength &&
                                           !(knownByName(row) && row.title.walks);
                                  }),
              "every fixed field lies within the first read, and a row known by name walks not");

bool hasEnding(const ModuleFormat& row, std::string_view name);

// The row known by name that `name` belongs to, or nullptr.
const ModuleFormat* formatOfName(std::string_view name);

// The title and channel count as `row` reads them from `header`; a short or
// inconsistent header yields what could be found.
ModuleInfo infoOf(const ModuleFormat& row, HeaderReads& header);

}  // namespace klangix
