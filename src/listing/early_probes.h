#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/file_system.h"
#include "probe/module_info.h"
#include "probe/module_probe.h"

namespace klangix {

// The probes that reading the area made on the way (EarlyReads in
// file_system.h), held by 8.3 name until the writer reaches the name: on a
// share whose listing does not type its entries, the look at a name and its
// probe are then one visit instead of two, and the probes start as soon as
// the names are known. A read that failed holds nothing: the writer's own
// probe meets the failure in its place, as it would have without.
class EarlyProbes {
 public:
  explicit EarlyProbes(Formats formats) : formats_(formats) {}
  EarlyProbes(const EarlyProbes&) = delete;
  EarlyProbes& operator=(const EarlyProbes&) = delete;

  // What the area's reads may do for a scan with `mask`, of at most
  // `most` names, where the directory does not hold `unlessPresent`.
  EarlyReads reads(std::string_view mask, std::size_t most, std::string_view unlessPresent);
  // A probe made of `name` otherwise (a directory read ahead of its turn
  // in a walk of a tree); any thread.
  void hold(std::string_view name, std::optional<ModuleInfo> info);
  // Whether any probe is held at all; any thread.
  bool holdsAny() const { return holdsAny_.load(std::memory_order_acquire); }
  // The probe made of `name`, if one was; any thread.
  std::optional<std::optional<ModuleInfo>> find(std::string_view name) const;

 private:
  void probe(std::string_view name, ModuleFile file);

  const Formats formats_;
  // Set once something is held: on a disk whose listing types its entries
  // nothing ever is, and the writer's look costs no lock.
  std::atomic<bool> holdsAny_{false};
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::optional<ModuleInfo>> probes_;
};

}  // namespace klangix
