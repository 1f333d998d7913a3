// What the simulated board's device models share: the device lock, the
// register blocks and the model record, the clock, the board profile and the
// control commands. Each device model is one source file (SimGpio.cpp,
// SimUsart.cpp, ...) that defines its SimModel and, where tests drive it from
// outside, its control commands; SimBus.cpp maps bus addresses to models and
// SimControl.cpp maps command words to handlers, one table row each.
//
// Locking. Device state is shared by the kernel thread (tasks and handlers
// accessing registers) and the board's own threads (standard input, the
// control socket, device threads). One mutex guards it. On the kernel thread
// the simulated interrupts are masked while it is held, so that no handler
// can start on top of a holder and ask for it again; the board's threads only
// take the mutex. Device models never touch registers through their
// operators while holding it, only the stored values. Whatever may run
// program code (the tick, a pending interrupt, blocking output) happens after
// the mutex is released: a model's Read or Write leaves it to SimAfter().
#ifndef SIM_DEVICE_H
#define SIM_DEVICE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "SimBoard.h"
#include "SimCommon.h"
#include "TovrinSim.h"
#include "stm32f4_regs.h"

// The C++ library's string code instantiated in a model can make the linker
// take the board into a host program that does not use it at all (a test
// with its own stand-in kernel, linking a test library that uses strings
// before this archive). Such a program has no tick counter and never reaches
// the code that reads it, so the reference may stay unresolved there.
#pragma weak G_OStimCnt

// ---- Locking ----------------------------------------------------------------------------

// Marks the calling host thread as one of the board's own (it takes the
// device mutex without masking the simulated interrupts). Call it first in
// every thread a model starts.
void SimBoardThread();

// Masks the simulated interrupts for its lifetime on the kernel thread and
// restores the previous state after; on the board's own threads it does
// nothing (they are not the processor). Interrupts raised meanwhile are taken
// when it ends.
class IrqMask {
 public:
  IrqMask();
  ~IrqMask();
  IrqMask(const IrqMask&) = delete;
  IrqMask& operator=(const IrqMask&) = delete;

 private:
  int m_Was = 0;
};

class DevLock {
 public:
  DevLock();
  DevLock(const DevLock&) = delete;
  DevLock& operator=(const DevLock&) = delete;
  std::unique_lock<std::mutex>& Hold() { return m_Hold; }

 private:
  IrqMask m_Mask;  // declared first: taken before the mutex, restored after it
  std::unique_lock<std::mutex> m_Hold;
};

[[noreturn]] inline void BoardBug(const char* what) {
  SimFatal("Tovrin board simulation: ", what);
}

// ---- Register blocks and models -------------------------------------------------------

struct SimModel {
  // Value of a read; absent: the stored value.
  uint32_t (*Read)(char* block, unsigned offset, unsigned width);
  // Effect of a write; absent: stored as written.
  void (*Write)(char* block, unsigned offset, unsigned width, uint32_t value);
  // The state at reset; absent: all zero.
  void (*Reset)(char* block);
};

inline uint32_t Stored(const char* block, unsigned offset, unsigned width) {
  uint32_t value = 0;
  memcpy(&value, block + offset, width);  // little-endian like the chip
  return value;
}

inline void Store(char* block, unsigned offset, unsigned width, uint32_t value) {
  memcpy(block + offset, &value, width);
}

template <typename Record>
Record& As(char* block) {
  return *reinterpret_cast<Record*>(block);
}

// Bus address of the block that a model's Read or Write was handed.
uintptr_t SimBaseOf(const char* block);

// What a register access leaves to do once the mutex is released, filled by
// the model during Read or Write (mutex held).
struct SimAfterAccess {
  uint64_t Cycles = 0;      // virtual time the access took (SimVirtual() only)
  int      Out = -1;        // byte for standard output
  bool     Events = false;  // a device event was scheduled (SimEventAfter)
};
SimAfterAccess& SimAfter();

