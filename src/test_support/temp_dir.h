#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace klangix::testing {

// A fresh directory in the system's temporary directory, removed with
// everything in it afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The directory as the program is told it: DOS spelling, trailing "\".
  std::string dosPath() const;
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Writes `bytes` to path()/name, creating parent directories.
  void write(std::string_view name, std::string_view bytes) const;
  std::string read(std::string_view name) const;
  bool exists(std::string_view name) const;

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
// The names in `directory` that a list being written has (".FILES.BBS."
// and its random part), sorted; written out here, not taken from the
// program.
std::vector<std::string> unfinishedListsIn(const std::string& directory);

}  // namespace klangix::testing
