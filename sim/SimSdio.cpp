// The SDIO host controller with the SD card of SimSdBus.h in its slot.
//
// A command written with CPSMEN runs at once: the card's response lands in
// RESPCMD and RESP, with CMDREND (CCRCFAIL for responses without CRC),
// CMDSENT for commands without response, or CTIMEOUT when nothing answers
// (no card, the controller unpowered or unclocked). The data path runs
// once DCTRL has DTEN and the card has a data phase in the path's direction,
// whichever comes last: the whole transfer (DLEN bytes) moves at once
// through the DMA2 stream serving SDIO's request (channel 4, the SDIO as
// flow controller; its memory side as SimDma.h says), then DATAEND and
// DBCKEND are set and the stream ends.
// Without DMA the FIFO overflows (RXOVERR) or runs dry (TXUNDERR); a stream
// that cannot reach its memory fails with its transfer error flag; a
// transfer that runs off the end of the card stops with DTIMEOUT. STA bits
// that MASK enables raise interrupt 49.
//
// POWER and CLKCR take a write only some time after the previous one: at
// least seven HCLK periods between two POWER writes, and after a CLKCR write
// no further write to either for three SDIOCLK plus two PCLK2 periods. A
// write that comes sooner is dropped, as the chip drops it. The chip can make
// back-to-back stores one APB2 transfer (two PCLK2 periods) apart, while
// every access here costs SIM_ACCESS_CYCLES for the code around it, so the
// interval is counted in bus time: virtual time, with each access to this
// block counted as its APB2 transfer. The card hears commands only once it
// has had power for 1 ms (its supply ramp) and 74 clocks on CK. Both rules
// hold in virtual time, where the model can count cycles.
//
// Time: every command and block costs its bits on the bus at the card clock
// in force (SDIOCLK / (CLKDIV + 2), or SDIOCLK with BYPASS) and width: a
// command 48 bits and its response 48 or 136, a block its 4096 bits spread
// over the data lines plus CRC, start and end bits. The transfer is
// synchronous in virtual time: it is charged to the access that starts it.
#include "SimDevice.h"
#include "SimDma.h"
#include "SimSdBus.h"
#include "stm32f4xx_lib.h"

#include <algorithm>
#include <vector>

