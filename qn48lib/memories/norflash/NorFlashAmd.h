/*
 * Declares the operation table that CFI detection installs for this command set and the functions
 * behind it, in which program and erase start a command and then poll the flash until it finishes
 * or fails.
 */
#pragma once
// The AMD/Fujitsu standard command set (CFI primary code 2).
#include <stdint.h>

#include "memories/norflash/NorFlashCommon.h"

extern "C" {
extern const NorFlashOperations amdOperations;

void AMD_Reset(NorFlashInfo *info, uint32_t address);
void amd_Reset(NorFlashInfo *info, uint32_t address);
uint32_t amd_ReadIdentification(NorFlashInfo *info, uint8_t index);
uint32_t AMD_ReadManufactoryId(NorFlashInfo *info);
uint32_t AMD_ReadDeviceID(NorFlashInfo *info);
uint8_t amd_Program(NorFlashInfo *info, uint32_t address, uint32_t data);
uint8_t AMD_Write_Data(NorFlashInfo *info, uint32_t address, uint8_t *buffer, uint32_t size);
uint8_t AMD_EraseSector(NorFlashInfo *info, uint32_t address);
uint8_t AMD_EraseChip(NorFlashInfo *info);
}
