/* Layout sram: the whole image in internal SRAM bank 0 from 0x200000 (vectors first,
   entry behind them), zero area and stacks in bank 1. Nothing is relocated. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(entry)
INCLUDE peripherals.ld

MEMORY
{
  sram0 (rwx) : ORIGIN = 0x00200000, LENGTH = 16K
  sram1 (rw)  : ORIGIN = 0x00300000, LENGTH = 16K
}

STACK_MIN_BYTES = 0x160;        /* interrupt-mode stack and 256 bytes of supervisor stack */
/* A zero area that leaves bank 1 less than this puts the stacks at the top of bank 0: a
   ping flood takes pingecho's below the 360 bytes its zero area leaves. */
STACK_ROOM_BYTES = 0x400;

SECTIONS
{
  .fixed0 :
  {
    _sfixed0 = .;
    KEEP(*(.vectors))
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
    _efixed0 = .;
  } > sram0
  _sfixed = _sfixed0;
  _efixed = _efixed0;

  _sprerelocate = 0;
  _eprerelocate = 0;
  _spostrelocate = 0;
  _epostrelocate = 0;

  .bss (NOLOAD) :
  {
    _szero = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    _ezero = .;
  } > sram1

  _sstack = (_ezero + STACK_ROOM_BYTES <= 0x304000) ? 0x304000 : 0x204000;

  /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .fini_array* .dtors*) }
}

ASSERT(_einit_array == _sinit_array, "static constructors are not run: .init_array must be empty")
ASSERT(_sstack == 0x304000 || _efixed0 + STACK_ROOM_BYTES <= _sstack, "no room for the stacks")
