// The simulated board behind the peripheral library and the board module:
// button levels and EXTI edges as tables, the console USART's flags and
// byte time, LEDs, and SysTick paced by virtual time.
//
// The program runs as the kernel's start-up task (configuration of demo 0)
// in virtual time, so that interrupts raised by the devices are taken on
// this thread, before the call that raised them returns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "SimBoard.h"
#include "SimDevice.h"
#include "TovrinSim.h"
#include "console.h"
#include "stm32_p407.h"
#include "system_stm32f4xx.h"

namespace {

std::vector<int> g_Taken;  // interrupts taken, by number

template <int Irq>
void Note() {
  g_Taken.push_back(Irq);
}

void Take(int irq, void (*handler)()) {
  G_OSisrTbl[irq + 1] = handler;
}

size_t LogSize() {
  return SIMledLog(nullptr, 0);
}

class Board : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Taken.clear();
    Take(EXTI0_IRQn, Note<EXTI0_IRQn>);
    Take(EXTI9_5_IRQn, Note<EXTI9_5_IRQn>);
    Take(EXTI15_10_IRQn, Note<EXTI15_10_IRQn>);
    for (const char* b : {"WKUP", "TAMPER", "PG6"}) SIMbuttonSet(b, false);
    EXTI->IMR  = 0;
    EXTI->RTSR = 0;
    EXTI->FTSR = 0;
    EXTI->PR   = 0xFFFF;
    // The test's own output goes through the console: its line falls quiet
    // first, so that no byte of it is still due to leave.
    while (USART_GetFlagStatus(USART6, USART_FLAG_TC) == RESET) {
    }
  }
};

struct EdgeCase {
  const char* what;
  int         button;
  int         mode;
  const char* name;
  bool        pressFirst;  // press, then release; else release of a held button
  uint32_t    line;
  uint32_t    wantPR;      // pending after the press and the release
  std::vector<int> wantTaken;
};

TEST_F(Board, EdgesSetPendingBitsAndRaiseTheLineInterrupt) {
  const EdgeCase cases[] = {
      {"WKUP armed: rising edge on press", BUTTON_WKUP, BUTTON_MODE_EXTI, "WKUP", true, EXTI_Line0, EXTI_Line0, {EXTI0_IRQn}},
      {"TAMPER armed: falling edge on press", BUTTON_TAMPER, BUTTON_MODE_EXTI, "TAMPER", true, EXTI_Line13, EXTI_Line13, {EXTI15_10_IRQn}},
      {"joystick PG6 armed: rising edge on press", 2, BUTTON_MODE_EXTI, "PG6", true, EXTI_Line6, EXTI_Line6, {EXTI9_5_IRQn}},
      {"WKUP as plain input: no line", BUTTON_WKUP, BUTTON_MODE_GPIO, "WKUP", true, EXTI_Line0, 0, {}},
  };
  for (const EdgeCase& c : cases) {
    SetUp();
    STM_EVAL_PBInit(c.button, c.mode);
    SIMbuttonSet(c.name, true);
    SIMbuttonSet(c.name, false);
    EXPECT_EQ(EXTI->PR & c.line, c.wantPR) << c.what;
    EXPECT_EQ(g_Taken, c.wantTaken) << c.what;
  }
}

TEST_F(Board, LineRoutedElsewhereOrMaskedRaisesNothing) {
  STM_EVAL_PBInit(BUTTON_WKUP, BUTTON_MODE_EXTI);
  SYSCFG_EXTILineConfig(EXTI_PortSourceGPIOB, 0);  // line 0 now follows PB0
  SIMbuttonSet("WKUP", true);
  EXPECT_EQ(EXTI->PR & EXTI_Line0, 0u);
  SIMbuttonSet("WKUP", false);

  SYSCFG_EXTILineConfig(EXTI_PortSourceGPIOA, 0);
  EXTI_InitTypeDef off = {EXTI_Line0, EXTI_Mode_Interrupt, EXTI_Trigger_Rising, DISABLE};
  EXTI_Init(&off);
  SIMbuttonSet("WKUP", true);
  EXPECT_EQ(EXTI_GetITStatus(EXTI_Line0), RESET) << "masked lines do not report";
  EXPECT_EQ(EXTI->PR & EXTI_Line0, EXTI_Line0) << "but the edge is pending";
  EXPECT_TRUE(g_Taken.empty());
}

