// The terminal of the simulated console (guide in SimTerminal.h).
#include "SimTerminal.h"

#include <csignal>
#include <cstdlib>
#include <iterator>

#include <termios.h>
#include <unistd.h>

namespace {

termios g_Saved;
termios g_Raw;
int     g_Erase = -1;  // the terminal's erase character; -1: none, or not a terminal of ours
volatile sig_atomic_t g_Changed;  // the settings are ours and must go back

// Signals that end the program, and what they did before: after the settings
// went back, the signal goes on to that (the default, or a sanitizer's report).
struct Ending {
  int  Sig;
  bool Fault;  // raised by the processor for the instruction it ran
};
constexpr Ending kEnding[] = {
    {SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGQUIT, false}, {SIGABRT, false},
    {SIGSEGV, true}, {SIGBUS, true},   {SIGFPE, true},  {SIGILL, true},
};
struct sigaction g_Before[std::size(kEnding)];

// A process in the background that sets the terminal is stopped by SIGTTOU
// unless it blocks the signal; an ending program in the background must not
// hang on that.
void Apply(const termios& t) {
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &before);
  tcsetattr(STDIN_FILENO, TCSANOW, &t);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void RestoreAtExit() { SimTerminalRestore(); }

void Install(int sig, void (*handler)(int, siginfo_t*, void*), struct sigaction* before = nullptr) {
  struct sigaction action = {};
  action.sa_sigaction = handler;
  action.sa_flags     = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, before);
}

void OnEnding(int sig, siginfo_t* info, void*) {
  SimTerminalRestore();
  bool fault = false;
  for (size_t i = 0; i < std::size(kEnding); ++i) {
    if (kEnding[i].Sig != sig) continue;
    sigaction(sig, &g_Before[i], nullptr);
    fault = kEnding[i].Fault && info->si_code > 0;  // not sent by kill or raise
  }
  // A fault comes again when the instruction is retried; any other signal is
  // sent again. It is blocked here and arrives as the handler returns.
  if (!fault) raise(sig);
}

void OnStop(int, siginfo_t*, void*) {
  SimTerminalRestore();
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);  // stops the program as the handler returns
}

void OnContinue(int, siginfo_t*, void*) {
  Install(SIGTSTP, OnStop);
  // In the background the shell keeps the terminal; the program takes it
  // again when brought to the foreground, which continues it once more.
  if (tcgetpgrp(STDIN_FILENO) != getpgrp()) return;
  Apply(g_Raw);
  g_Changed = 1;
}

}  // namespace

void SimTerminalRestore() {
  if (!g_Changed) return;
  g_Changed = 0;
  Apply(g_Saved);
}

void SimTerminalRaw() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_Saved) != 0) return;
  g_Raw = g_Saved;
  g_Raw.c_lflag &= ~(ICANON | ECHO | IEXTEN);
  g_Raw.c_iflag &= ~(ICRNL | INLCR | IXON);
  g_Raw.c_oflag &= ~OPOST;  // the program sends its own "\r\n"
  g_Raw.c_cc[VMIN]  = 1;
  g_Raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &g_Raw) != 0) return;
  g_Changed = 1;
  if (g_Saved.c_cc[VERASE] != _POSIX_VDISABLE) g_Erase = g_Saved.c_cc[VERASE];
  atexit(RestoreAtExit);
  for (size_t i = 0; i < std::size(kEnding); ++i) Install(kEnding[i].Sig, OnEnding, &g_Before[i]);
  Install(SIGTSTP, OnStop);
  Install(SIGCONT, OnContinue);
}

int SimTerminalErase() {
  return g_Erase;
}
