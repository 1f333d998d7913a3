/*
 * Memory layout of every image on the STM32F407.
 *
 * Flash (1 MiB at 0x08000000), from its first word:
 *   .isr_vector   the port's vector table (the core reads it from here)
 *   code, constants, exception tables, constructor tables
 *   the initial values of .data
 * Main SRAM (128 KiB at 0x20000000), upward:
 *   .data         copied from flash by the start-up
 *   .bss          cleared by the start-up
 *   .heap         __heap_size bytes for malloc (0 unless the image asks,
 *                 through --defsym=__heap_size=N)
 *   .osnoinit     the port's block: start-up floating-point words, main
 *                 stack (__main_stack_size bytes: 1024 unless the image
 *                 asks, through --defsym=__main_stack_size=N), interrupt
 *                 stack; left uninitialised, and the last RAM the image uses
 * The 64 KiB of CCM RAM are not used. The link fails when an image outgrows
 * flash or RAM, or when it has no vector table.
 */

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 1024K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 128K
}

ENTRY(OSreset)

__heap_size = DEFINED(__heap_size) ? __heap_size : 0;
__main_stack_size = DEFINED(__main_stack_size) ? __main_stack_size : 1024;

SECTIONS
{
  .isr_vector :
  {
    KEEP(*(.isr_vector))
  } > FLASH

  .text :
  {
    *(.text .text.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > FLASH

  .ARM.extab :
  {
    *(.ARM.extab .ARM.extab.*)
  } > FLASH

  .ARM.exidx :
  {
    *(.ARM.exidx .ARM.exidx.*)
  } > FLASH

  .preinit_array :
  {
    PROVIDE_HIDDEN(__preinit_array_start = .);
    KEEP(*(.preinit_array))
    PROVIDE_HIDDEN(__preinit_array_end = .);
  } > FLASH

  .init_array :
  {
    PROVIDE_HIDDEN(__init_array_start = .);
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    PROVIDE_HIDDEN(__init_array_end = .);
  } > FLASH

  .fini_array :
  {
    PROVIDE_HIDDEN(__fini_array_start = .);
    KEEP(*(SORT_BY_INIT_PRIORITY(.fini_array.*)))
    KEEP(*(.fini_array))
    PROVIDE_HIDDEN(__fini_array_end = .);
  } > FLASH

  .data : ALIGN(4)
  {
    _sdata = .;
    *(.data .data.*)
    . = ALIGN(4);
    _edata = .;
  } > RAM AT > FLASH
  _sidata = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(4)
  {
    _sbss = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > RAM

  .heap (NOLOAD) : ALIGN(8)
  {
    __heap_start = .;
    . += __heap_size;
    . = ALIGN(8);
    __heap_end = .;
  } > RAM

  .osnoinit (NOLOAD) : ALIGN(8)
  {
    KEEP(*(.osnoinit.fp))
    . = ALIGN(8);
    __stack_base = .;
    . += __main_stack_size;
    __initial_sp = .;
    KEEP(*(.osnoinit.isr))
  } > RAM

  __flash_end_used = LOADADDR(.data) + SIZEOF(.data);
  __ram_end_used = ADDR(.osnoinit) + SIZEOF(.osnoinit);

  ASSERT(__main_stack_size % 8 == 0, "the main stack's size is a multiple of 8 bytes")
  ASSERT(StackBaseISR == __initial_sp, "the interrupt stack follows the main stack")
  ASSERT(SIZEOF(.isr_vector) > 0, "no vector table in .isr_vector: link the port")
  ASSERT(__flash_end_used <= ORIGIN(FLASH) + LENGTH(FLASH), "the image does not fit in flash")
  ASSERT(__ram_end_used <= ORIGIN(RAM) + LENGTH(RAM), "the image does not fit in RAM")
}