TEST_F(Board, DisabledInterruptWaitsInTheNvicUntilEnabled) {
  STM_EVAL_PBInit(BUTTON_TAMPER, BUTTON_MODE_EXTI);
  NVIC_InitTypeDef irq = {EXTI15_10_IRQn, 15, 15, DISABLE};
  NVIC_Init(&irq);
  SIMbuttonSet("TAMPER", true);
  EXPECT_TRUE(g_Taken.empty());
  irq.NVIC_IRQChannelCmd = ENABLE;
  NVIC_Init(&irq);
  EXPECT_EQ(g_Taken, std::vector<int>{EXTI15_10_IRQn});
}

TEST_F(Board, ClearingOnePendingLineLeavesTheOthers) {
  STM_EVAL_PBInit(BUTTON_WKUP, BUTTON_MODE_EXTI);
  STM_EVAL_PBInit(BUTTON_TAMPER, BUTTON_MODE_EXTI);
  SIMbuttonSet("WKUP", true);
  SIMbuttonSet("TAMPER", true);
  EXTI_ClearITPendingBit(EXTI_Line13);
  EXPECT_EQ(EXTI->PR & (EXTI_Line0 | EXTI_Line13), EXTI_Line0);
}

TEST_F(Board, ButtonLevels) {
  struct {
    int button;
    const char* name;
    uint32_t released, pressed;
  } levels[] = {{BUTTON_WKUP, "WKUP", 0, 1}, {BUTTON_TAMPER, "TAMPER", 1, 0}, {2, "PG6", 0, 1}};
  for (auto& l : levels) {
    STM_EVAL_PBInit(l.button, BUTTON_MODE_GPIO);
    EXPECT_EQ(STM_EVAL_PBGetState(l.button), l.released) << l.name;
    SIMbuttonSet(l.name, true);
    EXPECT_EQ(STM_EVAL_PBGetState(l.button), l.pressed) << l.name;
    SIMbuttonSet(l.name, false);
  }
}

TEST_F(Board, LedsFollowTheirPins) {
  STM_EVAL_LEDInit(LED3);
  size_t before = LogSize();
  STM_EVAL_LEDOn(LED3);
  STM_EVAL_LEDOn(LED3);
  EXPECT_EQ(LogSize(), before + 1) << "On of a lit LED changes nothing";
  STM_EVAL_LEDToggle(LED3);
  STM_EVAL_LEDToggle(LED3);
  EXPECT_EQ(GPIO_ReadOutputDataBit(GPIOF, GPIO_Pin_9), 1) << "two toggles restore the LED";
  std::vector<SimLedChange> log(LogSize());
  SIMledLog(log.data(), log.size());
  EXPECT_EQ(log.back().Led, 3);
  EXPECT_EQ(log.back().On, 1);
  STM_EVAL_LEDOff(LED3);
}

TEST_F(Board, ConsoleFlagsAndOverrun) {
  EXPECT_EQ(USART6->BRR, 729u) << "84 MHz / 115200";
  EXPECT_EQ(USART_GetFlagStatus(USART6, USART_FLAG_TXE), SET);
  EXPECT_EQ(GetKey(), 0) << "nothing received";
  SIMusartReceive('a');
  SIMusartReceive('b');  // the receiver still holds "a": "b" is lost
  EXPECT_EQ(USART_GetFlagStatus(USART6, USART_FLAG_ORE), SET);
  EXPECT_EQ(GetKey(), 'a');
  EXPECT_EQ(USART_GetFlagStatus(USART6, USART_FLAG_RXNE), RESET);
  EXPECT_EQ(USART_GetFlagStatus(USART6, USART_FLAG_ORE), RESET);
  SIMusartReceive(0);
  EXPECT_EQ(GetKey(), 0) << "a NUL reads as no key";

  // Each byte: a status read and a data write, then 10 bit times on the
  // line. The first goes onto the line at once and the second waits in the
  // data register, so the writer waits out two byte times of four; TC comes
  // back when the last has left.
  constexpr uint64_t BYTE = 10 * 729 * 2;
  uint64_t start = SIMvirtualCycles();
  EXPECT_EQ(__write(1, "a\nb", 3), 3);
  EXPECT_EQ(SIMvirtualCycles() - start, 2 * BYTE + 3 * SIM_ACCESS_CYCLES) << "the writer waits for TXE twice";
  EXPECT_EQ(USART_GetFlagStatus(USART6, USART_FLAG_TXE), RESET) << "the fourth byte in the data register";
  while (USART_GetFlagStatus(USART6, USART_FLAG_TC) == RESET) {
  }
  EXPECT_EQ(SIMvirtualCycles() - start, 4 * BYTE + 2 * SIM_ACCESS_CYCLES)
      << "four bytes on the line, 10 bit times each, from the first write on";
  EXPECT_EQ(__write(1, "", 0), 0);
}

