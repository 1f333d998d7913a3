// The whole storage stack over the native kernel API and hooks
// (configuration B, as demo 9 on the STM32-P407).
#include "SdFixture.h"
#include "StackScenarios.h"

namespace {

void (*g_Bodies[2])();
int g_Spawned;

template <int N>
void Run(int) {
  g_Bodies[N]();
  Tovrin(OPER_SEM_WAIT, &G_OStaskNow->Priv, -1);
}

constexpr TaskFunc kRun[2] = {Run<0>, Run<1>};
const char* const kNames[2] = {"Writer 0", "Writer 1"};

const StackApi kNative = {
    [](void (*body)()) {
      g_Bodies[g_Spawned] = body;
      KTtask(kNames[g_Spawned], 1, kRun[g_Spawned]);
      ++g_Spawned;
    },
    [](int ticks) { KTsleep(ticks); },
};

TEST_F(Kernel, TwoTasksShareTheVolume) {
  StackTwoTasks(kNative);
}

TEST_F(Kernel, CardRemovedMidWrite) {
  StackCardRemovedMidWrite(kNative);
}

TEST_F(Kernel, RemountWhileInUse) {
  StackRemountWhileInUse(kNative);
}

}  // namespace
