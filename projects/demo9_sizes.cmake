# The memory of both demo 9 images, shared with the test that measures the
# shell's stack (tests/target/shell.cmake). The heap holds the C library's
# standard streams, the file library's long-name work buffer and perf's
# blocks above 4 KiB. The start-up task runs every command on the main
# stack: the deepest, ls, takes about 950 bytes with the library and the
# formatted output beneath it (cp about 600), to which come an interrupt
# frame, the switch frame, the card driver and a margin.
set(DEMO9_HEAP 20480)
set(DEMO9_MAIN_STACK 2048)
