/*
 * Joins the host's arguments into one DOS command tail, spelled against the directories they name,
 * and ends the process. A refused command line also leaves through exitProcess, so the console is
 * restored on both ways out.
 */
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "dos/command_tail.h"
#include "platform/console.h"
#include "platform/posix/host_paths.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace klangix {

HostCommandLine hostCommandLine(int argc, char** argv) {
  // With argc 0 there is no program name to skip: min gives 0 and the list is empty, where argv +
  // 1 would start past the end.
  return HostCommandLine{std::vector<std::string>(argv + std::min(argc, 1), argv + argc), std::nullopt};
}

std::string commandTailOf(const HostCommandLine& left) {
  std::vector<std::string_view> arguments(left.arguments.begin(), left.arguments.end());
  std::string tail = commandTailFromArguments(arguments, spellExactly, namesDirectory);
  forgetSpellingViews();
  return tail;
}

char hostPathSeparator() { return '/'; }

void exitProcess(int status) {
  restoreConsole();
  // A walk that ends before some directories' turns leaves no list of theirs.
  removeListingsBegunAhead();
  std::exit(status);
}

void exitRefusingCommandLine(std::string_view message) {
  std::string line = std::string(message) + "\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    // A short write goes on with the rest; any failure but EINTR drops the message, not the exit.
    ssize_t n = write(2, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  exitProcess(2);
}

}  // namespace klangix
