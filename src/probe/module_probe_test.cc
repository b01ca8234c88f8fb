/*
 * Checks the probe against real files in a temporary directory and, for the exact sequence of
 * reads, against a reader in memory that records its calls. The fixture's probe writes a file and
 * then probes it by directory and name, so those cases cover opening and closing too. The tables
 * pair a file name with its expected result, and the name is printed when a case fails.
 */
#include "probe/module_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/locations.h"

#include "platform/file_system.h"
#include "probe/module_formats.h"
#include "test_support/temp_dir.h"

namespace klangix {
namespace {

using testing::TempDir;

class ModuleProbe : public ::testing::Test {
 protected:
  std::optional<ModuleInfo> probe(const std::string& name, const std::string& bytes) {
    dir_.write(name, bytes);
    // Has to stand between the write and the probe, so that no directory view from before the
    // write is used to look up the new file.
    forgetDirectoryViews();
    return probeModule(directory(), name);
  }
  std::string directory() const { return dir_.dosPath(); }
  TempDir dir_;
};

// The letters A to Z over and over: offset i holds 'A' + i % 26, so offset 17 is 'R' and offset 36
// is 'K'. The title positions tested all lie below 26, so a title read from a wrong one of them
// starts with another letter.
std::string numbered(std::size_t size) {
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>('A' + i % 26);
  return bytes;
}

TEST_F(ModuleProbe, ReadsEachFormatsTitleAtItsPosition) {
  const std::string header = numbered(200);
  const struct {
    const char* name;
    std::size_t position;
    std::size_t length;
  } cases[] = {
      {"A.669", 2, 36}, {"A.DMF", 13, 30}, {"A.MOD", 0, 20}, {"A.MTM", 4, 20},
      {"A.NST", 0, 20}, {"A.STM", 0, 20},  {"A.S3M", 0, 28}, {"A.XM", 17, 20},
  };
  for (const auto& c : cases) {
    std::optional<ModuleInfo> info = probe(c.name, header);
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->title, header.substr(c.position, c.length)) << c.name;
  }
}

TEST_F(ModuleProbe, ShortFilesGiveFewerBytesAndNoError) {
  // The cases sit on the edges of the fields. TEN.669 has 10 bytes and a title from offset 2,
  // which leaves 8. SIX.MOD ends after one of the two signature bytes and still counts 6. XM68.XM
  // stops just before the channel byte at offset 68, while XM69.XM holds a space there, which is
  // 32. XM256.XM has 0 and then 1 there and gives 0, as only the first byte counts.
  const struct {
    const char* name;
    std::string bytes;
    std::string title;
    int channels;
  } cases[] = {
      {"EMPTY.S3M", "", "", 0},
      {"SHORT.MOD", numbered(15), numbered(15), 0},
      {"TEN.669", numbered(10), numbered(10).substr(2), 0},
      {"TEN.DMF", numbered(10), "", 0},
      {"ONE.XM", "X", "", 0},
      {"CUT.MOD", numbered(1080), numbered(20), 0},
      {"SIX.MOD", numbered(1080) + "6", numbered(20), 6},
      {"X.MOD", numbered(1080) + "X", numbered(20), 0},
      {"EIGHT.MOD", numbered(1080) + "8CHN", numbered(20), 8},
      {"WIDE.MOD", numbered(1080) + "32CH", numbered(20), 32},
      {"MK.MOD", numbered(1080) + "M.K.", numbered(20), 0},
      {"NEG.MOD", numbered(1080) + "-3CH", numbered(20), 0},
      {"XM68.XM", numbered(68), numbered(37).substr(17), 0},
      {"XM69.XM", numbered(68) + " ", numbered(37).substr(17), 32},
      {"XM256.XM", numbered(68) + std::string("\x00\x01", 2), numbered(37).substr(17), 0},
      {"ZEROS.S3M", std::string(28, '\0'), std::string(28, '\0'), 0},
      {"FF.XM", std::string(100, '\xFF'), std::string(20, '\xFF'), 255},
  };
  for (const auto& c : cases) {
    std::optional<ModuleInfo> info = probe(c.name, c.bytes);
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->title, c.title) << c.name;
    EXPECT_EQ(info->channelCount, c.channels) << c.name;
  }
}

