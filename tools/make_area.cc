// Writes a file area of module headers and other files, made from bytes in
// this program: the bundled example (no options) or, for measurements, N
// files drawn from a fixed pseudo-random sequence (--count N [--start S]).
//
//   klangix_make_area DIR
//   klangix_make_area DIR --count 5000 [--start 1] [--names mixed|upper|lower|long]
//                         [--extra-entries 95000 [--extra-names short|long]] [--size BYTES]
//
// The extra entries are empty files that match no mask of the
// measurements: x000000.dat ... (short), or long names that share their
// first letters, "Song number 000000 of the long collection.dat" ...,
// whose aliases come in one family of them all (long).
//   klangix_make_area DIR --fuzz-corpus     (starting inputs for the fuzz targets)

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "test_support/packed_bytes.h"

namespace {

// Exactly `width` bytes, cut or filled up, so that whatever is appended next lands at its fixed
// offset: "Oldie" at width 20 is five letters and fifteen zero bytes.
std::string field(std::string_view text, std::size_t width, char fill = '\0') {
  std::string out(text.substr(0, width));
  out.resize(width, fill);
  return out;
}

// Overwrites in place and grows the string with zeros only where it is too short, so the fields of
// a header can be set in any order.
void put(std::string& bytes, std::size_t at, std::string_view text) {
  if (bytes.size() < at + text.size()) bytes.resize(at + text.size(), '\0');
  bytes.replace(at, text.size(), text);
}

// Low byte first: 0x0104 is stored as 04 01. The value must fit in 16 bits.
void put16(std::string& bytes, std::size_t at, unsigned value) {
  put(bytes, at, std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)});
}

std::string xmHeader(std::string_view title, unsigned channels) {
  std::string b;
  put(b, 0, "Extended Module: ");
  put(b, 17, field(title, 20));
  put(b, 37, "\x1a");
  put(b, 38, field("KLANGIX-AREA", 20, ' '));
  put16(b, 58, 0x0104);
  // The length is given because the zero bytes would otherwise end the literal. 14 01 00 00, low
  // byte first, is 0x0114 = 276.
  put(b, 60, std::string("\x14\x01\0\0", 4));  // header size 276
  put16(b, 64, 1);                              // song length
  put16(b, 66, 0);                              // restart
  put16(b, 68, channels);
  put16(b, 70, 1);  // patterns
  put16(b, 72, 0);  // instruments
  put16(b, 76, 6);  // tempo
  put16(b, 78, 125);
  // The header size counts from its own field at offset 60, so the whole comes to 336 bytes.
  b.resize(60 + 276, '\0');
  return b;
}

// The signature sits at 1080, behind the zeroed sample and order tables; with its four characters
// the result is 1084 bytes long.
std::string modHeader(std::string_view title, std::string_view signature) {
  std::string b = field(title, 20);
  b.resize(1080, '\0');
  b[950] = 1;      // song length
  b[951] = 0x7F;   // restart
  put(b, 1080, signature);
  return b;
}

std::string s3mHeader(std::string_view title) {
  std::string b = field(title, 28);
  put(b, 28, "\x1a\x10");
  put(b, 44, "SCRM");
  b.resize(96, '\0');
  return b;
}

// The message starts right after the two-byte mark and is padded with blanks, not zeros; zeros
// then fill up to 0x1F1 = 497 bytes.
std::string header669(std::string_view message) {
  std::string b = "if";
  b += field(message, 108, ' ');
  b.resize(0x1F1, '\0');
  return b;
}

// The title lands at offset 13: four bytes of mark, one of version, eight of tracker name.
std::string dmfHeader(std::string_view title) {
  std::string b = "DDMF";
  b += '\x08';
  b += field("XTRACKER", 8, ' ');
  b += field(title, 30);
  b.resize(66, '\0');
  return b;
}

std::string mtmHeader(std::string_view title) {
  std::string b = "MTM\x10";
  b += field(title, 20);
  b.resize(66, '\0');
  return b;
}

