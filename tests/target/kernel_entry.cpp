// Kernel test of Tovrin's entry and quick switch as the port writes them for
// the Cortex-M4, in the configuration the image is built for: each form that
// the port's own code finishes or hands on must give what the kernel's
// portable entry gives (the host tests check that one against the full
// pass), and the kernel's closer look and quick forms, which the port's entry
// hands a call when the word is clear, the same (ENTRY_CLOSER_LOOK). In turn: a take with a token, a stale event wait and the call state
// set by the caller; a take and a failed take without a timeout; a post and
// one at the largest count; calls with interrupts masked by the caller; a
// post that wakes a more urgent task; a blocking wait that a task of the
// level ends (through the port's switch, both ways); a yield and a priority
// change that is not one (where priorities change); a suspension asked for a
// ready task and withdrawn by a resume; the port's own resume and
// self-suspension: a resume of a less urgent task, one of a more urgent task
// (from the idle task), self-suspensions that hand over to the next task of
// the level and to the next level, one deferred while a mutex is held; with
// round robin a resume that ends the caller's used-up slice, and tasks that
// join the starvation queue behind its first and leave it from its middle and
// end as they park. The checks run in a task of level 2, below a more urgent
// one; the start-up task waits for them.
#include <climits>
#include <cstring>
#include <initializer_list>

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

// Built with ENTRY_CLOSER_LOOK, every call clears the word first, so that the
// entry hands it to the kernel's closer look and quick forms, which the host
// tests compare with the full pass: the same checks hold for both.
int Call(int oper, void* obj, int arg) {
#ifdef ENTRY_CLOSER_LOOK
  g_Quiet = 0;
#endif
  return Tovrin(oper, obj, arg);
}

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
    Call(OPER_SEM_WAIT, g_Wake, -1);
    Trace('U');
  }
}

// Of the checking task's level: traces, ends the checking task's wait and
// parks itself.
void Peer(int) {
  for (;;) {
    Trace('P');
    Call(OPER_SEM_POST, g_Back, 0);
    Call(OPER_TSK_SUSPEND, G_OStaskNow, -1);
  }
}

bool LevelsSound();
bool QueueSound();
bool g_Sound = true; // the lists were sound whenever a parker ran

// Created parked; each time it is resumed and runs it looks at the lists,
// traces its token (its StartArg) and parks again.
void Parker(int) {
  for (;;) {
    g_Sound = g_Sound && LevelsSound() && QueueSound();
    Trace(static_cast<char>(G_OStaskNow->StartArg));
    Call(OPER_TSK_SUSPEND, G_OStaskNow, -1);
  }
}

TaskDescr* NewParker(const char* name, int prio, char token) {
  TaskDescr* t = TSKcreate(name, prio, STACK, Parker, 0);
  if (t) t->StartArg = token;
  return t;
}

TaskDescr*   g_Checker;
volatile int g_IdleKick; // the idle task resumes the checking task once

// The checking task parks until every other task has parked too.
int Sleep() {
  g_IdleKick = 1;
  return Call(OPER_TSK_SUSPEND, g_Checker, -1);
}

// Every ready level a sound list: its tasks ready at its priority, linked
// both ways from the first, whose LevelTail is the last.
bool LevelsSound() {
  for (int lv = 0; lv <= OS_PRIO_IDLE; ++lv) {
    TaskDescr* t = g_TaskRdy[lv];
    if (t == nullptr) continue;
    TaskDescr* first = t;
    for (;; t = t->Next) {
      if (t->Prio != lv || t->BlockedOn != nullptr) return false;
      if (t->Next == nullptr) break;
      if (t->Next->Prev != t) return false;
    }
    if (first->LevelTail != t) return false;
  }
  return true;
}

// Parked, alone in its Priv's list, with no token left there (and out of
// the starvation queue).
bool Parked(const TaskDescr* t) {
  bool ok = TSKparked(t) && t->Priv.BlockList == t && t->Next == nullptr && t->Priv.Count == 0;
#if OS_ROUND_ROBIN
  ok = ok && t->StrvState == 0 && t->StrvNext == nullptr;
#endif
  return ok;
}

// The starvation queue linked both ways from its first, whose StrvTail is
// the last.
bool QueueSound() {
#if OS_ROUND_ROBIN
  TaskDescr* t = g_StrvList;
  if (t == nullptr) return true;
  for (; t->StrvNext; t = t->StrvNext)
    if (t->StrvNext->StrvPrev != t) return false;
  return g_StrvList->StrvTail == t;
#else
  return true;
#endif
}

