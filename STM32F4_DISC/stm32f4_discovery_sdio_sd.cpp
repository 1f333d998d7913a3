// SD card driver on the SDIO host controller and DMA2 (guide in
// stm32f4_discovery_sdio_sd.h).
//
// Commands go through the controller's command path one at a time: argument,
// then the command register with the response kind, then a bounded poll of
// the status flags. Data goes through its data path: the DMA stream is armed
// first (the peripheral ends the transfer, so the stream needs no count),
// then the path (length, block size, direction, DMA on). A read arms the
// data path before its command, so that no block arrives at a path that is
// not listening; a write sends its command first, as the card only takes
// data once it has accepted one.
#include "stm32f4_discovery_sdio_sd.h"

#include "busy_delay.h"
#include "stm32f4xx.h"

namespace {

// ---- Card protocol constants ---------------------------------------------------------------

enum : uint32_t {
  CMD_GO_IDLE_STATE      = 0,
  CMD_ALL_SEND_CID       = 2,
  CMD_SEND_RELATIVE_ADDR = 3,
  CMD_SELECT_CARD        = 7,
  CMD_SEND_IF_COND       = 8,
  CMD_SEND_CSD           = 9,
  CMD_STOP_TRANSMISSION  = 12,
  CMD_SEND_STATUS        = 13,
  CMD_SET_BLOCKLEN       = 16,
  CMD_READ_SINGLE_BLOCK  = 17,
  CMD_READ_MULT_BLOCK    = 18,
  CMD_WRITE_SINGLE_BLOCK = 24,
  CMD_WRITE_MULT_BLOCK   = 25,
  CMD_APP_CMD            = 55,
  ACMD_SET_BUS_WIDTH     = 6,
  ACMD_SD_SEND_OP_COND   = 41,
};

constexpr uint32_t IF_COND_ARG     = 0x1AA;        // 2.7-3.6 V, check pattern 0xAA
constexpr uint32_t OCR_VOLTAGES    = 0x00FF8000u;  // 2.7-3.6 V
constexpr uint32_t OCR_HCS         = 1u << 30;     // host takes high capacity / card is one
constexpr uint32_t OCR_READY       = 1u << 31;     // power-up finished
constexpr uint32_t BUS_WIDTH_4     = 2;            // ACMD6 argument
constexpr uint32_t BLOCK_BYTES     = 512;
constexpr uint32_t BLOCK_SIZE_CODE = 9;            // 2^9 bytes

// Card status (R1) bits.
constexpr uint32_t R1_OUT_OF_RANGE   = 1u << 31;
constexpr uint32_t R1_ADDRESS_ERROR  = 1u << 30;
constexpr uint32_t R1_BLOCK_LEN_ERR  = 1u << 29;
constexpr uint32_t R1_WP_VIOLATION   = 1u << 26;
constexpr uint32_t R1_ILLEGAL_CMD    = 1u << 22;
constexpr uint32_t R1_ERRORS         = 0xFDF9E008u;  // every error bit, CARD_IS_LOCKED aside
constexpr uint32_t R1_STATE_Pos      = 9;
constexpr uint32_t R1_STATE          = 0xFu << R1_STATE_Pos;
constexpr uint32_t R6_ERRORS         = 0xE000u;      // R6's copies of bits 23, 22, 19

enum : uint32_t { STATE_TRAN = 4, STATE_DATA = 5, STATE_RCV = 6, STATE_PRG = 7 };

// ---- Controller set-up --------------------------------------------------------------------

constexpr uint32_t INIT_CLKDIV     = 118;  // 48 MHz / 120 = 400 kHz for identification
constexpr uint32_t INIT_CLOCK_HZ   = SDIOCLK_HZ / (INIT_CLKDIV + 2);
constexpr uint32_t TRANSFER_CLKDIV = 0;    // 48 MHz / 2 = 24 MHz
constexpr uint32_t DATA_TIMEOUT    = 12000000;  // card clocks: 0.5 s at 24 MHz, a write's limit

// POWER takes a write seven HCLK periods after the previous one at the
// earliest, and after a CLKCR write the controller takes no further write
// for three SDIOCLK plus two PCLK2 periods: a pause of a microsecond after
// each write covers both at any clock the SDIO runs at.
constexpr uint32_t CONTROL_WRITE_US = 1;
// The card's power-up before its first command: the supply ramp (1 ms),
// then 74 clocks at the identification rate.
constexpr uint32_t POWER_UP_US = 1000 + (74 * 1000000 + INIT_CLOCK_HZ - 1) / INIT_CLOCK_HZ;

// Bounds in time, counted in pauses between polls so that they hold however
// fast a poll is. On the chip every command ends in a response, a CRC
// failure or a time-out of 64 card clocks, within about 0.5 ms at 400 kHz;
// the stream stops within a few beats; a transfer ends by its last block's
// data time-out at the latest. The card must be given at least a second to
// power up (ACMD41 repeated).
constexpr uint32_t POLL_PAUSE_US     = 1;
constexpr uint32_t COMMAND_US        = 5000;
constexpr uint32_t STREAM_STOP_US    = 100;
constexpr uint32_t BLOCK_US          = DATA_TIMEOUT / 24;  // DATA_TIMEOUT at 24 MHz
constexpr uint32_t OP_COND_US        = 1000000;
constexpr uint32_t OP_COND_PAUSE_US  = 1000;

constexpr unsigned DMA_STREAM  = 3;
constexpr uint32_t DMA_CHANNEL = 4;
constexpr uint32_t SDIO_FIFO_BUS_ADDRESS = SDIO_BASE + offsetof(SDIO_TypeDef, FIFO);

constexpr uint32_t COMMAND_FLAGS = SDIO_STA_CCRCFAIL | SDIO_STA_CTIMEOUT | SDIO_STA_CMDREND | SDIO_STA_CMDSENT;
constexpr uint32_t DATA_ERRORS   = SDIO_STA_DCRCFAIL | SDIO_STA_DTIMEOUT | SDIO_STA_TXUNDERR |
                                   SDIO_STA_RXOVERR | SDIO_STA_STBITERR;
constexpr uint32_t DATA_FLAGS    = DATA_ERRORS | SDIO_STA_DATAEND | SDIO_STA_DBCKEND;

enum class Response { None, R1, R2, R3, R6, R7 };

// ---- State --------------------------------------------------------------------------------

SD_CardInfo g_Card;

// The transfer under way, written by the interrupt handlers.
volatile SD_Error g_TransferError;
volatile bool     g_TransferEnd;  // SDIO: DATAEND
volatile bool     g_DmaEnd;       // DMA2 stream 3: TCIF
bool              g_StopCondition;  // a multi-block transfer, ended by CMD12
uint32_t          g_TransferBlocks;

void ControlWrite(Reg32& reg, uint32_t value) {
  reg = value;
  BusyDelayUs(CONTROL_WRITE_US);
}

void LowLevelInit() {
  RCC_AHB1PeriphClockCmd(RCC_AHB1Periph_GPIOC | RCC_AHB1Periph_GPIOD | RCC_AHB1Periph_DMA2, ENABLE);
  RCC_APB2PeriphClockCmd(RCC_APB2Periph_SDIO, ENABLE);

  // D0..D3 on PC8..PC11, CK on PC12, CMD on PD2; data and command lines
  // are open-drain on the card side and need their pull-ups.
  for (uint16_t pin = 8; pin <= 12; ++pin) GPIO_PinAFConfig(GPIOC, pin, GPIO_AF_SDIO);
  GPIO_PinAFConfig(GPIOD, 2, GPIO_AF_SDIO);
  GPIO_InitTypeDef io = {};
  io.GPIO_Mode  = GPIO_Mode_AF;
  io.GPIO_OType = GPIO_OType_PP;
  io.GPIO_Speed = GPIO_Speed_50MHz;
  io.GPIO_PuPd  = GPIO_PuPd_UP;
  io.GPIO_Pin   = GPIO_Pin_8 | GPIO_Pin_9 | GPIO_Pin_10 | GPIO_Pin_11;
  GPIO_Init(GPIOC, &io);
  io.GPIO_Pin = GPIO_Pin_2;
  GPIO_Init(GPIOD, &io);
  io.GPIO_PuPd = GPIO_PuPd_NOPULL;
  io.GPIO_Pin  = GPIO_Pin_12;
  GPIO_Init(GPIOC, &io);

  const NVIC_InitTypeDef dmaIrq = {DMA2_Stream3_IRQn, 0, 1, ENABLE};  // just after the card's
  NVIC_Init(&dmaIrq);
}

// ---- Commands -----------------------------------------------------------------------------

SD_Error CardStatusError(uint32_t r1) {
  if ((r1 & R1_ERRORS) == 0) return SD_OK;
  if (r1 & R1_OUT_OF_RANGE) return SD_ADDR_OUT_OF_RANGE;
  if (r1 & R1_ADDRESS_ERROR) return SD_ADDR_MISALIGNED;
  if (r1 & R1_BLOCK_LEN_ERR) return SD_BLOCK_LEN_ERR;
  if (r1 & R1_WP_VIOLATION) return SD_WRITE_PROT_VIOLATION;
  if (r1 & R1_ILLEGAL_CMD) return SD_ILLEGAL_CMD;
  return SD_CARD_ERROR;
}

// Sends one command and waits for its end. R1 responses are checked for
// the command's index and the card's error bits; R3 carries no CRC, so its
// CRC failure is its normal end.
SD_Error Command(uint32_t index, uint32_t arg, Response kind) {
  uint32_t wait = kind == Response::None ? 0 : kind == Response::R2 ? SDIO_CMD_WAITRESP_LONG : SDIO_CMD_WAITRESP_SHORT;
  uint32_t done = kind == Response::None ? SDIO_STA_CMDSENT : SDIO_STA_CMDREND | SDIO_STA_CCRCFAIL | SDIO_STA_CTIMEOUT;
  SDIO->ICR = COMMAND_FLAGS;
  SDIO->ARG = arg;
  SDIO->CMD = (index & SDIO_CMD_CMDINDEX) | wait | SDIO_CMD_CPSMEN;
  uint32_t sta = 0;
  BusyPollUs(COMMAND_US, POLL_PAUSE_US, [&] {
    sta = SDIO->STA;
    return (sta & done) != 0;
  });
  SDIO->ICR = COMMAND_FLAGS;
  if ((sta & done) == 0 || (sta & SDIO_STA_CTIMEOUT)) return SD_CMD_RSP_TIMEOUT;
  if ((sta & SDIO_STA_CCRCFAIL) && kind != Response::R3) return SD_CMD_CRC_FAIL;
  if (kind == Response::R1 || kind == Response::R6 || kind == Response::R7) {
    if ((SDIO->RESPCMD & SDIO_CMD_CMDINDEX) != index) return SD_ILLEGAL_CMD;
  }
  if (kind == Response::R1) return CardStatusError(SDIO->RESP[0]);
  if (kind == Response::R6 && (SDIO->RESP[0] & R6_ERRORS)) return SD_CARD_ERROR;
  return SD_OK;
}

// An application command: CMD55 to the card at rca, then the command.
SD_Error AppCommand(uint32_t index, uint32_t arg, Response kind) {
  SD_Error e = Command(CMD_APP_CMD, uint32_t(g_Card.RCA) << 16, Response::R1);
  return e != SD_OK ? e : Command(index, arg, kind);
}

// CMD0, CMD8 and ACMD41 until the card has powered up: its version and
// capacity class.
SD_Error PowerUp() {
  SD_Error e = Command(CMD_GO_IDLE_STATE, 0, Response::None);
  if (e != SD_OK) return e;
  // Version 2 cards answer CMD8 with its argument; version 1 cards stay
  // silent.
  e = Command(CMD_SEND_IF_COND, IF_COND_ARG, Response::R7);
  bool v2 = e == SD_OK;
  if (v2 && (SDIO->RESP[0] & 0xFFFu) != IF_COND_ARG) return SD_INVALID_VOLTRANGE;
  if (!v2 && e != SD_CMD_RSP_TIMEOUT) return e;

  uint32_t ocr = 0;
  BusyPollUs(OP_COND_US, OP_COND_PAUSE_US, [&] {
    // An empty slot, and an MMC card, which knows no CMD55, stay silent.
    e = AppCommand(ACMD_SD_SEND_OP_COND, OCR_VOLTAGES | (v2 ? OCR_HCS : 0), Response::R3);
    if (e == SD_OK) ocr = SDIO->RESP[0];
    return e != SD_OK || (ocr & OCR_READY) != 0;
  });
  if (e != SD_OK) return e;
  if ((ocr & OCR_READY) == 0 || (ocr & OCR_VOLTAGES) == 0) return SD_INVALID_VOLTRANGE;
  g_Card.CardType = !v2 ? STD_CAPACITY_SD_CARD_V1_1
                        : (ocr & OCR_HCS) ? HIGH_CAPACITY_SD_CARD : STD_CAPACITY_SD_CARD_V2_0;
  return SD_OK;
}

void ReadLong(uint32_t (&to)[4]) {
  for (int i = 0; i < 4; ++i) to[i] = SDIO->RESP[i];
}

// Capacity and block size from the CSD (structure 1: high capacity).
void ApplyCsd() {
  const uint32_t* csd = g_Card.CSD;
  uint64_t bytes;
  uint32_t readBlLen = (csd[1] >> 16) & 0xFu;
  if ((csd[0] >> 30) == 1) {
    uint32_t cSize = ((csd[1] & 0x3Fu) << 16) | (csd[2] >> 16);
    bytes = (uint64_t(cSize) + 1) * 512 * 1024;
    readBlLen = BLOCK_SIZE_CODE;
  } else {
    uint32_t cSize = ((csd[1] & 0x3FFu) << 2) | (csd[2] >> 30);
    uint32_t mult = (csd[2] >> 15) & 0x7u;
    bytes = (uint64_t(cSize) + 1) << (mult + 2 + readBlLen);
  }
  g_Card.CardCapacity = bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(bytes);
  g_Card.CardBlockSize = 1u << readBlLen;
}

// CID, relative address and CSD; the card ends in its stand-by state.
SD_Error Identify() {
  SD_Error e = Command(CMD_ALL_SEND_CID, 0, Response::R2);
  if (e != SD_OK) return e;
  ReadLong(g_Card.CID);
  e = Command(CMD_SEND_RELATIVE_ADDR, 0, Response::R6);
  if (e != SD_OK) return e;
  g_Card.RCA = uint16_t(SDIO->RESP[0] >> 16);
  e = Command(CMD_SEND_CSD, uint32_t(g_Card.RCA) << 16, Response::R2);
  if (e != SD_OK) return e;
  ReadLong(g_Card.CSD);
  ApplyCsd();
  return SD_OK;
}

void SetClock(uint32_t clkdiv, uint32_t widbus) {
  ControlWrite(SDIO->CLKCR, clkdiv | widbus | SDIO_CLKCR_CLKEN);
}

// ---- Data transfers -----------------------------------------------------------------------

DMA_Stream_TypeDef& Stream() {
  return DMA2->Stream[DMA_STREAM];
}

void StreamOff() {
  Stream().CR = Stream().CR & ~DMA_SxCR_EN;
  BusyPollUs(STREAM_STOP_US, POLL_PAUSE_US, [] { return (Stream().CR & DMA_SxCR_EN) == 0; });
  DMA2->LIFCR = DMA_FLAG_ALL << DMA_FlagShift(DMA_STREAM);
}

// The stream between the SDIO FIFO and memory, words in bursts of four on
// the FIFO side. The memory side moves single beats, words when the buffer
// is word-aligned and bytes otherwise, and the stream's FIFO packs them: a
// memory burst must not cross a 1 KB boundary (the bus error it causes is
// lost and so are its beats), and buffers come with any alignment.
void StreamOn(uint32_t memory, bool toMemory) {
  StreamOff();
  bool words = (memory & 3u) == 0;
  Stream().PAR  = SDIO_FIFO_BUS_ADDRESS;
  Stream().M0AR = memory;
  Stream().FCR  = DMA_SxFCR_DMDIS | DMA_SxFCR_FTH_FULL;
  Stream().CR   = (DMA_CHANNEL << DMA_SxCR_CHSEL_Pos) | (1u << DMA_SxCR_PBURST_Pos) | (3u << DMA_SxCR_PL_Pos) |
                ((words ? 2u : 0u) << DMA_SxCR_MSIZE_Pos) | (2u << DMA_SxCR_PSIZE_Pos) | DMA_SxCR_MINC |
                (toMemory ? DMA_SxCR_DIR_P2M : DMA_SxCR_DIR_M2P) | DMA_SxCR_PFCTRL | DMA_SxCR_TCIE |
                DMA_SxCR_TEIE | DMA_SxCR_DMEIE;
  Stream().CR = Stream().CR | DMA_SxCR_EN;
}

void DataPathOn(uint32_t bytes, bool toMemory) {
  SDIO->DTIMER = DATA_TIMEOUT;
  SDIO->DLEN   = bytes;
  SDIO->DCTRL  = (BLOCK_SIZE_CODE << SDIO_DCTRL_DBLOCKSIZE_Pos) | (toMemory ? SDIO_DCTRL_DTDIR : 0) |
                SDIO_DCTRL_DMAEN | SDIO_DCTRL_DTEN;
}

void DataPathOff() {
  SDIO->MASK  = 0;
  SDIO->DCTRL = 0;
  StreamOff();
  SDIO->ICR = DATA_FLAGS;
}

SD_Error StartTransfer(uint32_t memory, bool read, uint32_t addr, uint16_t blockSize, uint32_t count) {
  g_TransferEnd = false;
  g_DmaEnd = false;
  g_StopCondition = false;
  g_TransferBlocks = count;
  // DLEN holds at most 2^25 - 1 bytes.
  if (memory == 0 || blockSize != BLOCK_BYTES || count == 0 || count >= (1u << 16)) {
    g_TransferError = SD_INVALID_PARAMETER;
    return SD_INVALID_PARAMETER;
  }
  g_TransferError = SD_OK;
  SDIO->DCTRL = 0;
  SDIO->ICR = DATA_FLAGS;
  uint32_t cardAddr = g_Card.CardType == HIGH_CAPACITY_SD_CARD ? addr / BLOCK_BYTES : addr;
  bool multi = count > 1;
  uint32_t bytes = count * BLOCK_BYTES;

  StreamOn(memory, read);
  SDIO->MASK = DATA_ERRORS | SDIO_STA_DATAEND;
  SD_Error e;
  if (read) {
    DataPathOn(bytes, true);
    e = Command(multi ? CMD_READ_MULT_BLOCK : CMD_READ_SINGLE_BLOCK, cardAddr, Response::R1);
  } else {
    e = Command(multi ? CMD_WRITE_MULT_BLOCK : CMD_WRITE_SINGLE_BLOCK, cardAddr, Response::R1);
    if (e == SD_OK) DataPathOn(bytes, false);
  }
  if (e != SD_OK) {
    DataPathOff();
    g_TransferError = e;
    return e;
  }
  g_StopCondition = multi;
  return SD_OK;
}

SD_Error WaitTransfer() {
  bool ended = BusyPollUs(uint64_t(BLOCK_US) * (g_TransferBlocks + 1), POLL_PAUSE_US,
                       [] { return (g_TransferEnd && g_DmaEnd) || g_TransferError != SD_OK; });
  SD_Error e = g_TransferError;
  if (!ended) e = SD_DATA_TIMEOUT;
  DataPathOff();
  if (g_StopCondition) {
    g_StopCondition = false;
    SD_Error stop = Command(CMD_STOP_TRANSMISSION, 0, Response::R1);
    if (e == SD_OK) e = stop;
  }
  g_TransferError = e;
  return e;
}

}  // namespace

