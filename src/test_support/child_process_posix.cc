#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "test_support/child_process.h"
#include "test_support/terminal_session.h"

namespace klangix::testing {

struct ChildProcess::Host {
  pid_t pid = -1;
  int input = -1;  // the write end of the input pipe; -1 for a file or once closed
  int output = -1;
};

void ChildProcess::HostDeleter::operator()(Host* host) const { delete host; }

void ChildProcess::start(const std::vector<std::string>& arguments,
                         const std::string& workingDirectory, const std::string* inputFile) {
  host_.reset(new Host);
  // Close-on-exec, so that a run started beside this one holds neither end:
  // the output ends, and the input ends, when this run's ends are closed.
  int toChild[2] = {-1, -1};
  int fromChild[2];
  if (pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (inputFile == nullptr && pipe2(toChild, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::string program = KLANGIX_BINARY;
  std::vector<char*> argv{program.data()};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  host_->pid = fork();
  if (host_->pid < 0) throw std::runtime_error("fork failed");
  if (host_->pid == 0) {
    int input = inputFile ? open(inputFile->c_str(), O_RDONLY) : toChild[0];
    if (input < 0 || dup2(input, 0) < 0 || dup2(fromChild[1], 1) < 0 || dup2(fromChild[1], 2) < 0 ||
        chdir(workingDirectory.c_str()) != 0) {
      _exit(126);
    }
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    startWithDefaultSignals();
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(fromChild[1]);
  host_->output = fromChild[0];
  if (inputFile == nullptr) {
    close(toChild[0]);
    host_->input = toChild[1];
  }
}

void ChildProcess::send(std::string_view bytes) {
  // A run that has ended reads no more; its answer is then simply lost.
  signal(SIGPIPE, SIG_IGN);
  while (!bytes.empty() && host_->input >= 0) {
    ssize_t n = write(host_->input, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::size_t ChildProcess::readOutput(char* into, std::size_t size) {
  for (;;) {
    ssize_t n = read(host_->output, into, size);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

void ChildProcess::closeInput() {
  if (host_->input >= 0) close(host_->input);
  host_->input = -1;
}

void ChildProcess::kill() { ::kill(host_->pid, SIGKILL); }

int ChildProcess::waitForExit() {
  close(host_->output);
  int status = 0;
  while (waitpid(host_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace klangix::testing
