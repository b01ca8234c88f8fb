#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "probe/module_formats.h"
#include "probe/module_info.h"

namespace klangix {

// Up to `count` bytes of the file from `offset`: fewer at its end, none past
// it. A failing read throws; the probe lets that through to its caller.
using HeaderReader = std::function<std::string(std::uint64_t offset, std::size_t count)>;

// A title field, or a length a file states, is cut to this many bytes.
inline constexpr std::size_t kMaxTitleLength = 64;
// What one probe asks of its reader at most. Formats whose fields sit at
// fixed positions need one read, so their limit is never reached; the
// others may follow offsets and chunks a few steps into the file.
inline constexpr std::size_t kMaxHeaderRead = 4096;
inline constexpr int kMaxFixedReads = 2;
inline constexpr int kMaxWalkReads = 4;

// `text` at `position` and, where `oneOf` is not empty, one of its bytes
// right after it (a version digit). An empty test always holds.
struct MagicTest {
  constexpr MagicTest() = default;
  constexpr MagicTest(std::uint32_t position, std::string_view text, std::string_view oneOf = {})
      : position(position), text(text), oneOf(oneOf) {}

  std::uint32_t position = 0;
  std::string_view text;
  std::string_view oneOf;
};

enum class TextEnd {
  kZero,   // at the first zero byte, or at the field's end
  kWidth,  // the whole field, fill and all
};

enum class ByteOrder { kLittle, kBig };

enum class TitleSource {
  kNone,
  kField,         // `length` bytes at `position`
  kSizedField,    // at `position`, as wide as the header size at 4 says (Digital Tracker)
  kOffsetAt,      // at the offset in the big-endian 16-bit word at `position`
  kMedExpansion,  // the song name that the expansion block at the offset at `position` names
  kChunk,         // the data of chunk `chunkId`; the chunks start at `position`
};

struct TitleRule {
  TitleSource source = TitleSource::kNone;
  std::uint32_t position = 0;
  std::uint32_t length = 0;
  TextEnd end = TextEnd::kWidth;
  std::string_view chunkId;
  ByteOrder order = ByteOrder::kBig;  // of chunk lengths
  // An offset below it points into the fixed header: no title there.
  std::uint32_t headerLength = 0;

  static constexpr TitleRule none() { return {}; }
  static constexpr TitleRule field(std::uint32_t position, std::uint32_t length, TextEnd end) {
    TitleRule rule = at(TitleSource::kField, position, end);
    rule.length = length;
    return rule;
  }
  static constexpr TitleRule sizedField(std::uint32_t position) {
    return at(TitleSource::kSizedField, position, TextEnd::kZero);
  }
  static constexpr TitleRule textAtOffset(std::uint32_t position, std::uint32_t headerLength) {
    TitleRule rule = at(TitleSource::kOffsetAt, position, TextEnd::kZero);
    rule.headerLength = headerLength;
    return rule;
  }
  static constexpr TitleRule medSongName(std::uint32_t position, std::uint32_t headerLength) {
    TitleRule rule = at(TitleSource::kMedExpansion, position, TextEnd::kZero);
    rule.headerLength = headerLength;
    return rule;
  }
  static constexpr TitleRule chunk(std::uint32_t firstChunk, std::string_view id, ByteOrder order,
                                   TextEnd end) {
    TitleRule rule = at(TitleSource::kChunk, firstChunk, end);
    rule.chunkId = id;
    rule.order = order;
    return rule;
  }

 private:
  static constexpr TitleRule at(TitleSource source, std::uint32_t position, TextEnd end) {
    TitleRule rule;
    rule.source = source;
    rule.position = position;
    rule.end = end;
    return rule;
  }
};

enum class CountSource {
  kNone,             // the header does not say it
  kFixed,            // `count`, fixed by the format
  kByte,             // the byte at `position`
  kLittleEndian16,   // the 16-bit word at `position`
  kOktalyzerSplits,  // 4 + the non-zero ones of four big-endian 16-bit words at `position`
  kHivelyByte,       // (the byte at `position` >> 2) + 4
  kImagoRecords,     // the last channel record at `position` that is not off, counted from 1
  kChunkWord,        // the big-endian 16-bit word `position` bytes into chunk `chunkId`, met
                     // on the walk of the title's chunks
};

// A count that comes out as 0 or above 255 gives no channel note.
struct CountRule {
  CountSource source = CountSource::kNone;
  std::uint32_t position = 0;
  std::uint8_t count = 0;
  std::string_view chunkId;

