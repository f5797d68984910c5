/*
 * Declares the operations that drive a NOR device through single-command sequences:
 * intelOperations collects the INTEL_ entry points for a NorFlash record, and those are built on
 * the intel_ steps. The NorFlashInfo passed in must already hold the base address, the width and,
 * for a chip erase, the region table.
 */
#pragma once
// The Intel/Sharp extended command set (CFI primary code 1).
#include <stdint.h>

#include "memories/norflash/NorFlashCommon.h"

extern "C" {
extern const NorFlashOperations intelOperations;

void INTEL_Reset(NorFlashInfo *info, uint32_t address);
void intel_Reset(NorFlashInfo *info, uint32_t address);
void intel_ClearStatus(NorFlashInfo *info);
uint8_t intel_ReadStatus(NorFlashInfo *info, uint32_t address);
void intel_UnlockSector(NorFlashInfo *info, uint32_t address);
uint32_t intel_ReadIdentification(NorFlashInfo *info, uint32_t offset);
uint32_t INTEL_ReadManufactoryId(NorFlashInfo *info);
uint32_t INTEL_ReadDeviceID(NorFlashInfo *info);
uint32_t intel_GetBlockLockStatus(NorFlashInfo *info, uint32_t address);
uint8_t intel_Program(NorFlashInfo *info, uint32_t address, uint32_t data);
uint8_t INTEL_Write_Data(NorFlashInfo *info, uint32_t address, uint8_t *buffer, uint32_t size);
uint8_t INTEL_EraseSector(NorFlashInfo *info, uint32_t address);
uint8_t INTEL_EraseChip(NorFlashInfo *info);
}
