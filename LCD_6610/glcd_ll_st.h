// The LCD's low-level link on the STM32-P407: a serial link of 9-bit words
// made by toggling port pins (no SPI peripheral), the controller's reset
// line, its chip select, the backlight's PWM (TIM3 channel 3) and a busy-wait
// delay.
//
// Pins: clock PA5 (idles high; the controller takes a bit on the rising
// edge), data out PC3, data in PB4 (pull-up), chip select PD6 (low =
// selected), reset PD3 (low = held in reset), backlight PB0 (TIM3 channel 3).
//
// A word goes out most significant bit first. Bit 8 of a 9-bit word tells
// data (1) from a command (0); reads use 8-bit words. Only the command layer
// (drv_glcd) calls the link functions; programs call GLCD_Backlight and
// DelayResolution100us. Nothing here locks: callers serialise every LCD use.
#ifndef GLCD_LL_ST_H
#define GLCD_LL_ST_H

#include <cstdint>

// Sets up the link's pins (their ports' clocks on, released from reset),
// deselects the controller, drives the clock high and sets the word width.
// The frequency is not used: the link runs as fast as the bit loop does.
// Returns what GLCD_SPI_SetWordWidth returns.
uint32_t GLCD_SPI_Init(uint32_t frequency, uint32_t width);

// 8 or 9: stored, returns 1. Any other width: unchanged, returns 0.
uint32_t GLCD_SPI_SetWordWidth(uint32_t width);

// Non-zero selects the controller (chip select low), 0 deselects it.
void GLCD_SPI_ChipSelect(uint32_t select);

// Shifts out the low Width bits of word and returns the Width bits read
// meanwhile, the first read in the highest position. Before GLCD_SPI_Init
// (width 0) nothing is clocked and the result is 0.
uint32_t GLCD_SPI_TranserByte(uint32_t word);

// Each byte as one data word (bit 8 set), in order.
void GLCD_SPI_SendBlock(const uint8_t* data, uint32_t count);

// count word transfers; the low eight bits of each result go to data.
void GLCD_SPI_ReceiveBlock(uint8_t* data, uint32_t count);

// Non-zero lets the controller run (reset line high), 0 holds it in reset.
void GLCD_SetReset(uint32_t level);

// Reset line (held low: the controller stays in reset) and the backlight's
// timer, dark.
void GLCD_LLInit(void);

// Backlight level 0 (dark) to 255: on for that many of every 256 timer
// counts; above 255 it stays on.
void GLCD_Backlight(uint32_t level);

// A count-down of count on a volatile counter: the link's bit waits and the
// reset pulse, whose lengths follow the processor clock.
void GLCD_CountDown(uint32_t count);

// Busy-waits at least n x 100 us at the clock in force; 0 returns at once.
void DelayResolution100us(uint32_t n);

#endif
