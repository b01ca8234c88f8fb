/*
 * Reports how many processors this process may use, and the calling thread's processor time and
 * voluntary switches.
 */
#include "platform/processor_time.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace klangix {

int usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  // Reached when the affinity call fails or counts none; the result is at least 1.
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

ThreadUse threadUse() {
  rusage use{};
  if (getrusage(RUSAGE_THREAD, &use) != 0) return {};
  auto nanoseconds = [](const timeval& t) {
    // 1 s and 500000 µs give 1500000000 ns.
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_usec) * 1000;
  };
  return ThreadUse{nanoseconds(use.ru_utime) + nanoseconds(use.ru_stime), use.ru_nvcsw};
}

}  // namespace klangix
