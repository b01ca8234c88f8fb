#include <cstdlib>
#include <string_view>
#include <vector>

#include "dos/command_tail.h"
#include "platform/console.h"
#include "platform/posix/host_paths.h"
#include "platform/process.h"

namespace klangix {

std::string readCommandTail(int argc, char** argv) {
  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return commandTailFromArguments(arguments, spellExactly, namesDirectory);
}

void exitProcess(int status) {
  restoreConsole();
  std::exit(status);
}

}  // namespace klangix
