#pragma once
// NAND pages with the Hamming codes of their data in the spare area, checked and corrected
// on every read.
#include <stdint.h>

#include "memories/nandflash/RawNandFlash.h"

struct EccNandFlash {
  RawNandFlash raw;
};

extern "C" {
// RawNandFlash_Initialize; then a page other than 256, 512 or 2048 bytes is refused with
// NandError_UnknownModel.
uint8_t EccNandFlash_Initialize(EccNandFlash *ecc, const NandFlashModel *model,
                                uint32_t commandAddress, uint32_t addressAddress,
                                uint32_t dataAddress, Pin pinChipEnable, Pin pinReadyBusy);
// Programs the page with its codes; data and/or spare (at least one). 0, or the raw failure.
uint8_t EccNandFlash_WritePage(const EccNandFlash *ecc, uint16_t block, uint16_t page,
                               const void *data, void *spare);
// 0, or NandError_UncorrectableData (nothing copied).
uint8_t EccNandFlash_ReadPage(const EccNandFlash *ecc, uint16_t block, uint16_t page,
                              void *data, void *spare);
}