TEST_F(Board, SysTickPacedByVirtualTime) {
  // A tick every 1680000 cycles: a byte sent takes 14580 on the line (and
  // the read that sees TC back 24), so 115 bytes stay short of the first tick
  // and the 116th crosses it.
  int ticks = 0;
  static int* counter;
  counter = &ticks;
  G_OSisrTbl[0] = [] { ++*counter; };
  SysTick->LOAD = 1679999;
  SysTick->CTRL = 7;
  auto send = [](char byte) {
    USART_SendData(USART6, byte);
    while (USART_GetFlagStatus(USART6, USART_FLAG_TC) == RESET) {
    }
  };
  for (int i = 0; i < 115; ++i) send(' ');
  int before = ticks;
  send('\n');
  SysTick->CTRL = 0;
  EXPECT_EQ(before, 0);
  EXPECT_EQ(ticks, 1);
}

// Idling: a wait for an interrupt moves virtual time on to whatever comes
// first, device events (in the order scheduled when due together) or the
// tick.
std::vector<int> g_Events;

template <int N>
void Event() {
  g_Events.push_back(N);
}

TEST_F(Board, WaitForInterruptMovesOnToTheNextEventOrTick) {
  {
    DevLock lock;
    SimEventAfter(5000, Event<2>);
    SimEventAfter(3000, Event<1>);
    SimEventAfter(5000, Event<3>);
  }
  uint64_t start = SIMvirtualCycles();
  __WFI();
  EXPECT_EQ(g_Events, std::vector<int>{1});
  EXPECT_EQ(SIMvirtualCycles() - start, 3000u) << "the earliest event";
  __WFI();
  EXPECT_EQ(g_Events, (std::vector<int>{1, 2, 3})) << "two events due together, in the order scheduled";
  EXPECT_EQ(SIMvirtualCycles() - start, 5000u);

  static int ticks;
  G_OSisrTbl[0] = [] { ++ticks; };
  SysTick->LOAD = 99999;
  start = SIMvirtualCycles();
  {
    DevLock lock;
    SimEventAfter(200000, [] { g_Events.push_back(100 + ticks); });  // due with the second tick
  }
  SysTick->CTRL = 7;  // a tick every 100000 cycles from here
  __WFI();
  EXPECT_EQ(ticks, 1) << "the tick first, taken in the wait";
  EXPECT_EQ(SIMvirtualCycles() - start, 100000u);
  __WFI();
  EXPECT_EQ(g_Events.back(), 101) << "an event due with a tick runs first";
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(SIMvirtualCycles() - start, 200000u);
  SysTick->CTRL = 0;
}

