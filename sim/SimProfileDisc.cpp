// The STM32F4-Discovery on its base board as the simulation sees it: 144 MHz
// from an 8 MHz crystal; the user button on PA0 reads 1 while pressed; LEDs
// 0..3 (green, orange, red, blue) on PD12..PD15; the console on USART6 (PC6,
// PC7); the Ethernet PHY reports speed and duplex in its register 31. A
// program for this board links this source (tovrin_image with BOARD DISC),
// whose SimBoardProfileOf replaces the STM32-P407's weak one.
#include "SimDevice.h"

namespace {

constexpr int PA = 0, PD = 3;

constexpr SimBoardProfile DISC = {
    144000000u,
    (8u << RCC_PLLCFGR_PLLM_Pos) | (288u << RCC_PLLCFGR_PLLN_Pos) | RCC_PLLCFGR_PLLSRC_HSE |
        (6u << RCC_PLLCFGR_PLLQ_Pos),
    {{"USER", PA, 0, true}},
    {{PD, 12}, {PD, 13}, {PD, 14}, {PD, 15}},
    {0x0007, 0xC0F1, 31, 0x0018, 0},
};

}  // namespace

const SimBoardProfile& SimBoardProfileOf() {
  return DISC;
}
