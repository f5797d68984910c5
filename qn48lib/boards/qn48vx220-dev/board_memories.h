#pragma once
// Remap and external bus set-up: SDRAM start-up, NAND and NOR flash timings.

extern "C" {
// Maps internal SRAM bank 0 at address 0.
void BOARD_RemapRam(void);
// Starts the SDRAM on chip select 1 (and assigns chip select 1 to it, clearing the others).
void BOARD_ConfigureSdram(void);
// Chip select 3 to the NAND flash with its timings; busWidth 16 selects the 16-bit bus.
void BOARD_ConfigureNandFlash48MHz(unsigned char busWidth);
// Timings of chip select 0; busWidth 16 or 32 selects that bus, anything else 8 bits.
void BOARD_ConfigureNorFlash48MHz(unsigned char busWidth);
}
