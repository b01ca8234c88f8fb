#include <pthread.h>

#include <memory>

#include "platform/host_thread.h"

namespace klangix::host {
namespace {

// What a worker needs: a probe, a directory read, an early read, none of
// them recursive, with room to spare; the sanitizers' checks take several
// times as much.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kWorkerStack = 2048 * 1024;
#else
constexpr std::size_t kWorkerStack = 512 * 1024;
#endif

void* runWork(void* argument) {
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(argument));
  (*work)();
  return nullptr;
}

}  // namespace

std::optional<Thread> startThread(const std::function<void()>& work) {
  auto copy = std::make_unique<std::function<void()>>(work);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return std::nullopt;
  pthread_attr_setstacksize(&attributes, kWorkerStack);
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, runWork, copy.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) return std::nullopt;
  copy.release();  // the thread's now
  return Thread{static_cast<std::uintptr_t>(thread)};
}

void joinThread(Thread thread) { pthread_join(static_cast<pthread_t>(thread.native), nullptr); }

}  // namespace klangix::host
