#pragma once

#include "platform/posix/user_database.h"

namespace klangix {

// The most links one name of an area may lead through: the kernel's own
// limit for one path.
constexpr int kMaxLinksFollowed = 40;

// Opens the regular file `name` in the directory `directoryFd` names with
// `flags`. A symbolic link, and every link met on the way, those among the
// directories of its target included, is followed only as far as the owner
// of every link that led there could follow it: each with the identity
// `users` gives them, or, where the run cannot take that identity or there
// is none, only through directories everybody may search to a file
// everybody may read. Nothing on a file system of the kernel's own (/proc,
// /sys and their kin) is opened.
// -1 with errno set: EACCES where an owner may not go on, ENOENT where the
// way leads to no regular file, ELOOP past kMaxLinksFollowed links; any
// other value is a failure of the system. Any thread may call it.
int openFollowingLinkOwners(int directoryFd, const char* name, int flags,
                            const UserDatabase& users);

}  // namespace klangix
