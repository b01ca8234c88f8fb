// --packed on the real binary: modules inside archives and compressed
// files made with Debian's own tools, and archives as an uploader may make
// them: damaged, encrypted, nested, a bomb.

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/texts.h"
#include "dos/cp437.h"
#include "platform/packed_archive.h"
#include "test_support/listing_line.h"
#include "test_support/module_bytes.h"
#include "test_support/packed_bytes.h"
#include "test_support/temp_dir.h"
#include "test_support/terminal_session.h"

namespace klangix {
namespace {

using namespace std::string_literals;
using testing::channelNote;
using testing::header;
using testing::listLine;
using testing::PlainRun;
using testing::TempDir;

std::string mod(std::string_view title) {
  return header(2048, {{0, std::string(title)}, {1080, "M.K."}});
}
std::string xm(std::string_view title, char channels) {
  return header(400, {{0, "Extended Module: "}, {17, std::string(title)}, {68, std::string(1, channels)}});
}
std::string it(std::string_view title) { return header(400, {{0, "IMPM"}, {4, std::string(title)}}); }

bool haveTools(const std::vector<std::string>& tools) {
  for (const std::string& tool : tools) {
    if (std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) != 0) return false;
  }
  return true;
}

// A shell command in `dir`, quietly; true when it succeeded.
bool shell(const TempDir& dir, const std::string& command) {
  return std::system(("cd '" + dir.path() + "' && (" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

bool packedAvailable() { return loadPackedSupport() == PackedSupport::kLoaded; }

#define REQUIRE_PACKED(...)                                                                        \
  if (!packedAvailable()) GTEST_SKIP() << "SKIPPED: this build or system reads no packed files";    \
  if (!haveTools({__VA_ARGS__})) GTEST_SKIP() << "SKIPPED: a packing tool is missing: " #__VA_ARGS__

PlainRun list(const TempDir& dir, std::vector<std::string> options) {
  options.insert(options.begin(), dir.path() + "/");
  return testing::runPlain(options, dir.path(), "n");
}

// The line of `name` in the area's list, without its name field.
std::string lineOf(const TempDir& dir, std::string_view name) {
  std::string bytes = dir.read("FILES.BBS");
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = bytes.find("\r\n", at);
    std::string line = bytes.substr(at, end - at);
    if (line.starts_with(std::string(name) + " ")) return line;
    at = end + 2;
  }
  return {};
}

TEST(Packed, EveryFormGetsTheLineOfItsModuleUnderItsOwnName) {
  REQUIRE_PACKED("gzip", "xz", "bzip2", "zstd", "zip", "7z", "lha", "tar");
  TempDir dir;
  dir.write("tune.mod", mod("Mein Lied"));
  dir.write("dreams.xm", xm("Dreams", '\x08'));
  const struct {
    std::string command;
    std::string name;  // as the list names it (8.3)
    std::string rest;
  } cases[] = {
      {"gzip -c tune.mod > tune.mod.gz", "TUNEMO~1.GZ", "Mein Lied"},
      {"xz -c dreams.xm > dreams.xm.xz", "DREAMS~1.XZ", "Dreams" + channelNote(8)},
      // The largest dictionary a decoder may take.
      {"xz -c --lzma2=dict=64MiB tune.mod > large.mod.xz", "LARGEM~1.XZ", "Mein Lied"},
      {"bzip2 -c tune.mod > tune.mod.bz2", "TUNEMO~1.BZ2", "Mein Lied"},
      {"zstd -q -c tune.mod > tune.mod.zst", "TUNEMO~1.ZST", "Mein Lied"},
      // The name the compressor stored says what it holds.
      {"gzip -c tune.mod > named.gz", "NAMED.GZ", "Mein Lied"},
      {"zip -q one.zip tune.mod", "ONE.ZIP", "Mein Lied"},
      {"zip -q both.zip tune.mod dreams.xm", "BOTH.ZIP", "Mein Lied und 1 weitere"},
      {"7z a -bd both.7z dreams.xm tune.mod", "BOTH.7Z", "Dreams" + channelNote(8) + " und 1 weitere"},
      {"lha -aq one.lzh tune.mod", "ONE.LZH", "Mein Lied"},
      {"tar cf one.tar dreams.xm", "ONE.TAR", "Dreams" + channelNote(8)},
      {"tar czf one.tgz tune.mod dreams.xm", "ONE.TGZ", "Mein Lied und 1 weitere"},
      {"zip -q song.mdz tune.mod", "SONG.MDZ", "Mein Lied"},
      {"gzip -n -c tune.mod > song.mgz", "SONG.MGZ", "Mein Lied"},
      {"zip -q song.xmz dreams.xm", "SONG.XMZ", "Dreams" + channelNote(8)},
      {"cp tune.mod mod.amiga && zip -q amiga.zip mod.amiga && rm mod.amiga", "AMIGA.ZIP", "Mein Lied"},
      // The name says nothing of the content: gzip bytes called .ZIP are a
      // compressed module, named by what gzip stored.
      {"gzip -c tune.mod > tune.mod.zip", "TUNEMO~1.ZIP", "Mein Lied"},
  };
  for (const auto& c : cases) ASSERT_TRUE(shell(dir, c.command)) << c.command;
  PlainRun run = list(dir, {"--packed"});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  for (const auto& c : cases) {
    std::string expected = c.rest.empty() ? "" : listLine(c.name, c.rest);
    if (!expected.empty()) expected.resize(expected.size() - 2);
    EXPECT_EQ(lineOf(dir, c.name), expected) << c.command;
  }
  EXPECT_EQ(lineOf(dir, "TUNE.MOD"), "TUNE.MOD       Mein Lied");
}

// Beside two archives stored by hand (RAR, which Debian makes no tool for,
// and ZIP), the archives an uploader may leave.
TEST(Packed, ArchivesWithoutAModuleToReadGetNoLineAndFailNothing) {
  REQUIRE_PACKED("zip", "gzip", "tar", "7z", "xz");
  TempDir dir;
  dir.write("tune.mod", mod("Mein Lied"));
  dir.write("readme.txt", "text");
  dir.write("STORED.RAR", testing::storedRar({{"tune.mod", mod("Aus RAR")}, {"readme.txt", "text"}}));
  dir.write("STORED.ZIP", testing::storedZip({{"docs/readme.txt", "text"}, {"Tune.Mod", mod("Aus ZIP")},
                                              {"dreams.xm", xm("Dreams", '\x08')}}));
  ASSERT_TRUE(shell(dir, "zip -q none.zip readme.txt"));
  ASSERT_TRUE(shell(dir, "zip -q -P geheim locked.zip tune.mod"));
  ASSERT_TRUE(shell(dir, "7z a -bd -pgeheim -mhe=on hidden.7z tune.mod"));
  ASSERT_TRUE(shell(dir, "zip -q inner.zip tune.mod && zip -q nested.zip inner.zip && rm inner.zip"));
  // Cut inside the module's compressed bytes.
  ASSERT_TRUE(shell(dir, "zip -q cut.zip tune.mod readme.txt && head -c 50 cut.zip > CUT1.ZIP && rm cut.zip"));
  ASSERT_TRUE(shell(dir, "gzip -c tune.mod | head -c 40 > short.mod.gz"));
  ASSERT_TRUE(shell(dir, "zip -q bad.zip tune.mod && printf 'XXXXXXXXXXXXXXXX' | dd of=bad.zip bs=1 seek=40 conv=notrunc"));
  // A decoder that would take more memory than allowed.
  ASSERT_TRUE(shell(dir, "xz -c --lzma2=dict=128MiB tune.mod > huge.mod.xz && tar cf - tune.mod | "
                         "xz --lzma2=dict=128MiB > HUGE.TAR.XZ"));
  dir.write("NOTHING.7Z", "7z\xbc\xaf\x27\x1c but nothing after");
  dir.write("EMPTY.GZ", "");
  dir.write("TEXT.TGZ", "no archive at all");
  // A bomb: what precedes the module decompresses to 200 MiB of zeros.
  ASSERT_TRUE(shell(dir, "truncate -s 200M zeros && tar czf bomb.tgz zeros tune.mod && rm zeros"));
  PlainRun run = testing::runPlain({dir.path() + "/", "--packed"}, dir.path(), "n", [] {
    // Bounded: no decompression of the whole bomb, no memory for it.
    rlimit cpu{20, 20};
    setrlimit(RLIMIT_CPU, &cpu);
#ifndef KLANGIX_SANITIZED  // the sanitizers reserve terabytes of address space
    rlimit memory{1024ul * 1024 * 1024, 1024ul * 1024 * 1024};
    setrlimit(RLIMIT_AS, &memory);
#endif
  });
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(dir.read("FILES.BBS"), listLine("STORED.RAR", "Aus RAR") +
                                       listLine("STORED.ZIP", "Aus ZIP und 1 weitere") +
                                       listLine("TUNE.MOD", "Mein Lied"));
}

// Compressions --packed does not name, which a library reads by starting
// a program of that name from PATH: uploaded bytes must never start one.
TEST(Packed, BytesOfOtherCompressionsStartNoProgram) {
  REQUIRE_PACKED();
  TempDir dir;
  dir.write("tune.mod", mod("Mein Lied"));
  dir.write("LZOP.GZ", "\x89LZO\x00\r\n\x1a\n\x10\x30\x20\xa0\x09\x40\x01\x05\x03\x00\x00\x01\x00\x00\x81\xa4"s +
                           std::string(40, '\0'));
  dir.write("GRZIP.ZIP", "GRZipII\x00\x02\x04:)"s + std::string(40, '\0'));
  dir.write("LRZIP.XZ", "LRZI\x00\x06"s + std::string(40, '\0'));
  // Each program a decompression could be handed to, in a folder first on
  // PATH, leaves a mark when it starts.
  for (const char* program : {"lzop", "grzip", "lrzip", "lz4", "lzip", "lzma", "gzip", "bzip2", "xz", "zstd"}) {
    std::string path = dir.file(std::string("bin/") + program);
    dir.write(std::string("bin/") + program, "#!/bin/sh\ntouch '" + dir.file("started") + "'\ncat >/dev/null\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  // Set here, not in the child: a forked child may not allocate.
  const std::string before = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (dir.file("bin") + ":" + before).c_str(), 1);
  PlainRun run = testing::runPlain({dir.path() + "/", "--packed"}, dir.path(), "n");
  setenv("PATH", before.c_str(), 1);
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_FALSE(dir.exists("started"));
  EXPECT_EQ(dir.read("FILES.BBS"), listLine("TUNE.MOD", "Mein Lied"));
}

TEST(Packed, MasksOrderNamesFormatsTreesAndMergesApplyToTheArchive) {
  REQUIRE_PACKED("zip", "gzip");
  TempDir dir;
  dir.write("tune.mod", mod("Mein Lied"));
  dir.write("impulse.it", it("Impulsiv"));
  ASSERT_TRUE(shell(dir, "zip -q a.zip tune.mod && gzip -c tune.mod > b.mod.gz && zip -q c.zip impulse.it"));
  dir.write("sub/x.txt", "");
  ASSERT_TRUE(shell(dir, "zip -q sub/d.zip tune.mod"));
  const std::string a = listLine("A.ZIP", "Mein Lied");
  const std::string b = listLine("BMOD~1.GZ", "Mein Lied");
  const std::string tune = listLine("TUNE.MOD", "Mein Lied");
  const struct {
    std::vector<std::string> options;
    std::string mask;
    std::string list;
  } cases[] = {
      {{"--packed"}, "", a + b + tune},
      {{"--packed", "-E"}, "", b + tune + a},
      {{"--packed"}, "*.ZIP", a},
      {{"--packed", "--more-formats"}, "", a + b + listLine("C.ZIP", "Impulsiv") + listLine("IMPULSE.IT", "Impulsiv") + tune},
      {{"--packed", "--host-names"}, "", listLine("a.zip", "Mein Lied") + listLine("b.mod.gz", "Mein Lied") +
                                            listLine("tune.mod", "Mein Lied")},
      {{"--packed", "--utf8"}, "", a + b + tune},
      {{}, "", tune},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir.file("FILES.BBS"));
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.begin(), dir.path() + "/" + c.mask);
    PlainRun run = testing::runPlain(arguments, dir.path(), "");
    std::string shown = c.mask + (c.options.empty() ? "" : c.options.back());
    EXPECT_EQ(run.exitStatus, 0) << shown << run.output;
    EXPECT_EQ(dir.read("FILES.BBS"), c.list) << shown;
  }

  // A walk lists the archive below; a merge keeps what the operator wrote
  // about an archive and gives the others their lines.
  std::filesystem::remove(dir.file("FILES.BBS"));
  dir.write("FILES.BBS", "A.ZIP  described by hand\r\n with a second line\r\nGONE.ZIP gone\r\n");
  PlainRun run = testing::runPlain({dir.path() + "/", "--packed", "--tree", "--merge"}, dir.path(), "");
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(dir.read("FILES.BBS"), "A.ZIP  described by hand\r\n with a second line\r\n" + b + tune);
  EXPECT_EQ(dir.read("sub/FILES.BBS"), listLine("D.ZIP", "Mein Lied"));
}

// Without the option the library is never loaded.
TEST(Packed, WithoutTheOptionNothingOfTheLibraryIsLoaded) {
  if (!haveTools({"strace", "zip"})) GTEST_SKIP() << "SKIPPED: strace or zip is missing";
  TempDir dir;
  dir.write("tune.mod", mod("Mein Lied"));
  ASSERT_TRUE(shell(dir, "zip -q a.zip tune.mod"));
  // LeakSanitizer cannot run under a tracer.
  std::string command = "cd '" + dir.path() + "' && ASAN_OPTIONS=detect_leaks=0 strace -f -e trace=openat,open -o trace.log '" KLANGIX_BINARY
                        "' ./ </dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::string trace = dir.read("trace.log");
  EXPECT_NE(trace.find("tune.mod"), std::string::npos);
  EXPECT_EQ(trace.find("libarchive"), std::string::npos);
  EXPECT_EQ(dir.read("FILES.BBS"), listLine("TUNE.MOD", "Mein Lied"));
}

// The whole program in a child whose library is taken as missing.
TEST(Packed, WithoutTheLibraryTheOptionIsRefusedBeforeAnythingIsRead) {
  TempDir dir;
  dir.write("tune.mod", mod("Mein Lied"));
  PlainRun run = testing::runProgramInChild({dir.path() + "/", "--packed"}, "",
                                            [] { packedLibraryTakenAsMissing = true; });
  EXPECT_EQ(run.exitStatus, 2);
  // A build with no libarchive to load or link says so instead.
  std::string_view expected =
      loadPackedSupport() == PackedSupport::kNotBuilt ? texts::kPackedNotBuilt : texts::kPackedNeedsLibrary;
  EXPECT_EQ(run.output, std::string(expected) + "\n");
  EXPECT_FALSE(dir.exists("FILES.BBS"));
}

}  // namespace
}  // namespace klangix
