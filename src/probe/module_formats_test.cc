/*
 * Builds small module files in memory, hands them to probeHeader through a reader that records
 * each read, and checks the title, channel count and reads that come back. Builders for the
 * layouts with offsets or chunks feed tables of cases; probe runs a case and expectWithinLimits
 * holds its reads to a budget. headerCases is shared by four tests, which probe it whole, cut at
 * each length, and filled with FF bytes, and check that it covers the rows with magic, so a titled
 * case added there takes part in all four. Bad offsets, files longer than one read, unmatched
 * names and failing readers have tests of their own.
 */
#include "probe/module_formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/locations.h"
#include "probe/module_probe.h"

namespace klangix {
namespace {

using namespace std::string_literals;

// Most significant byte first: i counts down, so bigEndian(0x0108, 2) shifts by 8 and then by 0
// and gives 01 08. `bytes` may be at most 4, since shifting a 32-bit value by 32 or more is
// undefined; higher bytes of `value` that do not fit are dropped.
std::string bigEndian(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}
// Least significant byte first, with the same limit of 4 bytes: littleEndian(1000, 2) is 0x03E8
// written as E8 03.
std::string littleEndian(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}
// The names give the width in bits, the second argument counts bytes. The 16-bit forms keep only
// the low half: an offset above 0xFFFF given to thx would be stored truncated while its text still
// went to the full position.
std::string be16(std::uint32_t value) { return bigEndian(value, 2); }
std::string be32(std::uint32_t value) { return bigEndian(value, 4); }
std::string le16(std::uint32_t value) { return littleEndian(value, 2); }
std::string le32(std::uint32_t value) { return littleEndian(value, 4); }

// Letters without a zero byte among them: a title that fills its field.
std::string letters(std::size_t size) {
  std::string bytes;
  // The pattern depends on the index alone, so letters(64) is exactly the start of letters(100).
  // The cases for titles cut at 64 bytes rely on that when they name the expected title.
  for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>('A' + i % 26);
  return bytes;
}

// Bytes for file() to write at an absolute position. A plain literal converts to std::string only
// up to its first zero byte, so a piece with a zero inside needs the s suffix or it loses its
// tail.
struct Piece {
  std::size_t at;
  std::string bytes;
};

// `size` zero bytes with the pieces written over them; a piece that
// reaches further makes the file longer.
std::string file(std::size_t size, std::initializer_list<Piece> pieces) {
  std::string bytes(size, '\0');
  // Pieces are written in the order given, so where two overlap the later one wins.
  for (const Piece& piece : pieces) {
    // Skipped before the resize, so that an empty text can go with an offset far outside the file.
    // med with a name offset of 0xFFFFFFF0 and no text still gives 172 bytes; without this line
    // the string would grow to nearly 4 GiB.
    if (piece.bytes.empty()) continue;
    // replace throws for a position past the end, so the string grows first, with zero bytes in
    // any gap. Files built from size 0 need this even for their first piece.
    if (bytes.size() < piece.at + piece.bytes.size()) bytes.resize(piece.at + piece.bytes.size());
    bytes.replace(piece.at, piece.bytes.size(), piece.bytes);
  }
  return bytes;
}

// MMD0..MMD3: the header's offset of the expansion block at 32, and in the
// block the offset and length of the song name at 44 and 48.
std::string med(const std::string& magic, std::uint32_t block, std::uint32_t name,
                std::uint32_t length, const std::string& text, std::size_t size = 0) {
  // The block gets 52 bytes, just enough for the two fields at 44 and 48: block 120 makes a file
  // of at least 172 bytes. A block at or beyond the file's end can therefore not be built here,
  // and the cases for it call file() themselves. `length` is stored as given and not taken from
  // `text`, so the two can disagree: length 9 with "Octa Song!!" must end the title after nine
  // bytes.
  return file(
      std::max<std::size_t>(size, block + 52),
      {{0, magic}, {32, be32(block)}, {block + 44, be32(name) + be32(length)}, {name, text}});
}
// AHX and HivelyTracker: the offset of the name table at 4.
std::string thx(const std::string& magic, std::uint32_t offset, const std::string& text,
                std::size_t size = 0, const std::string& channelByte = "\x00"s) {
  // The text goes last, so an offset into the header overwrites it: the case with offset 0 writes
  // THX over THX and leaves the magic whole. With an empty text only the offset is stored, and
  // `size` decides whether it points inside the file. The byte at 8 counts for HivelyTracker
  // alone, as the AHX row has a fixed count.
  return file(size, {{0, magic}, {4, be16(offset)}, {8, channelByte}, {offset, text}});
}
// The stored length covers the data without the 8 header bytes, so a 14-byte name takes 22 bytes
// and the next chunk starts 22 bytes further on. `id` must have four characters, which nothing
// here checks. Cases that need a false length write the chunk header by hand.
std::string dbmChunk(const std::string& id, const std::string& data) {
  return id + be32(static_cast<std::uint32_t>(data.size())) + data;
}
std::string dbmName(const std::string& text) { return dbmChunk("NAME", text); }
// The count is the fifth word, 8 bytes into the data and so 16 bytes into the chunk with its
// header, which is the position the row gives to chunkWord. The four words before it are 1, so a
// count read from one of them would show up as 1.
std::string dbmInfo(std::uint32_t channels) {
  return dbmChunk("INFO", be16(1) + be16(1) + be16(1) + be16(1) + be16(channels));
}
// The length is little-endian here, as the row's ByteOrder::kLittle expects. A 9-byte title is
// stored as 09 00 00 00; read in the other order that is 0x09000000, a step far past the end of
// the file.
std::string masiChunk(const std::string& id, const std::string& data) {
  return id + le32(static_cast<std::uint32_t>(data.size())) + data;
}
// Twelve bytes, with the row's two magic texts at 0 and 8; the four bytes between them are not
// part of the magic. The row starts its chunk walk at 12, so the cases place their first chunk
// there.
const std::string kMasiHead = "PSM "s + le32(0x1000) + "FILE";
// Imago Orpheus: one state letter per channel record, 0 on, 1 muted, 2 off.
std::string imf(const std::string& states) {
  // Room for all 32 records: 64 + 32 * 16 = 576 bytes. They start out as zeros, and zero means on,
  // so a shorter `states` would leave the remaining channels switched on, and one longer than 32
  // would write outside the string. The cases pass exactly 32 letters.
  std::string bytes = file(64 + 32 * 16, {{0, "Imago Song\0"s}, {60, "IM10"}});
  // The state is the last byte of a record: for record 10 that is 64 + 10 * 16 + 15 = 239. The
  // expected counts are the index of the last record that is not off, plus one, so channels on at
  // 0 and 10 give 11 although the nine between them are off. A muted channel counts like one that
  // is on.
  for (std::size_t i = 0; i < states.size(); ++i) bytes[64 + i * 16 + 15] = states[i] - '0';
  return bytes;
}
// `headerSize` is stored as given, whatever the length of the text. The expected titles follow a
// width of headerSize - 14: 14 + 5 cuts "Digital Song" to "Digit", 14 leaves nothing, and 3 must
// give an empty title and not wrap round to a huge width.
std::string dtm(std::uint32_t headerSize, const std::string& text) {
  return file(22, {{0, "D.T."}, {4, be32(headerSize)}, {8, be16(0)}, {22, text}});
}

// One call of the reader as it was asked, not as it was answered: `count` stays the requested size
// even where the file ended sooner.
struct Read {
  std::uint64_t offset;
  std::size_t count;
  Location location;
};

// An empty `info` means that no row accepted the file. An `info` with an empty title is another
// result: the format was recognised but no title was found.
struct Probed {
  std::optional<ModuleInfo> info;
  std::vector<Read> reads;
  bool readPastKnownEnd = false;
};

// Over the bytes in memory, as a file would answer, keeping every read.
// Once a read has come back short the probe knows where the file ends, and
// a read from there on would be one outside the file.
Probed probe(std::string_view extension, const std::string& bytes, bool moreFormats = true) {
  Probed probed;
  bool endSeen = false;
  HeaderReader reader = [&](std::uint64_t offset, std::size_t count, Location location) {
    probed.reads.push_back({offset, count, location});
    // Checked before endSeen is updated, so the read that discovers the end is not held against
    // the probe. In a 9000-byte file, a jump to 0xFFFF comes back empty and is allowed; one more
    // read at 9000 or beyond sets the flag.
    if (endSeen && offset >= bytes.size()) probed.readPastKnownEnd = true;
    // substr throws for an offset past the end, so such a read answers with an empty string. A
    // read across the end gets the bytes that are there, and its short answer is how the probe
    // learns the file's size.
    std::string got = offset < bytes.size() ? bytes.substr(offset, count) : std::string();
    if (got.size() < count) endSeen = true;
    return got;
  };
  // `extension` carries its own dot, and an empty one gives the bare name "A". The reader refers
  // to this function's locals, so it must not be called after probe returns.
  probed.info = probeHeader("A" + std::string(extension), moreFormats, reader);
  return probed;
}

// The formats that follow offsets or chunks; every other one has its fields
// at fixed positions.
bool followsOffsets(std::string_view extension) {
  // These are the endings of the rows whose title rule has `walks` set. A new walking format must
  // be added here too, or its probes are held to two reads. The choice goes by ending, so PSM16
  // gets the wider limit as well, although its fields are fixed, because it shares .PSM with the
  // chunked layout.
  for (std::string_view walking : {".MED", ".MMD", ".AHX", ".THX", ".HVL", ".DBM", ".PSM"}) {
    if (extension == walking) return true;
  }
  return false;
}

// Applies to refused files too: a probe that finds nothing must still keep to the read budget, ask
// for at least one byte each time and not go on past a known end. These are EXPECT checks, so one
// case reports all its breaches and the caller carries on; `label` is what tells the cases apart
// in the output.
void expectWithinLimits(const Probed& probed, std::string_view extension,
                        const std::string& label) {
  EXPECT_LE(probed.reads.size(), followsOffsets(extension) ? 4u : 2u) << label;
  for (const Read& read : probed.reads) {
    EXPECT_GT(read.count, 0u) << label << " at " << read.offset;
    EXPECT_LE(read.count, 4096u) << label << " at " << read.offset;
    EXPECT_EQ(read.location, kLocationProbeReadTitle) << label << " at " << read.offset;
  }
  EXPECT_FALSE(probed.readPastKnownEnd) << label;
  if (probed.info) {
    // The limit is written out although it equals kMaxTitleLength, so a change of that constant
    // has to be made here and in the expected letters(64) titles as well.
    EXPECT_LE(probed.info->title.size(), 64u) << label;
  }
}

// One file and what its probe must give. A title of "" differs from no title: the file is accepted
// but has no name, as for SoundFX. `channels` is 0 both where the format states no count and where
// the stated one is out of range.
struct Case {
  Case(const char* format, const char* what, const char* extension, std::string bytes,
       std::optional<std::string> title, int channels = 0)
      : format(format),
        what(what),
        extension(extension),
        bytes(std::move(bytes)),
        title(std::move(title)),
        channels(channels) {}

