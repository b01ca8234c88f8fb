#include "platform/posix/user_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <utility>

#include "platform/posix/descriptor.h"

namespace klangix {
namespace {

constexpr std::size_t kPasswordFields = 7;  // name:password:uid:gid:gecos:home:shell
constexpr std::size_t kGroupFields = 4;     // name:password:gid:members

// Splits `line` at ':' into exactly `count` fields; false for any other
// number of fields.
bool splitFields(std::string_view line, std::string_view* fields, std::size_t count) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t colon = line.find(':', start);
    bool last = i + 1 == count;
    if (last != (colon == std::string_view::npos)) return false;
    fields[i] = line.substr(start, last ? std::string_view::npos : colon - start);
    start = colon + 1;
  }
  return true;
}

// A decimal id. The all-ones id is refused: the system calls take it as
// "leave unchanged".
template <typename Id>
bool parseId(std::string_view text, Id* id) {
  static_assert(sizeof(Id) == 4, "ids of 32 bits");
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value >= 0xffffffffu) return false;
  *id = static_cast<Id>(value);
  return true;
}

// "+name" and "-name" lines hand the entry to a directory service that
// this program never asks, and "#" starts a comment.
bool isPlainName(std::string_view name) {
  return !name.empty() && name[0] != '+' && name[0] != '-' && name[0] != '#';
}

template <typename Visit>
void forEachLine(std::string_view text, Visit visit) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    visit(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The whole of a regular file of at most kMaxFileBytes; false otherwise.
bool readWhole(const std::string& path, std::string* text) {
  Descriptor file(openRetrying(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  int fd = file.get();
  if (fd < 0) return false;
  struct stat info;
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<std::uint64_t>(info.st_size) <= UserDatabase::kMaxFileBytes;
  if (ok) {
    // One byte more than allowed tells a file that grew past the limit.
    text->resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t have = 0;
    for (;;) {
      if (have == text->size()) {
        if (text->size() > UserDatabase::kMaxFileBytes) {
          ok = false;
          break;
        }
        text->resize(std::min(text->size() * 2, UserDatabase::kMaxFileBytes + 1));
      }
      ssize_t n = ::read(fd, text->data() + have, text->size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
    }
    text->resize(have);
  }
  return ok;
}

}  // namespace

UserDatabase UserDatabase::parse(std::string_view passwordText, std::string_view groupText) {
  struct NamedUser {
    UserIdentity identity;
    std::string_view name;
    std::size_t line;
  };
  std::vector<NamedUser> named;
  forEachLine(passwordText, [&](std::string_view line) {
    std::string_view fields[kPasswordFields];
    uid_t uid;
    gid_t gid;
    if (!splitFields(line, fields, kPasswordFields) || !isPlainName(fields[0]) ||
        !parseId(fields[2], &uid) || !parseId(fields[3], &gid)) {
      return;
    }
    named.push_back(NamedUser{UserIdentity{uid, gid, {gid}}, fields[0], named.size()});
  });
  // The first line of an id is the one the system's own look-up finds.
  std::sort(named.begin(), named.end(), [](const NamedUser& a, const NamedUser& b) {
    return a.identity.uid != b.identity.uid ? a.identity.uid < b.identity.uid : a.line < b.line;
  });
  named.erase(std::unique(named.begin(), named.end(),
                          [](const NamedUser& a, const NamedUser& b) {
                            return a.identity.uid == b.identity.uid;
                          }),
              named.end());

  // The group file names its members by user name; two ids may share one.
  std::vector<std::pair<std::string_view, std::size_t>> byName;
  byName.reserve(named.size());
  for (std::size_t i = 0; i < named.size(); ++i) byName.emplace_back(named[i].name, i);
  std::sort(byName.begin(), byName.end());
  forEachLine(groupText, [&](std::string_view line) {
    std::string_view fields[kGroupFields];
    gid_t gid;
    if (!splitFields(line, fields, kGroupFields) || !isPlainName(fields[0]) ||
        !parseId(fields[2], &gid))
      return;
    std::string_view members = fields[3];
    while (!members.empty()) {
      std::size_t comma = members.find(',');
      std::string_view member = members.substr(0, comma);
      members.remove_prefix(comma == std::string_view::npos ? members.size() : comma + 1);
      auto first =
          std::lower_bound(byName.begin(), byName.end(), std::make_pair(member, std::size_t{0}));
      for (auto it = first; it != byName.end() && it->first == member; ++it) {
        named[it->second].identity.groups.push_back(gid);
      }
    }
  });

  UserDatabase database;
  database.users_.reserve(named.size());
  for (NamedUser& user : named) {
    std::vector<gid_t>& groups = user.identity.groups;
    gid_t primary = groups.front();
    std::sort(groups.begin() + 1, groups.end());
    groups.erase(std::unique(groups.begin() + 1, groups.end()), groups.end());
    groups.erase(std::remove(groups.begin() + 1, groups.end(), primary), groups.end());
    groups.shrink_to_fit();
    database.users_.push_back(std::move(user.identity));
  }
  return database;
}

UserDatabase UserDatabase::read(const std::string& passwordPath, const std::string& groupPath) {
  std::string passwordText;
  std::string groupText;
  if (!readWhole(passwordPath, &passwordText) || !readWhole(groupPath, &groupText))
    return UserDatabase{};
  return parse(passwordText, groupText);
}

const UserIdentity* UserDatabase::identityOf(uid_t uid) const {
  auto found =
      std::lower_bound(users_.begin(), users_.end(), uid,
                       [](const UserIdentity& user, uid_t wanted) { return user.uid < wanted; });
  return found != users_.end() && found->uid == uid ? &*found : nullptr;
}

const UserDatabase& systemUserDatabase() {
  static std::once_flag once;
  // Never destroyed: a worker thread may still look up while the process
  // exits. A throw (memory ran out) leaves the flag unset, and the next
  // caller reads again.
  static const UserDatabase* database = nullptr;
  std::call_once(
      once, [] { database = new UserDatabase(UserDatabase::read("/etc/passwd", "/etc/group")); });
  return *database;
}

}  // namespace klangix
