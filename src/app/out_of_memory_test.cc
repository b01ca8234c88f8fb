// Memory that runs out at any allocation of a run, the failure report's
// own included: the run ends with failure 7 and never with std::terminate.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"
#include "test_support/terminal_session.h"

namespace {

// Armed in a child only: from the given allocation on, every one fails.
long allocationsLeft = -1;

void* allocate(std::size_t size) {
  if (allocationsLeft == 0) throw std::bad_alloc();
  if (allocationsLeft > 0) --allocationsLeft;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
// The library asks for some memory without exceptions (std::stable_sort's
// buffer) and frees it with the plain delete above: these must come from
// malloc too.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace klangix {
namespace {

const std::string kOldList = "A.MOD          Alte Liste\r\n zweite Zeile\r\nNOTES.TXT  Notizen\r\nGONE.ZIP  weg\r\n";

// The whole program in a child of this process, its memory running out
// after `allocations` allocations, on an area with an old list, which the
// answer "j" has replaced (or --merge merged).
testing::PlainRun runWithMemoryFor(long allocations, const testing::TempDir& dir,
                                   std::vector<std::string> arguments) {
  dir.write("FILES.BBS", kOldList);
  return testing::runProgramInChild(std::move(arguments), "j", [allocations] { allocationsLeft = allocations; });
}

TEST(OutOfMemory, AtEveryAllocationEndsTheRunWithFailure7) {
  testing::TempDir dir;
  dir.write("A.MOD", "Alpha");
  dir.write("long name of a song.xm", std::string(17, ' ') + "Title");
  dir.write("NOTES.TXT", "text");
  for (bool merge : {false, true}) {
    std::vector<std::string> arguments = {dir.path() + "/"};
    if (merge) arguments.push_back("--merge");
    long allocations = 0;
    for (;; ++allocations) {
      testing::PlainRun run = runWithMemoryFor(allocations, dir, arguments);
      if (run.exitStatus == 0) break;
      ASSERT_EQ(run.signal, 0) << "after " << allocations << " allocations, merging: " << merge;
      ASSERT_EQ(run.exitStatus, 7) << "after " << allocations << " allocations: " << run.output;
      EXPECT_TRUE(run.output.ends_with("Error 7 at pgm-ctr: 10\n")) << allocations << ": " << run.output;
      // Whenever it runs out, the old list is what it was.
      EXPECT_EQ(dir.read("FILES.BBS"), kOldList) << allocations;
      EXPECT_TRUE(testing::unfinishedListsIn(dir.path()).empty()) << allocations;
      ASSERT_LT(allocations, 100000) << "the run never completes";
    }
    EXPECT_GT(allocations, 10);
    std::string list = dir.read("FILES.BBS");
    EXPECT_NE(list, kOldList);
    if (merge) {
      EXPECT_EQ(list, "A.MOD          Alpha\r\n zweite Zeile\r\nLONGNA~1.XM    Title\r\nNOTES.TXT  Notizen\r\n");
    }
  }
}

}  // namespace
}  // namespace klangix
