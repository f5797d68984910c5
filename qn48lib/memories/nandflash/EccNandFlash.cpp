// ECC layer: a page's data codes at its scheme's ECC positions, verified on every read.
#include "memories/nandflash/EccNandFlash.h"

#include <stdio.h>
#include <string.h>

#include "utility/hamming.h"
#include "utility/trace.h"

namespace {

// Working storage on the stack: the largest page these layers serve.
constexpr uint32_t MAX_PAGE_BYTES = 2048;
constexpr uint32_t MAX_SPARE_BYTES = 64;
// NandSpareScheme_WriteEcc and NandSpareScheme_ReadEcc move numEccBytes bytes through a buffer of
// this size, so it must hold the codes of the largest page.
constexpr uint32_t MAX_CODE_BYTES = MAX_PAGE_BYTES / Hamming_BlockSize * Hamming_CodeSize;

// Pages of the three spare schemes; the spare is always a 32nd of the page.
bool isServedPageSize(uint32_t size) { return size == 256 || size == 512 || size == MAX_PAGE_BYTES; }

}  // namespace

extern "C" {

uint8_t EccNandFlash_Initialize(EccNandFlash *ecc, const NandFlashModel *model,
                                uint32_t commandAddress, uint32_t addressAddress,
                                uint32_t dataAddress, Pin pinChipEnable, Pin pinReadyBusy) {
  const uint8_t result = RawNandFlash_Initialize(&ecc->raw, model, commandAddress, addressAddress,
                                                 dataAddress, pinChipEnable, pinReadyBusy);
  if (result != 0) {
    return result;
  }
  // The size is taken from the raw layer's copy, since the model argument may be null and the size
  // then comes from the chip's ID.
  const uint32_t pageSize = ecc->raw.model.pageSizeInBytes;
  // Decoded sizes can also be 1024, 4096 or 8192 bytes. The larger ones would overrun the stack
  // buffers of the page functions, and no spare scheme exists for any of the three.
  if (!isServedPageSize(pageSize)) {
    printf("EccNandFlash_Initialize: Page size %u not supported\n\r", static_cast<unsigned>(pageSize));
    return NandError_UnknownModel;
  }
  return 0;
}

// A non-null spare must hold the whole spare area, and its ECC positions are overwritten in the
// caller's own buffer.
uint8_t EccNandFlash_WritePage(const EccNandFlash *ecc, uint16_t block, uint16_t page,
                               const void *data, void *spare) {
  const NandFlashModel *model = &ecc->raw.model;
  if (data == nullptr && spare == nullptr) {
    printf("EccNandFlash_WritePage: At least one area must be written\n\r");
    TRACE_Halt();
  }
  uint8_t code[MAX_CODE_BYTES];
  // Programming NAND can only turn 1 bits into 0, so 0xFF leaves a stored byte as it is. A
  // spare-only write therefore keeps the codes already on the page.
  memset(code, 0xFF, sizeof(code));
  if (data != nullptr) {
    Hamming_Compute256x(static_cast<const uint8_t *>(data), NandFlashModel_GetPageDataSize(model),
                        code);
  }
  uint8_t localSpare[MAX_SPARE_BYTES];
  uint8_t *spareArea = static_cast<uint8_t *>(spare);
  if (spareArea == nullptr) {
    // The bytes outside the ECC positions, the bad-block marker among them, stay 0xFF and so are
    // not changed by a data-only write.
    memset(localSpare, 0xFF, NandFlashModel_GetPageSpareSize(model));
    spareArea = localSpare;
  }
  NandSpareScheme_WriteEcc(NandFlashModel_GetScheme(model), spareArea, code);
  const uint8_t result = RawNandFlash_WritePage(&ecc->raw, block, page, data, spareArea);
  if (result != 0) {
    printf("EccNandFlash_WritePage: Failed to write page\n\r");
    return result;
  }
  return 0;
}

// A wrong bit in the stored code alone (HammingResult_CodeError) leaves the data right: the
// page is returned as read.
uint8_t EccNandFlash_ReadPage(const EccNandFlash *ecc, uint16_t block, uint16_t page,
                              void *data, void *spare) {
  const NandFlashModel *model = &ecc->raw.model;
  uint8_t localData[MAX_PAGE_BYTES];
  uint8_t localSpare[MAX_SPARE_BYTES];
  uint8_t code[MAX_CODE_BYTES];
  // Both areas are read even if the caller wants one: checking needs the data and its codes
  // together. The local buffers also keep a page that fails the check away from the caller.
  const uint8_t result = RawNandFlash_ReadPage(&ecc->raw, block, page, localData, localSpare);
  if (result != 0) {
    printf("EccNandFlash_ReadPage: Failed to read page\n\r");
    return result;
  }
  NandSpareScheme_ReadEcc(NandFlashModel_GetScheme(model), localSpare, code);
  const uint16_t pageSize = NandFlashModel_GetPageDataSize(model);
  // Correction happens in localData, so the copy below hands out mended data. The other results
  // all count as a successful read.
  if (Hamming_Verify256x(localData, pageSize, code) == HammingResult_Uncorrectable) {
    printf("EccNandFlash_ReadPage: Unrecoverable data\n\r");
    return NandError_UncorrectableData;
  }
  if (data != nullptr) {
    memcpy(data, localData, pageSize);
  }
  // The spare area is returned as read; the check covers the data only.
  if (spare != nullptr) {
    memcpy(spare, localSpare, NandFlashModel_GetPageSpareSize(model));
  }
  return 0;
}

}  // extern "C"
