// The STM32F4-Discovery's board module on the simulated Discovery board
// (its profile: 144 MHz, LEDs on PD12..PD15, the user button on PA0): the
// evaluation-board operations over the Discovery's pin tables.
#include <gtest/gtest.h>

#include <vector>

#include "SimBoard.h"
#include "TovrinSim.h"
#include "stm32f4_discovery.h"
#include "system_stm32f4xx.h"

namespace {

// Never cleared: the button test expects it empty at its start, which holds because no other test
// here installs NoteExti0.
std::vector<int> g_Taken;

void NoteExti0() {
  g_Taken.push_back(EXTI0_IRQn);
}

TEST(DiscBoard, LedsOnPortDInTheBoardsOrder) {
  struct Case {
    int      led;
    uint32_t pin;
  };
  // In pin order, which puts LED4 before LED3.
  const Case cases[] = {{LED4, GPIO_Pin_12}, {LED3, GPIO_Pin_13}, {LED5, GPIO_Pin_14}, {LED6, GPIO_Pin_15}};
  for (const Case& c : cases) {
    STM_EVAL_LEDInit(c.led);
    STM_EVAL_LEDOn(c.led);
    // The mask 0xF000 covers all four LED pins, so equality also proves the other three dark: for
    // LED3 exactly 0x2000. This needs the toggle that ends each pass.
    EXPECT_EQ(GPIOD->ODR & 0xF000u, c.pin) << "LED " << c.led;
    // Sized by a first call without a buffer, then filled; taken before the toggle, which would
    // add a newer last entry.
    std::vector<SimLedChange> log(SIMledLog(nullptr, 0));
    SIMledLog(log.data(), log.size());
    EXPECT_EQ(log.back().Led, c.led);
    EXPECT_EQ(log.back().On, 1);
    STM_EVAL_LEDToggle(c.led);
    EXPECT_EQ(GPIOD->ODR & 0xF000u, 0u) << "LED " << c.led;
  }
}

TEST(DiscBoard, UserButtonReadsOnePressedAndInterruptsOnThePress) {
  G_OSisrTbl[EXTI0_IRQn + 1] = NoteExti0;
  STM_EVAL_PBInit(BUTTON_USER, BUTTON_MODE_EXTI);
  EXPECT_EQ(STM_EVAL_PBGetState(BUTTON_USER), 0u);
  SIMbuttonSet("USER", true);
  EXPECT_EQ(STM_EVAL_PBGetState(BUTTON_USER), 1u);
  EXPECT_EQ(g_Taken, std::vector<int>{EXTI0_IRQn});
  // NoteExti0 leaves the line pending. Writing a 1 to its bit clears it, so the release starts
  // with nothing pending.
  EXTI->PR = EXTI_Line0;
  SIMbuttonSet("USER", false);
  EXPECT_EQ(g_Taken.size(), 1u) << "nothing on the release";
}

TEST(DiscBoard, ConsoleOnUsart6AtTheBoardsClock) {
  EXPECT_EQ(SystemCoreClock, 144000000u);
  USART_InitTypeDef settings = {115200, USART_WordLength_8b, USART_StopBits_1, USART_Parity_No,
                                USART_Mode_Rx | USART_Mode_Tx, USART_HardwareFlowControl_None};
  STM_EVAL_COMInit(COM1, &settings);
  // APB2 runs at half of 144 MHz, and 72000000 / 115200 is exactly 625.
  EXPECT_EQ(USART6->BRR, 625u) << "72 MHz APB2 / 115200";
  // Four bits per pin put PC6 at bit 24 and PC7 at bit 28. MODER has two bits per pin, so the pair
  // starts at bit 12 and binary 10 twice gives 0xA.
  EXPECT_EQ((GPIOC->AFR[0] >> 24) & 0xFFu, 0x88u) << "PC6 and PC7 on alternate function 8";
  EXPECT_EQ((GPIOC->MODER >> 12) & 0xFu, 0xAu) << "both alternate-function pins";
  EXPECT_NE(RCC->APB2ENR & RCC_APB2Periph_USART6, 0u);
}

}  // namespace
