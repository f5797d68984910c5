// Model lookup and the accessors every NAND layer reads a model through.
#include "memories/nandflash/NandFlashModel.h"

#include <stdio.h>

namespace {

constexpr uint32_t MEGABYTE = 1u << 20;
constexpr uint32_t SMALL_PAGE_LIMIT = 512;
// A 512-byte page has 16 spare bytes, a 2048-byte page 64.
constexpr uint32_t SPARE_DIVISOR = 32;

// Large-page rows: page 1 KiB << (b AND 3), block 64 KiB << ((b >> 4) AND 3).
void decodeSizes(NandFlashModel *model, uint8_t fourthIdByte) {
  // For a fourth ID byte of 0x15 the low bits give 1024 << 1 = 2048-byte pages, and bits 4-5 give
  // 65536 << 1 = 131072-byte blocks, hence 64 pages per block.
  model->pageSizeInBytes = 1024u << (fourthIdByte & 3);
  model->blockSizeInBytes = 65536u << ((fourthIdByte >> 4) & 3);
}

}  // namespace

extern "C" {

uint8_t NandFlashModel_Find(const NandFlashModel *modelList, uint32_t size, uint32_t chipId,
                            NandFlashModel *model) {
  // RawNandFlash_ReadId puts the first ID byte in bits 0-7, so this is the second byte. The first
  // one is not compared.
  const uint8_t deviceCode = (chipId >> 8) & 0xFF;
  printf("Nandflash ID is 0x%08X\n\r", static_cast<unsigned>(chipId));
  for (uint32_t i = 0; i < size; i++) {
    if (modelList[i].deviceId != deviceCode) {
      continue;
    }
    // A null model turns the call into a mere test of whether the device code is known.
    if (model != nullptr) {
      *model = modelList[i];
      // One missing size is enough to have both decoded, so a row should give both sizes or
      // neither.
      if (model->blockSizeInBytes == 0 || model->pageSizeInBytes == 0) {
        decodeSizes(model, static_cast<uint8_t>(chipId >> 24));
      }
    }
    return 0;
  }
  return NandError_UnknownModel;
}

const NandSpareScheme *NandFlashModel_GetScheme(const NandFlashModel *model) {
  return model->scheme;
}

uint16_t NandFlashModel_GetDeviceSizeInBlocks(const NandFlashModel *model) {
  // The division comes first and is exact only for block sizes that divide 1 MiB. With 131072-byte
  // blocks, 8 blocks per MiB times 256 MiB gives 2048.
  return static_cast<uint16_t>((MEGABYTE / model->blockSizeInBytes) * model->deviceSizeInMegaBytes);
}

uint64_t NandFlashModel_GetDeviceSizeInBytes(const NandFlashModel *model) {
  // Widening before the shift matters from 4096 MiB up, where the byte count no longer fits in 32
  // bits.
  return static_cast<uint64_t>(model->deviceSizeInMegaBytes) << 20;
}

uint16_t NandFlashModel_GetBlockSizeInPages(const NandFlashModel *model) {
  return static_cast<uint16_t>(model->blockSizeInBytes / model->pageSizeInBytes);
}

uint32_t NandFlashModel_GetDeviceSizeInPages(const NandFlashModel *model) {
  return static_cast<uint32_t>(NandFlashModel_GetDeviceSizeInBlocks(model)) *
         NandFlashModel_GetBlockSizeInPages(model);
}

uint32_t NandFlashModel_GetBlockSizeInBytes(const NandFlashModel *model) {
  return model->blockSizeInBytes;
}

uint16_t NandFlashModel_GetPageDataSize(const NandFlashModel *model) {
  return static_cast<uint16_t>(model->pageSizeInBytes);
}

uint8_t NandFlashModel_GetPageSpareSize(const NandFlashModel *model) {
  return static_cast<uint8_t>(model->pageSizeInBytes / SPARE_DIVISOR);
}

uint8_t NandFlashModel_GetDataBusWidth(const NandFlashModel *model) {
  return (model->options & NandModel_OptionBus16) ? 16 : 8;
}

// The raw layer chooses its command sequences and the number of column cycles by this answer.
uint8_t NandFlashModel_HasSmallBlocks(const NandFlashModel *model) {
  return model->pageSizeInBytes <= SMALL_PAGE_LIMIT ? 1 : 0;
}

}  // extern "C"
