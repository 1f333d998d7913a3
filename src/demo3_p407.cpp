// Demo 3: six busy tasks share the processor under round robin, starvation
// protection and priority inheritance, watched live on a VT100 screen and
// steered from a command line.
//
// The tasks never block of their own accord. The tick hook (TIMcallBack)
// measures who runs, steers a repeating mutex scenario (an owner locks Mutex,
// a blocker waits on it, the owner unlocks after a set running time and the
// blocker takes over) and suspends and resumes "HI   " on a fixed cycle. It
// also wakes the main task at most ten times a second.
//
// The main task (the start-up task, priority 0) owns the screen's contents:
// it fills the status lines and the clock and queues them as display requests
// into the mailbox "Disp". Whichever task runs prints one request per turn of
// its loop, with interrupts masked, so no tick falls inside an escape
// sequence. The main task prints only its echo, errors and listings, directly:
// it is the most urgent task, and display requests are printed by the others
// only while they mask interrupts, so the two never interleave.
//
// Screen (rows and columns from 1):
//   row 2         title
//   rows 4..9     one line per task: label, then the status field from col 7
//                 run time "SS.Ts", "Px" priority / "PS" suspension asked /
//                 "S " suspended, "R" ran at the last tick, "A" starvation
//                 help, "M"/"m"/"B"/"b" mutex holder/owner-to-be/waiting/
//                 blocker-to-be, "I" priority inherited
//   row 11        uptime clock from col 7, 00:00:00 .. 99:59:59
//   row 15        prompt, command line and its error messages from col 15
//   rows 17..     listing of "?"
//
// Command line: <task> <property> <number>, separators space, comma or tab
// (optional), any case. Tasks HI RRA RRB RRC STRVA STRVB; properties RR
// (round-robin slice), SR (starvation run), SP (starvation ceiling),
// SW (starvation wait), P (priority). "?" or "INFO" lists the settings.
// Accepted numbers: P 0..9, so that no task takes the idle level or goes
// beyond it; SP 1..9, so that starvation protection never lifts a task to the
// main task's level; RR, SR and SW 0..2147483647, what the kernel's fields
// hold. Level 0 is the main task's, and a task that shares it keeps the
// processor until its slice ends while the woken main task waits behind it;
// so a command is also refused when it would leave more than one task at
// priority 0, or such a task, or the owner that inherits level 0 from it in
// the mutex scenario, without a slice of 1 to 100 ticks (one second, the
// slice "HI   " has from the start). The console then keeps answering within
// about a second whatever the settings. Anything refused changes nothing.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Tovrin.h"
#include "TovrinPort.h"
#include "console.h"
#include "stm32_p407.h"
#include "tick.h"

