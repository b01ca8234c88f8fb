/*
 * Sends descriptor 1 to a temporary file until the first text() call puts it back; later calls
 * only read the file again.
 */
#include "test_support/captured_output.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "test_support/temp_dir.h"

namespace klangix::testing {

CapturedOutput::CapturedOutput() {
  char pattern[] = "/tmp/klangix-stdout-XXXXXX";
  int fd = mkstemp(pattern);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  file_ = pattern;
  // Text buffered earlier would otherwise land in the file.
  std::fflush(stdout);
  savedFd_ = dup(1);
  dup2(fd, 1);
  close(fd);
}

std::string CapturedOutput::text() {
  if (!restored_) {
    // Must precede the switch back, or buffered text would miss the file.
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