std::string stmHeader(std::string_view title) {
  std::string b = field(title, 20);
  put(b, 20, "!Scream!\x1a\x02\x15");
  b.resize(48, '\0');
  return b;
}

// High byte first, the opposite of put16: value 16 at width 2 is stored as 00 10.
void putBig(std::string& bytes, std::size_t at, std::uint32_t value, int width) {
  std::string big;
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) big += static_cast<char>((value >> shift) & 0xFF);
  put(bytes, at, big);
}

// Headers of the further formats that --more-formats lists.
std::string itHeader(std::string_view title) {
  std::string b = "IMPM" + field(title, 26);
  b.resize(192, '\0');
  return b;
}

std::string hvlHeader(std::string_view title, unsigned channels) {
  std::string b = "HVL\x01";
  putBig(b, 4, 16, 2);  // the title's offset
  b.resize(16, '\0');
  // The channel count is stored less 4, from bit 2 up: 8 channels give 4 << 2 = 16. A count below
  // 4 would wrap around.
  b[8] = static_cast<char>((channels - 4) << 2);
  // The title follows the 16 fixed bytes, where the offset written above points, and ends with a
  // zero byte.
  b += std::string(title) + '\0';
  return b;
}

// One CMOD chunk: its length 8, then four 16-bit flags, one for each channel pair. With
// splitChannels 2 the flags are 1, 1, 0, 0.
std::string oktHeader(unsigned splitChannels) {
  std::string b = "OKTASONGCMOD";
  putBig(b, 12, 8, 4);
  for (unsigned i = 0; i < 4; ++i) putBig(b, 16 + 2 * i, i < splitChannels ? 1 : 0, 2);
  return b;
}

std::string farHeader(std::string_view title) {
  std::string b = "FAR\xFE" + field(title, 40);
  b.resize(98, '\0');
  return b;
}

std::string ptmHeader(std::string_view title, unsigned channels) {
  std::string b = field(title, 28);
  put(b, 28, "\x1a");
  put16(b, 38, channels);
  put(b, 44, "PTMF");
  b.resize(608, '\0');
  return b;
}

// The name is reached through two pointers: offset 32 leads to the expansion block, and that block
// holds the name's position and length. For "Medley" the name takes 7 bytes at 52, the block
// starts at 59, and 103 and 107 hold 52 and 7.
std::string medHeader(std::string_view title) {
  std::string b = "MMD0";
  b.resize(52, '\0');
  std::string name = std::string(title) + '\0';
  std::size_t nameAt = 52;
  std::size_t expansion = nameAt + name.size();
  put(b, nameAt, name);
  putBig(b, 32, static_cast<std::uint32_t>(expansion), 4);
  b.resize(expansion + 52, '\0');
  putBig(b, expansion + 44, static_cast<std::uint32_t>(nameAt), 4);
  // The length counts the closing zero byte.
  putBig(b, expansion + 48, static_cast<std::uint32_t>(name.size()), 4);
  return b;
}

// Replaces a file that is already there. If it cannot be opened, the stream stays failed, the
// write does nothing and the result is false.
bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

