// The listing against names that turned into FIFOs, which only POSIX file
// systems hold.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/texts.h"
#include "collect/directory_scan.h"
#include "listing/listing_writer.h"
#include "platform/file_system.h"
#include "test_support/captured_output.h"
#include "test_support/temp_dir.h"

namespace klangix {
namespace {

using testing::TempDir;

TEST(WriteListing, PassesOverNamesThatVanishedOrBecameFifosAfterTheScan) {
  for (int jobs : {1, 16}) {
    TempDir dir;
    dir.write("A.MOD", "Alpha");
    dir.write("B.MOD", "Beta");
    dir.write("C.XM", "");
    std::string dos = dir.dosPath();
    forgetDirectoryViews();
    FileList list;
    testing::CapturedOutput output;
    scanDirectory(dos, "*.*", list);
    ASSERT_EQ(list.names.size(), 3u);
    std::sort(list.names.begin(), list.names.end(),
              [](const FileName& a, const FileName& b) { return a.view() < b.view(); });
    unlink(dir.file("B.MOD").c_str());
    unlink(dir.file("C.XM").c_str());
    mkfifo(dir.file("C.XM").c_str(), 0644);
    // A FIFO never blocks a worker either.
    ListingWay way;
    way.options = RecordOptions{false, false, texts::kChannelSuffix};
    way.jobs = jobs;
    writeListing(dos, list, way);
    EXPECT_EQ(dir.read("FILES.BBS"), "A.MOD          Alpha\r\n") << jobs;
    EXPECT_FALSE(dir.exists("B.MOD"));
    // The counter waits for its line end, which the run prints afterwards.
    EXPECT_TRUE(output.text().ends_with("Dateiinformationen werden gespeichert:"));
  }
}

}  // namespace
}  // namespace klangix
