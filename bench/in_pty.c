/* Runs a command on a fresh pseudo-terminal of 80 columns and throws its
 * output away: the terminal an interactive run writes to, without the cost
 * of drawing it.
 *
 *   in_pty COMMAND [ARGUMENT...]
 */
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  struct winsize size = {25, 80, 0, 0};
  int master;
  pid_t pid = forkpty(&master, NULL, NULL, &size);
  if (pid < 0) return 1;
  if (pid == 0) {
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  char buffer[65536];
  while (read(master, buffer, sizeof buffer) > 0) {
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
