// GPIO ports, and the board's buttons and LEDs on them; an input's edges go
// on to the EXTI lines (SimExti.cpp). Pins and LEDs come from the board
// profile. What they do: SimBoard.h.
#include "SimDevice.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

int PortOf(uintptr_t base) {
  return int((base - GPIOA_BASE) / GPIO_PORT_STRIDE);
}

bool g_Pressed[SIM_MAX_INPUTS];  // by the profile's input index
uint16_t g_Driven[SIM_GPIO_PORTS];   // input pins a device outside the chip drives
uint16_t g_DrivenHigh[SIM_GPIO_PORTS];
// Pins the chip has stopped driving whose line may still hold the level it
// drove: when, and at which level.
uint16_t g_Released[SIM_GPIO_PORTS];
uint16_t g_ReleasedHigh[SIM_GPIO_PORTS];
uint64_t g_ReleasedAt[SIM_GPIO_PORTS][16];
bool g_LedOn[SIM_LEDS];
std::vector<SimLedChange> g_LedLog;

GPIO_TypeDef* Port(int n) {
  switch (n) {
  case 0: return GPIOA;
  case 1: return GPIOB;
  case 2: return GPIOC;
  case 3: return GPIOD;
  case 4: return GPIOE;
  case 5: return GPIOF;
  case 6: return GPIOG;
  case 7: return GPIOH;
  default: return GPIOI;
  }
}

uint32_t ModeOf(const GPIO_TypeDef& gpio, int pin) {
  return (gpio.MODER.Stored >> (pin * 2)) & GPIO_MODER_FIELD;
}

bool Drives(uint32_t mode) {
  return mode == GPIO_MODER_OUTPUT || mode == GPIO_MODER_AF;
}

// The port's registers have changed from MODER and ODR as given: note the
// pins that stopped driving, when and at which level (mutex held).
void NoteReleases(int port, uint32_t moder, uint32_t odr) {
  const GPIO_TypeDef& gpio = *Port(port);
  for (int pin = 0; pin < 16; ++pin) {
    uint16_t bit = uint16_t(1u << pin);
    bool drove = Drives((moder >> (pin * 2)) & GPIO_MODER_FIELD);
    bool drives = Drives(ModeOf(gpio, pin));
    if (drives) g_Released[port] &= uint16_t(~bit);
    if (drives || !drove) continue;
    g_Released[port] |= bit;
    g_ReleasedHigh[port] = uint16_t((odr & bit) ? g_ReleasedHigh[port] | bit : g_ReleasedHigh[port] & ~bit);
    g_ReleasedAt[port][pin] = SimElapsedUs();
  }
}

// Whether the line of a profile input the chip no longer drives still holds
// the level it drove: for an input that only its closed contact drives,
// through a weak pull-up (SettleUs), until that has charged the line, and
// with the contact open for good, as nothing else moves it (leakage left
// out). Mutex held.
bool StillHeld(const SimInput& in, bool closed) {
  if (in.SettleUs == 0 || ((g_Released[in.Port] >> in.Pin) & 1) == 0) return false;
  return !closed || SimElapsedUs() - g_ReleasedAt[in.Port][in.Pin] < in.SettleUs;
}

void LedsFollow(int port) {
  const SimBoardProfile& board = SimBoardProfileOf();
  for (int led = 0; led < SIM_LEDS; ++led) {
    if (board.Leds[led].Port != port) continue;
    const GPIO_TypeDef& gpio = *Port(port);
    int pin = board.Leds[led].Pin;
    bool on = ModeOf(gpio, pin) == GPIO_MODER_OUTPUT && ((gpio.ODR.Stored >> pin) & 1);
    if (on != g_LedOn[led]) {
      g_LedOn[led] = on;
      g_LedLog.push_back({G_OStimCnt, led, on ? 1 : 0});
    }
  }
}

uint32_t GpioRead(char* block, unsigned offset, unsigned width) {
  if (offset != offsetof(GPIO_TypeDef, IDR)) return Stored(block, offset, width);
  int port = PortOf(SimBaseOf(block));
  uint32_t idr = 0;
  for (int pin = 0; pin < 16; ++pin) idr |= uint32_t(SimPinLevel(port, pin)) << pin;
  return idr;
}

void GpioWrite(char* block, unsigned offset, unsigned width, uint32_t value) {
  GPIO_TypeDef& gpio = As<GPIO_TypeDef>(block);
  int port = PortOf(SimBaseOf(block));
  uint32_t moder = gpio.MODER.Stored, odr = gpio.ODR.Stored;
  if (offset == offsetof(GPIO_TypeDef, BSRRL)) {
    gpio.ODR.Stored |= value;
  } else if (offset == offsetof(GPIO_TypeDef, BSRRH)) {
    gpio.ODR.Stored &= ~value;
  } else if (offset == offsetof(GPIO_TypeDef, IDR)) {
    return;  // read-only
  } else {
    Store(block, offset, width, value);
  }
  NoteReleases(port, moder, odr);
  LedsFollow(port);
  SimLcdPins(port);
}