#if OS_ROUND_ROBIN
// The starvation queue holds exactly the tasks given, in order, with the
// states given and the priorities they joined at, linked both ways, the
// first's StrvTail the last.
bool StarvingAre(std::initializer_list<TaskDescr*> tasks, std::initializer_list<int> states) {
  TaskDescr* t    = g_StrvList;
  TaskDescr* prev = nullptr;
  const int* st   = states.begin();
  for (TaskDescr* want : tasks) {
    if (t != want || t->StrvState != *st++ || t->StrvPrio != t->Prio || (prev && t->StrvPrev != prev)) return false;
    prev = t;
    t    = t->StrvNext;
  }
  return t == nullptr && (prev == nullptr || g_StrvList->StrvTail == prev);
}
#endif

} // namespace

extern "C" {
void TIMcallBack(void) {}
void IdleTask(int) {
  for (;;) {
    if (g_IdleKick) {
      g_IdleKick = 0;
      Call(OPER_TSK_RESUME, g_Checker, 0);
    }
  }
}
}

namespace {

void Checks(int) {
  TaskDescr* me = G_OStaskNow;
  g_Checker     = me;

  bool ok = Call(OPER_SEM_POST, g_Sem, 0) == 0 && Call(OPER_SEM_POST, g_Sem, 0) == 0;
  TTcheck(ok && g_Sem->Count == 2, "two posts nobody waits for add two tokens");

  me->EvtAND   = 5;
  G_OSstate[2] = 1;
  ok           = Call(OPER_SEM_WAIT, g_Sem, -1) == 0;
  TTcheck(ok && g_Sem->Count == 1 && me->EvtAND == 0 && G_OSstate[2] == 0,
          "a take with a token left: one fewer, the event wait and the call state ended");

  ok = Call(OPER_SEM_WAIT, g_Sem, 0) == 0 && Call(OPER_SEM_WAIT, g_Sem, 0) == 1;
  TTcheck(ok && g_Sem->Count == 0, "a take without a timeout: the last token, then 1 without waiting");

  g_Sem->Count = INT_MAX;
  ok           = Call(OPER_SEM_POST, g_Sem, 0) == 0;
  TTcheck(ok && g_Sem->Count == INT_MAX, "a post at the largest count keeps it");
  g_Sem->Count = 0;

  OSintCtrl(0);
  ok = Call(OPER_SEM_POST, g_Sem, 0) == 0 && Call(OPER_SEM_WAIT, g_Sem, -1) == 0;
  bool stillMasked = !OSisrInfo();
  OSintCtrl(1);
  TTcheck(ok && stillMasked && g_Sem->Count == 0, "calls with interrupts masked leave them masked");

  TaskDescr* urgent = TSKcreate("Urgent", me->Prio - 1, STACK, Urgent, 1);
  TTcheck(urgent != nullptr && TraceIs(""), "a more urgent task, blocked at once");
  Call(OPER_SEM_POST, g_Wake, 0);
  Call(OPER_SEM_POST, g_Wake, 0);
  TTcheck(TraceIs("UU") && g_Wake->Count == 0, "each post to the waiting task runs it before the poster goes on");

  TaskDescr* peer = TSKcreate("Peer", me->Prio, STACK, Peer, 1);
  ok              = Call(OPER_SEM_WAIT, g_Back, -1) == 0;
  TTcheck(ok && TraceIs("UUP") && TSKparked(peer), "a blocking wait ended by a task of the level");

#if OS_PRIO_CHANGE
  Call(OPER_TSK_RESUME, peer, 0);
  ok = Call(OPER_PRIO_SET, me, me->Prio) == 0;
  TTcheck(ok && TraceIs("UUPP") && TSKparked(peer) && g_Back->Count == 1, "a yield runs the next task of the level");
  Call(OPER_SEM_WAIT, g_Back, -1);

  int prio = me->Prio;
  Call(OPER_PRIO_SET, me, prio + 1);
  bool lowered = me->Prio == prio + 1;
  Call(OPER_PRIO_SET, me, prio);
  TTcheck(lowered && me->Prio == prio, "a priority change that is not a yield");
#endif

  Call(OPER_TSK_RESUME, peer, 0);
  Call(OPER_TSK_SUSPEND, peer, -1);
  bool asked = peer->SuspendRqst != 0;
  Call(OPER_TSK_RESUME, peer, 0);
  TTcheck(asked && peer->SuspendRqst == 0 && !TSKparked(peer), "a suspension asked for a ready task, withdrawn by a resume");
  ok = Call(OPER_SEM_WAIT, g_Back, -1) == 0;
  TTcheck(ok && TSKparked(peer) && G_OSstate[2] == 0, "the peer runs once more and parks");
  g_TraceLen = 0;

  // Leftovers that a resume and a parking must clear: a suspension asked, a
  // stale token in Priv, a used slice.
  TaskDescr* low = NewParker("Low", me->Prio + 1, 'L');
  if (low) {
    low->SuspendRqst = 1;
    low->Priv.Count  = 2;
#if OS_ROUND_ROBIN
    low->RRused = 5;
#endif
  }
  ok = low != nullptr && Call(OPER_TSK_RESUME, low, 0) == 0 && low->SuspendRqst == 0;
#if OS_ROUND_ROBIN
  ok = ok && low->RRused == 0;
#endif
  TTcheck(ok && TraceIs("") && g_TaskRdy[low->Prio] == low && LevelsSound() && G_OSstate[2] == 0,
          "a resume of a less urgent parked task readies it without a switch, with a fresh slice");

  Call(OPER_TSK_RESUME, peer, 0);
  ok = me->Next == peer && LevelsSound();
  ok = Sleep() == 0 && ok;
  TTcheck(ok && TraceIs("PL") && Parked(peer) && Parked(low) && LevelsSound() && g_Sound && G_OSstate[2] == 0,
          "self-suspensions hand over to the next of the level, then the next level; the idle task resumes");
  Call(OPER_SEM_WAIT, g_Back, 0);

  Call(OPER_MTX_LOCK, G_OSmutex, -1);
  ok        = Call(OPER_TSK_SUSPEND, me, -1) == 0;
  asked     = me->SuspendRqst != 0;
  ok        = Call(OPER_TSK_RESUME, me, 0) == 0 && ok;
  bool kept = me->SuspendRqst == 0;
  Call(OPER_MTX_UNLOCK, G_OSmutex, 0);
  TTcheck(ok && asked && kept && TraceIs("PL") && LevelsSound(),
          "a suspension of a task holding a mutex waits, and a resume of its own withdraws it");

#if OS_ROUND_ROBIN
  unsigned slice = me->RRslice;
  me->RRslice    = 1;
  me->RRused     = 1;
  ok             = Call(OPER_TSK_RESUME, peer, 0) == 0;
  TTcheck(ok && TraceIs("PLP") && Parked(peer) && me->RRused == 0 && LevelsSound(),
          "a resume that puts a task behind a caller whose slice is used up rotates the caller");
  me->RRslice = slice;
  Call(OPER_SEM_WAIT, g_Back, 0);

  TaskDescr* first = NewParker("First", me->Prio + 2, '1');
  TaskDescr* last  = NewParker("Last", me->Prio + 1, '2');
  ok               = first != nullptr && last != nullptr;
  for (TaskDescr* t : {first, low, last}) {
    t->StrvCeiling = 0;
    t->StrvPrio    = -1; // left from another priority
    ok             = ok && Call(OPER_TSK_RESUME, t, 0) == 0;
  }
  TTcheck(ok && StarvingAre({first, low, last}, {2, 1, 1}) && LevelsSound(),
          "tasks readied below their ceiling join the starvation queue in turn");
  ok = Sleep() == 0;
  TTcheck(ok && TraceIs("PLPL21") && StarvingAre({}, {}) && Parked(first) && Parked(low) && Parked(last) &&
              LevelsSound() && g_Sound,
          "parking, they leave it from its middle, its end and its head");
#endif
  Call(OPER_SEM_POST, g_Done, 0);
}

} // namespace

int main() {
  OSstart();
  g_Sem  = SEM__open(nullptr, 0);
  g_Wake = SEM__open(nullptr, 0);
  g_Back = SEM__open(nullptr, 0);
  g_Done = SEM__open(nullptr, 0);
  TSKcreate("Checks", 2, STACK, Checks, 1);
  Call(OPER_SEM_WAIT, g_Done, -1);
  TTdone();
}
