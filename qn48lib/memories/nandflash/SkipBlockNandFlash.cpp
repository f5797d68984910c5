// Skip-block layer: bad-block markers in the spare areas of pages 0 and 1, read raw.
#include "memories/nandflash/SkipBlockNandFlash.h"

#include <stdio.h>
#include <string.h>

namespace {

// Sizes the stack buffers that hold one spare area, so a model with a larger spare area would not
// fit.
constexpr uint32_t MAX_SPARE_BYTES = 64;
// An erased NAND byte reads 0xFF, so a marker nobody has programmed counts as good and every other
// value, 0xBA included, as bad.
constexpr uint8_t GOOD_MARKER = 0xFF;

// The raw driver sits inside the ECC layer's record, so both layers share one set of addresses,
// pins and model.
const RawNandFlash *rawOf(const SkipBlockNandFlash *skipBlock) { return &skipBlock->ecc.raw; }
const NandFlashModel *modelOf(const SkipBlockNandFlash *skipBlock) {
  return &skipBlock->ecc.raw.model;
}

// SkipBlock_StatusGood, SkipBlock_StatusBad or the raw read failure.
uint8_t CheckBlock(const SkipBlockNandFlash *skipBlock, uint16_t block) {
  uint8_t spare[MAX_SPARE_BYTES];
  for (uint16_t page = 0; page < 2; page++) {
    const uint8_t result = RawNandFlash_ReadPage(rawOf(skipBlock), block, page, nullptr, spare);
    if (result != 0) {
      printf("CheckBlock: Cannot read page #%d of block #%d\n\r", page, block);
      return result;
    }
    uint8_t marker;
    NandSpareScheme_ReadBadBlockMarker(NandFlashModel_GetScheme(modelOf(skipBlock)), spare, &marker);
    if (marker != GOOD_MARKER) {
      return SkipBlock_StatusBad;
    }
  }
  return SkipBlock_StatusGood;
}

// Programs page 0 only, which is enough because CheckBlock looks there first. The write goes
// through the raw layer with null data, so neither page data nor ECC is involved.
void MarkBad(const SkipBlockNandFlash *skipBlock, uint16_t block) {
  uint8_t spare[MAX_SPARE_BYTES];
  // Programming can only clear bits, so the 0xFF filler leaves the other spare bytes as they are
  // and only the marker changes.
  memset(spare, 0xFF, sizeof(spare));
  NandSpareScheme_WriteBadBlockMarker(NandFlashModel_GetScheme(modelOf(skipBlock)), spare,
                                      SkipBlock_BadMarkerValue);
  RawNandFlash_WritePage(rawOf(skipBlock), block, 0, nullptr, spare);
}

// Byte position of a page inside a whole-block buffer: with 2048-byte pages, page 3 starts at
// 6144.
uint32_t pageOffset(const NandFlashModel *model, uint16_t page) {
  return static_cast<uint32_t>(page) * NandFlashModel_GetPageDataSize(model);
}

}  // namespace