int makeExample(const std::string& dir) {
  struct File {
    const char* name;
    std::string bytes;
  };
  // File names are UTF-8, but titles inside the headers use DOS code page 437, where \x81 is ü and
  // \xE1 is ß. Some literals are split after an escape because a hex escape swallows every hex
  // digit behind it: "\xE1e" would be a single escape.
  const std::vector<File> files = {
      {"DREAMS.XM", xmHeader("Dreams", 8)},
      {"the_fall_of_mankind.xm", xmHeader("The Fall of Mankind", 16)},
      {"Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln.xm", xmHeader("Gr\x81\xE1" "e aus K\x94ln", 4)},
      {"tune.mod", modHeader("Mein Lied", "M.K.")},
      {"EIGHT.MOD", modHeader("  eight channels  ", "8CHN")},
      {"WIDE.MOD", modHeader("Breitwand", "16CH")},
      {"SPACE.S3M", s3mHeader("Weltraumreise")},
      {"ORBIT.669", header669("Orbit - ein 669-St\x81" "ck")},
      {"FIELD.DMF", dmfHeader("Feldversuch")},
      {"chip.mtm", mtmHeader("Chip\x1b[31m Tune\r\n")},
      {"OLDIE.STM", stmHeader("Oldie")},
      {"CLASSIC.NST", modHeader("Classic", "M.K.")},
      {"EMPTY.S3M", std::string()},
      {"impulse.it", itHeader("Impulsiv")},
      {"HIVELY.HVL", hvlHeader("Hively Song", 8)},
      {"SPLIT.OKT", oktHeader(2)},
      {"FARAWAY.FAR", farHeader("Far away")},
      {"POLY.PTM", ptmHeader("Polyphonie", 12)},
      {"OctaMED song.med", medHeader("Medley")},
      {"NOTREAL.IT", "not a module, whatever its name says"},
      {"README.TXT", "Beispiel-Dateibereich.\r\n"},
      {"cover.png", std::string("\x89PNG\r\n\x1a\n", 8)},
      {"NOTES", "no extension\n"},
      {".hidden.mod", modHeader("Hidden", "M.K.")},
  };
  // The results are not looked at: a directory that exists already is fine, and if one could not
  // be made, writing the first file fails. Parent directories are not created.
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/extras").c_str(), 0755);
  for (const File& file : files) {
    if (!writeFile(dir + "/" + file.name, file.bytes)) {
      std::cerr << "cannot write " << dir << "/" << file.name << "\n";
      return 1;
    }
  }
  return 0;
}

int makeFuzzCorpus(const std::string& dir) {
  using namespace std::string_literals;
  // The probe target reads: name selector (669 DMF MOD MTM NST STM S3M XM
  // TXT none, then the further formats from IT: 10 IT, 12 MED, 14 OKT,
  // 16 FAR, 17 PTM, 30 HVL), option bits (1: -K, 2: -U), then the file.
  const std::vector<std::pair<char, std::string>> probe = {
      {0, header669("Orbit - ein 669-St\x81" "ck")}, {1, dmfHeader("Feldversuch")},
      {2, modHeader("Mein Lied", "M.K.")},          {2, modHeader("  eight  ", "8CHN")},
      {2, modHeader("Breit", "16CH")},               {3, mtmHeader("Chip\x1b[31m Tune\r\n")},
      {4, modHeader("Classic", "M.K.")},             {5, stmHeader("Oldie")},
      {6, s3mHeader("Weltraumreise")},               {7, xmHeader("Gr\x81\xE1" "e", 4)},
      {7, xmHeader("Dreams", 8)},                    {8, "text"},
      {10, itHeader("Impulsiv")},                    {12, medHeader("Medley")},
      {14, oktHeader(2)},                            {16, farHeader("Far away")},
      {17, ptmHeader("Polyphonie", 12)},             {30, hvlHeader("Hively Song", 8)},
  };
  const std::vector<std::string> commandLines = {
      "c:\\musik", "e:*.xm\0-k\0-u"s, "/srv/bbs/mods/\0/e/k"s,
      "C:\\MY -EDIT", "A  -E-E", "m\xc3\xbcsik/?", "--version",
  };
  const std::vector<std::string> dosNames = {
      "*.*\0song.mod\0SONG.MOD\0the_fall_of_mankind.xm\0Gr\xc3\xb6\xc3\x9f" "e.mod"s,
      "SONG?.M*\0a.b.c\0.hidden\0x.XMZ\0bad\xff.mod"s,
  };
  // The old_listing target reads the area's host names, split at "/", then
  // a zero byte and the old list.
  const std::vector<std::string> oldListings = {
      "TUNE.MOD/readme.txt/The Long Song.xm\0; Kopf\r\nTUNE.MOD  alt\r\n zweite\r\nREADME.TXT r\n"
      "GONE.ZIP g\r\n\"The Long Song.xm\" x\r\nTHELON~1.XM y\x1a"s,
      "A.MOD/B.MOD/Gr\xc3\xbcn.zip\0-----\r\n\r\nA.MOD\tx\r\n|y\r\n; z\r\nGr\x81n.zip g\r\nb.mod w"s,
  };
  // The packed target reads a selector (bit 0: the further formats; the
  // rest: the name), then the file.
  const std::vector<std::string> packed = {
      std::string(1, 0) + klangix::testing::storedZip({{"Tune.Mod", modHeader("Mein Lied", "M.K.")},
                                                        {"dreams.xm", xmHeader("Dreams", 8)}}),
      std::string(1, 11) + klangix::testing::storedRar({{"readme.txt", "text"}, {"mod.oldie", modHeader("Oldie", "M.K.")}}),
      std::string(1, 1) + klangix::testing::storedZip({{"a.it", itHeader("Impulsiv")}}),
  };
  std::vector<std::string> probeInputs;
  for (const auto& [selector, bytes] : probe) {
    std::size_t n = probeInputs.size();
    probeInputs.push_back(std::string(1, selector) + std::string(1, static_cast<char>(n % 4)) + bytes);
  }
  // Each target's inputs as input-0, input-1, ... in a folder of its own.
  const std::vector<std::pair<const char*, const std::vector<std::string>*>> targets = {
      {"probe", &probeInputs}, {"command_line", &commandLines}, {"dos_name", &dosNames},
      {"old_listing", &oldListings}, {"packed", &packed}};
  for (const auto& [target, inputs] : targets) {
    std::filesystem::create_directories(dir + "/" + target);
    for (std::size_t n = 0; n < inputs->size(); ++n) {
      if (!writeFile(dir + "/" + target + "/input-" + std::to_string(n), (*inputs)[n])) return 1;
    }
  }
  return 0;
}

