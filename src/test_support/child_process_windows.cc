#include <windows.h>

#include <stdexcept>

#include "test_support/child_process.h"

namespace klangix::testing {
namespace {

std::wstring wideOf(const std::string& utf8) {
  int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

// klangix.exe is built beside the test binary; a path compiled in would be
// the build host's, which Windows (or Wine) cannot open.
std::wstring programPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) throw std::runtime_error("GetModuleFileNameW failed");
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"klangix.exe";
}

// The program reads its command line as DOS does: words apart at blanks,
// a quoted word kept whole, no backslash escapes.
std::wstring commandLineOf(const std::wstring& program, const std::vector<std::string>& arguments) {
  std::wstring line = L"\"" + program + L"\"";
  for (const std::string& a : arguments) {
    std::wstring word = wideOf(a);
    bool quoted = word.empty() || word.find_first_of(L" \t") != std::wstring::npos;
    line += quoted ? L" \"" + word + L"\"" : L" " + word;
  }
  return line;
}

void closeHandle(HANDLE& handle) {
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
}

}  // namespace

struct ChildProcess::Host {
  HANDLE process = INVALID_HANDLE_VALUE;
  HANDLE input = INVALID_HANDLE_VALUE;  // the write end of the input pipe
  HANDLE output = INVALID_HANDLE_VALUE;
};

void ChildProcess::HostDeleter::operator()(Host* host) const {
  closeHandle(host->input);
  closeHandle(host->output);
  closeHandle(host->process);
  delete host;
}

void ChildProcess::start(const std::vector<std::string>& arguments,
                         const std::string& workingDirectory, const std::string* inputFile) {
  host_.reset(new Host);
  // The child's ends are inherited, this process's ends are not: a run
  // started beside this one holds neither, so each pipe ends when its own
  // ends are closed.
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE childOutput = INVALID_HANDLE_VALUE;
  HANDLE childInput = INVALID_HANDLE_VALUE;
  if (!CreatePipe(&host_->output, &childOutput, &inherited, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  SetHandleInformation(host_->output, HANDLE_FLAG_INHERIT, 0);
  if (inputFile) {
    childInput = CreateFileW(wideOf(*inputFile).c_str(), GENERIC_READ, FILE_SHARE_READ, &inherited,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  } else if (CreatePipe(&childInput, &host_->input, &inherited, 0)) {
    SetHandleInformation(host_->input, HANDLE_FLAG_INHERIT, 0);
  }
  if (childInput == INVALID_HANDLE_VALUE) {
    closeHandle(childOutput);
    throw std::runtime_error("cannot make the child's input");
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childInput;
  startup.hStdOutput = childOutput;
  startup.hStdError = childOutput;
  PROCESS_INFORMATION started{};
  std::wstring program = programPath();
  std::wstring line = commandLineOf(program, arguments);
  std::wstring directory = wideOf(workingDirectory);
  BOOL created = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                directory.c_str(), &startup, &started);
  closeHandle(childInput);
  closeHandle(childOutput);
  if (!created) throw std::runtime_error("CreateProcessW failed");
  CloseHandle(started.hThread);
  host_->process = started.hProcess;
}

void ChildProcess::send(std::string_view bytes) {
  while (!bytes.empty() && host_->input != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    if (!WriteFile(host_->input, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr) ||
        written == 0) {
      break;  // a run that has ended reads no more
    }
    bytes.remove_prefix(written);
  }
}

std::size_t ChildProcess::readOutput(char* into, std::size_t size) {
  DWORD got = 0;
  // The pipe breaks once the child and every process it shared the
  // handle with have closed it.
  if (!ReadFile(host_->output, into, static_cast<DWORD>(size), &got, nullptr)) return 0;
  return got;
}

void ChildProcess::closeInput() { closeHandle(host_->input); }

void ChildProcess::kill() { TerminateProcess(host_->process, 1); }

int ChildProcess::waitForExit() {
  closeHandle(host_->output);
  WaitForSingleObject(host_->process, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(host_->process, &status);
  return static_cast<int>(status);
}

}  // namespace klangix::testing