namespace {

constexpr int kTickHz   = TICK_HZ;
constexpr int kSlots    = 6;
constexpr int kTaskStack = 1024;
constexpr int kMbxSize  = 32;                  // messages of "Disp" and of each task mailbox
constexpr int kDispRing = kMbxSize + 1;        // see DispQueue
constexpr int kClockLine = kSlots;             // Display line of the clock
constexpr int kCmdRow   = 15;
constexpr int kCmdCol   = 15;                  // first column of the command text
constexpr int kCmdMax   = 62;                  // characters kept of a command line
constexpr int kMsgWidth = 64;                  // an error message is padded to this width
constexpr uint32_t kClockWrap = 100u * 3600u * kTickHz; // 100 hours of ticks

// Messages to a task's own mailbox, acted on in this order.
constexpr MbxWord MSG_RESET  = 0x1; // clear the run time
constexpr MbxWord MSG_LOCK   = 0x2; // lock Mutex (may block)
constexpr MbxWord MSG_UNLOCK = 0x4; // unlock Mutex

struct DispRequest {
  const char* Text;
  int         Line;
  int         Col;
};

struct TaskSlot {
  TaskDescr*   Task;
  MboxDescr*   Mbx;
  volatile int RunFlag;      // running at the last tick
  volatile int ResetPending; // a reset message is on its way
  volatile int RunTicks;     // ticks found running since the last reset
  volatile int BlockerFlag;  // chosen as blocker, not locking yet
  volatile int OwnerFlag;    // chosen as owner, not locking yet
};

// The six tasks, slot by slot, with every setting main writes into them.
struct TaskDef {
  const char* Name;   // task name
  const char* Cmd;    // name on the command line
  const char* Label;  // screen label
  int         Prio;
  unsigned    RRslice;
  int         StrvRun;
  int         StrvWait;
};

constexpr TaskDef kTasks[kSlots] = {
    {"HI   ", "HI", "High  ", 2, 100, 200, 500},
    {"RRA  ", "RRA", "RR-A  ", 4, 400, 200, 500},
    {"RRB  ", "RRB", "RR-B  ", 4, 600, 200, 500},
    {"RRC  ", "RRC", "RR-C  ", 4, 800, 200, 500},
    {"STRVA", "STRVA", "ST-A  ", 7, 100, 500, 250},
    {"STRVB", "STRVB", "ST-B  ", 9, 100, 500, 100},
};

// Command-line properties and the values each accepts.
enum Property { PROP_NONE, PROP_RR, PROP_SR, PROP_SP, PROP_SW, PROP_P };

struct PropertyDef {
  const char* Key;
  Property    Prop;
  uint32_t    Min;
  uint32_t    Max;
};

constexpr uint32_t kSettingMax = INT32_MAX;  // slices and starvation counts are int-sized
constexpr uint32_t kPrioMax    = OS_PRIO_IDLE - 1;
constexpr unsigned kSharedSliceMax = 100;    // ticks a task on level 0 may keep it
constexpr char kSharedMsg[] = "Level 0: one task, slice 1 to 100";
static_assert(kSharedSliceMax == 100, "the refusal names the longest slice on level 0");

// Tested in this order, each once; "P" afterwards overrides any of them.
constexpr PropertyDef kProps[] = {
    {"RR", PROP_RR, 0, kSettingMax},
    {"SR", PROP_SR, 0, kSettingMax},
    {"SP", PROP_SP, 1, kPrioMax},
    {"SW", PROP_SW, 0, kSettingMax},
};
constexpr PropertyDef kPropPrio = {"P", PROP_P, 0, kPrioMax};

// The owner and the blocker of each round of the mutex scenario, in turn.
struct MutexPair {
  int Owner;
  int Blocker;
};
constexpr MutexPair kMutexPairs[] = {{0, 2}, {1, 3}, {4, 0}, {5, 1}};
constexpr int kMutexRounds = sizeof kMutexPairs / sizeof kMutexPairs[0];

// Lines 0..5: status fields of the slots; line 6: the clock.
char Display[kSlots + 1][20] = {
    "00.0s  Px      ", "00.0s  Px      ", "00.0s  Px      ", "00.0s  Px      ",
    "00.0s  Px      ", "00.0s  Px      ", "00:00:00   ",
};
DispRequest DispInfo[kDispRing];
int         g_DispIdx;
MboxDescr*  MbxDisp;
char        Cmd[64];
int         g_CmdIdx;
SemaDescr*  SemaAE;
SemaDescr*  Mutex;
TaskSlot    TskDsc[kSlots];
TaskDescr*  g_MainTask;
USART_InitTypeDef USART_InitStructure;

inline bool HoldsMutex(const TaskDescr* t) { return t->MutexHeld == Mutex; }

// Queue one display request. The ring has one entry more than the mailbox
// holds and moves on only when the mailbox took the request, so the entry
// filled next is never one still waiting in the mailbox: a pending request
// is printed as it was queued.
void DispQueue(const char* text, int line, int col) {
  DispRequest& r = DispInfo[g_DispIdx];
  r.Text = text;
  r.Line = line;
  r.Col  = col;
  if (MBXput(MbxDisp, reinterpret_cast<MbxWord>(&r), 0) == 0) g_DispIdx = (g_DispIdx + 1) % kDispRing;
}

// Print one request, then put the cursor back where the next typed character
// belongs. Called with interrupts masked.
void UpdateDisp(const DispRequest* r) {
  printf("\033[%d;%dH%s\033[%d;%dH", r->Line, r->Col, r->Text, kCmdRow, g_CmdIdx + kCmdCol);
}

// Print one queued request, if there is one; interrupts stay masked for the
// whole print.
void DispStep(void) {
  int was = OSintCtrl(0);
  MbxWord m;
  if (MBXget(MbxDisp, &m, 0) == 0) UpdateDisp(reinterpret_cast<DispRequest*>(m));
  OSintCtrl(was);
}

// ---------------------------------------------------------------------------
// Screen contents

void ClockFill(void) {
  int was = OSintCtrl(0);
  if (G_OStimCnt >= kClockWrap) G_OStimCnt = G_OStimCnt - kClockWrap;
  uint32_t t = G_OStimCnt;
  OSintCtrl(was);
  char* d = Display[kClockLine];
  d[0] = static_cast<char>('0' + t / 3600000);
  d[1] = static_cast<char>('0' + t % 3600000 / 360000);
  d[3] = static_cast<char>('0' + t % 360000 / 60000);
  d[4] = static_cast<char>('0' + t % 60000 / 6000);
  d[6] = static_cast<char>('0' + t % 6000 / 1000);
  d[7] = static_cast<char>('0' + t % 1000 / 100);
}

void StatusFill(int s) {
  const TaskSlot& slot = TskDsc[s];
  const TaskDescr* t   = slot.Task;
  char* d = Display[s];

  constexpr int kTicksCap = 9999 * kTickHz / 100;  // 99.99 s
  int ticks = slot.RunTicks;
  int v = ticks >= kTicksCap ? 9999 : ticks * 100 / kTickHz;  // hundredths of a second
  d[0] = static_cast<char>('0' + v / 1000);
  d[1] = static_cast<char>('0' + v % 1000 / 100);
  d[3] = static_cast<char>('0' + v % 100 / 10);

  if (TSKparked(t)) {
    d[7] = 'S';
    d[8] = ' ';
  } else {
    d[7] = 'P';
    d[8] = t->SuspendRqst ? 'S' : static_cast<char>('0' + t->Prio);
  }
  d[11] = slot.RunFlag ? 'R' : ' ';
  bool helped = g_StrvList == t;
  d[12] = helped ? 'A' : ' ';
  d[13] = HoldsMutex(t)           ? 'M'
        : slot.OwnerFlag          ? 'm'
        : t->BlockedOn == Mutex   ? 'B'
        : slot.BlockerFlag        ? 'b'
                                  : ' ';
  d[14] = (t->Prio != t->BasePrio && !helped && HoldsMutex(t)) ? 'I' : ' ';
}

// ---------------------------------------------------------------------------
// Command line

inline bool IsSeparator(char c) { return c == ' ' || c == ',' || c == '\t'; }

const char* SkipSeparators(const char* p) {
  while (IsSeparator(*p)) ++p;
  return p;
}

// Consumes key at p when it is there.
bool Match(const char*& p, const char* key) {
  size_t n = strlen(key);
  if (strncmp(p, key, n) != 0) return false;
  p += n;
  return true;
}

void CmdError(const char* msg) {
  printf("\033[%d;%dH%-*s", kCmdRow, kCmdCol, kMsgWidth, msg);
}

void CmdList(void) {
  printf("\n\n");
  for (const TaskSlot& slot : TskDsc) {
    const TaskDescr* t = slot.Task;
    printf("%s  -->  ", t->TaskName);
    printf("RR %3d  |  ", static_cast<int>(t->RRslice));
    printf("SP %1d  |  ", t->StrvCeiling);
    printf("SR %3d  |  ", t->StrvRun);
    printf("SW %3d  |  ", t->StrvWait);
    printf("P %d      \n", t->BasePrio);
  }
  printf("\n");
  printf("\033[%d;%dH       ", kCmdRow, kCmdCol);
}

// Whether the priorities and slices the command would leave keep level 0 in
// turns: at most one task at priority 0, and it and the owner that inherits
// the level while it waits on Mutex take turns in slices of 1 to 100 ticks.
bool SharesInTurns(int slot, Property prop, uint32_t value) {
  int      prio[kSlots];
  unsigned slice[kSlots];
  for (int s = 0; s < kSlots; ++s) {
    prio[s]  = TskDsc[s].Task->BasePrio;
    slice[s] = TskDsc[s].Task->RRslice;
  }
  if (prop == PROP_P) prio[slot] = static_cast<int>(value);
  if (prop == PROP_RR) slice[slot] = value;

  auto inTurns = [&](int s) { return slice[s] >= 1 && slice[s] <= kSharedSliceMax; };
  int shared = 0;
  for (int s = 0; s < kSlots; ++s) {
    if (prio[s] != 0) continue;
    shared += 1;
    if (!inTurns(s)) return false;
  }
  for (const MutexPair& pair : kMutexPairs) {
    if (prio[pair.Blocker] == 0 && !inTurns(pair.Owner)) return false;
  }
  return shared <= 1;
}

void CmdRun(void) {
  const char* p = SkipSeparators(Cmd);
  g_CmdIdx = 0;
  printf("\033[%d;0H", kCmdRow);
  if (*p == '?' || strncmp(p, "INFO", 4) == 0) {
    CmdList();
    return;
  }
  if (*p == '\0') return;

  int slot = -1;
  for (int s = 0; s < kSlots; ++s) {
    if (Match(p, kTasks[s].Cmd)) slot = s;
  }
  if (slot < 0) {
    CmdError("Unrecognized task name");
    return;
  }

  p = SkipSeparators(p);
  const PropertyDef* prop = nullptr;
  for (const PropertyDef& d : kProps) {
    if (Match(p, d.Key)) prop = &d;
  }
  if (Match(p, kPropPrio.Key)) prop = &kPropPrio;
  if (prop == nullptr) {
    CmdError("Unrecognized property        ");
    return;
  }

  // The value is checked against the property's range digit by digit, so a
  // long number cannot wrap into range.
  p = SkipSeparators(p);
  uint32_t value = 0;
  bool inRange = true;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (inRange) {
      uint64_t v = uint64_t{value} * 10 + static_cast<uint32_t>(*p - '0');
      if (v > prop->Max) inRange = false;
      else value = static_cast<uint32_t>(v);
    }
  }
  if (*p != '\0') {
    CmdError("Invalid number");
    return;
  }
  if (!inRange || value < prop->Min) {
    CmdError("Number out of range");
    return;
  }
  if (!SharesInTurns(slot, prop->Prop, value)) {
    CmdError(kSharedMsg);
    return;
  }

