// The Olimex STM32-P407 as the simulation sees it: 168 MHz from a 25 MHz
// crystal; WKUP on PA0 reads 1 while pressed, TAMPER on PC13 reads 0; the
// joystick contacts PG6, PG7, PG8, PG11, PG15 read 1 while pressed; LEDs 0..3
// on PF6..PF9; the SD card slot's card detect "CARD" on PD2 reads 1 while a
// card is in it (SimSpi.cpp), 20 us after the pin stops driving the line
// (the card's weakest DAT3 pull-up, 90 kOhm, charging the pin, the socket
// and the card: about 200 pF), and with the slot empty the level the pin
// last drove (no pull-down on the board); the Ethernet PHY reports speed,
// duplex and link in its register 16. The default board: a program for
// another board links that board's profile, whose strong SimBoardProfileOf
// replaces this one.
#include "SimDevice.h"

namespace {

constexpr int PA = 0, PC = 2, PD = 3, PF = 5, PG = 6;
constexpr uint32_t CARD_DETECT_SETTLE_US = 20;

constexpr SimBoardProfile P407 = {
    168000000u,
    (25u << RCC_PLLCFGR_PLLM_Pos) | (336u << RCC_PLLCFGR_PLLN_Pos) | RCC_PLLCFGR_PLLSRC_HSE |
        (7u << RCC_PLLCFGR_PLLQ_Pos),
    {{"WKUP", PA, 0, true},
     {"TAMPER", PC, 13, false},
     {"PG6", PG, 6, true},
     {"PG7", PG, 7, true},
     {"PG8", PG, 8, true},
     {"PG11", PG, 11, true},
     {"PG15", PG, 15, true},
     {"CARD", PD, 2, true, CARD_DETECT_SETTLE_US}},
    {{PF, 6}, {PF, 7}, {PF, 8}, {PF, 9}},
    {0x2000, 0x5C90, 16, 0x0004, 0x0001},
};

}  // namespace

__attribute__((weak)) const SimBoardProfile& SimBoardProfileOf() {
  return P407;
}
