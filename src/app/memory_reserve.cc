#include "app/memory_reserve.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace klangix {
namespace {

// Room for the exception object even where the heap must grow for it (it
// grows by 128 KiB and more at a time), and more than the C++ runtime's own
// pool for exceptions, which it takes before main: a run that gets its
// reserve had room for that pool too, so a failure thrown where the C
// library runs out (opendir, fopen) can be thrown as well. The pool holds
// 64 exceptions; workers that run out together each keep theirs until the
// writer takes it, and with many jobs the reserve adds to it.
constexpr std::size_t kReserveSize = 256 * 1024;

std::atomic<void*> reserve{nullptr};

// The failing allocation is not tried again: the reserve is there for the
// report, not for the rest of the run. Any thread may get here; the first
// gives the reserve back, and the rest throw with what that freed.
void giveReserveBack() {
  std::free(reserve.exchange(nullptr));
  throw std::bad_alloc();
}

}  // namespace

bool takeMemoryReserve() {
  void* memory = std::malloc(kReserveSize);
  if (memory == nullptr) return false;
  reserve = memory;
  std::set_new_handler(giveReserveBack);
  return true;
}

}  // namespace klangix