  TaskDescr* t = TskDsc[slot].Task;
  int v = static_cast<int>(value);
  switch (prop->Prop) {
    case PROP_RR: t->RRslice = value; break;
    case PROP_SR: t->StrvRun = v; break;
    case PROP_SP: t->StrvCeiling = v; break;
    case PROP_SW: t->StrvWait = v; break;
    case PROP_P: Tovrin(OPER_PRIO_SET, t, v); break;
    case PROP_NONE: break;
  }
}

void KeyHandle(int k) {
  // A backspace that removes a character is echoed even at the last position,
  // so that the character goes from the screen as it goes from the buffer.
  bool erase = k == '\b' && g_CmdIdx > 0;
  if (g_CmdIdx < kCmdMax || erase) putchar(k);
  if (k == '\r') {
    putchar('\n');
    Cmd[g_CmdIdx] = '\0';
    CmdRun();
    printf("\033[%d;0HTovrin Demo > ", kCmdRow);
  } else if (k == '\b') {
    if (erase) {
      g_CmdIdx -= 1;
      fputs(" \b", stdout);
    }
  } else {
    if (g_CmdIdx == 0) printf("\033[%d;%dH%63s\033[%d;%dH", kCmdRow, kCmdCol + 1, "", kCmdRow, kCmdCol + 1);
    if (g_CmdIdx < kCmdMax) {
      Cmd[g_CmdIdx] = (k >= 'a' && k <= 'z') ? static_cast<char>(k - 'a' + 'A') : static_cast<char>(k);
      g_CmdIdx += 1;
    }
  }
}

