/* The NOR boot image: code in NOR flash from its first word. */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(entry)
MEMORY { norflash (rx) : ORIGIN = 0x10000000, LENGTH = 8M }
SECTIONS
{
  .text : { *(.text*) *(.rodata*) } > norflash
}
