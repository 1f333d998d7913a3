// The whole storage stack of the STM32-P407 on the host: FAT library ->
// hooks -> disk I/O layer -> SPI-mode driver -> SPI3 -> card model over an
// image made by mkfs.fat, checked afterwards with fsck.fat and mtools. The
// scenarios are written once over the kernel API of the test program
// (native or CMSIS-RTOS), which supplies how to start a task and how to
// sleep; each test program runs each scenario in a process of its own, as
// the kernel's most urgent task, with the tick driven by the simulated
// SysTick (every SPI byte costs its bus time) and by the idle task.
#ifndef STACK_SCENARIOS_H
#define STACK_SCENARIOS_H

struct StackApi {
  void (*Spawn)(void (*body)());  // a task below the caller's priority, started at once
  void (*Nap)(int ticks);         // the caller sleeps
};

// Two tasks write a file each through the same volume, chunk by chunk,
// while the first reads a file that mtools put there; then fsck.fat finds
// the volume clean and mtools reads both files back.
void StackTwoTasks(const StackApi& api);

// The card leaves the slot in the middle of a write: the write fails, the
// volume can be mounted again once the card is back, and is then clean and
// usable.
void StackCardRemovedMidWrite(const StackApi& api);

// A remount while another task is inside the library on the volume is
// refused with FR_INT_ERR; the other task's write completes intact and a
// later remount succeeds.
void StackRemountWhileInUse(const StackApi& api);

#endif
