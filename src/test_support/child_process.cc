#include "test_support/child_process.h"

#include <chrono>

#include "test_support/temp_dir.h"

namespace klangix::testing {
namespace {

// Far beyond what any run of the tests takes, also under Wine on a busy
// machine: only a run that will never end reaches it.
constexpr auto kLongestRun = std::chrono::minutes(3);

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::string& workingDirectory) {
  start(arguments, workingDirectory, nullptr);
  watchdog_ = std::thread(&ChildProcess::watch, this);
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::string& workingDirectory, const std::string& inputFile) {
  start(arguments, workingDirectory, &inputFile);
  watchdog_ = std::thread(&ChildProcess::watch, this);
}

void ChildProcess::watch() {
  std::unique_lock<std::mutex> lock(watchdogMutex_);
  // The child is reaped only after `exiting_` is set and this thread has
  // ended, so a kill never reaches another process of the same id.
  if (!watchdogWake_.wait_for(lock, kLongestRun, [this] { return exiting_; })) {
    killed_ = true;
    kill();
  }
}

// A run left waiting gets the end of its input, which answers any question,
// and is waited for: no test leaves a process behind.
ChildProcess::~ChildProcess() {
  if (!finished_) finish();
}

bool ChildProcess::waitFor(std::string_view text) {
  char buffer[4096];
  while (output_.find(text) == std::string::npos) {
    std::size_t n = readOutput(buffer, sizeof buffer);
    if (n == 0) return false;
    output_.append(buffer, n);
  }
  return true;
}

ChildResult ChildProcess::finish() {
  if (!finished_) {
    closeInput();
    char buffer[4096];
    while (std::size_t n = readOutput(buffer, sizeof buffer)) output_.append(buffer, n);
    {
      std::lock_guard<std::mutex> lock(watchdogMutex_);
      exiting_ = true;
    }
    watchdogWake_.notify_one();
    watchdog_.join();
    exitStatus_ = waitForExit();
    if (killed_) {
      exitStatus_ = -1;
      output_ += "\n[the run did not end and was killed]";
    }
    finished_ = true;
  }
  return {exitStatus_, output_};
}

ChildResult runWithInput(const std::vector<std::string>& arguments,
                         const std::string& workingDirectory, std::string_view input) {
  // Apart from the area, so that no listing ever sees the file.
  TempDir inputDirectory;
  inputDirectory.write("input", input);
  ChildProcess child(arguments, workingDirectory, inputDirectory.file("input"));
  return child.finish();
}

}  // namespace klangix::testing
