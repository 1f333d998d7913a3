// The SD card in the board's slot (SimSdCard.h: the card, its image and CSD)
// spoken to on the SD bus, as the Discovery board's SDIO controller does
// (SimSdio.cpp): commands with their responses, and the data of block reads
// and writes. The slot's card also has its SPI side for the STM32-P407; a
// card answers on one bus or the other, as a real one does after power-up.
//
// The card's SD-bus side: CMD0 resets it to idle; CMD8 (version 2 only)
// echoes its argument; CMD55 + ACMD41 report the OCR (busy for the
// profile's ReadyMs from the first, then ready, with CCS for a high-capacity
// card whose host sent HCS); CMD2 the CID, CMD3 its relative address, CMD9
// the CSD, CMD7 selects it; ACMD6 and CMD16 are taken; CMD17/18 and CMD24/25
// start a data phase at a byte address (block number for high capacity),
// refused with OUT_OF_RANGE beyond the card; CMD12 ends a multi-block
// phase; CMD13 reports the state, a write as being programmed (PRG) at the
// first CMD13 after it. An MMC card, an absent card, a card not yet
// identified for a command that needs it, and a deselected card answer
// nothing. Other commands are refused as illegal. A card put into the slot
// again starts over in its idle state.
#ifndef SIM_SD_BUS_H
#define SIM_SD_BUS_H

#include <cstddef>
#include <cstdint>

// Device mutex held for all of these.

struct SimSdBusResponse {
  uint32_t Words[4];  // short: Words[0]; long: bits 127..96 first
  uint32_t Index;     // the command index it echoes; 0x3F for R2 and R3
  bool     Long;
  bool     NoCrc;     // R3: its CRC field is all ones
};

// A command on the bus; false when no card answers.
bool SimSdBusCommand(uint32_t index, uint32_t arg, SimSdBusResponse* response);

enum class SimSdBusData { None, Send, Receive };

// The data phase the card is in: Send after a read command, Receive after a
// write command.
SimSdBusData SimSdBusDataPhase(void);

// Moves bytes (whole blocks) from the card at its position, or to it; fewer
// than asked when the transfer runs off the end of the card.
size_t SimSdBusRead(uint8_t* to, size_t bytes);
size_t SimSdBusWrite(const uint8_t* from, size_t bytes);

// The block count of the data path is done: a single-block phase ends.
void SimSdBusDataDone(void);

#endif