std::string PressOrRelease(const std::string& args, bool pressed) {
  char name[32] = "";
  if (sscanf(args.c_str(), "%31s", name) != 1) return SimError("press and release need a button");
  return SIMbuttonSet(name, pressed) ? SimOk() : SimError("unknown button");
}

}  // namespace

const SimModel SIM_GPIO_MODEL = {GpioRead, GpioWrite, nullptr};

bool SimPinLevel(int port, int pin) {
  const GPIO_TypeDef& gpio = *Port(port);
  uint32_t mode = ModeOf(gpio, pin);
  if (mode == GPIO_MODER_OUTPUT || mode == GPIO_MODER_AF) return (gpio.ODR.Stored >> pin) & 1;
  if ((g_Driven[port] >> pin) & 1) return (g_DrivenHigh[port] >> pin) & 1;
  const SimBoardProfile& board = SimBoardProfileOf();
  for (int i = 0; i < SIM_MAX_INPUTS && board.Inputs[i].Name != nullptr; ++i) {
    const SimInput& in = board.Inputs[i];
    if (in.Port != port || in.Pin != pin) continue;
    if (StillHeld(in, g_Pressed[i])) return (g_ReleasedHigh[port] >> pin) & 1;
    return g_Pressed[i] == in.HighWhenPressed;
  }
  return ((gpio.PUPDR.Stored >> (pin * 2)) & GPIO_MODER_FIELD) == GPIO_PUPDR_UP;
}

void SimGpioReset(int port) {
  GPIO_TypeDef& gpio = *Port(port);
  uint32_t moder = gpio.MODER.Stored, odr = gpio.ODR.Stored;
  for (Reg32* reg : {&gpio.MODER, &gpio.OTYPER, &gpio.OSPEEDR, &gpio.PUPDR, &gpio.ODR, &gpio.LCKR, &gpio.AFR[0], &gpio.AFR[1]})
    reg->Stored = 0;
  NoteReleases(port, moder, odr);
  LedsFollow(port);
  SimLcdPins(port);
}

void SimPinDrive(int port, int pin, bool driven, bool level) {
  uint16_t bit = uint16_t(1u << pin);
  g_Driven[port]     = uint16_t(driven ? g_Driven[port] | bit : g_Driven[port] & ~bit);
  g_DrivenHigh[port] = uint16_t(level ? g_DrivenHigh[port] | bit : g_DrivenHigh[port] & ~bit);
}

// ---- Control ------------------------------------------------------------------------------

std::string SimCmdPress(const std::string& args) {
  return PressOrRelease(args, true);
}

std::string SimCmdRelease(const std::string& args) {
  return PressOrRelease(args, false);
}

std::string SimCmdLeds(const std::string&) {
  DevLock lock;
  std::string states, ticks;
  for (int led = 0; led < SIM_LEDS; ++led) {
    states += g_LedOn[led] ? '1' : '0';
    long tick = -1;
    for (const SimLedChange& c : g_LedLog)
      if (c.Led == led) tick = long(c.Tick);
    ticks += " " + std::to_string(tick);
  }
  return "leds " + states + ticks;
}

std::string SimCmdLog(const std::string&) {
  DevLock lock;
  std::string out = "log " + std::to_string(g_LedLog.size());
  for (const SimLedChange& c : g_LedLog)
    out += "\n" + std::to_string(c.Tick) + " " + std::to_string(c.Led) + " " + std::to_string(c.On);
  return out;
}

// ---- The board's own interface ------------------------------------------------------------

bool SimInputSet(const char* name, bool pressed) {
  const SimBoardProfile& board = SimBoardProfileOf();
  for (int i = 0; i < SIM_MAX_INPUTS && board.Inputs[i].Name != nullptr; ++i) {
    const SimInput& in = board.Inputs[i];
    if (strcmp(in.Name, name) != 0) continue;
    bool before = SimPinLevel(in.Port, in.Pin);
    g_Pressed[i] = pressed;
    bool after = SimPinLevel(in.Port, in.Pin);
    if (after != before) SimExtiEdge(in.Port, in.Pin, after);
    return true;
  }
  return false;
}

bool SIMbuttonSet(const char* name, bool pressed) {
  DevLock lock;
  return SimInputSet(name, pressed);
}

size_t SIMledLog(SimLedChange* out, size_t max) {
  DevLock lock;
  std::copy_n(g_LedLog.begin(), std::min(max, g_LedLog.size()), out);
  return g_LedLog.size();
}
