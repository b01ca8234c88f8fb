#pragma once

#include <string>
#include <string_view>

// Lists begun ahead of their directory's turn in a walk: the directory
// locked against other runs and its new list created empty under a name of
// its own (unfinished_listing.h), on a worker, so that the turn only writes
// the lines. Each is known to a table a signal handler may read, so that a
// run ended anyhow leaves none of them behind.
namespace klangix {

// A new, empty list under a name of its own (unfinished_listing.h) in the
// directory behind `directoryFd`, never through a link, with the mode a new
// file gets: its descriptor and `name`, or -1 with errno set. Any thread.
int createUnfinishedListing(int directoryFd, std::string& name);

struct BegunListing {
  int fd = -1;  // the new list, open for writing; -1: none begun
  std::string name;
  int slot = -1;  // in the table
};

// Locks the directory behind `directoryFd` (through that very descriptor,
// which then holds the lock for every copy of it) and creates its new list
// there. None, with nothing locked or made, where either cannot be had now
// (another run holds the directory, no right to create, too many begun):
// its turn meets that itself.
BegunListing beginListing(int directoryFd);
// A list written whole, `name` in the directory behind `directoryFd`, known
// to the table until it takes its place (takeBegunListing) or goes
// (dropBegunListing); it has no descriptor of its own. None where the
// table is full or the run has ended.
BegunListing holdBegunListing(int directoryFd, std::string_view name);
// The directory is now reached through `directoryFd`, a copy of the one it
// was begun through.
void reachBegunListingThrough(const BegunListing& listing, int directoryFd);
// The list taken for writing: out of the table, its descriptor the
// caller's; the lock stays with the directory.
int takeBegunListing(BegunListing& listing);
// The list never taken: removed (and closed), and the directory behind
// `directoryFd` unlocked.
void dropBegunListing(BegunListing& listing, int directoryFd);
// Every list still begun removed, and none begun from now on. Quietly, and
// safe in a signal handler while any thread is stopped anywhere: one that
// is creating a list that moment is waited for, a little while at most.
void removeBegunListings() noexcept;

}  // namespace klangix