  const char* format;  // the row of kModuleFormats it is about
  const char* what;
  const char* extension;
  std::string bytes;
  std::optional<std::string> title;  // none: the file gets no line
  int channels;
};

std::string labelOf(const Case& c) { return std::string(c.format) + ": " + c.what; }

// Built on the first call and handed out by reference, so begin() and end() from two separate
// calls belong to the same vector. `format` must be spelled as in kModuleFormats, because rowNamed
// throws for a titled case it cannot match.
const std::vector<Case>& headerCases() {
  // Several numbers sit at the edge of a rule. 257 channels in MadTracker 2 must give 0, where the
  // low byte alone would give 1. Oktalyzer has four voices plus one for each nonzero word: 0, 1,
  // 0, 1 gives 6, and 0x100 counts although its low byte is zero. The HivelyTracker counts fit the
  // byte's upper six bits plus four: 0x30 gives 12 + 4 = 16, 0x03 gives 0 + 4 = 4 and 0xFF gives
  // 63 + 4 = 67.
  static const std::vector<Case> cases = {
      {"Impulse Tracker", "title ends at its zero byte", ".IT",
       file(64, {{0, "IMPM"}, {4, "Deep Blue\0xy"s}, {30, "\x04\x10"}}), "Deep Blue"},
      {"Impulse Tracker", "title fills its 26 bytes", ".IT",
       file(64, {{0, "IMPM"}, {4, letters(26)}, {30, "\x04\x10"}}), letters(26)},
      {"Impulse Tracker", "an XM named .IT", ".IT", file(80, {{0, "Extended Module: "}}), {}},
      {"OpenMPT", "IT layout", ".MPT", file(64, {{0, "IMPM"}, {4, "Open Song\0"s}}), "Open Song"},
      {"OctaMED", "MMD0, name before the block", ".MED", med("MMD0", 120, 100, 10, "Octa Song\0"s),
       "Octa Song"},
      {"OctaMED", "MMD1", ".MED", med("MMD1", 120, 100, 10, "Octa Song\0"s), "Octa Song"},
      {"OctaMED", "MMD2", ".MMD", med("MMD2", 120, 100, 10, "Octa Song\0"s), "Octa Song"},
      {"OctaMED", "MMD3, name after the block", ".MMD", med("MMD3", 60, 200, 10, "Octa Song\0"s),
       "Octa Song"},
      {"OctaMED", "name stored without its zero byte", ".MED",
       med("MMD0", 120, 100, 9, "Octa Song!!"s), "Octa Song"},
      {"OctaMED", "name longer than 64 bytes", ".MED",
       med("MMD0", 300, 100, 101, letters(100) + '\0'), letters(64)},
      {"OctaMED", "no expansion block", ".MED", med("MMD0", 0, 100, 10, "Octa Song\0"s, 200), ""},
      {"OctaMED", "packed MMDC", ".MED", med("MMDC", 120, 100, 10, "Octa Song\0"s), {}},
      {"OctaMED", "MMD4 does not exist", ".MMD", med("MMD4", 120, 100, 10, "Octa Song\0"s), {}},
      {"Oktalyzer", "two voices split", ".OKT",
       file(24, {{0, "OKTASONG"},
                 {8, "CMOD"},
                 {12, be32(8)},
                 {16, be16(0) + be16(1) + be16(0) + be16(1)}}),
       "", 6},
      {"Oktalyzer", "no voice split", ".OKT",
       file(24, {{0, "OKTASONG"}, {8, "CMOD"}, {12, be32(8)}}), "", 4},
      {"Oktalyzer", "every voice split, high bytes count", ".OKT",
       file(24, {{0, "OKTASONG"},
                 {8, "CMOD"},
                 {12, be32(8)},
                 {16, be16(1) + be16(0x100) + be16(0x8000) + be16(0xFFFF)}}),
       "", 8},
      {"Oktalyzer", "no CMOD chunk", ".OKT", file(24, {{0, "OKTASONG"}, {8, "SAMP"}}), {}},
      {"UltraTracker", "blank-filled title keeps its blanks", ".ULT",
       file(64, {{0, "MAS_UTrack_V004"}, {15, "Ultra Song" + std::string(22, ' ')}, {47, "msg"}}),
       "Ultra Song" + std::string(22, ' ')},
      {"UltraTracker", "version 1, a zero byte inside the title", ".ULT",
       file(64, {{0, "MAS_UTrack_V001"}, {15, "Ultra\0Song"s}}),
       "Ultra\0Song"s + std::string(22, '\0')},
      {"UltraTracker", "version 5 does not exist", ".ULT", file(64, {{0, "MAS_UTrack_V005"}}), {}},
      {"UltraTracker", "version 0 does not exist", ".ULT", file(64, {{0, "MAS_UTrack_V000"}}), {}},
      {"Farandole Composer", "title ends at its zero byte", ".FAR",
       file(98, {{0, "FAR\xFE"}, {4, "Far Away\0"s}, {44, "\x0D\x0A\x1A"}}), "Far Away", 16},
      {"Farandole Composer", "title fills its 40 bytes", ".FAR",
       file(98, {{0, "FAR\xFE"}, {4, letters(40)}, {44, "\x0D\x0A\x1A"}}), letters(40), 16},
      {"PolyTracker", "16 channels", ".PTM",
       file(64, {{0, "Poly Song\0"s}, {28, "\x1A"}, {38, le16(16)}, {44, "PTMF"}}), "Poly Song",
       16},
      {"PolyTracker", "title fills its 28 bytes, 255 channels", ".PTM",
       file(64, {{0, letters(28)}, {28, "\x1A"}, {38, le16(255)}, {44, "PTMF"}}), letters(28), 255},
      {"PolyTracker", "256 channels give no note", ".PTM",
       file(64, {{0, "Poly Song\0"s}, {28, "\x1A"}, {38, le16(256)}, {44, "PTMF"}}), "Poly Song",
       0},
      {"PolyTracker",
       "no end-of-file byte at 28",
       ".PTM",
       file(64, {{0, "Poly Song\0"s}, {38, le16(16)}, {44, "PTMF"}}),
       {}},
      {"DSMI AMF", "version 1 states no count", ".AMF",
       file(64, {{0, "AMF\x01"}, {4, "Amf Song\0"s}, {40, "\x06"}}), "Amf Song", 0},
      {"DSMI AMF", "version 8 states no count", ".AMF",
       file(64, {{0, "AMF\x08"}, {4, "Amf Song\0"s}, {40, "\x06"}}), "Amf Song", 0},
      {"DSMI AMF",
       "version 2 does not exist",
       ".AMF",
       file(64, {{0, "AMF\x02"}, {4, "Amf Song"}}),
       {}},
      {"DSMI AMF",
       "version 15 does not exist",
       ".AMF",
       file(64, {{0, "AMF\x0F"}, {4, "Amf Song"}}),
       {}},
      {"DSMI AMF 9 to 14", "version 9", ".AMF",
       file(64, {{0, "AMF\x09"}, {4, "Amf Song\0"s}, {40, "\x06"}}), "Amf Song", 6},
      {"DSMI AMF 9 to 14", "version 14, title fills its 32 bytes", ".AMF",
       file(64, {{0, "AMF\x0E"}, {4, letters(32)}, {36, "\x01\x02\x03\x04\x20"}}), letters(32), 32},
      {"ASYLUM Music Format", "fixed count", ".AMF",
       file(300, {{0, "ASYLUM Music Format V1.0\0"s}, {32, "\x06\x03"}}), "", 8},
      {"DigiBooster Pro", "NAME, then INFO", ".DBM",
       file(0, {{0, "DBM0\x02\x00\x00\x00"s},
                {8, dbmName("Digi Pro Song" + std::string(31, '\0'))},
                {60, dbmInfo(8)}}),
       "Digi Pro Song", 8},
      {"DigiBooster Pro", "INFO, then another chunk, then NAME", ".DBM",
       file(0, {{0, "DBM0\x02\x00\x00\x00"s},
                {8, dbmInfo(12) + dbmChunk("SONG", std::string(20, 's')) +
                        dbmName("Digi Pro Song\0"s)}}),
       "Digi Pro Song", 12},
      {"DigiBooster Pro", "blank-filled name", ".DBM",
       file(0,
            {{0, "DBM0"}, {8, dbmName("Digi Pro Song" + std::string(31, ' '))}, {60, dbmInfo(4)}}),
       "Digi Pro Song" + std::string(31, ' '), 4},
      {"DigiBooster Pro", "name longer than 64 bytes", ".DBM",
       file(0, {{0, "DBM0"}, {8, dbmName(letters(100)) + dbmInfo(6)}}), letters(64), 6},
      {"DigiBooster Pro", "count above 255 gives no note", ".DBM",
       file(0, {{0, "DBM0"}, {8, dbmName("Digi Pro Song\0"s) + dbmInfo(0x108)}}), "Digi Pro Song",
       0},
      {"DigiBooster Pro", "the first NAME and INFO count", ".DBM",
       file(0, {{0, "DBM0"},
                {8, dbmName("Digi Pro Song\0"s) + dbmName("Other\0"s) + dbmInfo(8) + dbmInfo(12)}}),
       "Digi Pro Song", 8},
      {"DigiBooster Pro", "no INFO", ".DBM",
       file(0, {{0, "DBM0"}, {8, dbmName("Digi Pro Song\0"s)}}), "Digi Pro Song", 0},
      {"DigiBooster", "title at 610", ".DIG",
       file(700, {{0, "DIGI Booster module\0V1.6\x16\x08"s}, {610, "Digi Song\0"s}}), "Digi Song",
       8},
      {"DigiBooster", "title fills its 32 bytes at the file's end", ".DIG",
       file(642, {{0, "DIGI Booster module\0V1.6\x16\x04"s}, {610, letters(32)}}), letters(32), 4},
      {"DigiBooster",
       "no zero after the text",
       ".DIG",
       file(700, {{0, "DIGI Booster module!"}, {610, "Digi Song\0"s}}),
       {}},
      {"Digitrakker", "blank-filled title", ".MDL",
       file(100, {{0, "DMDL\x11IN"},
                  {7, le32(91)},
                  {11, "Digitrakker Song" + std::string(16, ' ')},
                  {43, "Composer"}}),
       "Digitrakker Song" + std::string(16, ' ')},
      {"Digitrakker", "a zero byte does not end the title", ".MDL",
       file(100, {{0, "DMDL\x11IN"}, {7, le32(91)}, {11, "Digi\0trakker"s + std::string(20, ' ')}}),
       "Digi\0trakker"s + std::string(20, ' ')},
      {"Digitrakker", "no IN chunk", ".MDL", file(100, {{0, "DMDL\x11PA"}}), {}},
      {"General DigiMusic", "title ends at its zero byte", ".GDM",
       file(160, {{0, "GDM\xFE"},
                  {4, "GDM Song\0"s},
                  {36, "Composer"},
                  {68, "\x0D\x0A\x1A"},
                  {71, "GMFS"}}),
       "GDM Song"},
      {"General DigiMusic", "no GMFS", ".GDM", file(160, {{0, "GDM\xFE"}, {4, "GDM Song\0"s}}), {}},
      {"Imago Orpheus", "four on, one muted, the rest off", ".IMF",
       imf("00001" + std::string(27, '2')), "Imago Song", 5},
      {"Imago Orpheus", "every channel off", ".IMF", imf(std::string(32, '2')), "Imago Song", 0},
      {"Imago Orpheus", "only the last record on", ".IMF", imf(std::string(31, '2') + "0"),
       "Imago Song", 32},
      {"Imago Orpheus", "only the first record muted", ".IMF", imf("1" + std::string(31, '2')),
       "Imago Song", 1},
      {"Imago Orpheus", "an off record between two on", ".IMF",
       imf("0222222222"
           "0" +
           std::string(21, '2')),
       "Imago Song", 11},
      {"Scream Tracker Music Interface Kit", "fixed count", ".STX",
       file(100, {{0, "STX Song\0"s}, {20, "!Scream!"}, {60, "SCRM"}}), "STX Song", 4},
      {"Scream Tracker Music Interface Kit", "title fills its 20 bytes", ".STX",
       file(100, {{0, letters(20)}, {20, "!Scream!"}, {60, "SCRM"}}), letters(20), 4},
      {"Epic MegaGames PSM16", "title ends at its zero byte", ".PSM",
       file(100, {{0, "PSM\xFE"}, {4, "Epic Song\0"s}, {63, "\x1A"}}), "Epic Song"},
      {"Epic MegaGames PSM16", "title fills its 59 bytes", ".PSM",
       file(100, {{0, "PSM\xFE"}, {4, letters(59)}, {63, "\x1A\x01"}}), letters(59)},
      {"Epic MegaGames PSM16",
       "no end-of-file byte at 63",
       ".PSM",
       file(100, {{0, "PSM\xFE"}, {4, "Epic Song\0"s}}),
       {}},
      {"Epic MegaGames MASI", "TITL second", ".PSM",
       file(0,
            {{0, kMasiHead}, {12, masiChunk("SDFT", "MAINSONG") + masiChunk("TITL", "Epic Song")}}),
       "Epic Song"},
      {"Epic MegaGames MASI", "TITL first, its length is the width", ".PSM",
       file(0, {{0, kMasiHead},
                {12, masiChunk("TITL", "Epic\0Song"s) + masiChunk("SDFT", "MAINSONG")}}),
       "Epic\0Song"s},
      {"Epic MegaGames MASI", "TITL longer than 64 bytes", ".PSM",
       file(0, {{0, kMasiHead}, {12, masiChunk("TITL", letters(90))}}), letters(64)},
      {"Epic MegaGames MASI", "no FILE", ".PSM", file(40, {{0, "PSM "}, {8, "FORM"}}), {}},
      {"MadTracker 2", "12 channels", ".MT2",
       file(128, {{0, "MT20"}, {42, "Mad Song\0"s}, {112, le16(12)}}), "Mad Song", 12},
      {"MadTracker 2", "title fills its 64 bytes, 257 channels", ".MT2",
       file(128, {{0, "MT20"}, {42, letters(64)}, {106, "\x01\x02"}, {112, le16(257)}}),
       letters(64), 0},
      {"DSIK", "RIFF layout", ".DSM",
       file(200, {{0, "RIFF"},
                  {4, le32(192)},
                  {8, "DSMFSONG"},
                  {16, le32(192)},
                  {20, "DSIK Song\0"s},
                  {62, le16(8)}}),
       "DSIK Song", 8},
      {"DSIK", "title fills its 28 bytes", ".DSM",
       file(200, {{0, "RIFF"},
                  {8, "DSMFSONG"},
                  {16, le32(192)},
                  {20, letters(28)},
                  {48, "\x01"},
                  {62, le16(16)}}),
       letters(28), 16},
      {"DSIK", "a RIFF of another kind", ".DSM", file(200, {{0, "RIFF"}, {8, "WAVEfmt "}}), {}},
      {"DSIK", "no SONG chunk first", ".DSM", file(200, {{0, "RIFF"}, {8, "DSMFINST"}}), {}},
      {"DSIK without RIFF", "four bytes later", ".DSM",
       file(200, {{0, "DSMF"},
                  {8, le32(192)},
                  {12, "DSMFSONG"},
                  {20, le32(188)},
                  {24, "DSIK Song\0"s},
                  {66, le16(6)}}),
       "DSIK Song", 6},
      {"DSIK without RIFF",
       "no SONG chunk",
       ".DSM",
       file(200, {{0, "DSMF"}, {12, "DSMFINST"}}),
       {}},
      {"AHX", "version 0", ".AHX", thx("THX\x00"s, 40, "Karma\0Oxide\0"s), "Karma", 4},
      {"AHX", "version 1, .THX", ".THX", thx("THX\x01"s, 40, "Karma\0Oxide\0"s), "Karma", 4},
      {"AHX", "name without a zero byte at the file's end", ".AHX", thx("THX\x00"s, 40, "Karma"),
       "Karma", 4},
      {"AHX", "name longer than 64 bytes", ".AHX", thx("THX\x00"s, 14, letters(127) + '\0'),
       letters(64), 4},
      {"AHX", "version 2 does not exist", ".AHX", thx("THX\x02"s, 40, "Karma\0"s), {}},
      {"HivelyTracker", "16 channels", ".HVL", thx("HVL\x00"s, 40, "Hively Song\0x\0"s, 0, "\x30"),
       "Hively Song", 16},
      {"HivelyTracker", "version 1, four channels", ".HVL",
       thx("HVL\x01"s, 16, "Hively Song\0"s, 0, "\x03"), "Hively Song", 4},
      {"HivelyTracker", "the widest channel byte", ".HVL",
       thx("HVL\x00"s, 40, "Hively Song\0"s, 0, "\xFF"), "Hively Song", 67},
      {"Disorder Tracker", "title ends at its zero byte", ".PLM",
       file(96, {{0, "PLM\x1A\x60\x10"}, {6, "Disorder Song\0"s}}), "Disorder Song"},
      {"Disorder Tracker", "title fills its 48 bytes", ".PLM",
       file(96, {{0, "PLM\x1A\x60\x10"}, {6, letters(48)}, {54, "\x20"}}), letters(48)},
      {"Disorder Tracker", "another version", ".PLM", file(96, {{0, "PLM\x1A\x60\x11"}}), {}},
      {"Digital Tracker", "title as wide as the header says", ".DTM",
       dtm(14 + 20, "Digital Song\0\0\0\0\0\0\0\0..."s), "Digital Song"},
      {"Digital Tracker", "narrower than its text", ".DTM", dtm(14 + 5, "Digital Song\0"s),
       "Digit"},
      {"Digital Tracker", "header size of 14: no title", ".DTM", dtm(14, "Digital Song\0"s), ""},
      {"Digital Tracker", "header size below 14", ".DTM", dtm(3, "Digital Song\0"s), ""},
      {"Digital Tracker", "header size 0xFFFFFFFF", ".DTM", dtm(0xFFFFFFFF, letters(100)),
       letters(64)},
      {"Reality Tracker", "12 channels", ".RTM",
       file(128, {{0, "RTMM \x00"s}, {5, "Reality Song\0"s}, {37, "\x1A"}, {96, "\x0C"}}),
       "Reality Song", 12},
      {"Reality Tracker", "title fills its 32 bytes", ".RTM",
       file(128, {{0, "RTMM "}, {5, letters(32)}, {37, "\x1A"}, {96, "\x02"}}), letters(32), 2},
      {"Grave Composer", "title as MOD reads it, zeros kept", ".WOW",
       file(1084 + 64, {{0, "Grave Song"}, {20, "sample one"}, {1080, "M.K."}}),
       "Grave Song" + std::string(10, '\0'), 8},
      {"Grave Composer",
       "a MOD of another signature",
       ".WOW",
       file(1084, {{0, "Grave Song"}, {1080, "8CHN"}}),
       {}},
      {"SoundFX", "SONG at 60", ".SFX", file(200, {{0, le32(1000)}, {60, "SONG"}}), "", 4},
      {"SoundFX 2.0", "SO31 at 124", ".SFX", file(200, {{0, le32(1000)}, {124, "SO31"}}), "", 4},
      {"SoundFX", "neither signature", ".SFX", file(200, {{60, "SONH"}, {124, "SO32"}}), {}},
  };
  return cases;
}

TEST(MoreFormats, ReadsTitleAndChannelsOfEachFormat) {
  for (const Case& c : headerCases()) {
    Probed probed = probe(c.extension, c.bytes);
    expectWithinLimits(probed, c.extension, labelOf(c));
    // A mismatch ends the whole test here, so the cases after it do not run. It also makes the
    // dereference of c.title below valid: past this line, info and title are both present or both
    // absent.
    ASSERT_EQ(probed.info.has_value(), c.title.has_value()) << labelOf(c);
    if (!probed.info) continue;
    EXPECT_EQ(probed.info->title, *c.title) << labelOf(c);
    EXPECT_EQ(probed.info->channelCount, c.channels) << labelOf(c);
  }
}

TEST(MoreFormats, EveryRowHasAHeaderCase) {
  for (const ModuleFormat& row : kModuleFormats) {
    if (knownByName(row)) continue;  // module_probe_test.cc
    // A row backed only by refusals fails, since a covering case must expect a title, even an
    // empty one, and use an ending of the row. One ending is enough where a row has two. The
    // formats are compared as text, not as pointers, because row.format is a string_view.
    bool covered = std::any_of(headerCases().begin(), headerCases().end(), [&](const Case& c) {
      return c.format == row.format && c.title &&
             (c.extension == row.nameEndings[0] || c.extension == row.nameEndings[1]);
    });
    EXPECT_TRUE(covered) << row.format;
  }
}

TEST(MoreFormats, ExtensionsAreAsThe83ViewShowsThem) {
  for (const ModuleFormat& row : kModuleFormats) {
    for (std::string_view extension : row.nameEndings) {
      if (extension.empty()) continue;
      // A dot and one to three characters. Names are matched exactly, so a longer or lower-case
      // ending in the table would not match a name as the 8.3 view gives it.
      EXPECT_TRUE(extension.size() >= 2 && extension.size() <= 4 && extension[0] == '.')
          << row.format << " " << extension;
      for (char c : extension.substr(1)) {
        EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            << row.format << " " << extension;
      }
    }
  }
}

// The reference points into the constant table and stays valid. The throw turns a misspelled
// format in a case into a failed test where it would otherwise be checked against the wrong row.
const ModuleFormat& rowNamed(std::string_view format) {
  for (const ModuleFormat& row : kModuleFormats) {
    if (row.format == format) return row;
  }
  throw std::logic_error("no row " + std::string(format));
}

// How many bytes a file needs before all tests of the row can hold: the furthest end, not the last
// test's. PolyTracker lists 44 first and 28 second, and the result is 44 + 4 = 48. A `oneOf` byte
// adds one, so OctaMED needs 3 + 1 = 4. Unused tests are empty at position 0 and add nothing.
std::size_t magicEnd(const ModuleFormat& row) {
  std::size_t end = 0;
  for (const MagicTest& test : row.magic) {
    end = std::max(end, test.position + test.text.size() + (test.oneOf.empty() ? 0 : 1));
  }
  return end;
}

// A file cut anywhere has no line while its magic is incomplete; after
// that its title is a start of the whole file's title, and its count is
// the whole file's or none.
TEST(MoreFormats, CutFilesGiveAStartOfTheTitle) {
  for (const Case& c : headerCases()) {
    if (!c.title) continue;
    std::size_t needed = magicEnd(rowNamed(c.format));
    // Starts with the empty file and includes the full length, so the uncut file is held to the
    // same rules.
    for (std::size_t size = 0; size <= c.bytes.size(); ++size) {
      std::string label = labelOf(c) + ", cut at " + std::to_string(size);
      Probed probed = probe(c.extension, c.bytes.substr(0, size));
      expectWithinLimits(probed, c.extension, label);
      // Exact in both directions: a file cut one byte before the end of the magic must be refused,
      // and one cut right after it must be accepted even if its title or count is gone.
      // PolyTracker cut at 47 has its whole title but still gives nothing.
      ASSERT_EQ(probed.info.has_value(), size >= needed) << label;
      if (!probed.info) continue;
      EXPECT_TRUE(c.title->starts_with(probed.info->title)) << label;
      // A count must not be made from part of its bytes. The MadTracker 2 case with 257 channels,
      // cut at 113, keeps only the 01 of the word at 112; taking that as one channel would fail
      // here, as the whole file gives 0.
      EXPECT_TRUE(probed.info->channelCount == 0 || probed.info->channelCount == c.channels)
          << label;
    }
  }
}

TEST(MoreFormats, FilesOfOnlyFFBytes) {
  for (const Case& c : headerCases()) {
    if (!c.title) continue;
    std::string label = labelOf(c);
    std::string bytes(c.bytes.size(), '\xFF');
    Probed probed = probe(c.extension, bytes);
    expectWithinLimits(probed, c.extension, label + ", all FF");
    // No magic text or version byte in the table is FF, so no row may accept this file.
    EXPECT_FALSE(probed.info) << label;
    // With the magic kept, every offset, length and count is at its
    // largest.
    for (const MagicTest& test : rowNamed(c.format).magic) {
      // Copied from the case's own bytes and not from the row's text, so the byte checked against
      // `oneOf` is a valid version, such as the 0 of MMD0. Unused tests have length 0 and copy
      // nothing, and the file keeps its size.
      std::size_t length = test.text.size() + (test.oneOf.empty() ? 0 : 1);
      bytes.replace(test.position, length, c.bytes, test.position, length);
    }
    probed = probe(c.extension, bytes);
    expectWithinLimits(probed, c.extension, label + ", FF after the magic");
    EXPECT_TRUE(probed.info) << label;
  }
}

// Offsets to 0, into the header, to themselves, to the file's end and
// beyond, and chunk lengths of 0 and 0xFFFFFFFF end the walk with what it
// found so far.
TEST(MoreFormats, BadOffsetsAndChunkLengthsEndTheWalk) {
  const std::string name = "Octa Song\0"s;
  // Eight bytes, so the cases put their first chunk right behind it. In the case with an INFO of
  // length 0, INFO starts at 8 and the data of the next chunk at 24, just 16 bytes into INFO where
  // the count would lie. The 9 stored there must not be taken for the count.
  const std::string dbm = "DBM0\x02\x00\x00\x00"s;
  const std::string song = "Digi Pro Song\0"s;
  // In many of these cases there is text to be found if the bad offset were followed, so an empty
  // title proves that it was refused. Block offset 40 puts the name's fields at 84 and the text at
  // 120, and AHX offset 13 points at an "x" one byte before the 14-byte header ends. The 4000 zero
  // bytes are 500 empty chunks in a row, which must still keep to four reads.
  const Case cases[] = {
      {"OctaMED", "block offset 0 is no block", ".MED", med("MMD0", 0, 100, 10, name, 200), ""},
      {"OctaMED", "block offset to itself", ".MED", med("MMD0", 32, 100, 10, name, 200), ""},
      {"OctaMED", "block offset into the header", ".MED", med("MMD0", 40, 120, 10, name), ""},
      {"OctaMED", "block at the file's end", ".MED",
       file(172, {{0, "MMD0"}, {32, be32(172)}, {100, name}}), ""},
      {"OctaMED", "block beyond the file", ".MED",
       file(172, {{0, "MMD0"}, {32, be32(0x7FFFFFFF)}, {100, name}}), ""},
      {"OctaMED", "block offset 0xFFFFFFFF", ".MED",
       file(172, {{0, "MMD0"}, {32, be32(0xFFFFFFFF)}, {100, name}}), ""},
      {"OctaMED", "block cut inside the name's fields", ".MED",
       med("MMD0", 120, 100, 10, name).substr(0, 170), ""},
      {"OctaMED", "name offset 0", ".MED", med("MMD0", 120, 0, 10, "MMD0"), ""},
      {"OctaMED", "name offset to itself", ".MED", med("MMD0", 120, 164, 10, ""), ""},
      {"OctaMED", "name offset into the block", ".MED", med("MMD0", 120, 130, 10, name), ""},
      {"OctaMED", "name at the file's end", ".MED", med("MMD0", 120, 172, 10, ""), ""},
      {"OctaMED", "name beyond the file", ".MED", med("MMD0", 120, 0xFFFFFFF0, 10, ""), ""},
      {"OctaMED", "name length 0", ".MED", med("MMD0", 120, 100, 0, name), ""},
      {"OctaMED", "name length 0xFFFFFFFF", ".MED", med("MMD0", 120, 100, 0xFFFFFFFF, name),
       "Octa Song"},
      {"OctaMED", "name cut by the file's end", ".MED",
       file(0, {{0, "MMD0"}, {32, be32(60)}, {104, be32(112) + be32(10)}, {112, "Octa"}}), "Octa"},
      {"AHX", "name offset 0", ".AHX", thx("THX\x00"s, 0, "THX"), "", 4},
      {"AHX", "name offset to itself", ".AHX", thx("THX\x00"s, 4, "", 60), "", 4},
      {"AHX", "name offset into the header", ".AHX", thx("THX\x00"s, 13, "x", 60), "", 4},
      {"AHX", "name right after the header", ".AHX", thx("THX\x00"s, 14, "Karma\0"s, 60), "Karma",
       4},
      {"AHX", "name at the file's end", ".AHX", thx("THX\x00"s, 60, "", 60), "", 4},
      {"AHX", "name beyond the file", ".AHX", thx("THX\x00"s, 0xFFFF, "", 60), "", 4},
      {"HivelyTracker", "name offset into the header", ".HVL", thx("HVL\x00"s, 15, "x", 60, "\x10"),
       "", 8},
      {"HivelyTracker", "name right after the header", ".HVL",
       thx("HVL\x00"s, 16, "Hively\0"s, 60, "\x10"), "Hively", 8},
      {"HivelyTracker", "name beyond the file", ".HVL", thx("HVL\x00"s, 0x8000, "", 60, "\x10"), "",
       8},
      {"DigiBooster Pro", "NAME of length 0, the walk goes on", ".DBM",
       file(0, {{0, dbm}, {8, dbmName("") + dbmInfo(8)}}), "", 8},
      {"DigiBooster Pro", "NAME of length 0xFFFFFFFF keeps the title", ".DBM",
       file(0, {{0, dbm}, {8, "NAME"s + be32(0xFFFFFFFF) + song + dbmInfo(8)}}), "Digi Pro Song",
       0},
      {"DigiBooster Pro", "INFO of length 0 states nothing", ".DBM",
       file(0, {{0, dbm},
                {8, dbmChunk("INFO", "") + dbmChunk("SONG", be16(9) + be16(0)) + dbmName(song)}}),
       "Digi Pro Song", 0},
      {"DigiBooster Pro", "INFO of length 0xFFFFFFFF keeps the count", ".DBM",
       file(0, {{0, dbm},
                {8, "INFO"s + be32(0xFFFFFFFF) + be32(0) + be32(0) + be16(8) + dbmName(song)}}),
       "", 8},
      {"DigiBooster Pro", "first chunk of length 0xFFFFFFFF", ".DBM",
       file(0, {{0, dbm}, {8, "SONG"s + be32(0xFFFFFFFF) + dbmName(song) + dbmInfo(8)}}), "", 0},
      {"DigiBooster Pro", "chunks of length 0 to the end", ".DBM",
       file(0, {{0, dbm}, {8, std::string(4000, '\0')}}), "", 0},
      {"DigiBooster Pro", "cut inside a chunk header", ".DBM",
       file(0, {{0, dbm}, {8, dbmInfo(8) + "NAM"}}), "", 8},
      {"Epic MegaGames MASI", "TITL of length 0", ".PSM",
       file(0, {{0, kMasiHead}, {12, masiChunk("TITL", "")}}), ""},
      {"Epic MegaGames MASI", "TITL of length 0xFFFFFFFF", ".PSM",
       file(0, {{0, kMasiHead}, {12, "TITL"s + le32(0xFFFFFFFF) + "Epic Song"}}), "Epic Song"},
      {"Epic MegaGames MASI", "first chunk of length 0xFFFFFFFF", ".PSM",
       file(0, {{0, kMasiHead}, {12, "SDFT"s + le32(0xFFFFFFFF) + masiChunk("TITL", "Epic Song")}}),
       ""},
      {"Epic MegaGames MASI", "first chunk of length 0", ".PSM",
       file(0, {{0, kMasiHead}, {12, masiChunk("SDFT", "") + masiChunk("TITL", "Epic Song")}}),
       "Epic Song"},
  };
  for (const Case& c : cases) {
    Probed probed = probe(c.extension, c.bytes);
    expectWithinLimits(probed, c.extension, labelOf(c));
    // The magic is whole in each of these files, so the format must be recognised even where the
    // walk fails at once. Each case here has a title value, which the dereference below needs.
    ASSERT_TRUE(probed.info) << labelOf(c);
    EXPECT_EQ(probed.info->title, *c.title) << labelOf(c);
    EXPECT_EQ(probed.info->channelCount, c.channels) << labelOf(c);
  }
}

// Files larger than one read, where the title or count lies further on.
TEST(MoreFormats, FollowsOffsetsBeyondTheFirstRead) {
  const std::string name = "Octa Song\0"s;
  const std::string song = "Digi Pro Song\0"s;
  // Longer than the 4096 bytes that expectWithinLimits allows for one read, so each such chunk
  // forces a new read to reach the header after it. Two of them before NAME take three reads in
  // all. Five of them before INFO would take six, so that case expects the title already found and
  // no count.
  const std::string big = std::string(5000, 'p');
  // Some positions are worked out to straddle byte 4096. The AHX name runs from 4090 to 4111. In
  // the INFO case, NAME ends at 30 and the PATT header at 38, so 4092 - 38 bytes of data put the
  // INFO header at 4092 to 4100, half in each read.
  const Case cases[] = {
      {"OctaMED", "block far on, name just before it", ".MED", med("MMD0", 20000, 19990, 10, name),
       "Octa Song"},
      {"OctaMED", "block far on, name far before it", ".MED", med("MMD0", 20000, 100, 10, name),
       "Octa Song"},
      {"OctaMED", "block in the first read, name far on", ".MED", med("MMD0", 120, 30000, 10, name),
       "Octa Song"},
      {"OctaMED", "name beyond the file", ".MED", med("MMD0", 20000, 90000, 10, "", 30000), ""},
      {"AHX", "name after 4 KiB of tracks", ".AHX", thx("THX\x00"s, 9000, "Karma\0"s), "Karma", 4},
      {"AHX", "name across the end of the first read", ".AHX",
       thx("THX\x00"s, 4090, "Karma across the edge\0"s, 9000), "Karma across the edge", 4},
      {"AHX", "name offset beyond the file", ".AHX", thx("THX\x00"s, 0xFFFF, "", 9000), "", 4},
      {"DigiBooster Pro", "INFO after a long chunk", ".DBM",
       file(0, {{0, "DBM0"}, {8, dbmName(song) + dbmChunk("PATT", big) + dbmInfo(8)}}),
       "Digi Pro Song", 8},
      {"DigiBooster Pro", "NAME after two long chunks", ".DBM",
       file(0, {{0, "DBM0"},
                {8, dbmInfo(8) + dbmChunk("PATT", big) + dbmChunk("SMPL", big) + dbmName(song)}}),
       "Digi Pro Song", 8},
      {"DigiBooster Pro", "INFO header across the end of the first read", ".DBM",
       file(0, {{0, "DBM0"},
                {8, dbmName(song) + dbmChunk("PATT", std::string(4092 - 38, 'p')) + dbmInfo(8) +
                        big}}),
       "Digi Pro Song", 8},
      {"DigiBooster Pro", "INFO further on than four reads reach", ".DBM",
       file(0, {{0, "DBM0"},
                {8, dbmName(song) + dbmChunk("PATT", big) + dbmChunk("PATT", big) +
                        dbmChunk("PATT", big) + dbmChunk("PATT", big) + dbmChunk("PATT", big) +
                        dbmInfo(8)}}),
       "Digi Pro Song", 0},
      {"DigiBooster Pro", "chunk length beyond the file", ".DBM",
       file(0,
            {{0, "DBM0"}, {8, dbmName(song) + dbmChunk("PATT", big) + "SMPL"s + be32(0x7FFFFFFF)}}),
       "Digi Pro Song", 0},
      {"Epic MegaGames MASI", "TITL after a long chunk", ".PSM",
       file(0, {{0, kMasiHead}, {12, masiChunk("SDFT", big) + masiChunk("TITL", "Epic Song")}}),
       "Epic Song"},
  };
  for (const Case& c : cases) {
    // Guards the table itself: a file that fitted into the first read would pass without testing
    // what this test is for.
    ASSERT_GT(c.bytes.size(), kMaxHeaderRead) << labelOf(c);
    Probed probed = probe(c.extension, c.bytes);
    expectWithinLimits(probed, c.extension, labelOf(c));
    ASSERT_TRUE(probed.info) << labelOf(c);
    EXPECT_EQ(probed.info->title, *c.title) << labelOf(c);
    EXPECT_EQ(probed.info->channelCount, c.channels) << labelOf(c);
  }
}

TEST(MoreFormats, OtherNamesAreNotReadAtAll) {
  const std::string bytes = file(64, {{0, "IMPM"}, {4, "Deep Blue"}});
  // The bytes would pass as an IT module, so the name alone must rule them out, before any read.
  // Lower case, a lost dot, a longer ending and a shorter one all count as other names.
  for (std::string_view extension : {".TXT", "", ".it", "IT", ".ITX", ".I", "."}) {
    Probed probed = probe(extension, bytes);
    EXPECT_FALSE(probed.info) << extension;
    EXPECT_TRUE(probed.reads.empty()) << extension;
  }
  // A name known by its ending is read as it is without the option.
  for (std::string_view extension : {".MOD", ".XM"}) {
    // Rows known by name have no magic, so these bytes are accepted under both names although they
    // are neither format. The file has 64 bytes, so the XM count at 68 and the MOD signature at
    // 1080 lie past its end, and both runs must treat that alike.
    Probed with = probe(extension, bytes);
    Probed without = probe(extension, bytes, false);
    ASSERT_TRUE(with.info) << extension;
    ASSERT_TRUE(without.info) << extension;
    EXPECT_EQ(with.info->title, without.info->title) << extension;
    EXPECT_EQ(with.info->channelCount, without.info->channelCount) << extension;
    // Ends the test if the numbers differ, as the loop below indexes both lists with one counter.
    ASSERT_EQ(with.reads.size(), without.reads.size()) << extension;
    for (std::size_t i = 0; i < with.reads.size(); ++i) {
      EXPECT_EQ(with.reads[i].offset, without.reads[i].offset) << extension;
      EXPECT_EQ(with.reads[i].count, without.reads[i].count) << extension;
      EXPECT_EQ(with.reads[i].location, without.reads[i].location) << extension;
    }
  }
}

TEST(MoreFormats, LetsAFailingReadThrough) {
  // The return type is spelled out because the body only throws: it would be deduced as void,
  // which does not fit a reader that returns the bytes.
  HeaderReader failing = [](std::uint64_t, std::size_t, Location) -> std::string {
    throw std::runtime_error("media error");
  };
  EXPECT_THROW(probeHeader("A.IT", true, failing), std::runtime_error);
  // The second read of a walk as well.
  const std::string bytes = thx("THX\x00"s, 9000, "Karma\0"s);
  // The name lies at 9000, past what one read may cover, so the probe has to ask again. The first
  // read succeeds and the second throws; a probe that gave up quietly or swallowed the error would
  // throw nothing and fail the check.
  int reads = 0;
  HeaderReader failingLater = [&](std::uint64_t offset, std::size_t count, Location) {
    if (++reads > 1) throw std::runtime_error("media error");
    return bytes.substr(offset, count);
  };
  EXPECT_THROW(probeHeader("A.AHX", true, failingLater), std::runtime_error);
}

}  // namespace
}  // namespace klangix
