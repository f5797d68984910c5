#pragma once
// NAND blocks checked against their bad-block markers before every page and block operation,
// marked bad when their erase fails, read and written whole, page by page.
#include <stdint.h>

#include "memories/nandflash/EccNandFlash.h"

inline constexpr uint8_t SkipBlock_StatusGood = 0xFE;
inline constexpr uint8_t SkipBlock_StatusBad = 0xFF;
inline constexpr uint8_t SkipBlock_BadMarkerValue = 0xBA;
inline constexpr uint32_t SkipBlock_EraseNormal = 0;
inline constexpr uint32_t SkipBlock_EraseScrub = 0xEA11;  // erases without looking at the markers

struct SkipBlockNandFlash {
  EccNandFlash ecc;
};

extern "C" {
// EccNandFlash_Initialize, then one check of every block (unreadable ones reported). 0, or 8.
uint8_t SkipBlockNandFlash_Initialize(SkipBlockNandFlash *skipBlock, const NandFlashModel *model,
                                      uint32_t commandAddress, uint32_t addressAddress,
                                      uint32_t dataAddress, Pin pinChipEnable, Pin pinReadyBusy);
// 0, or NandError_BadBlock (refused, or failed and marked bad).
uint8_t SkipBlockNandFlash_EraseBlock(const SkipBlockNandFlash *skipBlock, uint16_t block,
                                      uint32_t eraseType);
uint8_t SkipBlockNandFlash_WritePage(const SkipBlockNandFlash *skipBlock, uint16_t block,
                                     uint16_t page, const void *data, void *spare);
uint8_t SkipBlockNandFlash_ReadPage(const SkipBlockNandFlash *skipBlock, uint16_t block,
                                    uint16_t page, void *data, void *spare);
// The whole block from/into data (block size bytes). 0, NandError_BadBlock or, for a write,
// NandError_WriteFailed.
uint8_t SkipBlockNandFlash_WriteBlock(const SkipBlockNandFlash *skipBlock, uint16_t block,
                                      const void *data);
uint8_t SkipBlockNandFlash_ReadBlock(const SkipBlockNandFlash *skipBlock, uint16_t block,
                                     void *data);
}
