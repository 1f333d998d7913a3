// CMSIS-RTOS threads under the real tick: the program starts through
// osKernelStart like every CMSIS-RTOS deliverable and programs SysTick at
// 200 Hz, so that milliseconds are 5 ms ticks.
//
//   Main      (realtime)      creates the others, plays signal ping-pong with
//                             Pong, times a delay in ticks, checks the rest
//   Consumer  (high)          takes 40 messages from Pipe, in order, then
//                             signals Main
//   Producer  (above normal)  puts them through the 4-message Pipe, waiting
//                             whenever it is full, pausing a tick now and then
//   Pong      (normal)        answers every ping signal with a pong signal
// The tick handler's callback puts the tick count into TickQ every 10 ticks
// (a put at interrupt level); Main reads those back.
#include <cstdint>

#include "TargetIrq.h"
#include "TargetTest.h"
#include "cmsis_os.h"
#include "system_stm32f4xx.h"

namespace {

constexpr int32_t SIG_PING = 0x1;
constexpr int32_t SIG_PONG = 0x2;
constexpr int32_t SIG_DONE = 0x4;
constexpr int     MESSAGES = 40;
constexpr int     ROUNDS   = 20;
constexpr int     TICK_HZ  = 200;
constexpr uint32_t TICK_EVERY = 10; // ticks between two TickQ messages

osMessageQDef(Pipe, 4, uint32_t);
osMessageQDef(TickQ, 8, uint32_t);
osMessageQId volatile g_pipe;
osMessageQId volatile g_tickQ;
osThreadId g_main;

int g_received;
int g_outOfOrder;
int g_pipeTimeouts;
int g_pings;

void Consumer(void const*) {
  for (int i = 1; i <= MESSAGES; ++i) {
    osEvent ev = osMessageGet(g_pipe, 1000);
    if (ev.status != osEventMessage) {
      ++g_pipeTimeouts;
      continue;
    }
    ++g_received;
    if (ev.value.v != static_cast<uint32_t>(i)) ++g_outOfOrder;
  }
  osSignalSet(g_main, SIG_DONE);
}
osThreadDef(Consumer, osPriorityHigh, 1, 1024);

void Producer(void const*) {
  for (int i = 1; i <= MESSAGES; ++i) {
    osMessagePut(g_pipe, static_cast<uint32_t>(i), osWaitForever);
    if (i % 8 == 0) osDelay(5);
  }
}
osThreadDef(Producer, osPriorityAboveNormal, 1, 1024);

void Pong(void const*) {
  for (;;) {
    osEvent ev = osSignalWait(SIG_PING, osWaitForever);
    if (ev.status == osEventSignal) {
      ++g_pings;
      osSignalSet(g_main, SIG_PONG);
    }
  }
}
osThreadDef(Pong, osPriorityNormal, 1, 1024);

void Main(void const*) {
  g_main  = G_OStaskNow;
  g_pipe  = osMessageCreate(osMessageQ(Pipe), nullptr);
  g_tickQ = osMessageCreate(osMessageQ(TickQ), nullptr);
  TTstartTick(SystemCoreClock / TICK_HZ);

  TTcheck(osThreadCreate(osThread(Consumer), nullptr) != nullptr, "Consumer created");
  TTcheck(osThreadCreate(osThread(Producer), nullptr) != nullptr, "Producer created");
  osThreadId pong = osThreadCreate(osThread(Pong), nullptr);
  TTcheck(pong != nullptr, "Pong created");

  int pongs = 0;
  for (int r = 0; r < ROUNDS; ++r) {
    osSignalSet(pong, SIG_PING);
    osEvent ev = osSignalWait(SIG_PONG, 100);
    if (ev.status == osEventSignal && ev.value.signals == SIG_PONG) ++pongs;
    osDelay(5);
  }
  TTcheck(pongs == ROUNDS && g_pings == ROUNDS, "every ping signal is answered by a pong signal");

  uint32_t start = G_OStimCnt;
  TTcheck(osDelay(50) == osEventTimeout && G_OStimCnt - start == 10, "a 50 ms delay lasts 10 ticks");

  osEvent done = osSignalWait(SIG_DONE, 5000);
  TTcheck(done.status == osEventSignal, "the consumer signals that it is done");
  TTprintf("  %d messages received, %d out of order, %d timeouts\n", g_received, g_outOfOrder, g_pipeTimeouts);
  TTcheck(g_received == MESSAGES && g_outOfOrder == 0 && g_pipeTimeouts == 0,
          "40 messages pass the 4-message queue in order");

  uint32_t last = 0;
  int ticks = 0;
  bool steady = true;
  for (int i = 0; i < 3; ++i) {
    osEvent ev = osMessageGet(g_tickQ, 200);
    if (ev.status != osEventMessage) break;
    ++ticks;
    if (ev.value.v % TICK_EVERY != 0 || (last != 0 && ev.value.v <= last)) steady = false;
    last = ev.value.v;
  }
  TTcheck(ticks == 3 && steady, "the tick callback's messages arrive every 10 ticks");

  uint32_t before = G_OStimCnt;
  osEvent none = osMessageGet(g_pipe, 20);
  TTcheck(none.status == osEventTimeout && G_OStimCnt - before == 4,
          "a get from the empty queue times out after 20 ms (4 ticks)");
  TTdone();
}
osThreadDef(Main, osPriorityRealtime, 1, 2048);

} // namespace

extern "C" {

void IdleTask(int) {
  for (;;) {
  }
}

void TIMcallBack(void) {
  if (g_tickQ != nullptr && G_OStimCnt % TICK_EVERY == 0) osMessagePut(g_tickQ, G_OStimCnt, 0);
}

} // extern "C"

int main() {
  osKernelStart(osThread(Main), nullptr);
}