namespace {

constexpr unsigned SDIO_DMA_CHANNEL = 4;
constexpr uint32_t FIFO_BUS_ADDRESS = SDIO_BASE + offsetof(SDIO_TypeDef, FIFO);
constexpr uint32_t GAP_CLOCKS = 8;  // turnaround between command and response

constexpr uint64_t POWER_GAP_HCLK    = 7;
constexpr uint64_t CLKCR_GAP_SDIOCLK = 3;
constexpr uint64_t CLKCR_GAP_PCLK2   = 2;
constexpr uint64_t APB_TRANSFER_PCLK = 2;  // set-up and access phase
constexpr uint64_t CARD_RAMP_US      = 1000;
constexpr uint64_t CARD_WAKE_CLOCKS  = 74;

// When the power and clock registers were written, and since when the card
// has had power and clock (virtual time only).
struct Control {
  uint64_t AccessAt = 0;  // virtual time of the last access to the block
  uint64_t BusAt    = 0;  // its bus time
  bool     PowerWritten = false;
  uint64_t PowerAt  = 0;  // bus time of the last POWER write taken
  bool     ClkcrWritten = false;
  uint64_t ClkcrAt  = 0;  // of the last CLKCR write taken
  uint64_t PoweredAt = 0;  // virtual time the card got its supply
  uint64_t ClockedAt = 0;  // the clock on CK started
};
Control g_Control;

SDIO_TypeDef& Sdio(char* block) {
  return As<SDIO_TypeDef>(block);
}

// Processor cycles of n card clocks.
uint64_t CardClocks(const SDIO_TypeDef& sdio, uint64_t n) {
  uint32_t clkcr = sdio.CLKCR.Stored;
  uint64_t div = (clkcr & SDIO_CLKCR_BYPASS) ? 1 : (clkcr & SDIO_CLKCR_CLKDIV) + 2;
  return n * div * SimBoardProfileOf().CpuHz / SDIOCLK_HZ;
}

void Charge(uint64_t cycles) {
  if (SimVirtual()) SimAfter().Cycles += cycles;
}

void Flag(SDIO_TypeDef& sdio, uint32_t bits) {
  sdio.STA.Stored |= bits;
  if (sdio.STA.Stored & sdio.MASK.Stored) SimNvicSignal(SDIO_IRQn);
}

bool Powered(const SDIO_TypeDef& sdio) {
  return (sdio.POWER.Stored & SDIO_POWER_PWRCTRL) == SDIO_POWER_PWRCTRL;
}

bool Clocked(const SDIO_TypeDef& sdio) {
  return Powered(sdio) && (sdio.CLKCR.Stored & SDIO_CLKCR_CLKEN);
}

// Moves the bus time on to this access to the block (virtual time only):
// what passed since the last one, less the code it was charged for, plus
// its own APB2 transfer.
void CountBusTime() {
  uint64_t now = SimNow();
  uint64_t since = now - g_Control.AccessAt;
  g_Control.BusAt += since - std::min(since, SIM_ACCESS_CYCLES) + APB_TRANSFER_PCLK * SimApbDivider(2);
  g_Control.AccessAt = now;
}

// Whether a write to POWER or CLKCR at bus time now is taken.
bool ControlWriteTaken(unsigned offset, uint64_t now) {
  uint64_t clkcrGap = (CLKCR_GAP_SDIOCLK * SimBoardProfileOf().CpuHz + SDIOCLK_HZ - 1) / SDIOCLK_HZ +
                      CLKCR_GAP_PCLK2 * SimApbDivider(2);
  if (g_Control.ClkcrWritten && now - g_Control.ClkcrAt < clkcrGap) return false;
  bool power = offset == offsetof(SDIO_TypeDef, POWER);
  if (power && g_Control.PowerWritten && now - g_Control.PowerAt < POWER_GAP_HCLK) return false;
  (power ? g_Control.PowerWritten : g_Control.ClkcrWritten) = true;
  (power ? g_Control.PowerAt : g_Control.ClkcrAt) = now;
  return true;
}

// A POWER or CLKCR write: dropped if too soon; the card's supply and clock
// follow.
void ControlWrite(SDIO_TypeDef& sdio, char* block, unsigned offset, unsigned width, uint32_t value) {
  if (SimVirtual() && !ControlWriteTaken(offset, g_Control.BusAt)) return;
  bool powered = Powered(sdio), clocked = Clocked(sdio);
  Store(block, offset, width, value);
  if (!powered && Powered(sdio)) g_Control.PoweredAt = SimNow();
  if (!clocked && Clocked(sdio)) g_Control.ClockedAt = SimNow();
}

// The card has had its supply ramp and its wake-up clocks.
bool CardAwake(const SDIO_TypeDef& sdio) {
  if (!SimVirtual()) return true;
  uint64_t ramp = CARD_RAMP_US * SimBoardProfileOf().CpuHz / 1000000;
  uint64_t now = SimNow();
  return now - g_Control.PoweredAt >= ramp && now - g_Control.ClockedAt >= CardClocks(sdio, CARD_WAKE_CLOCKS);
}

void RunCommand(SDIO_TypeDef& sdio, uint32_t cmd) {
  uint32_t index = cmd & SDIO_CMD_CMDINDEX;
  uint32_t wait = cmd & SDIO_CMD_WAITRESP;
  SimSdBusResponse r;
  bool answered = Clocked(sdio) && CardAwake(sdio) && SimSdBusCommand(index, sdio.ARG.Stored, &r);
  if (!Clocked(sdio)) return;  // the command never leaves the controller
  bool none = wait == 0 || wait == (2u << SDIO_CMD_WAITRESP_Pos);
  bool longResp = wait == SDIO_CMD_WAITRESP_LONG;
  Charge(CardClocks(sdio, 48 + GAP_CLOCKS + (none ? 0 : longResp ? 136 : 48)));
  if (none) {
    Flag(sdio, SDIO_STA_CMDSENT);
    return;
  }
  // No answer, or one of the other length: the controller times out.
  if (!answered || r.Long != longResp) {
    Flag(sdio, SDIO_STA_CTIMEOUT);
    return;
  }
  sdio.RESPCMD.Stored = r.Index;
  for (int i = 0; i < 4; ++i) sdio.RESP[i].Stored = longResp || i == 0 ? r.Words[i] : 0;
  Flag(sdio, r.NoCrc ? SDIO_STA_CCRCFAIL : SDIO_STA_CMDREND);
}

uint64_t BlockClocks(const SDIO_TypeDef& sdio, uint32_t blockBytes) {
  uint32_t lines = ((sdio.CLKCR.Stored & SDIO_CLKCR_WIDBUS) >> SDIO_CLKCR_WIDBUS_Pos) == 0 ? 1 : 4;
  return uint64_t(blockBytes) * 8 / lines + 16 + 2;  // data, CRC16 per line, start and end bits
}

// The data path and the card's data phase meet: move DLEN bytes.
void RunData(SDIO_TypeDef& sdio) {
  uint32_t dctrl = sdio.DCTRL.Stored;
  if ((dctrl & SDIO_DCTRL_DTEN) == 0 || !Clocked(sdio)) return;
  bool toMemory = (dctrl & SDIO_DCTRL_DTDIR) != 0;
  SimSdBusData phase = SimSdBusDataPhase();
  if (phase != (toMemory ? SimSdBusData::Send : SimSdBusData::Receive)) return;
  sdio.DCTRL.Stored = dctrl & ~SDIO_DCTRL_DTEN;  // the path runs this transfer once

  size_t bytes = sdio.DLEN.Stored;
  uint32_t block = 1u << ((dctrl & SDIO_DCTRL_DBLOCKSIZE) >> SDIO_DCTRL_DBLOCKSIZE_Pos);
  if ((dctrl & SDIO_DCTRL_DMAEN) == 0) {
    Flag(sdio, toMemory ? SDIO_STA_RXOVERR : SDIO_STA_TXUNDERR);
    return;
  }
  SimDmaGrant dma = SimDmaRequest(SDIO_DMA_CHANNEL, FIFO_BUS_ADDRESS, toMemory, bytes);
  if (dma.Stream < 0) {
    Flag(sdio, toMemory ? SDIO_STA_RXOVERR : SDIO_STA_TXUNDERR);
    return;
  }
  if (dma.Memory == nullptr) {
    SimDmaEnd(dma.Stream, true);
    Flag(sdio, toMemory ? SDIO_STA_RXOVERR : SDIO_STA_TXUNDERR);
    return;
  }
  std::vector<uint8_t> fifo(bytes);
  size_t moved;
  if (toMemory) {
    moved = SimSdBusRead(fifo.data(), bytes);
    SimDmaMove(dma, fifo.data(), moved);
  } else {
    SimDmaMove(dma, fifo.data(), bytes);
    moved = SimSdBusWrite(fifo.data(), bytes);
  }
  Charge(CardClocks(sdio, (moved + block - 1) / block * BlockClocks(sdio, block)));
  sdio.DCOUNT.Stored = uint32_t(bytes - moved);
  if (moved < bytes) {
    Flag(sdio, SDIO_STA_DTIMEOUT);
    return;
  }
  SimSdBusDataDone();
  SimDmaEnd(dma.Stream, false);
  Flag(sdio, SDIO_STA_DATAEND | SDIO_STA_DBCKEND);
}

uint32_t SdioRead(char* block, unsigned offset, unsigned width) {
  if (SimVirtual()) CountBusTime();
  return Stored(block, offset, width);
}

void SdioWrite(char* block, unsigned offset, unsigned width, uint32_t value) {
  SDIO_TypeDef& sdio = Sdio(block);
  if (SimVirtual()) CountBusTime();
  switch (offset) {
  case offsetof(SDIO_TypeDef, POWER):
  case offsetof(SDIO_TypeDef, CLKCR):
    ControlWrite(sdio, block, offset, width, value);
    return;
  case offsetof(SDIO_TypeDef, CMD):
    Store(block, offset, width, value);
    if (value & SDIO_CMD_CPSMEN) {
      RunCommand(sdio, value);
      RunData(sdio);
    }
    return;
  case offsetof(SDIO_TypeDef, DCTRL):
    Store(block, offset, width, value);
    RunData(sdio);
    return;
  case offsetof(SDIO_TypeDef, ICR):
    sdio.STA.Stored &= ~(value & (SDIO_STA_STATIC | (3u << 22)));
    return;
  case offsetof(SDIO_TypeDef, MASK):
    Store(block, offset, width, value);
    Flag(sdio, 0);
    return;
  case offsetof(SDIO_TypeDef, STA):
  case offsetof(SDIO_TypeDef, RESPCMD):
    return;  // read-only
  default:
    Store(block, offset, width, value);
  }
}

}  // namespace

const SimModel SIM_SDIO_MODEL = {SdioRead, SdioWrite, nullptr};
