// The simulated board around the host port: its devices behind the chip's
// registers (SimReg.h), the clock that paces them, and the control interface
// through which tests drive the board from outside. Each device model is a
// source of its own (SimDevice.h says how they fit together); the board's
// pins, LEDs and clock are its profile (the STM32-P407 by default:
// SimProfileP407.cpp).
//
// Devices (the STM32-P407's pins):
//  - USART6, the console: bytes sent go to standard output at once, one
//    write each; bytes on standard input are received one at a time. In
//    real time the line waits until the program has read the previous byte,
//    so nothing typed or piped is lost; in virtual time it keeps the pace of
//    a serial line (see Time). A terminal on standard input is put into
//    raw, unechoed mode (Ctrl-C still ends the program) and restored at
//    exit; its erase key (Backspace, DEL on Linux) arrives as 0x08, which
//    the programs erase with, as from a serial terminal set to send ^H.
//    The receiver holds one byte: a byte that arrives while it is full is
//    lost and sets ORE (the line in virtual time, SIMusartReceive, the
//    control command "key").
//  - LEDs 0..3 on GPIOF pins 6..9: lit while the pin is an output driven
//    high. Each change is logged with the kernel tick G_OStimCnt it came at.
//  - Buttons: WKUP on PA0 reads 1 while pressed, TAMPER on PC13 reads 0; the
//    joystick contacts PG6, PG7, PG8, PG11, PG15 read 1 while pressed. Other
//    input pins read their pull resistor (pull-up 1, else 0).
//  - EXTI lines 0..15 see the pins that SYSCFG routes to them: an edge
//    selected in RTSR/FTSR sets the line's PR bit, and if IMR lets it, the
//    line's interrupt (6..10 for lines 0..4, 23 for 5..9, 40 for 10..15) is
//    signalled to the NVIC, which raises it if enabled (else keeps it pending
//    until enabled). NVIC priorities and SHPR3's SysTick byte go to the host
//    port's interrupt controller.
//  - SysTick: CTRL with ENABLE and TICKINT starts the tick, one every
//    LOAD + 1 processor cycles (eight times that with CLKSOURCE 0).
//  - The LCD (SimLcd.cpp): a Philips PCF8833 or Epson S1D15G00 controller
//    on the bit-banged link (clock PA5, data PC3 into it, PB4 out of it,
//    chip select PD6, reset PD3), taking 9-bit words at rising clock edges.
//    Its 132 x 132 memory of 12-bit pixels is the picture, which both
//    controllers show alike under the driver's set-up. The Philips answers
//    the identification read (0xFE, 0x80, 0x03 after a dummy bit, driven
//    on PB4); the Epson does not, so PB4 reads its pull-up.
//  - TIM2..TIM5 (SimTim.cpp): registers as written; the PWM level of a
//    channel over a period is computed from them (the LCD's backlight is
//    TIM3 channel 3 on PB0).
//  - RCC reads as after the board's clock set-up: the profile's clock from
//    the PLL (168 MHz on the STM32-P407), APB1 at a quarter and APB2 at half
//    of it; the LSI is ready once switched on.
//  - RTC: a calendar that runs with the simulation's clock once the LSI
//    feeds it, with the chip's write protection, initialisation mode and
//    BCD registers (SimRtc.cpp); SIMrtcSet and the command "rtc" preset it.
//  - SPI3 with the SD card slot: an SD or MMC card in SPI mode over an image
//    file (SimSdCard.h), selected while PD2 is driven low, card detect on
//    PD2 while it is an input: the line keeps the level PD2 last drove, for
//    20 us with a card in the slot (its pull-up charging the line, which
//    then reads 1), for good without one (nothing on the board pulls it
//    down). TOVRIN_SIM_SDCARD=<image> puts a card in the slot at start,
//    TOVRIN_SIM_SDCARD_KIND=sdhc|sdsc|sd1|mmc says which (sdhc by default).
//    In virtual time each byte costs eight bit times at the SPI clock in
//    force.
//  - SDIO with the same slot's card on its SD bus (SimSdBus.h), for the
//    STM32F4-Discovery: commands answered at once, data moved whole through
//    the DMA2 stream that serves the SDIO, interrupts 49 (SDIO) and 59
//    (DMA2 stream 3) as the chip raises them (SimSdio.cpp, SimDma.cpp). In
//    virtual time every command and block costs its bits at the card clock
//    and bus width in force; the transfer is charged to the register access
//    that starts it. DMA reaches host memory through 32-bit bus addresses
//    (SimBusAddress.h). As on the chip, a POWER or CLKCR write too soon
//    after the previous one is dropped, the card hears no command before
//    1 ms of power and 74 clocks, and a memory burst across a 1 KB boundary
//    is lost without a flag to the driver.
//  - The Ethernet MAC with its DMA and PHY over a Linux TAP device
//    (TOVRIN_SIM_TAP=<interface>), interrupt 61 (SimEth.h).
//  Everything else is plain memory.
//
// The STM32F4-Discovery (SimProfileDisc.cpp, linked by the programs built
// for it): 144 MHz; LEDs 0..3 on PD12..PD15; the user button "USER" on PA0
// reads 1 while pressed; the console on USART6 (PC6, PC7).
//
// Time (environment TOVRIN_SIM_CLOCK; any value but "real" and "virtual"
// stops the program at start, as an unknown TOVRIN_SIM_LCD or card kind does):
//  - real (default): SysTick runs on the host clock (SIMclockStart), and the
//    transmitter is busy for 10 bit times per byte (86.8 us at 115200 baud,
//    from BRR and the APB2 clock): TXE reads 0 until then.
//  - "virtual": no wall clock at all. Virtual time is a count of processor
//    cycles that only the devices advance. Each byte sent occupies the
//    console's line for its 10 bit times (14580 cycles at 115200 baud on
//    the STM32-P407): the data register hands it to the line once the line
//    is free, TXE reading 0 while a byte waits there and TC while the line
//    is busy, so a program that keeps the data register filled sends at the
//    line's rate, as on the chip. Bytes on standard input arrive one
//    character time (10 bit times at the baud rate in force) after the one
//    before, each a device event, read by the program or not. When the count
//    passes a SysTick period, the tick is raised on the spot; the running
//    task is interrupted there, as a task is by a real tick. Kernel calls,
//    from tasks and from handlers alike, also cost SIM_CPU_CALL_CYCLES
//    (sim/TovrinPortArch.h), and every register access costs SIM_ACCESS_CYCLES
//    (SimDevice.h), so tasks that compute and call the kernel, and loops
//    that poll a register, move time too. A program that only idles (every
//    task blocked, the idle task spinning or waiting for an interrupt) moves
//    on to the next tick or device event (SIMidle, TovrinSim.h); so does a
//    loop that only re-reads registers whose values stay the same, once it
//    has read them unchanged a few times (SimBus.cpp), so that a virtual
//    second of polling costs the same short wall time on any host. A busy
//    wait (BusyDelayUs, platform/busy_delay.h) costs its time at the
//    profile's clock, as its loop does on the chip.
//    No host thread hands the program input in its own time: the board
//    itself takes what standard input has ready, without waiting, before
//    virtual time moves on without the program and at every tick boundary
//    (SimHostInput, SimDevice.h). So input already waiting, such as a line
//    piped in or written while the board stands still for its control
//    socket, reaches the program at the same virtual time on every run,
//    however busy the host; input typed later arrives when the board next
//    looks. At the end of standard input the line stays quiet.
// In real time the busy wait lasts its time on the host's clock (short
// waits spun, as a sleep outlasts them many times over), and a bounded poll
// (BusyPollUs) ends by that clock too, however slowly a loaded host runs
// its polls. The card-detect
// line follows virtual time, or the host's clock in real time; the card's
// start-up time holds in virtual time only (SimSdCard.h).
// TOVRIN_SIM_TICKS=<n> presets G_OStimCnt to n before main.
//
// Control (environment TOVRIN_SIM_CONTROL=<path>): a UNIX stream socket at
// path, one connection at a time, one command a line, one reply a line unless
// said otherwise; unknown or malformed commands get "error <why>".
//   tick                 -> "tick <G_OStimCnt>"
//   press <button>       -> "ok"   button: WKUP TAMPER PG6 PG7 PG8 PG11 PG15 (Discovery: USER)
//   release <button>     -> "ok"
//   key <c>              -> "ok"   byte c arrives at USART6's receiver now;
//                           "key 0x<hh>" for a byte by its code (0x0d Enter)
//   leds                 -> "leds <s0><s1><s2><s3> <t0> <t1> <t2> <t3>": each
//                           LED's state (1 lit) and the tick of its last
//                           change (-1: never changed)
//   log                  -> "log <n>", then n lines "<tick> <led> <state>",
//                           every LED change since start, oldest first
//   at <tick> <command>  -> "ok"   virtual time only: runs press, release,
//                           key, card, rtc, link or refclock once G_OStimCnt
//                           has reached tick, at the first tick boundary
//                           that finds it so (actions
//                           due together run in the order given, at one
//                           instant: the interrupts they raise are taken
//                           after the last of them)
//   lcd save <file>      -> "ok"   the LCD's picture as a PNG file
//   backlight            -> "backlight <on> <period>": counts of TIM3's
//                           period (in counts) that the backlight is on
//   card insert <image> [sdhc|sdsc|sd1|mmc]
//                        -> "ok"   a card with that image into the slot
//   card remove          -> "ok"   the card out of the slot, at once
//   rtc YYYY-MM-DD HH:MM:SS -> "ok"   sets the real-time clock's calendar
//   link up|down         -> "ok"   the Ethernet PHY's link (SimEth.h)
//   refclock on|off      -> "ok"   the PHY's RMII reference clock to the MAC
//   eth                  -> "eth received <n> dropped <n> sent <n>": frames
//                           of the Ethernet MAC
//   eth preset <value>   -> "ok"   the MAC's management counters set to value
//   until <tick>         -> "tick <n>" once G_OStimCnt >= tick. In virtual
//                           time the board then stands still: time does not
//                           pass the next tick boundary until a later until.
// In virtual time with a control socket the board starts standing still at
// its first tick boundary, so a test can schedule actions before anything
// happens; "until" lets it run.
#ifndef SIM_BOARD_H
#define SIM_BOARD_H

