/*
 * Gives a test its own directory on disk, with helpers to fill and inspect it. The constructor
 * claims a randomly named directory, the methods resolve their names inside it through file(), and
 * the destructor restores the owner's rights before it removes the tree. A failed write throws,
 * while a file that cannot be opened reads as empty.
 */
#include <algorithm>
#include "test_support/temp_dir.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace klangix::testing {
namespace {

// Tests take rights away from directories (0311, 0333) for the program to
// meet them; their owner gets the rights back before the removal, so that
// any user, not only root, can remove what a test made.
void giveBackRights(const std::filesystem::path& path) {
  std::error_code ignored;
  // The status of the link itself, so that a link to a directory is not followed and nothing
  // outside the tree changes its mode.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ignored))) return;
  // Before the listing: a directory with mode 0311 cannot be listed, even by its owner, until the
  // read right is back.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  for (const auto& entry : std::filesystem::directory_iterator(path, ignored)) giveBackRights(entry.path());
}

}  // namespace

TempDir::TempDir() {
  std::random_device random;
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "klangix-test-%08x", static_cast<unsigned>(random()));
    std::error_code error;
    // Made only by us, so nobody else's files are in it.
    if (std::filesystem::create_directory(base / name, error)) {
      path_ = (base / name).string();
      std::filesystem::permissions(path_, std::filesystem::perms::owner_all, error);
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ignored;
  giveBackRights(path_);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::dosPath() const {
  std::string dos = path_;  // C:\... on Windows already
  for (char& c : dos) {
    if (c == '/') c = '\\';
  }
  return dos + "\\";
}

void TempDir::write(std::string_view name, std::string_view bytes) const {
  std::filesystem::path target = file(name);
  std::filesystem::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + target.string());
}

std::string TempDir::read(std::string_view name) const { return readFile(file(name)); }

bool TempDir::exists(std::string_view name) const {
  std::error_code ignored;
  // Looks at the entry without following it, so a dangling link counts as existing.
  return std::filesystem::symlink_status(file(name), ignored).type() !=
         std::filesystem::file_type::not_found;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> unfinishedListsIn(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code ignored;
  // A directory that cannot be opened gives an empty list instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(directory, ignored)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".FILES.BBS.")) names.push_back(name);
  }
  // Directory iteration has no specified order; sorting lets a test compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace klangix::testing
