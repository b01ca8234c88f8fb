#include "platform/processor_time.h"

#include <windows.h>

#include <bit>

namespace klangix {

int usableProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return std::popcount(static_cast<unsigned long long>(process));
  }
  DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return count > 0 ? static_cast<int>(count) : 1;
}

// Windows counts no voluntary switches per thread: the depth is judged by
// time alone there.
ThreadUse threadUse() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return {};
  auto ticks = [](const FILETIME& t) {
    return (static_cast<std::int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return ThreadUse{(ticks(kernel) + ticks(user)) * 100, -1};  // FILETIME counts 100 ns
}

}  // namespace klangix
