/* Images in SRAM bank 0: everything there, vectors first. */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(entry)
MEMORY { sram0 (rwx) : ORIGIN = 0x00200000, LENGTH = 16K }
SECTIONS
{
  .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) *(.data*) } > sram0
}