  static constexpr CountRule none() { return {}; }
  static constexpr CountRule fixed(std::uint8_t count) {
    CountRule rule;
    rule.source = CountSource::kFixed;
    rule.count = count;
    return rule;
  }
  static constexpr CountRule at(CountSource source, std::uint32_t position) {
    CountRule rule;
    rule.source = source;
    rule.position = position;
    return rule;
  }
  static constexpr CountRule chunkWord(std::string_view id, std::uint32_t position) {
    CountRule rule = at(CountSource::kChunkWord, position);
    rule.chunkId = id;
    return rule;
  }
};

struct MoreFormat {
  std::string_view format;
  std::string_view extensions[2];  // as the 8.3 view shows them; the second may be empty
  MagicTest magic[3];              // all must hold
  TitleRule title;
  CountRule channels;
};

// A module of the IT layout: "IMPM", then the 26-byte song name.
inline constexpr MagicTest kImpulseMagic{0, "IMPM"};
inline constexpr TitleRule kImpulseTitle = TitleRule::field(4, 26, TextEnd::kZero);
// The 52-byte MMD header holds the offset of the expansion block at 32.
inline constexpr TitleRule kMedTitle = TitleRule::medSongName(32, 52);
// AHX and HivelyTracker share the offset of the name table at 4, after
// headers of 14 and 16 bytes.
inline constexpr TitleRule kAhxTitle = TitleRule::textAtOffset(4, 14);
inline constexpr TitleRule kHivelyTitle = TitleRule::textAtOffset(4, 16);

// Rows that share an extension are told apart by their magic, in this
// order. A format with two layouts has a row for each.
inline constexpr MoreFormat kMoreFormats[] = {
    {"Impulse Tracker", {".IT"}, {kImpulseMagic}, kImpulseTitle, CountRule::none()},
    {"OpenMPT", {".MPT"}, {kImpulseMagic}, kImpulseTitle, CountRule::none()},
    // "MMDC" is packed, and the older "MED" files carry no song name.
    {"OctaMED", {".MED", ".MMD"}, {{0, "MMD", "0123"}}, kMedTitle, CountRule::none()},
    {"Oktalyzer",
     {".OKT"},
     {{0, "OKTASONG"}, {8, "CMOD"}},
     TitleRule::none(),
     CountRule::at(CountSource::kOktalyzerSplits, 16)},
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
     CountRule::at(CountSource::kLittleEndian16, 38)},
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
     CountRule::at(CountSource::kByte, 40)},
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
     CountRule::at(CountSource::kByte, 25)},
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
     CountRule::at(CountSource::kImagoRecords, 64)},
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
     CountRule::at(CountSource::kLittleEndian16, 112)},
    {"DSIK",
     {".DSM"},
     {{0, "RIFF"}, {8, "DSMF"}, {12, "SONG"}},
     TitleRule::field(20, 28, TextEnd::kZero),
     CountRule::at(CountSource::kLittleEndian16, 62)},
    // Four more bytes before the SONG chunk than in the RIFF layout.
    {"DSIK without RIFF",
     {".DSM"},
     {{0, "DSMF"}, {16, "SONG"}},
     TitleRule::field(24, 28, TextEnd::kZero),
     CountRule::at(CountSource::kLittleEndian16, 66)},
    {"AHX",
     {".AHX", ".THX"},
     {{0, "THX", std::string_view("\x00\x01", 2)}},
     kAhxTitle,
     CountRule::fixed(4)},
    {"HivelyTracker",
     {".HVL"},
     {{0, "HVL"}},
     kHivelyTitle,
     CountRule::at(CountSource::kHivelyByte, 8)},
    {"Disorder Tracker",
     {".PLM"},
     {{0, "PLM\x1A"}, {5, "\x10"}},
     TitleRule::field(6, 48, TextEnd::kZero),
     CountRule::none()},
    {"Digital Tracker", {".DTM"}, {{0, "D.T."}}, TitleRule::sizedField(22), CountRule::none()},
    {"Reality Tracker",
     {".RTM"},
     {{0, "RTMM"}},
     TitleRule::field(5, 32, TextEnd::kZero),
     CountRule::at(CountSource::kByte, 96)},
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

// For a name whose extension (with its dot, upper case as the 8.3 view
// gives it: ".IT") belongs to a row of kMoreFormats, and whose header holds
// that row's magic: the raw title bytes (cut at kMaxTitleLength, and at the
// first zero byte where the row says so) and the channel count, 0 for none.
// None for any other name, without a read, and for a file whose magic does
// not match. A short or inconsistent header is no failure: it yields what
// could be found.
std::optional<ModuleInfo> probeMoreFormats(std::string_view extension, const HeaderReader& read);

}  // namespace klangix