// A small linear congruential sequence: the same area for the same start.
struct Sequence {
  std::uint64_t state;
  std::uint32_t next() {
    // Unsigned overflow is intended: it is the sequence's modulus of 2^64.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Keeps the top 31 bits, since the low bits of such a sequence repeat after short periods.
    return static_cast<std::uint32_t>(state >> 33);
  }
  // From 0 to n - 1; n must not be 0.
  std::uint32_t below(std::uint32_t n) { return next() % n; }
};

// One to three words. The longest possible title is 17 characters, three words of five and two
// blanks, so a limit of 20 cuts nothing.
std::string randomTitle(Sequence& s, std::size_t maxLength) {
  static const char* kWords[] = {"Dream", "Space", "Night", "Orbit", "Chip", "Tune", "Acid", "Blue",
                                 "Storm", "Moon", "Ride", "Echo", "Pulse", "Sky"};
  std::string title;
  std::size_t words = 1 + s.below(3);
  for (std::size_t i = 0; i < words; ++i) {
    if (i) title += ' ';
    // The 14 must match the number of words above.
    title += kWords[s.below(14)];
  }
  return title.substr(0, maxLength);
}

// The index keeps names apart: 42 gives S00042, s00042 or the long form. Only "mixed" draws from
// the sequence, so with the same start it yields other contents than a fixed style does. A style
// that is not known gives long names.
std::string baseName(Sequence& s, const std::string& style, std::uint32_t index) {
  std::string which = style;
  if (style == "mixed") {
    static const char* kStyles[] = {"upper", "lower", "long"};
    which = kStyles[s.below(3)];
  }
  char number[16];
  std::snprintf(number, sizeof number, "%05u", index);
  if (which == "upper") return std::string("S") + number;
  if (which == "lower") return std::string("s") + number;
  return std::string("a rather long song name ") + number;
}

