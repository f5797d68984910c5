#pragma once
// A NAND flash device model: capacity, block and page sizes, bus width, spare layout,
// looked up by the device code of the READ ID answer.
#include <stdint.h>

#include "memories/nandflash/NandCommon.h"
#include "memories/nandflash/NandSpareScheme.h"

inline constexpr uint32_t NandModel_OptionBus16 = 1u << 0;

struct NandFlashModel {
  uint8_t deviceId;                // the second READ ID byte
  uint32_t deviceSizeInMegaBytes;  // data areas, in MiB
  uint32_t blockSizeInBytes;       // 0 in a row: decoded from the fourth ID byte
  uint32_t pageSizeInBytes;        // data area only; 0 in a row: decoded likewise
  uint32_t options;                // NandModel_OptionBus16
  const NandSpareScheme *scheme;
};

extern "C" {
// Finds the row of chipId's device code (bits 8-15) and, with a model, copies it and decodes
// its block and page sizes when the row leaves them 0. 0, or NandError_UnknownModel.
uint8_t NandFlashModel_Find(const NandFlashModel *modelList, uint32_t size, uint32_t chipId,
                            NandFlashModel *model);

const NandSpareScheme *NandFlashModel_GetScheme(const NandFlashModel *model);
uint16_t NandFlashModel_GetDeviceSizeInBlocks(const NandFlashModel *model);
uint64_t NandFlashModel_GetDeviceSizeInBytes(const NandFlashModel *model);
uint16_t NandFlashModel_GetBlockSizeInPages(const NandFlashModel *model);
uint32_t NandFlashModel_GetDeviceSizeInPages(const NandFlashModel *model);
uint32_t NandFlashModel_GetBlockSizeInBytes(const NandFlashModel *model);
uint16_t NandFlashModel_GetPageDataSize(const NandFlashModel *model);
uint8_t NandFlashModel_GetPageSpareSize(const NandFlashModel *model);
uint8_t NandFlashModel_GetDataBusWidth(const NandFlashModel *model);
uint8_t NandFlashModel_HasSmallBlocks(const NandFlashModel *model);
}