// The models, each defined in its own source.
extern const SimModel SIM_GPIO_MODEL;
extern const SimModel SIM_EXTI_MODEL;
extern const SimModel SIM_NVIC_MODEL;
extern const SimModel SIM_SCB_MODEL;
extern const SimModel SIM_SYSTICK_MODEL;
extern const SimModel SIM_RCC_MODEL;
extern const SimModel SIM_USART_MODEL;
extern const SimModel SIM_TIM_MODEL;
extern const SimModel SIM_SDIO_MODEL;
extern const SimModel SIM_DMA_MODEL;
extern const SimModel SIM_SPI3_MODEL;
extern const SimModel SIM_RTC_MODEL;
extern const SimModel SIM_ETH_MODEL;

// Processor cycles per clock of the APB bus (1 or 2), from the prescalers in
// force in RCC_CFGR (SimRcc.cpp; mutex held).
uint32_t SimApbDivider(int apb);

// ---- The clock (SimClock.cpp) -----------------------------------------------------------

// Processor cycles a register access costs in virtual time: the access and
// the few instructions of the code around it, so that a program polling a
// flag sees time pass and bit-banging takes about as long as on the chip
// (a bit of the LCD's link, five accesses and two short count-downs, takes
// about 120 cycles there). Reads that keep finding the same registers
// unchanged are a wait, and move on to the next tick or device event
// instead (SimBus.cpp).
constexpr uint64_t SIM_ACCESS_CYCLES = 24;

// TOVRIN_SIM_CLOCK=virtual.
bool SimVirtual();

// Virtual time passes by cycles: every tick boundary crossed raises SysTick
// right here (taken at once unless interrupts are masked), then the actions
// due run. Mutex released; from whatever runs the device.
void SimSpend(uint64_t cycles);

// A device event: run (mutex released, on whichever thread moves time past
// it) once virtual time has moved on by cycles. Events due at one cycle run
// in the order scheduled, before a tick due at the same cycle; an idle
// program moves on to the next event as it does to the next tick (SIMidle).
// In real time the event is due at once and runs when the access that
// scheduled it ends. Mutex held: from a model's Read or Write.
using SimEventFn = void (*)();
void SimEventAfter(uint64_t cycles, SimEventFn run);

// Input from the host in virtual time (standard input): take gets what the
// host has ready for its device, without waiting, and hands it to the
// program as device events. The clock calls it (mutex released, on the
// thread that moves time) before virtual time moves on without the program
// (SIMidle, for an idle or polling program) and at every tick boundary,
// after the board stood still there. So input already waiting reaches the
// program at a virtual time that does not depend on how busy the host is;
// no host thread hands it over in its own time. Mutex held or not.
void SimHostInput(SimEventFn take);

// The presets of the environment (TOVRIN_SIM_TICKS, and with a control
// socket in virtual time the hold at the first tick), before main.
void SimClockFromEnvironment();

// Virtual time in processor cycles (mutex held).
uint64_t SimNow();

// ---- Elapsed time (SimTime.cpp) ----------------------------------------------------------

// Time on the board in microseconds, for models whose behaviour follows time
// rather than accesses (a card's start-up, a line charging): virtual time, or
// the host's monotonic clock in real time. Only differences mean anything.
// Mutex held.
uint64_t SimElapsedUs();

// ---- The board profile ------------------------------------------------------------------

struct SimInput {
  const char* Name;
  int         Port;  // 0 = GPIOA
  int         Pin;
  bool        HighWhenPressed;
  // 0: the contact drives the line both ways (a button with the board's
  // resistors), followed at once. Otherwise only the closed contact drives
  // it, through a weak pull-up (a card's DAT3 pull-up): once the chip stops
  // driving the pin, the line keeps the level last driven, this long with
  // the contact closed (the pull-up charging it), for good with it open.
  uint32_t    SettleUs = 0;
};