// ---------------------------------------------------------------------------
// Mutex scenario and suspension cycle, advanced by the tick hook

constexpr int kHoldTicks   = 501;  // an owner's running ticks before it unlocks
constexpr int kHoldHiTicks = 1501; // "HI   ": less its run time so far
constexpr int kSuspendAt   = 1003; // suspension cycle of "HI   ", in ticks
constexpr int kResumeAt    = 3004;

int MtxState;
// The round before the first: its pair is (5, 1), so the first owner is slot 0.
int MtxRound = kMutexRounds - 1;
int MtxOwner = kMutexPairs[kMutexRounds - 1].Owner;
int MtxBlk   = kMutexPairs[kMutexRounds - 1].Blocker;
int MtxCnt;

inline void SlotPut(int s, MbxWord msg) { MBXput(TskDsc[s].Mbx, msg, 0); }

int HoldLimit(void) { return MtxOwner == 0 ? kHoldHiTicks - TskDsc[0].RunTicks : kHoldTicks; }

// The owner's hold, counted at the ticks that find it running.
bool HoldOver(int running) {
  if (running != MtxOwner) return false;
  MtxCnt += 1;
  if (MtxCnt <= HoldLimit()) return false;
  SlotPut(MtxOwner, MSG_UNLOCK);
  return true;
}