// ---- Operations -----------------------------------------------------------------------------

SD_Error SD_Init(void) {
  g_Card = SD_CardInfo{};
  LowLevelInit();
  DataPathOff();
  ControlWrite(SDIO->POWER, 0);
  ControlWrite(SDIO->CLKCR, INIT_CLKDIV);
  ControlWrite(SDIO->POWER, SDIO_POWER_PWRCTRL);
  SetClock(INIT_CLKDIV, 0);
  BusyDelayUs(POWER_UP_US);

  SD_Error e = PowerUp();
  if (e == SD_OK) e = Identify();
  if (e == SD_OK) e = Command(CMD_SELECT_CARD, uint32_t(g_Card.RCA) << 16, Response::R1);
  if (e != SD_OK) return e;
  SetClock(TRANSFER_CLKDIV, 0);
  e = AppCommand(ACMD_SET_BUS_WIDTH, BUS_WIDTH_4, Response::R1);
  if (e != SD_OK) return e;
  SetClock(TRANSFER_CLKDIV, SDIO_CLKCR_WIDBUS_4);
  if (g_Card.CardType != HIGH_CAPACITY_SD_CARD) e = Command(CMD_SET_BLOCKLEN, BLOCK_BYTES, Response::R1);
  return e;
}

SD_Error SD_GetCardInfo(SD_CardInfo* info) {
  *info = g_Card;
  return SD_OK;
}

