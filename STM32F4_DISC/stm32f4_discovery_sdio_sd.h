// SD card driver of the STM32F4-Discovery's base board: one SD memory card
// (version 1, version 2 standard capacity, version 2 high capacity) on the
// STM32F407's SDIO host controller, with its data moved by DMA2 stream 3
// (channel 4) and completions signalled by interrupts.
//
// Identification runs at 400 kHz on one data line; the card is then selected
// and driven at 24 MHz (SDIOCLK / 2) on four lines. Data moves in 512-byte
// blocks. Addresses given to the transfer calls are byte addresses: the
// driver turns them into block numbers for high-capacity cards.
//
// A transfer is started by SD_ReadMultiBlocks or SD_WriteMultiBlocks and
// ended by SD_WaitReadOperation or SD_WaitWriteOperation, which wait for the
// interrupts of the SDIO (data end or a data error) and of the DMA stream
// (its last word moved), stop a multi-block transfer with CMD12 and return
// the transfer's result. The card may still be programming a write after
// that: SD_GetStatus says when it is back in its transfer state. The program
// stores SD_ProcessIRQSrc for the SDIO interrupt (49) and SD_ProcessDMAIRQ
// for DMA2 stream 3 (59) in its interrupt table and enables the SDIO
// interrupt in the NVIC; SD_Init enables the stream's.
//
// Every wait is bounded in time: a card that does not answer ends a command
// with SD_CMD_RSP_TIMEOUT, a controller that never signals ends it the same
// way after 5 ms, and a transfer without end gives SD_DATA_TIMEOUT once each
// of its blocks has had the card's data time-out (0.5 s). A card is given a
// second to power up.
// One caller at a time (the file system's volume lock).
#ifndef STM32F4_DISCOVERY_SDIO_SD_H
#define STM32F4_DISCOVERY_SDIO_SD_H

#include <cstdint>

enum SD_Error : int {
  SD_OK = 0,
  SD_CMD_CRC_FAIL,          // a response failed its CRC check
  SD_DATA_CRC_FAIL,         // a data block failed its CRC check
  SD_CMD_RSP_TIMEOUT,       // no response (no card, the card left, or not an SD card)
  SD_DATA_TIMEOUT,          // no data or no end of the transfer in time
  SD_TX_UNDERRUN,           // the transmit FIFO ran dry (DMA not feeding it)
  SD_RX_OVERRUN,            // the receive FIFO overflowed (DMA not draining it)
  SD_START_BIT_ERR,         // a data line lacked its start bit
  SD_DMA_ERROR,             // DMA2 reported a bus or direct-mode error
  SD_ILLEGAL_CMD,           // the response came for another command, or the card refused it
  SD_ADDR_OUT_OF_RANGE,     // card status: address beyond the card
  SD_ADDR_MISALIGNED,       // card status: address not on a block
  SD_BLOCK_LEN_ERR,         // card status: block length refused
  SD_WRITE_PROT_VIOLATION,  // card status: the block is write-protected
  SD_CARD_ERROR,            // card status: any other error bit
  SD_INVALID_VOLTRANGE,     // the card refuses our supply, or never finishes powering up
  SD_INVALID_PARAMETER,     // no buffer, no blocks, or blocks other than 512 bytes
};

enum SDTransferState : int {
  SD_TRANSFER_OK = 0,     // the card is in its transfer state, ready for the next command
  SD_TRANSFER_BUSY = 1,   // sending, receiving or programming
  SD_TRANSFER_ERROR = 2,  // no answer, or a state no transfer leaves
};

enum : uint8_t {
  STD_CAPACITY_SD_CARD_V1_1 = 0,
  STD_CAPACITY_SD_CARD_V2_0 = 1,
  HIGH_CAPACITY_SD_CARD     = 2,
};

struct SD_CardInfo {
  uint32_t CardCapacity;   // bytes; a card of 4 GiB or more reads 0xFFFFFFFF
  uint32_t CardBlockSize;  // bytes of the card's read block (READ_BL_LEN)
  uint16_t RCA;            // the card's relative address
  uint8_t  CardType;       // STD_CAPACITY_SD_CARD_V1_1 ...
  uint32_t CSD[4];         // the card's CSD register, bits 127..96 first
  uint32_t CID[4];         // its CID register
};

// Clocks, pins, the controller and the card: identification, selection,
// four-line bus, transfer clock. SD_OK when the card is ready for transfers.
SD_Error SD_Init(void);

// The card found by the last SD_Init (whatever it returned).
SD_Error SD_GetCardInfo(SD_CardInfo* info);

// Starts a transfer of count blocks of blockSize (512) bytes from byte
// address addr of the card into buf, or from buf to the card.
SD_Error SD_ReadMultiBlocks(uint8_t* buf, uint32_t addr, uint16_t blockSize, uint32_t count);
SD_Error SD_WriteMultiBlocks(const uint8_t* buf, uint32_t addr, uint16_t blockSize, uint32_t count);

// Ends the transfer started last: its result (the start's failure, if it
// failed).
SD_Error SD_WaitReadOperation(void);
SD_Error SD_WaitWriteOperation(void);

// Asks the card for its state (CMD13).
SDTransferState SD_GetStatus(void);

// The interrupt handlers: SDIO (data end and data errors) and DMA2 stream 3.
void SD_ProcessIRQSrc(void);
void SD_ProcessDMAIRQ(void);

#endif
