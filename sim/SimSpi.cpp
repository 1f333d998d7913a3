// SPI3 with the STM32-P407's SD card slot behind it: the card (SimSdCard.h)
// over an image file, selected while PD2 is driven low, and seen by card
// detect on PD2 (the profile's input "CARD") while it is in the slot.
//
// A write of DR, with the port enabled, exchanges one byte with the card at
// once: RXNE is set and DR then reads the byte received; TXE always reads 1.
// In virtual time each byte costs its eight bit times at the clock in force
// (APB1 divided by the baud-rate prescaler of CR1).
#include "SimDevice.h"
#include "SimSdCard.h"

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int PD = 3, CS_PIN = 2;
constexpr const char* CARD_DETECT = "CARD";

SimSdCard g_Card;
uint8_t   g_Rx;
bool      g_RxFull;

void DetectFollows() {
  SimInputSet(CARD_DETECT, g_Card.Present);
}

uint32_t SpiRead(char* block, unsigned offset, unsigned width) {
  if (offset == offsetof(SPI_TypeDef, SR)) {
    return (Stored(block, offset, width) & ~SPI_SR_RXNE) | SPI_SR_TXE | (g_RxFull ? SPI_SR_RXNE : 0);
  }
  if (offset == offsetof(SPI_TypeDef, DR)) {
    g_RxFull = false;
    return g_Rx;
  }
  return Stored(block, offset, width);
}

void SpiWrite(char* block, unsigned offset, unsigned width, uint32_t value) {
  if (offset != offsetof(SPI_TypeDef, DR)) {
    Store(block, offset, width, value);
    return;
  }
  uint32_t cr1 = As<SPI_TypeDef>(block).CR1.Stored;
  if ((cr1 & SPI_CR1_SPE) == 0) return;
  bool selected = !SimPinLevel(PD, CS_PIN);
  g_Rx = SimSdCardExchange(g_Card, selected, uint8_t(value));
  g_RxFull = true;
  DetectFollows();  // the card may have left the slot in the middle of it
  if (SimVirtual()) {
    uint32_t prescaler = 2u << ((cr1 & SPI_CR1_BR) >> SPI_CR1_BR_Pos);
    SimAfter().Cycles += 8ull * prescaler * SimApbDivider(1);
  }
}

// Mutex held.
bool Insert(const char* path, const SimSdCardProfile& profile) {
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  if (g_Card.Fd >= 0) close(g_Card.Fd);
  SimSdCardInsert(g_Card, profile, fd);
  DetectFollows();
  return true;
}

// The card kinds that TOVRIN_SIM_SDCARD_KIND and "card insert" name.
bool ProfileNamed(const char* name, SimSdCardProfile* profile) {
  *profile = SimSdCardProfile{};
  if (strcmp(name, "sdhc") == 0) return true;
  profile->HighCapacity = false;
  if (strcmp(name, "sdsc") == 0) return true;
  profile->Kind = strcmp(name, "sd1") == 0 ? SIM_SD_V1 : SIM_MMC;
  return strcmp(name, "sd1") == 0 || strcmp(name, "mmc") == 0;
}

// A card in the slot from the start: TOVRIN_SIM_SDCARD names its image,
// TOVRIN_SIM_SDCARD_KIND its kind (sdhc when not given).
struct SlotStart {
  SlotStart() {
    const char* path = getenv("TOVRIN_SIM_SDCARD");
    if (path == nullptr) return;
    const char* kind = getenv("TOVRIN_SIM_SDCARD_KIND");
    SimSdCardProfile profile;
    if (!ProfileNamed(kind != nullptr ? kind : "sdhc", &profile)) BoardBug("TOVRIN_SIM_SDCARD_KIND: sdhc, sdsc, sd1 or mmc");
    DevLock lock;
    if (!Insert(path, profile)) BoardBug("TOVRIN_SIM_SDCARD: cannot open the card image");
  }
} g_SlotStart;

}  // namespace

const SimModel SIM_SPI3_MODEL = {SpiRead, SpiWrite, nullptr};

bool SIMsdInsert(const char* path, const SimSdCardProfile* profile) {
  DevLock lock;
  return Insert(path, profile != nullptr ? *profile : SimSdCardProfile{});
}

void SIMsdRemove(void) {
  DevLock lock;
  SimSdCardRemove(g_Card);
  DetectFollows();
}

SimSdCard& SIMsdCard(void) {
  return g_Card;
}

std::string SimCmdCard(const std::string& args) {
  char what[16] = "", path[256] = "", kind[16] = "sdhc";
  int n = sscanf(args.c_str(), "%15s %255s %15s", what, path, kind);
  if (n >= 1 && strcmp(what, "remove") == 0) {
    SIMsdRemove();
    return SimOk();
  }
  if (n < 2 || strcmp(what, "insert") != 0) return SimError("card insert <image> [sdhc|sdsc|sd1|mmc], or card remove");
  SimSdCardProfile profile;
  if (!ProfileNamed(kind, &profile)) return SimError("card kinds: sdhc, sdsc, sd1, mmc");
  return SIMsdInsert(path, &profile) ? SimOk() : SimError("cannot open the card image");
}
