// The STM32-P407's SD card slot at the wire: SPI3 on PC10 (clock), PC11
// (data from the card) and PC12 (data to the card) in SPI mode 0, master,
// 8-bit frames, most significant bit first, and PD2 as chip select (low
// selects the card) that doubles as card detect. The card protocol driver
// (stm32_p407_sd_spi_mode.h) is the only caller; it serialises all calls.
//
// Exchanges are polled on SPI3's receive flag without a time-out: the port
// always completes a byte it has started, card or no card. The slot has no
// power switch and no write-protect switch.
#ifndef STM32_P407_SD_LL_SPI_H
#define STM32_P407_SD_LL_SPI_H

#include <cstdint>

constexpr uint32_t SD_INIT_RATE = 200000;       // Hz: the identification clock's limit
constexpr uint32_t SD_RATE_NONE = 0xFFFFFFFFu;  // SdSetClockFreq: no divider fits

// Clocks, pins, SPI3's settings at the fastest clock below SD_INIT_RATE, enabled.
void SdInit(void);
// Chooses the fastest SPI3 clock strictly below f Hz (a bus clock divider of
// 2, 4, ... 256) and returns it in Hz. When none is below f (f at or under
// the bus clock / 256, or 0) the clock stays and the result is all ones.
uint32_t SdSetClockFreq(uint32_t f);
// The SPI3 clock in force, in Hz.
uint32_t SdGetClockFreq(void);
// Non-zero selects the card (PD2 low), 0 deselects it.
void SdChipSelect(uint32_t select);
// 1 when a card is in the slot: PD2 is driven low, then made an input, and
// only a card's DAT3/CS pull-up raises it; read once the line has settled
// (tens of microseconds). Leaves PD2 an output driven low (card selected).
uint32_t SdPresent(void);
uint32_t SdWriteProtect(void);  // always 0: the switch is not wired
void SdPowerOn(void);           // only waits 1 ms: there is no power switch
void SdPowerOff(void);
// Sends one byte and returns the byte received meanwhile.
uint8_t SdTranserByte(uint8_t data);
// count exchanges sending buffer[0..count); what comes back is dropped.
void SdSendBlock(const uint8_t* buffer, uint32_t count);
// count exchanges sending 0xFF, storing what comes back in buffer[0..count).
void SdReceiveBlock(uint8_t* buffer, uint32_t count);
// Busy-waits at least n milliseconds at the clock in force; 0 returns at once.
void SdDly_1ms(uint32_t n);

#endif
