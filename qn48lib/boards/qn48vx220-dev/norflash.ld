/* Layout norflash: code and constants execute from NOR flash at 0x10000000 (entry first).
   Behind them lie the load copies of .prerelocate (low-level set-up) and .postrelocate
   (vectors, interrupt entry, data), which run from SRAM bank 0: .postrelocate at 0x200000,
   .prerelocate behind it. Zero area and stacks in SRAM bank 1 below 0x301000; a zero area
   too large for that keeps its place and the stacks move to the top of bank 1. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(entry)
INCLUDE peripherals.ld

MEMORY
{
  norflash (rx) : ORIGIN = 0x10000000, LENGTH = 8M
  sram0 (rwx)   : ORIGIN = 0x00200000, LENGTH = 16K
  sram1 (rw)    : ORIGIN = 0x00300000, LENGTH = 16K
}

STACK_MIN_BYTES = 0x160;
/* A zero area that leaves bank 1 less than this puts the stacks at the top of bank 0: a
   ping flood takes pingecho's below the 360 bytes its zero area leaves. */
STACK_ROOM_BYTES = 0x400;

SECTIONS
{
  .fixed :
  {
    _sfixed = .;
    KEEP(*(.cstartup))
    *(.text .text.* .glue_7 .glue_7t .vfp11_veneer .v4_bx)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    _sinit_array = .;
    KEEP(*(.preinit_array .init_array .init_array.* .ctors .ctors.*))
    _einit_array = .;
    _efixed = .;
  } > norflash

  .postrelocate : AT(_efixed + SIZEOF(.prerelocate))
  {
    _spostrelocate = .;
    KEEP(*(.vectors))
    *(.data .data.*)
    . = ALIGN(4);
    _epostrelocate = .;
  } > sram0

  .prerelocate : AT(_efixed)
  {
    _sprerelocate = .;
    *(.prerelocate .prerelocate.*)
    . = ALIGN(4);
    _eprerelocate = .;
  } > sram0

  .bss (NOLOAD) :
  {
    _szero = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    _ezero = .;
  } > sram1

  _sstack = (_ezero + STACK_MIN_BYTES <= 0x301000) ? 0x301000
          : (_ezero + STACK_ROOM_BYTES <= 0x304000) ? 0x304000 : 0x204000;

  /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .fini_array* .dtors*) }
}

ASSERT(_spostrelocate == 0x200000, "vectors must run at 0x200000")
ASSERT(LOADADDR(.postrelocate) == LOADADDR(.prerelocate) + SIZEOF(.prerelocate),
       ".postrelocate must load directly behind .prerelocate")
ASSERT(_einit_array == _sinit_array, "static constructors are not run: .init_array must be empty")
ASSERT(_sstack == 0x204000 ? _eprerelocate + STACK_ROOM_BYTES <= _sstack : _ezero + STACK_MIN_BYTES <= _sstack,
       "no room for the stacks")