extern "C" {

uint8_t SkipBlockNandFlash_Initialize(SkipBlockNandFlash *skipBlock, const NandFlashModel *model,
                                      uint32_t commandAddress, uint32_t addressAddress,
                                      uint32_t dataAddress, Pin pinChipEnable, Pin pinReadyBusy) {
  const uint8_t result = EccNandFlash_Initialize(&skipBlock->ecc, model, commandAddress,
                                                 addressAddress, dataAddress, pinChipEnable,
                                                 pinReadyBusy);
  if (result != 0) {
    return result;
  }
  // The block count comes from the model, which is filled in by the initialization above, so this
  // scan cannot run before it.
  const uint16_t blocks = NandFlashModel_GetDeviceSizeInBlocks(modelOf(skipBlock));
  // The scan only reports: no table of bad blocks is kept, an unreadable block does not stop it,
  // and later operations read the markers again.
  for (uint16_t block = 0; block < blocks; block++) {
    const uint8_t status = CheckBlock(skipBlock, block);
    if (status != SkipBlock_StatusGood && status != SkipBlock_StatusBad) {
      printf("SkipBlockNandFlash_Initialize: Cannot retrieve info from block #%d\n\r", block);
    }
  }
  return 0;
}

uint8_t SkipBlockNandFlash_EraseBlock(const SkipBlockNandFlash *skipBlock, uint16_t block,
                                      uint32_t eraseType) {
  // The scrub type short-circuits the test, so the markers are not even read; every other
  // eraseType value behaves like a normal erase.
  if (eraseType != SkipBlock_EraseScrub && CheckBlock(skipBlock, block) != SkipBlock_StatusGood) {
    printf("SkipBlockNandFlash_EraseBlock: Block is BAD\n\r");
    return NandError_BadBlock;
  }
  if (RawNandFlash_EraseBlock(rawOf(skipBlock), block) == 0) {
    return 0;
  }
  printf("SkipBlockNandFlash_EraseBlock: Cannot erase block, try to mark it BAD\n\r");
  // From here on CheckBlock finds 0xBA on page 0 and later calls refuse the block, except for a
  // scrub.
  MarkBad(skipBlock, block);
  return NandError_BadBlock;
}

uint8_t SkipBlockNandFlash_WritePage(const SkipBlockNandFlash *skipBlock, uint16_t block,
                                     uint16_t page, const void *data, void *spare) {
  if (CheckBlock(skipBlock, block) != SkipBlock_StatusGood) {
    printf("SkipBlockNandFlash_WritePage: Block is BAD.\n\r");
    return NandError_BadBlock;
  }
  // Past the marker check, the ECC layer's own result is handed back unchanged.
  return EccNandFlash_WritePage(&skipBlock->ecc, block, page, data, spare);
}

uint8_t SkipBlockNandFlash_ReadPage(const SkipBlockNandFlash *skipBlock, uint16_t block,
                                    uint16_t page, void *data, void *spare) {
  if (CheckBlock(skipBlock, block) != SkipBlock_StatusGood) {
    printf("SkipBlockNandFlash_ReadPage: Block is BAD.\n\r");
    return NandError_BadBlock;
  }
  return EccNandFlash_ReadPage(&skipBlock->ecc, block, page, data, spare);
}

// Pages are written in ascending order and the first failure ends the loop, leaving the earlier
// pages programmed. The block is not erased here, so the caller must do that beforehand. Each page
// repeats the marker check, which costs up to two spare reads per page.
uint8_t SkipBlockNandFlash_WriteBlock(const SkipBlockNandFlash *skipBlock, uint16_t block,
                                      const void *data) {
  const NandFlashModel *model = modelOf(skipBlock);
  const uint16_t pages = NandFlashModel_GetBlockSizeInPages(model);
  for (uint16_t page = 0; page < pages; page++) {
    const uint8_t result = SkipBlockNandFlash_WritePage(
        skipBlock, block, page, static_cast<const uint8_t *>(data) + pageOffset(model, page), nullptr);
    if (result != 0) {
      printf("SkipBlockNandFlash_WriteBlock: Cannot write page %d of block %d.\n\r", page, block);
      // Keeps a refused block distinct from a failed program; every other error code collapses
      // into NandError_WriteFailed.
      return result == NandError_BadBlock ? NandError_BadBlock : NandError_WriteFailed;
    }
  }
  return 0;
}

uint8_t SkipBlockNandFlash_ReadBlock(const SkipBlockNandFlash *skipBlock, uint16_t block,
                                     void *data) {
  const NandFlashModel *model = modelOf(skipBlock);
  const uint16_t pages = NandFlashModel_GetBlockSizeInPages(model);
  for (uint16_t page = 0; page < pages; page++) {
    uint8_t *pageData = static_cast<uint8_t *>(data) + pageOffset(model, page);
    if (SkipBlockNandFlash_ReadPage(skipBlock, block, page, pageData, nullptr) != 0) {
      printf("SkipBlockNandFlash_ReadBlock: Cannot read page %d of block %d.\n\r", page, block);
      // Any failure, an error from the ECC layer included, is reported as a bad block; the pages
      // before it are already in the caller's buffer.
      return NandError_BadBlock;
    }
  }
  return 0;
}

}  // extern "C"
