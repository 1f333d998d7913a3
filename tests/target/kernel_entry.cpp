// Kernel test of Tovrin's entry and quick switch as the port writes them for
// the Cortex-M4, in the configuration the image is built for: each form that
// the port's own code finishes or hands on must give what the kernel's
// portable entry gives (the host tests check that one against the full
// pass). In turn: a take with a token, a stale event wait and the call state
// set by the caller; a take and a failed take without a timeout; a post and
// one at the largest count; calls with interrupts masked by the caller; a
// post that wakes a more urgent task; a blocking wait that a task of the
// level ends (through the port's switch, both ways); a yield and a priority
// change that is not one (where priorities change); a suspension asked for a
// ready task and withdrawn by a resume. The checks run in a task of level 2,
// below a more urgent one; the start-up task waits for them.
#include <climits>
#include <cstring>

#include "TargetTest.h"
#include "Tovrin.h"
#include "TovrinPort.h"

namespace {

constexpr int STACK = 1024;

SemaDescr* g_Sem;
SemaDescr* g_Wake;
SemaDescr* g_Back;
SemaDescr* g_Done;
char       g_Trace[32];
int        g_TraceLen;

void Trace(char token) {
  if (g_TraceLen < static_cast<int>(sizeof g_Trace) - 1) g_Trace[g_TraceLen++] = token;
}

bool TraceIs(const char* want) {
  g_Trace[g_TraceLen] = '\0';
  return std::strcmp(g_Trace, want) == 0;
}

// More urgent than the checking task: traces each wake-up.
void Urgent(int) {
  for (;;) {
    Tovrin(OPER_SEM_WAIT, g_Wake, -1);
    Trace('U');
  }
}

// Of the checking task's level: traces, ends the checking task's wait and
// parks itself.
void Peer(int) {
  for (;;) {
    Trace('P');
    Tovrin(OPER_SEM_POST, g_Back, 0);
    Tovrin(OPER_TSK_SUSPEND, G_OStaskNow, -1);
  }
}

} // namespace

extern "C" {
void TIMcallBack(void) {}
void IdleTask(int) {
  for (;;) {
  }
}
}

namespace {

void Checks(int) {
  TaskDescr* me = G_OStaskNow;

  bool ok = Tovrin(OPER_SEM_POST, g_Sem, 0) == 0 && Tovrin(OPER_SEM_POST, g_Sem, 0) == 0;
  TTcheck(ok && g_Sem->Count == 2, "two posts nobody waits for add two tokens");

  me->EvtAND   = 5;
  G_OSstate[2] = 1;
  ok           = Tovrin(OPER_SEM_WAIT, g_Sem, -1) == 0;
  TTcheck(ok && g_Sem->Count == 1 && me->EvtAND == 0 && G_OSstate[2] == 0,
          "a take with a token left: one fewer, the event wait and the call state ended");

  ok = Tovrin(OPER_SEM_WAIT, g_Sem, 0) == 0 && Tovrin(OPER_SEM_WAIT, g_Sem, 0) == 1;
  TTcheck(ok && g_Sem->Count == 0, "a take without a timeout: the last token, then 1 without waiting");

  g_Sem->Count = INT_MAX;
  ok           = Tovrin(OPER_SEM_POST, g_Sem, 0) == 0;
  TTcheck(ok && g_Sem->Count == INT_MAX, "a post at the largest count keeps it");
  g_Sem->Count = 0;

  OSintCtrl(0);
  ok = Tovrin(OPER_SEM_POST, g_Sem, 0) == 0 && Tovrin(OPER_SEM_WAIT, g_Sem, -1) == 0;
  bool stillMasked = !OSisrInfo();
  OSintCtrl(1);
  TTcheck(ok && stillMasked && g_Sem->Count == 0, "calls with interrupts masked leave them masked");

  TaskDescr* urgent = TSKcreate("Urgent", me->Prio - 1, STACK, Urgent, 1);
  TTcheck(urgent != nullptr && TraceIs(""), "a more urgent task, blocked at once");
  Tovrin(OPER_SEM_POST, g_Wake, 0);
  Tovrin(OPER_SEM_POST, g_Wake, 0);
  TTcheck(TraceIs("UU") && g_Wake->Count == 0, "each post to the waiting task runs it before the poster goes on");

  TaskDescr* peer = TSKcreate("Peer", me->Prio, STACK, Peer, 1);
  ok              = Tovrin(OPER_SEM_WAIT, g_Back, -1) == 0;
  TTcheck(ok && TraceIs("UUP") && TSKparked(peer), "a blocking wait ended by a task of the level");

#if OS_PRIO_CHANGE
  Tovrin(OPER_TSK_RESUME, peer, 0);
  ok = Tovrin(OPER_PRIO_SET, me, me->Prio) == 0;
  TTcheck(ok && TraceIs("UUPP") && TSKparked(peer) && g_Back->Count == 1, "a yield runs the next task of the level");
  Tovrin(OPER_SEM_WAIT, g_Back, -1);

  int prio = me->Prio;
  Tovrin(OPER_PRIO_SET, me, prio + 1);
  bool lowered = me->Prio == prio + 1;
  Tovrin(OPER_PRIO_SET, me, prio);
  TTcheck(lowered && me->Prio == prio, "a priority change that is not a yield");
#endif

  Tovrin(OPER_TSK_RESUME, peer, 0);
  Tovrin(OPER_TSK_SUSPEND, peer, -1);
  bool asked = peer->SuspendRqst != 0;
  Tovrin(OPER_TSK_RESUME, peer, 0);
  TTcheck(asked && peer->SuspendRqst == 0 && !TSKparked(peer), "a suspension asked for a ready task, withdrawn by a resume");
  ok = Tovrin(OPER_SEM_WAIT, g_Back, -1) == 0;
  TTcheck(ok && TSKparked(peer) && G_OSstate[2] == 0, "the peer runs once more and parks");
  Tovrin(OPER_SEM_POST, g_Done, 0);
}

} // namespace

int main() {
  OSstart();
  g_Sem  = SEM__open(nullptr, 0);
  g_Wake = SEM__open(nullptr, 0);
  g_Back = SEM__open(nullptr, 0);
  g_Done = SEM__open(nullptr, 0);
  TSKcreate("Checks", 2, STACK, Checks, 1);
  Tovrin(OPER_SEM_WAIT, g_Done, -1);
  TTdone();
}