struct SimPin {
  int Port;
  int Pin;
};

constexpr int SIM_MAX_INPUTS = 8;
constexpr int SIM_LEDS = 4;

// The board's Ethernet PHY as the MAC's management interface reads it: its
// identifier (registers 2 and 3) and the vendor register that reports the
// negotiated speed and duplex (100 Mb/s full duplex), with the bit, if any,
// that it also sets while the link is up.
struct SimPhy {
  uint16_t Id1, Id2;
  uint16_t SpeedReg;
  uint16_t Speed;
  uint16_t SpeedLink;  // 0: the register does not report the link
};

struct SimBoardProfile {
  uint32_t    CpuHz;                  // system clock after the board's clock set-up
  uint32_t    RccPllcfgr;             // RCC_PLLCFGR as SystemInit leaves it
  SimInput    Inputs[SIM_MAX_INPUTS];  // buttons and joystick contacts; Name null ends
  SimPin      Leds[SIM_LEDS];         // LED n lit while its pin is an output driven high
  SimPhy      Phy;
};

// The board of this program: the STM32-P407 unless the program links
// another board's profile (a strong definition of this function).
const SimBoardProfile& SimBoardProfileOf();

// ---- GPIO, EXTI and NVIC, for other models ----------------------------------------------

constexpr int SIM_GPIO_PORTS = 9;  // A..I

// The level of a pin as the board sees it (mutex held).
bool SimPinLevel(int port, int pin);

// GPIO port n (0 = A) as after reset: every pin an input without pull
// resistor, outputs low (mutex held).
void SimGpioReset(int port);

// A device outside the chip drives an input pin (driven) at level, or lets
// it go back to its pull resistor (mutex held).
void SimPinDrive(int port, int pin, bool driven, bool level);

// The LCD's controller follows the pins of its link: the GPIO model calls it
// after every write to a port (mutex held). SimLcd.cpp.
void SimLcdPins(int port);
// Sets one of the profile's inputs by name, as SIMbuttonSet does, for a
// model that holds the mutex (a card leaving its slot in the middle of an
// access); false for an unknown name.
bool SimInputSet(const char* name, bool pressed);

// An input pin's level changed (rising: to high): the EXTI line of its pin
// number sees the edge if SYSCFG routes that port to it (mutex held).
// SimExti.cpp.
void SimExtiEdge(int port, int pin, bool rising);

// A device's interrupt request line n goes active: raised if enabled in the
// NVIC, else kept pending there (mutex held or not).
void SimNvicSignal(int irq);

// ---- Control commands (SimControl.cpp) ---------------------------------------------------

// A command's handler gets the rest of the line after the command word and
// returns the reply (one line, or several for commands that say so).
using SimCommandFn = std::string (*)(const std::string& args);

std::string SimOk();
std::string SimError(const char* why);

// The commands each model offers.
std::string SimCmdPress(const std::string& args);
std::string SimCmdRelease(const std::string& args);
std::string SimCmdLeds(const std::string& args);
std::string SimCmdLog(const std::string& args);
std::string SimCmdKey(const std::string& args);
std::string SimCmdTick(const std::string& args);
std::string SimCmdUntil(const std::string& args);
std::string SimCmdAt(const std::string& args);
std::string SimCmdLcd(const std::string& args);
std::string SimCmdBacklight(const std::string& args);
std::string SimCmdCard(const std::string& args);
std::string SimCmdRtc(const std::string& args);
std::string SimCmdLink(const std::string& args);
std::string SimCmdRefClock(const std::string& args);
std::string SimCmdEth(const std::string& args);

// Runs one command line; scheduled: run by "at", where only the commands
// marked as board actions are allowed.
std::string SimRunCommand(const std::string& line, bool scheduled);

// Whether the command word names a board action that "at" may schedule.
bool SimSchedulable(const std::string& verb);

#endif
