// The board's control socket (environment TOVRIN_SIM_CONTROL): one command a
// line, dispatched by its first word to the model that offers it. The
// protocol: SimBoard.h.
#include "SimDevice.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Takes command lines from a Unix stream socket and sends back what their handlers return. Before
// main, a static object presets the clock and, if the environment names a path, starts a detached
// thread that reads the lines. SimRunCommand looks up the first word in a constant table and
// passes the rest to the handler; scheduled commands use the same function, limited to rows marked
// as actions.
struct Command {
  const char*  Verb;
  SimCommandFn Run;
  bool         Action;  // a board action, which "at" may schedule
};

// One row a command.
constexpr Command COMMANDS[] = {
    {"press", SimCmdPress, true},   {"release", SimCmdRelease, true}, {"key", SimCmdKey, true},
    {"tick", SimCmdTick, false},    {"leds", SimCmdLeds, false},      {"log", SimCmdLog, false},
    {"until", SimCmdUntil, false},  {"at", SimCmdAt, false},
    {"card", SimCmdCard, true},     {"rtc", SimCmdRtc, true},
    {"lcd", SimCmdLcd, false},      {"backlight", SimCmdBacklight, false},
    {"link", SimCmdLink, true},     {"refclock", SimCmdRefClock, true},
    {"eth", SimCmdEth, false},
};

const Command* Find(const std::string& verb) {
  for (const Command& c : COMMANDS)
    if (verb == c.Verb) return &c;
  return nullptr;
}

// Serves one client at a time; the next waits in the listen queue until this one has closed.
// pending carries an unfinished line over to the next read: "press a\npre" runs one command and
// keeps "pre". Text without a final newline is dropped when the client disconnects.
void ServeControl(int listener) {
  SimBoardThread();
  for (;;) {
    int conn = accept(listener, nullptr, nullptr);
    if (conn < 0) continue;
    std::string pending;
    char buf[256];
    ssize_t n;
    while ((n = read(conn, buf, sizeof buf)) > 0) {
      pending.append(buf, size_t(n));
      size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        std::string reply = SimRunCommand(pending.substr(0, end), false) + "\n";
        pending.erase(0, end + 1);
        if (write(conn, reply.data(), reply.size()) < 0) break;
      }
    }
    close(conn);
  }
}

void StartControl(const char* path) {
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  if (listener < 0 || strlen(path) >= sizeof addr.sun_path) BoardBug("cannot make the control socket");
  strcpy(addr.sun_path, path);
  // bind fails on a path that already exists, such as a socket file left by an earlier run.
  unlink(path);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0)
    BoardBug("cannot listen on TOVRIN_SIM_CONTROL");
  SimAllSignalsBlocked blocked;
  std::thread(ServeControl, listener).detach();
}

// The board's start, before main: the clock's presets, then the socket.
struct BoardStart {
  BoardStart() {
    // The presets must be in force before the control thread can run its first command.
    SimClockFromEnvironment();
    if (const char* path = getenv("TOVRIN_SIM_CONTROL")) StartControl(path);
  }
} g_BoardStart;

}  // namespace

std::string SimOk() {
  return "ok";
}

std::string SimError(const char* why) {
  return std::string("error ") + why;
}

bool SimSchedulable(const std::string& verb) {
  const Command* c = Find(verb);
  return c != nullptr && c->Action;
}

std::string SimRunCommand(const std::string& line, bool scheduled) {
  char verb[16] = "";
  int rest = 0;
  // %n counts the word and the blanks after it: "press  up" gives 7 and the arguments "up", "tick"
  // alone gives 4 and empty arguments.
  if (sscanf(line.c_str(), "%15s %n", verb, &rest) < 1) return SimError("empty command");
  const Command* c = Find(verb);
  if (c == nullptr) return SimError("unknown command");
  if (scheduled && !c->Action) return SimError("only board actions can be scheduled");
  return c->Run(line.substr(size_t(rest)));
}
