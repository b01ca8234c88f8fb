#include "test_support/captured_output.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "test_support/temp_dir.h"

namespace klangix::testing {

// _dup2 onto descriptor 1 also makes the file the process's standard output
// handle, which is where the console writes before it is taken over.
CapturedOutput::CapturedOutput() {
  char name[L_tmpnam];
  if (std::tmpnam(name) == nullptr) throw std::runtime_error("tmpnam failed");
  file_ = (std::filesystem::temp_directory_path() / std::filesystem::path(name).filename()).string() + ".out";
  int fd = _open(file_.c_str(), _O_CREAT | _O_TRUNC | _O_WRONLY | _O_BINARY, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + file_);
  std::fflush(stdout);
  savedFd_ = _dup(1);
  _dup2(fd, 1);
  _close(fd);
}

std::string CapturedOutput::text() {
  if (!restored_) {
    std::fflush(stdout);
    _dup2(savedFd_, 1);
    _close(savedFd_);
    restored_ = true;
  }
  return readFile(file_);
}

CapturedOutput::~CapturedOutput() {
  text();
  std::remove(file_.c_str());
}

}  // namespace klangix::testing
