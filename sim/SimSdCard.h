// The SD memory card in the Discovery board's slot, as the SDIO model
// (SimSdio.cpp) sees it: commands with their responses and the data of
// block reads and writes, over an image file whose bytes are the card's.
//
// The card is one of three kinds, by default chosen from the image's size:
// up to 1 GiB a version 2 standard-capacity card (byte addresses, CSD
// structure 0), above that a high-capacity card (block addresses, CSD
// structure 1); a version 1 card (silent on CMD8) on request. It powers up
// after a few ACMD41 rounds, takes the 4-line bus, reports a write as being
// programmed at the first CMD13 after it, and answers nothing while no card
// is in the slot. Commands outside the data-transfer set it implements are
// refused as illegal commands.
//
// Environment: TOVRIN_SIM_SDCARD=<image> puts the card in the slot at start.
// Control commands: "card insert [<image>]" (the environment's image when
// none is named), "card remove"; both "ok" or "error <why>".
#ifndef SIM_SD_CARD_H
#define SIM_SD_CARD_H

#include <cstddef>
#include <cstdint>
#include <string>

enum class SimSdKind { BySize, Version1, StandardCapacity, HighCapacity };

// Puts a card over the image at path into the slot (replacing any); false
// when the image cannot be opened for reading and writing or is smaller
// than one block.
bool SIMsdCardInsert(const char* path, SimSdKind kind = SimSdKind::BySize);
void SIMsdCardRemove(void);

// ---- For the SDIO model (device mutex held) -------------------------------------------

struct SimSdResponse {
  uint32_t Words[4];  // short: Words[0]; long: bits 127..96 first
  uint32_t Index;     // the command index it echoes; 0x3F for R2 and R3
  bool     Long;
  bool     NoCrc;     // R3: the CRC field is all ones
};

// A command on the bus; false when no card answers.
bool SimSdCommand(uint32_t index, uint32_t arg, SimSdResponse* response);

enum class SimSdData { None, Send, Receive };

// The data phase the card is ready for: Send (a read command accepted) or
// Receive (a write command accepted).
SimSdData SimSdDataPhase(void);

// Moves bytes (whole blocks) from the card at its position, or to it.
// Fewer than asked when the transfer runs off the end of the card.
size_t SimSdRead(uint8_t* to, size_t bytes);
size_t SimSdWrite(const uint8_t* from, size_t bytes);

// The data phase of a single-block command is over.
void SimSdDataDone(void);

std::string SimCmdCard(const std::string& args);

#endif