TEST_F(ModuleProbe, RecognisesModulesByTheirUpperCaseEndingOnly) {
  // Near misses: lower case, a longer ending, no dot, a cut ending, an ending without its dot, and
  // a digit zero in place of the letter O.
  for (const char* name : {"song.mod", "A.XMZ", "NOTES", "A.MO", "XM", "A.M0D"}) {
    EXPECT_EQ(formatOfName(name), nullptr) << name;
  }
  EXPECT_NE(formatOfName("A.XM"), nullptr);
  // The pointers are compared, so both endings must lead to the same row, not just to equal ones.
  EXPECT_EQ(formatOfName("SONG.NST"), formatOfName("SONG.STM"));
  EXPECT_FALSE(probe("README.TXT", "text"));
}

struct Read {
  std::uint64_t offset;
  std::size_t count;
  Location location;
  bool operator==(const Read&) const = default;
};

// Google Test finds this operator by argument-dependent lookup and prints a failed comparison as
// readable calls.
std::ostream& operator<<(std::ostream& out, const Read& read) {
  return out << "(" << read.offset << ", " << read.count << ", at " << read.location.number << ")";
}

// A name known by its ending is read field by field, each read at the
// field's own location, with or without the option; a file that ends early
// is still asked for every field, as a file on disk would be.
TEST(ProbeHeader, ReadsTheEightFormatsFieldByField) {
  const Location title = kLocationProbeReadTitle;
  const struct {
    const char* name;
    std::vector<Read> reads;
  } cases[] = {
      {"A.669", {{2, 36, title}}},
      {"A.DMF", {{13, 30, title}}},
      {"A.MOD", {{0, 20, title}, {1080, 2, kLocationProbeReadSignature}}},
      {"A.MTM", {{4, 20, title}}},
      {"A.NST", {{0, 20, title}}},
      {"A.STM", {{0, 20, title}}},
      {"A.S3M", {{0, 28, title}}},
      {"A.XM", {{17, 20, title}, {68, 1, kLocationProbeReadChannelByte}}},
  };
  const std::string bytes = numbered(5);
  for (const auto& c : cases) {
    for (bool moreFormats : {false, true}) {
      std::vector<Read> reads;
      HeaderReader read = [&](std::uint64_t offset, std::size_t count, Location location) {
        reads.push_back({offset, count, location});
        // The guard is needed because substr throws when the offset lies beyond the end, as 1080
        // does in these 5 bytes; a read past the end has to give an empty string instead.
        return offset < bytes.size() ? bytes.substr(offset, count) : std::string();
      };
      std::optional<ModuleInfo> info = probeHeader(c.name, moreFormats, read);
      ASSERT_TRUE(info) << c.name;
      // Compares number, order, offset, length and location of the calls at once.
      EXPECT_EQ(reads, c.reads) << c.name << (moreFormats ? " with the option" : "");
    }
  }
}

TEST_F(ModuleProbe, LeavesModuleFilesUnchanged) {
  std::string bytes = numbered(2000);
  dir_.write("RO.MOD", bytes);
  namespace fs = std::filesystem;
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  // Without write permission, an ordinary user's attempt to open the file for writing would fail
  // and show up here.
  fs::permissions(dir_.file("RO.MOD"), readOnly);
  fs::file_time_type before = fs::last_write_time(dir_.file("RO.MOD"));
  forgetDirectoryViews();
  ASSERT_TRUE(probeModule(directory(), "RO.MOD"));
  EXPECT_EQ(dir_.read("RO.MOD"), bytes);
  EXPECT_EQ(fs::last_write_time(dir_.file("RO.MOD")), before);
  // The mask keeps the nine read, write and execute bits and drops the set-id and sticky bits.
  EXPECT_EQ(fs::status(dir_.file("RO.MOD")).permissions() & fs::perms::all, readOnly);
}

TEST_F(ModuleProbe, PassesOverANameThatHasVanished) {
  forgetDirectoryViews();
  EXPECT_FALSE(probeModule(directory(), "GONE.MOD"));
  // An open that creates missing files would leave one behind.
  EXPECT_FALSE(dir_.exists("GONE.MOD"));
}

}  // namespace
}  // namespace klangix