SD_Error SD_ReadMultiBlocks(uint8_t* buf, uint32_t addr, uint16_t blockSize, uint32_t count) {
  return StartTransfer(buf == nullptr ? 0 : BusAddress(buf), true, addr, blockSize, count);
}

SD_Error SD_WriteMultiBlocks(const uint8_t* buf, uint32_t addr, uint16_t blockSize, uint32_t count) {
  return StartTransfer(buf == nullptr ? 0 : BusAddress(buf), false, addr, blockSize, count);
}

SD_Error SD_WaitReadOperation(void) {
  return WaitTransfer();
}

SD_Error SD_WaitWriteOperation(void) {
  return WaitTransfer();
}

SDTransferState SD_GetStatus(void) {
  if (Command(CMD_SEND_STATUS, uint32_t(g_Card.RCA) << 16, Response::R1) != SD_OK) return SD_TRANSFER_ERROR;
  switch ((SDIO->RESP[0] & R1_STATE) >> R1_STATE_Pos) {
  case STATE_TRAN: return SD_TRANSFER_OK;
  case STATE_DATA:
  case STATE_RCV:
  case STATE_PRG: return SD_TRANSFER_BUSY;
  default: return SD_TRANSFER_ERROR;
  }
}

void SD_ProcessIRQSrc(void) {
  uint32_t sta = SDIO->STA;
  if (sta & SDIO_STA_DATAEND) {
    g_TransferEnd = true;
  } else if (sta & SDIO_STA_DCRCFAIL) {
    g_TransferError = SD_DATA_CRC_FAIL;
  } else if (sta & SDIO_STA_DTIMEOUT) {
    g_TransferError = SD_DATA_TIMEOUT;
  } else if (sta & SDIO_STA_RXOVERR) {
    g_TransferError = SD_RX_OVERRUN;
  } else if (sta & SDIO_STA_TXUNDERR) {
    g_TransferError = SD_TX_UNDERRUN;
  } else if (sta & SDIO_STA_STBITERR) {
    g_TransferError = SD_START_BIT_ERR;
  }
  // One interrupt a transfer: its end or its first error.
  SDIO->MASK = 0;
  SDIO->ICR = sta & DATA_FLAGS;
}

void SD_ProcessDMAIRQ(void) {
  constexpr unsigned shift = DMA_FlagShift(DMA_STREAM);
  uint32_t flags = (DMA2->LISR >> shift) & DMA_FLAG_ALL;
  if (flags & DMA_FLAG_TCIF) g_DmaEnd = true;
  if (flags & (DMA_FLAG_TEIF | DMA_FLAG_DMEIF)) g_TransferError = SD_DMA_ERROR;
  DMA2->LIFCR = flags << shift;
}
