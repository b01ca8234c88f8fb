#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace klangix::testing {

struct ChildResult {
  int exitStatus = -1;
  std::string output;  // standard output and error, in the order written
};

// The real klangix binary with no console at all, as a scheduler starts
// it: standard output and error go to one pipe that this object reads.
// Its standard input is a file, or a pipe that this object holds open, so
// that the run waits at its question until `send` answers it.
class ChildProcess {
 public:
  // Input from the pipe.
  ChildProcess(const std::vector<std::string>& arguments, const std::string& workingDirectory);
  // Input from the file at `inputFile`, which the run reads as it stands.
  ChildProcess(const std::vector<std::string>& arguments, const std::string& workingDirectory,
               const std::string& inputFile);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void send(std::string_view bytes);
  // Reads the output until it holds `text`; false if the output ends first.
  bool waitFor(std::string_view text);
  // Ends the input, reads the output to its end and waits for the exit.
  ChildResult finish();

 private:
  // The host's handles, defined by each host's body.
  struct Host;
  struct HostDeleter {
    void operator()(Host* host) const;
  };

  void start(const std::vector<std::string>& arguments, const std::string& workingDirectory,
             const std::string* inputFile);
  // Up to `size` bytes of output; 0 once every writer has closed it.
  std::size_t readOutput(char* into, std::size_t size);
  void closeInput();
  // Ends the child at once; its output then ends too.
  void kill();
  int waitForExit();
  void watch();

  // A hanging run would hang the whole test binary (one test under Wine):
  // the watchdog ends it after a long while, and the test fails.
  std::thread watchdog_;
  std::mutex watchdogMutex_;
  std::condition_variable watchdogWake_;
  bool exiting_ = false;  // guarded by watchdogMutex_: finish is about to reap the child
  bool killed_ = false;   // guarded by watchdogMutex_

  std::unique_ptr<Host, HostDeleter> host_;
  std::string output_;
  bool finished_ = false;
  int exitStatus_ = -1;
};

// One whole run whose standard input is a file holding `input`.
ChildResult runWithInput(const std::vector<std::string>& arguments,
                         const std::string& workingDirectory, std::string_view input);

}  // namespace klangix::testing
