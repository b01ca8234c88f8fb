#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace klangix {

// Who a user is to the file system: the id, the primary group of the
// password file and every group the group file names them in.
struct UserIdentity {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;  // the primary group first, each group once
};

// The password and group files, read straight from the files: the static
// builds have no name service to ask. Once read, any thread may look up.
class UserDatabase {
 public:
  // A file above this size is taken as unreadable; real ones are a few
  // kilobytes, and the whole file is held while it is read.
  static constexpr std::size_t kMaxFileBytes = std::size_t{8} << 20;

  // Reads both files. When either cannot be read whole, nobody has an
  // entry: groups left out could be groups a file's mode shuts out.
  static UserDatabase read(const std::string& passwordPath, const std::string& groupPath);

  // Built from the files' text; lines that are not well-formed are left
  // out, and the first line of a user id counts.
  static UserDatabase parse(std::string_view passwordText, std::string_view groupText);

  // nullptr when the password file has no entry for `uid`. Valid as long
  // as the database.
  const UserIdentity* identityOf(uid_t uid) const;

 private:
  std::vector<UserIdentity> users_;  // by uid
};

// /etc/passwd and /etc/group, read by the first thread that asks, once
// per run.
const UserDatabase& systemUserDatabase();

}  // namespace klangix
