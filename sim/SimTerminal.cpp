// The terminal of the simulated console (guide in SimTerminal.h).
#include "SimTerminal.h"

#include <csignal>
#include <cstdlib>

#include <termios.h>
#include <unistd.h>

namespace {

termios g_Saved;

void Restore() {
  tcsetattr(STDIN_FILENO, TCSANOW, &g_Saved);
}

void EndOnSignal(int sig) {
  Restore();
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void SimTerminalRaw() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_Saved) != 0) return;
  termios raw = g_Saved;
  raw.c_lflag &= ~(ICANON | ECHO | IEXTEN);
  raw.c_iflag &= ~(ICRNL | INLCR | IXON);
  raw.c_oflag &= ~OPOST;  // the program sends its own "\r\n"
  raw.c_cc[VMIN]  = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
  atexit(Restore);
  signal(SIGINT, EndOnSignal);
  signal(SIGTERM, EndOnSignal);
  signal(SIGHUP, EndOnSignal);
}