void MutexStep(int running) {
  const TaskDescr* o = MtxOwner >= 0 ? TskDsc[MtxOwner].Task : nullptr;
  const TaskDescr* b = TskDsc[MtxBlk].Task;
  switch (MtxState) {
    case 0:
      MtxRound = (MtxRound + 1) % kMutexRounds;
      MtxOwner = kMutexPairs[MtxRound].Owner;
      MtxBlk   = kMutexPairs[MtxRound].Blocker;
      SlotPut(MtxOwner, MSG_LOCK);
      TskDsc[MtxOwner].OwnerFlag = 1;
      TskDsc[MtxBlk].BlockerFlag = 1;
      MtxState = 1;
      break;
    case 1:
      if (HoldsMutex(o)) MtxState = 2;
      break;
    case 2:
      SlotPut(MtxBlk, MSG_LOCK);
      MtxState = 3;
      break;
    case 3:
      if (o->Prio == b->Prio) {
        if (b->BlockedOn && !TSKparked(b)) {
          MtxCnt   = 0;
          MtxState = 4;
        }
      } else if (o->SuspendRqst) {
        // The owner waits to be suspended: the blocker is next in line.
        TskDsc[MtxOwner].OwnerFlag = 0;
        TskDsc[MtxBlk].BlockerFlag = 0;
        TskDsc[MtxBlk].OwnerFlag   = 1;
        MtxCnt   = 0;
        MtxState = 4;
      }
      break;
    case 4:
      if (HoldOver(running)) MtxState = 5;
      break;
    case 5:
      if (!HoldsMutex(o)) {
        MtxOwner = MtxBlk;
        MtxState = 6;
      }
      break;
    case 6:
      if (HoldsMutex(o)) {
        MtxCnt   = 0;
        MtxState = 7;
      }
      break;
    case 7:
      if (HoldOver(running)) MtxState = 8;
      break;
    case 8:
      if (!HoldsMutex(o)) {
        MtxOwner = -1;
        MtxState = 0;
      }
      break;
  }
}

// Slot flags and reset messages; returns the running slot, -1 for none.
int SlotScan(void) {
  int running = -1;
  for (int s = 0; s < kSlots; ++s) {
    TaskSlot& slot = TskDsc[s];
    const TaskDescr* t = slot.Task;
    slot.RunFlag = t == G_OStaskNow;
    if (slot.RunFlag) running = s;
    if (t->BlockedOn && !slot.ResetPending) {
      SlotPut(s, MSG_RESET);
      slot.ResetPending = 1;
    }
    if (t->RRslice != 0 && t->RRused < 2 && !slot.ResetPending) {
      SlotPut(s, MSG_RESET);
      slot.ResetPending = 1;
    }
  }
  return running;
}

