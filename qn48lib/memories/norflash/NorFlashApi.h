#pragma once
// The public NOR flash operations, through the command set that detection installed.
#include <stdint.h>

#include "memories/norflash/NorFlashCommon.h"

extern "C" {
void NORFLASH_Reset(NorFlash *pNorFlash, uint32_t address);
uint32_t NORFLASH_ReadManufactoryID(NorFlash *pNorFlash);
uint32_t NORFLASH_ReadDeviceID(NorFlash *pNorFlash);
// `address`: the block's byte offset; 0 or NorError_Erase.
uint8_t NORFLASH_EraseSector(NorFlash *pNorFlash, uint32_t address);
// 0 or NorError_Program.
uint8_t NORFLASH_WriteData(NorFlash *pNorFlash, uint32_t address, uint8_t *buffer, uint32_t size);
// Plain reads of the device in read-array mode, one device word per access; a tail
// shorter than a word comes from one more word read. Returns 0.
uint8_t NORFLASH_ReadData(NorFlash *pNorFlash, uint32_t address, uint8_t *buffer, uint32_t size);
}
