#pragma once
// Logical units: a range of equal-sized blocks inside a medium, with the response records
// the block commands send about it.
#include <stdint.h>

#include "memories/Media.h"
#include "usb/device/massstorage/SBC.h"

// LUN_Read and LUN_Write results.
inline constexpr uint8_t LUN_STATUS_SUCCESS = 0;
inline constexpr uint8_t LUN_STATUS_ERROR = 2;  // outside the unit, or refused by the medium

struct MSDLun {
  SBCInquiryData *inquiryData;  // shared by every unit
  uint8_t *readWriteBuffer;     // one block, word-aligned
  SBCRequestSenseData requestSenseData;
  SBCReadCapacity10Data readCapacityData;
  Media *media;
  uint32_t baseAddress;  // offset of the first block inside the medium
  uint32_t size;         // bytes
  uint32_t blockSize;
};

extern "C" {
void LUN_Init(MSDLun *lun, Media *media, uint8_t *buffer, uint32_t baseAddress, uint32_t size,
              uint32_t blockSize);
// `length` blocks from block `blockAddress`; `callback` and `argument` go to the medium.
uint8_t LUN_Read(MSDLun *lun, uint32_t blockAddress, void *data, uint32_t length,
                 MediaCallback callback, void *argument);
uint8_t LUN_Write(MSDLun *lun, uint32_t blockAddress, void *data, uint32_t length,
                  MediaCallback callback, void *argument);
}
