#include "listing/early_probes.h"

#include <utility>

#include "base/locations.h"
#include "probe/module_probe.h"
#include "probe/packed_probe.h"

namespace klangix {

EarlyReads EarlyProbes::reads(std::string_view mask, std::size_t most, std::string_view unlessPresent) {
  return EarlyReads{std::string(mask), most, std::string(unlessPresent),
                    [this](std::string_view name, ModuleFile file) { probe(name, std::move(file)); }};
}

void EarlyProbes::probe(std::string_view name, ModuleFile file) {
  // A packed file is probed by the list, which knows its host name.
  if (formats_.packed && isPackedCandidate(name)) return;
  try {
    std::optional<ModuleInfo> info =
        probeHeader(name, formats_.more, [&](std::uint64_t offset, std::size_t count, Location location) {
          return file.read(offset, count, location);
        });
    file.close(kLocationProbeClose);
    std::lock_guard<std::mutex> lock(mutex_);
    probes_.insert_or_assign(std::string(name), std::move(info));
    holdsAny_.store(true, std::memory_order_release);
  } catch (...) {
    // Out of memory or a failing read: nothing is held for the name, not
    // even what an earlier read of the area held (an 8.3 name fits in a
    // string without allocating).
    std::lock_guard<std::mutex> lock(mutex_);
    probes_.erase(std::string(name));
  }
}

void EarlyProbes::hold(std::string_view name, std::optional<ModuleInfo> info) {
  std::lock_guard<std::mutex> lock(mutex_);
  probes_.insert_or_assign(std::string(name), std::move(info));
  holdsAny_.store(true, std::memory_order_release);
}

std::optional<std::optional<ModuleInfo>> EarlyProbes::find(std::string_view name) const {
  if (!holdsAny_.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  auto held = probes_.find(std::string(name));
  if (held == probes_.end()) return std::nullopt;
  return held->second;
}

}  // namespace klangix
