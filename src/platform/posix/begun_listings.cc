#include "platform/posix/begun_listings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <sys/random.h>

#include "platform/posix/descriptor.h"
#include "platform/unfinished_listing.h"

namespace klangix {

namespace {

enum SlotState : int { kFree, kFilling, kPending };

struct Slot {
  std::atomic<int> state{kFree};
  std::atomic<int> directoryFd{-1};
  char name[kUnfinishedListingPrefix.size() + kUnfinishedListingDigits + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);

// More than a walk holds ahead at once (its window and the reads in
// flight); where they are all taken, the turn creates its list itself.
std::array<Slot, 160> slots;
std::atomic<bool> ended{false};

void removeIfPending(Slot& slot) noexcept {
  int pending = kPending;
  if (!slot.state.compare_exchange_strong(pending, kFree)) return;
  int savedErrno = errno;
  unlinkat(slot.directoryFd.load(), slot.name, 0);
  errno = savedErrno;
}

// The random part of a new list's name. Any thread.
std::uint64_t listingRandomBits() {
  std::uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == sizeof bits) return bits;
  // No entropy yet, early at boot: the name need not be secret, only new,
  // and O_EXCL takes care of a name that is not.
  static std::atomic<std::uint64_t> counter{0};
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  bits = (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^ static_cast<std::uint64_t>(now.tv_sec) ^
         (static_cast<std::uint64_t>(getpid()) << 40) ^ (++counter * 0x9E3779B97F4A7C15u);
  return bits;
}

}  // namespace


int createUnfinishedListing(int directoryFd, std::string& name) {
  // A name taken is a name someone made in advance, or an astonishing
  // coincidence: another one is drawn.
  for (int attempt = 0;; ++attempt) {
    name = unfinishedListingName(listingRandomBits());
    int fd = openRetrying(directoryFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                          0644);
    if (fd >= 0 || errno != EEXIST || attempt == 64) return fd;
  }
}

BegunListing beginListing(int directoryFd) {
  if (ended.load()) return {};
  int locked;
  while ((locked = flock(directoryFd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  // Not locked (held by another run, or a file system that cannot lock):
  // the turn says which.
  if (locked != 0) return {};
  std::string name;
  int fd = createUnfinishedListing(directoryFd, name);
  if (fd < 0) {
    flock(directoryFd, LOCK_UN);
    return {};
  }
  BegunListing listing = holdBegunListing(directoryFd, name);
  // The table full, or the run ended meanwhile: nothing is begun.
  if (listing.slot < 0) {
    unlinkat(directoryFd, name.c_str(), 0);
    close(fd);
    flock(directoryFd, LOCK_UN);
    return {};
  }
  listing.fd = fd;
  return listing;
}

BegunListing holdBegunListing(int directoryFd, std::string_view name) {
  BegunListing listing;
  if (ended.load() || name.size() + 1 > sizeof(Slot::name)) return listing;
  for (Slot& slot : slots) {
    int free = kFree;
    if (!slot.state.compare_exchange_strong(free, kFilling)) continue;
    slot.directoryFd.store(directoryFd);
    std::memcpy(slot.name, name.data(), name.size());
    slot.name[name.size()] = '\0';
    slot.state.store(kPending);
    listing.name = std::string(name);
    listing.slot = static_cast<int>(&slot - slots.data());
    // The run ended meanwhile: the list is gone, and this one knows it.
    if (ended.load()) {
      removeIfPending(slot);
      return BegunListing{};
    }
    return listing;
  }
  return listing;
}

void reachBegunListingThrough(const BegunListing& listing, int directoryFd) {
  if (listing.slot >= 0) slots[static_cast<std::size_t>(listing.slot)].directoryFd.store(directoryFd);
}

int takeBegunListing(BegunListing& listing) {
  if (listing.slot >= 0) {
    int pending = kPending;
    slots[static_cast<std::size_t>(listing.slot)].state.compare_exchange_strong(pending, kFree);
  }
  int fd = listing.fd;
  listing = BegunListing{};
  return fd;
}

void dropBegunListing(BegunListing& listing, int directoryFd) {
  if (listing.fd < 0 && listing.slot < 0) return;
  if (listing.slot >= 0) removeIfPending(slots[static_cast<std::size_t>(listing.slot)]);
  if (listing.fd >= 0) close(listing.fd);
  flock(directoryFd, LOCK_UN);
  listing = BegunListing{};
}

void removeBegunListings() noexcept {
  ended.store(true);
  for (Slot& slot : slots) removeIfPending(slot);
}

}  // namespace klangix
