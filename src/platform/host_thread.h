#pragma once

#include <cstdint>
#include <functional>
#include <optional>

// A thread of the host's own, so that its stack can be sized: the default
// (8 MiB on Linux) times the workers of many jobs would take most of what
// `ulimit -v` leaves a run, for stacks the workers never use.
namespace klangix::host {

struct Thread {
  std::uintptr_t native;
};

// A thread running a copy of `work`; none where the system cannot start
// one now. Exceptions must not leave `work`.
std::optional<Thread> startThread(const std::function<void()>& work);
void joinThread(Thread thread);

}  // namespace klangix::host