#include <cstddef>
#include <cstdint>

// Presses (true) or releases a button or joystick contact by its name; false
// for an unknown name.
bool SIMbuttonSet(const char* name, bool pressed);

// A byte arrives at USART6's receiver.
void SIMusartReceive(uint8_t byte);

struct SimLedChange {
  uint32_t Tick;
  int      Led;
  int      On;
};

// Copies up to max entries of the LED change log, oldest first, and returns
// how many there are in all.
size_t SIMledLog(SimLedChange* out, size_t max);

// Processor cycles of virtual time so far.
uint64_t SIMvirtualCycles(void);

// The LCD's controller type: which one answers the identification read
// from now on (at start TOVRIN_SIM_LCD, "philips" or "epson", the default).
enum SimLcdController { SIM_LCD_PHILIPS, SIM_LCD_EPSON };
void SIMlcdController(SimLcdController kind);

// The LCD's picture, 132 x 132 pixels of 0xRGB (4 bits each), row by row.
void SIMlcdPicture(uint16_t* rgb);

// The picture as a PNG file (8 bits a channel, each nibble times 17).
bool SIMlcdSave(const char* path);

// What the LCD's link has carried since start: words (9 bits, bit 8 set for
// data) and rising clock edges while selected. SIMlcdLink copies the last
// words, up to max (and at most the last 4096), oldest first.
struct SimLcdLinkLog {
  uint64_t Words;
  uint64_t Clocks;
};
SimLcdLinkLog SIMlcdLink(uint16_t* words, size_t max);

// The backlight (TIM3 channel 3): counts of a period it is on; *period gets
// the period in counts.
uint32_t SIMbacklight(uint32_t* period);
// The SD card slot. SIMsdInsert puts a card with the image at path into it
// (null profile: an SD version 2 high-capacity card), replacing one there;
// false when the image cannot be opened. SIMsdCard gives the card itself,
// for tests that inject faults or read its traffic: change it only while no
// transfer is under way.
struct SimSdCard;
struct SimSdCardProfile;
bool       SIMsdInsert(const char* path, const SimSdCardProfile* profile);
void       SIMsdRemove(void);
SimSdCard& SIMsdCard(void);

// Sets the real-time clock's calendar (year 2000 to 2099), the weekday
// counted from Sunday as 1 as the programs count it; it runs on from there.
void SIMrtcSet(int year, int month, int day, int hours, int minutes, int seconds);

#endif
