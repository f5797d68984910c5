#pragma once
// CFI detection, the print-out of the query table, and geometry and address functions
// over its erase-region descriptors.
#include <stdint.h>

#include "memories/norflash/NorFlashCommon.h"

extern "C" {
// Blocks over the regions in order; block sizes are Z x 256 bytes, or 128 for Z = 0.
uint32_t NorFlash_GetDeviceNumOfBlocks(NorFlashInfo *info);
uint32_t NorFlash_GetDeviceMinBlockSize(NorFlashInfo *info);
// 0 beyond the last block.
uint32_t NorFlash_GetDeviceBlockSize(NorFlashInfo *info, uint32_t sector);
// Byte offset of the block from the device start; beyond the last block, the total size.
uint32_t NorFlash_GetDeviceSectorAddress(NorFlashInfo *info, uint32_t sector);
uint32_t NorFlash_GetByteAddress(NorFlashInfo *info, uint32_t offset);
// A device-word index to a bus address.
uint32_t NorFlash_GetByteAddressInChip(NorFlashInfo *info, uint32_t offset);
// A byte offset to a bus address.
uint32_t NorFlash_GetAddressInChip(NorFlashInfo *info, uint32_t offset);
uint8_t NorFlash_GetDataBusWidth(NorFlashInfo *info);

void NorFlash_CFI_DumpConfigruation(NorFlashCFI *pNorFlashCFI);
// Reads the query table at `hardwareBusWidth` bytes per access and installs the command
// set: 0, or NorError_Detect.
uint8_t NorFlash_CFI_Detect(NorFlash *pNorFlash, uint8_t hardwareBusWidth);
}
