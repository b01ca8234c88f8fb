/*
 * Joins the arguments into a DOS tail, blocks and unblocks one shared set of signals, and restores
 * the console before exit.
 */
#include <signal.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/command_tail.h"
#include "platform/console.h"
#include "platform/process.h"

namespace klangix {

std::string readCommandTail(int argc, char** argv) {
  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return commandTailFromArguments(arguments);
}

namespace {

sigset_t interrupts() {
  sigset_t set;
  sigemptyset(&set);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, signalNumber);
  return set;
}

}  // namespace

void holdInterrupts() {
  sigset_t set = interrupts();
  // A blocked signal stays pending until release. The old mask is not kept, so holds do not nest:
  // one release undoes several.
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void releaseInterrupts() {
  sigset_t set = interrupts();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void exitProcess(int status) {
  restoreConsole();
  std::exit(status);
}

}  // namespace klangix
