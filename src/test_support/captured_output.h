#pragma once

#include <string>

namespace klangix::testing {

// Everything written to standard output while it lives.
class CapturedOutput {
 public:
  CapturedOutput();
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  std::string text();

 private:
  int savedFd_;
  std::string file_;
  bool restored_ = false;
};

}  // namespace klangix::testing
