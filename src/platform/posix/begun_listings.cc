#include "platform/posix/begun_listings.h"

#include <fcntl.h>
#include <signal.h>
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
#include "platform/test_point.h"
#include "platform/unfinished_listing.h"

namespace klangix {

namespace {

// kFilling and kCreating are a thread's at work on the slot; kCreating:
// its list may exist already.
enum SlotState : int { kFree, kFilling, kCreating, kPending };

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

// A free slot, now this thread's (kFilling); none where all are taken or
// the run has ended.
Slot* claimSlot() {
  if (ended.load()) return nullptr;
  for (Slot& slot : slots) {
    int free = kFree;
    if (slot.state.compare_exchange_strong(free, kFilling)) return &slot;
  }
  return nullptr;
}

// A list that exists only once the table knows its name: a signal taken in
// this thread between the two would leave it behind, so none is taken here
// meanwhile. One taken on another thread waits for the creation
// (removeBegunListings).
class SignalsHeldOff {
 public:
  SignalsHeldOff() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before_);
  }
  ~SignalsHeldOff() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeldOff(const SignalsHeldOff&) = delete;
  SignalsHeldOff& operator=(const SignalsHeldOff&) = delete;

 private:
  sigset_t before_;
};

// Until a thread at work on `slot` is done with it, or `deadline` (steady
// clock, whole seconds) has come: a creation takes a request or two even on
// a share, and creations that hang must not keep the run from ending, however
// many there are.
void waitWhileAtWork(const Slot& slot, std::time_t deadline) noexcept {
  for (;;) {
    int state = slot.state.load();
    if (state != kFilling && state != kCreating) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec >= deadline) return;
    timespec pause{0, 100'000};
    nanosleep(&pause, nullptr);
  }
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

// The creation itself; where `slot` is given, the name is in it before
// the file exists (kCreating), and the slot ends kPending with the file,
// kFilling without it.
int createListingFile(int directoryFd, std::string& name, Slot* slot) {
  // A name taken is a name someone made in advance, or an astonishing
  // coincidence: another one is drawn.
  for (int attempt = 0;; ++attempt) {
    name = unfinishedListingName(listingRandomBits());
    if (slot != nullptr) {
      std::memcpy(slot->name, name.c_str(), name.size() + 1);
      slot->state.store(kCreating);
      // The run ended: its handler saw this slot at work, or this thread
      // sees the end now; either way no list is made.
      if (ended.load()) {
        slot->state.store(kFilling);
        errno = EINTR;
        return -1;
      }
    }
    int fd = openRetrying(directoryFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                          0644);
    int error = errno;
    if (slot != nullptr && fd >= 0) reachTestPoint(TestPoint::kListingBegunAhead);
    if (slot != nullptr) slot->state.store(fd >= 0 ? kPending : kFilling);
    errno = error;
    if (fd >= 0 || error != EEXIST || attempt == 64) return fd;
  }
}

}  // namespace

int createUnfinishedListing(int directoryFd, std::string& name) {
  return createListingFile(directoryFd, name, nullptr);
}

BegunListing beginListing(int directoryFd) {
  if (ended.load()) return {};
  int locked;
  while ((locked = flock(directoryFd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  // Not locked (held by another run, or a file system that cannot lock):
  // the turn says which.
  if (locked != 0) return {};
  SignalsHeldOff held;
  // The table full, or the run ended: nothing is begun.
  Slot* slot = claimSlot();
  if (slot == nullptr) {
    flock(directoryFd, LOCK_UN);
    return {};
  }
  slot->directoryFd.store(directoryFd);
  BegunListing listing;
  listing.fd = createListingFile(directoryFd, listing.name, slot);
  if (listing.fd < 0) {
    slot->state.store(kFree);
    flock(directoryFd, LOCK_UN);
    return {};
  }
  listing.slot = static_cast<int>(slot - slots.data());
  // The run ended as it was made: the handler removed it, or this does.
  if (ended.load()) {
    removeIfPending(*slot);
    close(listing.fd);
    flock(directoryFd, LOCK_UN);
    return {};
  }
  return listing;
}

BegunListing holdBegunListing(int directoryFd, std::string_view name) {
  BegunListing listing;
  if (name.size() + 1 > sizeof(Slot::name)) return listing;
  Slot* slot = claimSlot();
  if (slot == nullptr) return listing;
  slot->directoryFd.store(directoryFd);
  std::memcpy(slot->name, name.data(), name.size());
  slot->name[name.size()] = '\0';
  slot->state.store(kPending);
  // The run ended meanwhile: the list is gone, and this one knows it.
  if (ended.load()) {
    removeIfPending(*slot);
    return listing;
  }
  listing.name = std::string(name);
  listing.slot = static_cast<int>(slot - slots.data());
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
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::time_t deadline = now.tv_sec + 2;
  for (Slot& slot : slots) {
    waitWhileAtWork(slot, deadline);
    removeIfPending(slot);
  }
}

}  // namespace klangix