int makeMeasured(const std::string& dir, std::uint32_t count, std::uint64_t start,
                 const std::string& style, std::uint32_t extraEntries, bool longExtras,
                 std::uint64_t fixedSize) {
  mkdir(dir.c_str(), 0755);
  Sequence s{start};
  static const char* kSignatures[] = {"M.K.", "8CHN", "6CHN", "16CH", "FLT4"};
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string name = baseName(s, style, i);
    bool upper = name[0] == 'S';
    std::string bytes;
    std::string extension;
    std::uint32_t kind = s.below(100);
    std::string title = randomTitle(s, 20);
    if (s.below(2)) title = field(title, 20, ' ');
    if (kind < 85) {
      switch (kind % 8) {
        case 0: extension = "mod"; bytes = modHeader(title, kSignatures[s.below(5)]); break;
        case 1: extension = "xm"; bytes = xmHeader(title, 4 + 2 * s.below(15)); break;
        case 2: extension = "s3m"; bytes = s3mHeader(title); break;
        case 3: extension = "stm"; bytes = stmHeader(title); break;
        case 4: extension = "mtm"; bytes = mtmHeader(title); break;
        case 5: extension = "669"; bytes = header669(title); break;
        case 6: extension = "dmf"; bytes = dmfHeader(title); break;
        default: extension = "nst"; bytes = modHeader(title, "M.K."); break;
      }
    } else {
      static const char* kOthers[] = {"txt", "nfo", "diz", "zip"};
      extension = kOthers[s.below(4)];
      bytes = "not a module\r\n";
    }
    // Mostly 2 to 64 KiB, now and then 2 to 4 MiB: only headers are read,
    // so size must not show in the time per file.
    std::size_t size = s.below(50) == 0 ? (2u << 20) + s.below(2u << 20) : 2048 + s.below(63 * 1024);
    if (bytes.size() < size) bytes.resize(size, '\x55');
    if (upper) {
      for (char& c : extension) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
    }
    std::string path = dir + "/" + name + "." + extension;
    if (fixedSize > 0) bytes.resize(std::min<std::uint64_t>(bytes.size(), 1084));
    if (!writeFile(path, bytes)) return 1;
    // A fixed size is made sparse: big files without filling the disk.
    if (fixedSize > 0) std::filesystem::resize_file(path, fixedSize);
  }
  for (std::uint32_t i = 0; i < extraEntries; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, longExtras ? "/Song number %06u of the long collection.dat" : "/x%06u.dat", i);
    if (!writeFile(dir + name, "")) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // "--help" and the like are no directory to fill.
  if (argc < 2 || std::string_view(argv[1]).starts_with("-")) {
    std::cerr << "usage: klangix_make_area DIR [--count N [--start S] [--names STYLE]"
                 " [--extra-entries M [--extra-names short|long]]]\n";
    return 2;
  }
  std::string dir = argv[1];
  if (argc == 3 && std::string(argv[2]) == "--fuzz-corpus") return makeFuzzCorpus(dir);
  std::uint32_t count = 0;
  std::uint64_t start = 1;
  std::uint32_t extra = 0;
  std::uint64_t size = 0;
  std::string style = "mixed";
  bool longExtras = false;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    std::string value = argv[i + 1];
    if (option == "--count") count = static_cast<std::uint32_t>(std::stoul(value));
    else if (option == "--start") start = std::stoull(value);
    else if (option == "--names") style = value;
    else if (option == "--extra-entries") extra = static_cast<std::uint32_t>(std::stoul(value));
    else if (option == "--size") size = std::stoull(value);
    else if (option == "--extra-names" && (value == "short" || value == "long")) longExtras = value == "long";
    else {
      std::cerr << "unknown option " << option << "\n";
      return 2;
    }
  }
  return count == 0 ? makeExample(dir) : makeMeasured(dir, count, start, style, extra, longExtras, size);
}