// Polling: reads that find the same registers unchanged, with nothing else
// in between, wait for the next event as an idle program does; a write or a
// changed value between reads keeps every access at its plain cost.
TEST_F(Board, PollingAnUnchangedRegisterWaitsForTheNextEvent) {
  constexpr uint64_t PRESS_AT = 1000000;
  STM_EVAL_PBInit(BUTTON_WKUP, BUTTON_MODE_GPIO);
  uint64_t start = SIMvirtualCycles();
  {
    DevLock lock;
    SimEventAfter(PRESS_AT, [] { SIMbuttonSet("WKUP", true); });
  }
  unsigned reads = 0;
  while (STM_EVAL_PBGetState(BUTTON_WKUP) == 0) ++reads;
  uint64_t took = SIMvirtualCycles() - start;
  EXPECT_GE(took, PRESS_AT);
  EXPECT_LE(took, PRESS_AT + SIM_ACCESS_CYCLES) << "the first read after the press sees it";
  EXPECT_LT(reads, 100u) << "not one read per " << SIM_ACCESS_CYCLES << " cycles";
  SIMbuttonSet("WKUP", false);

  struct Case {
    const char* what;
    bool        write;   // a write between reads
    bool        toggle;  // the pin changes between reads
  };
  for (const Case& c : {Case{"a write between reads", true, false}, Case{"a value that changes", false, true}}) {
    {
      DevLock lock;
      SimEventAfter(PRESS_AT, [] {});  // what a wrongly cut poll would wait for
    }
    constexpr unsigned READS = 1000;
    start = SIMvirtualCycles();
    for (unsigned i = 0; i < READS; ++i) {
      if (c.write) GPIOE->ODR = 0;
      if (c.toggle) SIMbuttonSet("WKUP", i % 2 != 0);
      (void)STM_EVAL_PBGetState(BUTTON_WKUP);
    }
    EXPECT_EQ(SIMvirtualCycles() - start, READS * (c.write ? 2 : 1) * SIM_ACCESS_CYCLES) << c.what;
    __WFI();  // the event, before the next case
    SIMbuttonSet("WKUP", false);
  }
}

// The bus clocks from the prescalers in RCC->CFGR; SystemCoreClock is the
// clock behind the AHB prescaler, so the system clock lies before it. Each
// case has a 168 MHz system clock.
struct ClockCase {
  const char* what;
  uint32_t    hpre, ppre1, ppre2;  // field codes
  uint32_t    ahbDiv;              // SYSCLK / HCLK
  uint32_t    pclk1Div, pclk2Div;  // HCLK / PCLKn
};

TEST_F(Board, ClocksFromThePrescalers) {
  constexpr uint32_t SYSCLK = 168000000;
  const ClockCase cases[] = {
      {"undivided", 0, 0, 0, 1, 1, 1},
      {"board", 0, 5, 4, 1, 4, 2},
      {"ahb_by_2", 8, 0, 0, 2, 1, 1},
      {"ahb_by_16", 11, 0, 0, 16, 1, 1},
      {"ahb_by_64", 12, 7, 6, 64, 16, 8},
      {"ahb_by_512", 15, 0, 0, 512, 1, 1},
  };
  const uint32_t savedCfgr = RCC->CFGR, savedCore = SystemCoreClock;
  for (const ClockCase& c : cases) {
    RCC->CFGR = (c.hpre << RCC_CFGR_HPRE_Pos) | (c.ppre1 << RCC_CFGR_PPRE1_Pos) | (c.ppre2 << RCC_CFGR_PPRE2_Pos);
    SystemCoreClock = SYSCLK / c.ahbDiv;
    RCC_ClocksTypeDef clocks;
    RCC_GetClocksFreq(&clocks);
    EXPECT_EQ(clocks.SYSCLK_Frequency, SYSCLK) << c.what;
    EXPECT_EQ(clocks.HCLK_Frequency, SYSCLK / c.ahbDiv) << c.what;
    EXPECT_EQ(clocks.PCLK1_Frequency, SYSCLK / c.ahbDiv / c.pclk1Div) << c.what;
    EXPECT_EQ(clocks.PCLK2_Frequency, SYSCLK / c.ahbDiv / c.pclk2Div) << c.what;
  }
  RCC->CFGR       = savedCfgr;
  SystemCoreClock = savedCore;
}

}  // namespace

extern "C" void IdleTask(int) {
  for (;;) Tovrin(OPER_SEM_WAIT, &G_OStaskNow->Priv, -1);
}

extern "C" void TIMcallBack(void) {}

int main(int argc, char** argv) {
  setenv("TOVRIN_SIM_CLOCK", "virtual", 1);
  OSstart();
  // The test's own output goes through the console hooks as well.
  USART_InitTypeDef console = {115200, USART_WordLength_8b, USART_StopBits_1, USART_Parity_No,
                               USART_Mode_Rx | USART_Mode_Tx, USART_HardwareFlowControl_None};
  STM_EVAL_COMInit(COM1, &console);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
