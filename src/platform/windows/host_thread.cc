#include <system_error>
#include <thread>

#include "platform/host_thread.h"

namespace klangix::host {

// Windows reserves a thread's stack as its image says (1 MiB), and commits
// only what is used.
std::optional<Thread> startThread(const std::function<void()>& work) {
  try {
    return Thread{reinterpret_cast<std::uintptr_t>(new std::thread(work))};
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

void joinThread(Thread thread) {
  std::thread* running = reinterpret_cast<std::thread*>(thread.native);
  running->join();
  delete running;
}

}  // namespace klangix::host
