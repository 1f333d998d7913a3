// The task list page: the command variable "WebPageRTOS", which the exec
// directive of "/TaskList.shtml" runs. Native builds list the kernel's tasks
// by priority, newest first within a priority, read without a lock: the list
// only grows at its head and records are never removed, so the walk is safe
// even if a state changes under it. The CMSIS-RTOS builds keep no task list
// and write a notice.
#include <stdarg.h>
#include <stdio.h>

#include "WebServer.h"

namespace {

// printf into [at, end), cut at end (where the NUL may go); the position
// behind what was written.
__attribute__((format(printf, 3, 4))) char* Emit(char* at, char* end, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsnprintf(at, static_cast<size_t>(end - at) + 1, format, args);
  va_end(args);
  if (n < 0) return at;
  return n > end - at ? end : at + n;
}

#if OS_NAME_LISTS
constexpr char kDashes[] = "----------------------------------"; // 34

// Index: 0 ready, 1 running, 2 suspended, 3 blocked.
const char State[4][8] = {"Ready  ", "Running", "Suspend", "Blocked"};

int StateOf(const TaskDescr* t, const TaskDescr* now) {
  if (t->BlockedOn == nullptr) return t == now ? 1 : 0;
  return TSKparked(t) ? 2 : 3;
}
#else
constexpr char kDashes[] = "--------------------------------------------------------------------"; // 68
#endif

} // namespace

char* WebPageRTOS(char* out, char* end) {
#if OS_NAME_LISTS
  const TaskDescr* now = G_OStaskNow;
  out = Emit(out, end, "<pre><br>Name            State  Prio  Stack<br>%s<br>", kDashes);
  for (int p = 0; p <= OS_PRIO_IDLE; ++p) {
    for (TaskDescr* t = g_TaskList; t != nullptr; t = t->TaskListNext) {
      if (t->Prio != p) continue;
      char stack[16];
      int used = TSKstkChk(t, 0);
      if (used < 0) {
        snprintf(stack, sizeof stack, "    N/A");
      } else {
        snprintf(stack, sizeof stack, "%7d", used);
      }
      out = Emit(out, end, "\r\n%-15s%s  %2d %s", t->TaskName, State[StateOf(t, now)], t->Prio, stack);
    }
  }
  out = Emit(out, end, "<br><br>%s\n\n", kDashes);
  out = Emit(out, end, "RTOS Timer Tick %10u\n\n", static_cast<unsigned>(G_OStimCnt));
#else
  out = Emit(out, end, "<br>%s<br>RTOS task info is not available with CMSIS RTOS API<br>%s<br>", kDashes, kDashes);
#endif
  return out;
}
