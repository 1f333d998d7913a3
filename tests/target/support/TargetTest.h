// Support for test images run under QEMU (tools/qemu-run --test).
//
// Output goes straight to USART6, polled, with no C library stdio and no
// kernel, so it works from the first line of main and with interrupts off;
// QEMU's USART needs neither pins nor a baud rate, so none are set up. The
// image ends through semihosting with an exit status that QEMU passes on as
// its own; returning from main, exit() and abort() end the same way.
//
// A test counts its checks with TTcheck and ends with TTdone, whose closing
// line "N passed, N failed" and status (0 only when nothing failed) CTest and
// CI read.
#ifndef TARGET_TEST_H
#define TARGET_TEST_H

// Formatted output (the C library's conversions, at most 255 characters).
void TTprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Counts one check; prints "ok   what" or "FAIL what". Returns ok.
bool TTcheck(bool ok, const char* what);

// Prints "N passed, N failed" and ends the image: status 0 when no check
// failed, 1 otherwise.
[[noreturn]] void TTdone(void);

// Ends QEMU with the given status (semihosting SYS_EXIT_EXTENDED).
[[noreturn]] void TTexit(int status);

#endif
