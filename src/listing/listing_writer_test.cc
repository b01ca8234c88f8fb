#include "listing/listing_writer.h"

#include "base/texts.h"

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "test_support/temp_dir.h"

namespace klangix {
namespace {

using namespace std::string_literals;
using testing::TempDir;

std::string recordOf(const std::string& name, const std::string& title, int channels,
                     bool omitChannels, bool avoidUmlauts) {
  TempDir dir;
  forgetDirectoryViews();
  FileHandle listing = createForWriting(dir.dosPath() + "FILES.BBS", {.failed = Location{1}, .taken = Location{2}});
  RecordOptions options{omitChannels, avoidUmlauts, avoidUmlauts ? texts::kChannelSuffixWithoutUmlauts : texts::kChannelSuffix};
  writeRecord(listing, name, ModuleInfo{title, static_cast<std::uint8_t>(channels)}, options);
  closeFile(listing, Location{1});
  return dir.read("FILES.BBS");
}

TEST(WriteRecord, WritesTheThreeLayouts) {
  const struct {
    const char* name;
    std::string title;
    int channels;
    bool k, u;
    std::string line;
  } cases[] = {
      {"SONG.XM", "Dreams", 8, false, false, "SONG.XM        Dreams (8 Kan\x84le)\r\n"},
      {"SONG.XM", "Dreams", 8, false, true, "SONG.XM        Dreams (8 Kanaele)\r\n"},
      {"SONG.XM", "", 8, false, false, "SONG.XM        (8 Kan\x84le)\r\n"},
      {"SONG.XM", "Dreams", 8, true, false, "SONG.XM        Dreams\r\n"},
      {"SONG.XM", "Dreams ", 8, false, false, "SONG.XM        Dreams  (8 Kan\x84le)\r\n"},
      {"SONG.XM", "Dreams", 255, false, false, "SONG.XM        Dreams (255 Kan\x84le)\r\n"},
      {"TUNE.MOD", "Mein Lied", 0, false, false, "TUNE.MOD       Mein Lied\r\n"},
      {"TUNE.S3M", "", 0, false, false, "TUNE.S3M\r\n"},
      {"TUNE.S3M", "   ", 0, false, false, "TUNE.S3M\r\n"},
      {"TUNE.S3M", " ", 4, false, false, "TUNE.S3M" + std::string(9, ' ') + "(4 Kan\x84le)\r\n"},
      {"TUNE.S3M", "A\0"s, 0, false, false, "TUNE.S3M       A\0\r\n"s},
      {"TUNE.S3M", "A\t \xFF "s, 0, false, false, "TUNE.S3M       A\t \xFF\r\n"s},
      {"ABCDEFGH.XYZ", "T", 1, false, false, "ABCDEFGH.XYZ   T (1 Kan\x84le)\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recordOf(c.name, c.title, c.channels, c.k, c.u), c.line) << c.line;
  }
}

TEST(WriteRecord, FirstWorkedExampleByteForByte) {
  const unsigned char expected[] = {0x53, 0x4F, 0x4E, 0x47, 0x2E, 0x58, 0x4D, 0x20, 0x20, 0x20,
                                    0x20, 0x20, 0x20, 0x20, 0x20, 0x44, 0x72, 0x65, 0x61, 0x6D,
                                    0x73, 0x20, 0x28, 0x38, 0x20, 0x4B, 0x61, 0x6E, 0x84, 0x6C,
                                    0x65, 0x29, 0x0D, 0x0A};
  std::string line = recordOf("SONG.XM", "Dreams", 8, false, false);
  EXPECT_EQ(line, std::string(reinterpret_cast<const char*>(expected), sizeof expected));
  EXPECT_EQ(line.size(), 34u);
}

}  // namespace
}  // namespace klangix
