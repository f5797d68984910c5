// Logical units over a medium: block requests become byte-addressed medium operations.
#include "usb/device/massstorage/MSDLun.h"

#include <stdio.h>

#include "utility/string.h"

namespace {

// Big-endian 32-bit field.
void putBigEndian(uint8_t *field, uint32_t value)
{
  for (int i = 3; i >= 0; --i) {
    field[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

// Blocks [blockAddress, blockAddress + length) lie inside the unit, computed without wrapping.
bool fits(const MSDLun *lun, uint32_t blockAddress, uint32_t length)
{
  return (uint64_t{blockAddress} + length) * lun->blockSize <= lun->size;
}

uint32_t mediumAddress(const MSDLun *lun, uint32_t blockAddress)
{
  return lun->media->baseAddress + lun->baseAddress + blockAddress * lun->blockSize;
}

}  // namespace

extern "C" {

// The INQUIRY record of every unit; byte 4 is rewritten by each INQUIRY.
SBCInquiryData inquiryData = {
    .bPeripheralDeviceType = 0,
    .bPeripheralQualifier = 0,
    .bReserved1 = 0,
    .isRMB = 1,
    .bVersion = 0x06,
    .bResponseDataFormat = 2,
    .isHIGHSUP = 0,
    .isNORMACA = 0,
    .bObsolete1 = 0,
    .bAdditionalLength = 91,
    .isSCCS = 0, .isACC = 0, .bTPGS = 0, .is3PC = 0, .bReserved2 = 0, .isProtect = 0,
    .bObsolete2 = 0, .isEncServ = 0, .isVS = 0, .isMultiP = 0, .bObsolete3 = 0, .bUnused1 = 0,
    .bUnused2 = 0, .isCmdQue = 0, .isVS2 = 0,
    .pVendorID = {'K', 'Y', 'L', 'O', 'R', ' ', ' ', ' '},
    .pProductID = {'M', 'a', 's', 's', ' ', 'S', 't', 'o', 'r', 'a', 'g', 'e', ' ', 'M', 'S', 'D'},
    .pProductRevisionLevel = {'0', '.', '0', '1'},
    .pVendorSpecific = {'M', 'a', 's', 's', ' ', 'S', 't', 'o', 'r', 'a',
                        'g', 'e', ' ', 'E', 'x', 'a', 'm', 'p', 'l', 'e'},
    .bUnused3 = 0,
    .bReserved3 = 0,
    .pVersionDescriptors = {0x04, 0xC0},  // SBC-3, no version claimed
    .pReserved4 = {},
};

void LUN_Init(MSDLun *lun, Media *media, uint8_t *buffer, uint32_t baseAddress, uint32_t size,
              uint32_t blockSize)
{
  const uint32_t lastBlock = size / blockSize - 1;
  printf("I: LUN init\n\r");
  memset(&lun->requestSenseData, 0, sizeof lun->requestSenseData);
  lun->requestSenseData.bResponseCode = 0x70;  // current error, fixed format
  lun->requestSenseData.isValid = 1;
  lun->requestSenseData.bAdditionalSenseLength = sizeof(SBCRequestSenseData) - 8;
  lun->media = media;
  lun->baseAddress = baseAddress;
  lun->size = size;
  lun->readWriteBuffer = buffer;
  lun->blockSize = blockSize;
  lun->inquiryData = &inquiryData;
  putBigEndian(lun->readCapacityData.pLogicalBlockAddress, lastBlock);
  putBigEndian(lun->readCapacityData.pLogicalBlockLength, blockSize);
}

uint8_t LUN_Read(MSDLun *lun, uint32_t blockAddress, void *data, uint32_t length,
                 MediaCallback callback, void *argument)
{
  if (!fits(lun, blockAddress, length)) {
    printf("W: LUN_Read: Data too big\n\r");
    return LUN_STATUS_ERROR;
  }
  printf("LUNRead(%u) ", static_cast<unsigned>(blockAddress));
  if (MED_Read(lun->media, mediumAddress(lun, blockAddress), data, length * lun->blockSize,
               callback, argument) != MediaResult_Success) {
    printf("W: LUN_Read: Cannot read media\n\r");
    return LUN_STATUS_ERROR;
  }
  return LUN_STATUS_SUCCESS;
}

uint8_t LUN_Write(MSDLun *lun, uint32_t blockAddress, void *data, uint32_t length,
                  MediaCallback callback, void *argument)
{
  printf("LUNWrite(%u) ", static_cast<unsigned>(blockAddress));
  if (!fits(lun, blockAddress, length)) {
    printf("W: LUN_Write: Data too big\n\r");
    return LUN_STATUS_ERROR;
  }
  if (MED_Write(lun->media, mediumAddress(lun, blockAddress), data, length * lun->blockSize,
                callback, argument) != MediaResult_Success) {
    printf("W: LUN_Write: Cannot write media\n\r");
    return LUN_STATUS_ERROR;
  }
  return LUN_STATUS_SUCCESS;
}

}  // extern "C"
