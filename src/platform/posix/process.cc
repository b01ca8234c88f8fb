#include <cstdlib>
#include <string_view>
#include <vector>

#include "dos/command_tail.h"
#include "platform/console.h"
#include "platform/posix/host_paths.h"
#include "platform/process.h"

namespace klangix {

CommandLine readCommandLine(int argc, char** argv) {
  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  CommandLine commandLine;
  commandLine.moreFormats = takeArgument(arguments, kMoreFormatsOption);
  commandLine.tail = commandTailFromArguments(arguments, spellExactly, namesDirectory);
  return commandLine;
}

void exitProcess(int status) {
  restoreConsole();
  std::exit(status);
}

}  // namespace klangix
