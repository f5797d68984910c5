/* The console image: code and data in SDRAM, entry first; vectors in SRAM bank 0. */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(entry)
MEMORY
{
  sram0 (rwx) : ORIGIN = 0x00200000, LENGTH = 16K
  sdram (rwx) : ORIGIN = 0x20000000, LENGTH = 32M
}
SECTIONS
{
  .text : { *(.text*) *(.rodata*) } > sdram
  .data : { *(.data*) } > sdram
  .vectors : { KEEP(*(.vectors)) } > sram0
}
