#pragma once
// The NOR flash device record, its CFI query image and command-set table, and the raw
// bus accessors of the command sets.
#include <stdint.h>

constexpr uint8_t NorError_Detect = 1;
constexpr uint8_t NorError_Program = 3;
constexpr uint8_t NorError_Erase = 4;

// CFI query image: offsets 0x10 up to the fourth erase-region descriptor (0x3C).
constexpr uint8_t CFI_QUERY_FIRST = 0x10;
constexpr uint8_t CFI_QUERY_LAST = 0x3C;
constexpr uint8_t CFI_MAX_REGIONS = 4;

struct __attribute__((packed)) EraseRegionInfo {
  uint16_t Y;  // blocks in the region minus 1
  uint16_t Z;  // block size in units of 256 bytes; 0: 128 bytes
};

struct __attribute__((packed)) NorFlashCfiQueryInfo {
  uint8_t queryUniqueString[3];
  uint16_t primaryCode;
  uint16_t primaryAddr;
  uint16_t alternateCode;
  uint16_t alternateAddr;
  uint8_t minVcc;
  uint8_t maxVcc;
  uint8_t minVpp;
  uint8_t maxVpp;
  uint8_t minTimeOutWrite;
  uint8_t minTimeOutBuffer;
  uint8_t minTimeOutBlockErase;
  uint8_t minTimeOutChipErase;
  uint8_t maxTimeOutWrite;
  uint8_t maxTimeOutBuffer;
  uint8_t maxTimeOutBlockErase;
  uint8_t maxTimeOutChipErase;
};

struct __attribute__((packed)) NorFlashCfiDeviceGeometry {
  uint8_t deviceSize;
  uint16_t deviceInterface;
  uint16_t numMultiWrite;
  uint8_t numEraseRegion;
  EraseRegionInfo eraseRegionInfo[CFI_MAX_REGIONS];
};

struct __attribute__((packed)) NorFlashCFI {
  NorFlashCfiQueryInfo norFlashCfiQueryInfo;
  NorFlashCfiDeviceGeometry norFlashCfiDeviceGeometry;
};
static_assert(sizeof(NorFlashCfiQueryInfo) == 0x27 - CFI_QUERY_FIRST);
static_assert(sizeof(NorFlashCFI) == CFI_QUERY_LAST + 1 - CFI_QUERY_FIRST);

struct NorFlashInfo {
  uint32_t baseAddress;     // bus address of the device's first byte
  uint8_t deviceChipWidth;  // bytes per bus access: 1, 2 or 4
  uint8_t cfiCompatible;    // 1 once a CFI table with a supported command set was found
  NorFlashCFI cfiDescription;
};

struct NorFlashOperations {
  void (*_fReset)(NorFlashInfo *info, uint32_t address);
  uint8_t (*_fWriteData)(NorFlashInfo *info, uint32_t address, uint8_t *buffer, uint32_t size);
  uint32_t (*_fReadManufactoryID)(NorFlashInfo *info);
  uint32_t (*_fReadDeviceID)(NorFlashInfo *info);
  uint8_t (*_fEraseChip)(NorFlashInfo *info);
  uint8_t (*_fEraseSector)(NorFlashInfo *info, uint32_t address);
};

struct NorFlash {
  const NorFlashOperations *pOperations;
  NorFlashInfo norFlashInfo;
};

// Programs one device word `data` at byte offset `address`: 0 or NorError_Program.
using NorFlashProgramWord = uint8_t (*)(NorFlashInfo *info, uint32_t address, uint32_t data);

extern "C" {
// One 8-, 16- or 32-bit bus access (`busWidth` in bits); any other width writes nothing.
uint8_t WriteCommand(uint8_t busWidth, uint32_t commandAddress, uint32_t command);
void ReadRawData(uint8_t busWidth, uint32_t address, uint8_t *buffer);
void WriteRawData(uint8_t busWidth, uint32_t address, uint8_t *buffer);
// `size` bytes from `buffer` (aligned to the device width) at byte offset `address`, one
// device word at a time with `program`; a tail shorter than a word is programmed as one
// more word holding the device's current bytes beside it. The first failure ends it.
uint8_t NorFlash_ProgramBuffer(NorFlashInfo *info, uint32_t address, uint8_t *buffer, uint32_t size,
                               NorFlashProgramWord program);
}
