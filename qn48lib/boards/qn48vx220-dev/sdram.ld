/* Layout sdram: code and data in SDRAM from 0x20000000 (entry first), started by a loader;
   the vectors run from SRAM bank 0, copied from behind the image. The zero area follows the
   image and covers that load copy, which is moved before the zero area is cleared. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(entry)
INCLUDE peripherals.ld

MEMORY
{
  sram0 (rwx) : ORIGIN = 0x00200000, LENGTH = 16K
  sdram (rwx) : ORIGIN = 0x20000000, LENGTH = 32M
}

_sstack = 0x22000000;
STACK_MIN_BYTES = 0x160;

SECTIONS
{
  .fixed :
  {
    _sfixed = .;
    KEEP(*(.cstartup))
    *(.prerelocate .prerelocate.*)
    *(.text .text.* .glue_7 .glue_7t .vfp11_veneer .v4_bx)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    _sinit_array = .;
    KEEP(*(.preinit_array .init_array .init_array.* .ctors .ctors.*))
    _einit_array = .;
    *(.data .data.*)
    . = ALIGN(4);
    _efixed = .;
  } > sdram

  _sprerelocate = 0;
  _eprerelocate = 0;

  .postrelocate : AT(_efixed)
  {
    _spostrelocate = .;
    KEEP(*(.vectors))
    . = ALIGN(4);
    _epostrelocate = .;
  } > sram0

  .bss (NOLOAD) :
  {
    _szero = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    _ezero = .;
  } > sdram

  /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .fini_array* .dtors*) }
}

ASSERT(_spostrelocate == 0x200000, "vectors must run at 0x200000")
ASSERT(_szero == _efixed, "zero area must follow the image")
ASSERT(_einit_array == _sinit_array, "static constructors are not run: .init_array must be empty")
ASSERT(_ezero + STACK_MIN_BYTES <= _sstack, "zero area leaves no room for the stacks")
/* A program that keeps SDRAM from _sreserved on for itself (diskgadget's disk, given with
   --defsym) links below it. */
PROVIDE(_sreserved = _sstack);
ASSERT(_ezero <= _sreserved, "image and zero area reach the SDRAM reserved from _sreserved")