// ---------------------------------------------------------------------------
// Task bodies

void Fct(int) {
  TaskSlot& slot = *reinterpret_cast<TaskSlot*>(G_OStaskNow->StartArg);
  for (;;) {
    MbxWord m;
    if (MBXget(slot.Mbx, &m, 0) == 0) {
      if (m & MSG_RESET) {
        slot.RunTicks     = 0;
        slot.ResetPending = 0;
      }
      if ((m & MSG_LOCK) && Mutex->Owner != G_OStaskNow) {
        slot.BlockerFlag = 0;
        slot.OwnerFlag   = 0;
        Tovrin(OPER_MTX_LOCK, Mutex, -1);
      }
      if ((m & MSG_UNLOCK) && Mutex->Owner == G_OStaskNow) Tovrin(OPER_MTX_UNLOCK, Mutex, 0);
    }
    DispStep();
  }
}

void ScreenDraw(void) {
  printf("\033[H\033[J");
  puts("\n     Tovrin Demo\n");
  for (const TaskDef& d : kTasks) printf("%s00.0s  P%d     \n", d.Label, d.Prio);
  printf("\033[%d;0HTovrin Demo > ", kCmdRow);
}

} // namespace

extern "C" {

void IdleTask(int) {
  MbxDisp = MBX__open("Disp", kMbxSize);
  for (;;) DispStep();
}

void TIMcallBack(void) {
  static int Cnt;
  static int SuspCnt;

  Cnt += 1;
  // While the main task runs (it may be filling the slots at start) the slot
  // flags of the last scan stand.
  bool mainRuns = G_OStaskNow == g_MainTask;
  int running   = mainRuns ? -1 : SlotScan();
  for (TaskSlot& slot : TskDsc) {
    if (slot.RunFlag) slot.RunTicks = slot.RunTicks + 1;
  }
  if (!mainRuns) {
    MutexStep(running);
    if (Cnt >= 10 && g_MainTask->BlockedOn && !TSKparked(g_MainTask)) {
      Tovrin(OPER_SEM_POST, SemaAE, 0);
      Cnt = 0;
    }
  }

  SuspCnt += 1;
  if (SuspCnt == kSuspendAt) Tovrin(OPER_TSK_SUSPEND, TskDsc[0].Task, -1);
  if (SuspCnt == kResumeAt) {
    Tovrin(OPER_TSK_RESUME, TskDsc[0].Task, 0);
    SuspCnt = 0;
  }
}

} // extern "C"

int main(void) {
  OSstart();
  g_MainTask = G_OStaskNow;

  ConsoleInit(&USART_InitStructure);

  TickStart();

  MbxDisp = MBX__open("Disp", kMbxSize);
  Mutex   = SEM__open("Mutex", 1);
  SemaAE  = SEM__open("Sem A&E", 0);

  for (int s = 0; s < kSlots; ++s) TskDsc[s].Task = TSKcreate(kTasks[s].Name, kTasks[s].Prio, kTaskStack, Fct, 0);
  for (int s = 0; s < kSlots; ++s) {
    TaskDescr* t = TskDsc[s].Task;
    t->RRslice  = kTasks[s].RRslice;
    t->StrvRun  = kTasks[s].StrvRun;
    t->StrvWait = kTasks[s].StrvWait;
  }
  for (TaskSlot& slot : TskDsc) {
    slot.Task->StartArg = reinterpret_cast<intptr_t>(&slot);
    slot.Mbx = MBX__open(nullptr, kMbxSize);
    Tovrin(OPER_TSK_RESUME, slot.Task, 0);
  }
  ScreenDraw();
  OSintCtrl(1);
  g_CmdIdx = 0;

  for (;;) {
    Tovrin(OPER_SEM_WAIT, SemaAE, -1);
    ClockFill();
    DispQueue(Display[kClockLine], 11, 7);
    for (int s = 0; s < kSlots; ++s) {
      StatusFill(s);
      DispQueue(Display[s], s + 4, 7);
    }
    int k = GetKey();
    if (k) KeyHandle(k);
  }
}
