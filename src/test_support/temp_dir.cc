#include "test_support/temp_dir.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace klangix::testing {

TempDir::TempDir() {
  char pattern[] = "/tmp/klangix-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests make files read-only; as root that does not stop the removal.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::dosPath() const {
  std::string dos = path_;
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
  return std::filesystem::symlink_status(file(name), ignored).type() !=
         std::filesystem::file_type::not_found;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

CapturedOutput::CapturedOutput() {
  char pattern[] = "/tmp/klangix-stdout-XXXXXX";
  int fd = mkstemp(pattern);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  file_ = pattern;
  std::fflush(stdout);
  savedFd_ = dup(1);
  dup2(fd, 1);
  close(fd);
}

std::string CapturedOutput::text() {
  if (!restored_) {
    std::fflush(stdout);
    dup2(savedFd_, 1);
    close(savedFd_);
    restored_ = true;
  }
  std::string captured = readFile(file_);
  return captured;
}

CapturedOutput::~CapturedOutput() {
  text();
  unlink(file_.c_str());
}

}  // namespace klangix::testing
