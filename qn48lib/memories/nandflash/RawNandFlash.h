#pragma once
// Raw NAND flash access through the command, address and data latches of the static-memory
// bus: reset, identifier, block erase, page program and page read, no ECC.
#include <stdint.h>

#include "memories/nandflash/NandFlashModel.h"
#include "peripherals/pio/pio.h"

struct RawNandFlash {
  NandFlashModel model;     // first member: the record serves as its model
  uint32_t commandAddress;  // an 8-bit write latches a command byte
  uint32_t addressAddress;  // an 8-bit write latches one address cycle
  uint32_t dataAddress;     // data transfers and status reads
  Pin pinChipEnable;        // low during each operation
  Pin pinReadyBusy;         // high when ready; mask 0: not wired, the status register serves
};

extern "C" {
// Stores the addresses and pins, resets the device, then copies `model` or, without one,
// detects it from the identifier. 0, or NandError_UnknownModel.
uint8_t RawNandFlash_Initialize(RawNandFlash *raw, const NandFlashModel *model,
                                uint32_t commandAddress, uint32_t addressAddress,
                                uint32_t dataAddress, Pin pinChipEnable, Pin pinReadyBusy);
void RawNandFlash_Reset(const RawNandFlash *raw);
// The four READ ID bytes, the first in bits 0-7.
uint32_t RawNandFlash_ReadId(const RawNandFlash *raw);
// Two attempts each; 0, or NandError_BadBlock.
uint8_t RawNandFlash_EraseBlock(const RawNandFlash *raw, uint16_t block);
uint8_t RawNandFlash_WritePage(const RawNandFlash *raw, uint16_t block, uint16_t page,
                               const void *data, const void *spare);
// Reads the data and/or spare area (at least one); always 0.
uint8_t RawNandFlash_ReadPage(const RawNandFlash *raw, uint16_t block, uint16_t page,
                              void *data, void *spare);
}
