// AMD command set: unlock cycles before every command, data polling on DQ7 and DQ5.
#include "memories/norflash/NorFlashAmd.h"

#include "memories/norflash/NorFlashCFI.h"

namespace {

constexpr uint32_t AMD_UNLOCK_ADDRESS_1 = 0x5555;
constexpr uint32_t AMD_UNLOCK_ADDRESS_2 = 0xAAAA;
constexpr uint8_t AMD_UNLOCK_1 = 0xAA;
constexpr uint8_t AMD_UNLOCK_2 = 0x55;
constexpr uint8_t AMD_CMD_RESET = 0xF0;
constexpr uint8_t AMD_CMD_IDENTIFICATION = 0x90;
constexpr uint8_t AMD_CMD_PROGRAM = 0xA0;
constexpr uint8_t AMD_CMD_ERASE_SETUP = 0x80;
constexpr uint8_t AMD_CMD_ERASE_SECTOR = 0x30;
constexpr uint8_t AMD_CMD_ERASE_CHIP = 0x10;
constexpr uint32_t DQ7 = 0x80;
constexpr uint32_t DQ5 = 0x20;
constexpr uint32_t DQ3 = 0x08;
constexpr uint32_t ERASED = 0xFFFFFFFF;

void command(NorFlashInfo *info, uint32_t word, uint8_t value) {
  WriteCommand(NorFlash_GetDataBusWidth(info), NorFlash_GetByteAddressInChip(info, word), value);
}

void unlock(NorFlashInfo *info) {
  command(info, AMD_UNLOCK_ADDRESS_1, AMD_UNLOCK_1);
  command(info, AMD_UNLOCK_ADDRESS_2, AMD_UNLOCK_2);
}

// One device word at byte offset `address`, zero-extended.
uint32_t readWord(NorFlashInfo *info, uint32_t address) {
  uint32_t value = 0;
  ReadRawData(NorFlash_GetDataBusWidth(info), NorFlash_GetAddressInChip(info, address),
              reinterpret_cast<uint8_t *>(&value));
  return value;
}

uint32_t wordMask(NorFlashInfo *info) {
  return info->deviceChipWidth == 4 ? ~0u : (1u << NorFlash_GetDataBusWidth(info)) - 1;
}

// Data polling at `address` until DQ7 shows bit 7 of `expected`; DQ5 with DQ7 still wrong
// after one more read is a failure. The word is then read once more and must be
// `expected`: a protected sector ends its operation without changing it. A failure
// resets the device. `chip`: the chip erase's DQ3 test, which fails without a reset.
uint8_t poll(NorFlashInfo *info, uint32_t address, uint32_t expected, uint8_t error, bool chip) {
  for (;;) {
    uint32_t status = readWord(info, address);
    if ((status & DQ7) == (expected & DQ7)) {
      break;
    }
    if (chip && (status & DQ3) != 0) {
      return error;
    }
    if ((status & DQ5) != 0) {
      status = readWord(info, address);
      if ((status & DQ7) == (expected & DQ7)) {
        break;
      }
      amd_Reset(info, 0);
      return error;
    }
  }
  if (readWord(info, address) == (expected & wordMask(info))) {
    return 0;
  }
  amd_Reset(info, 0);
  return error;
}

}  // namespace

extern "C" {

const NorFlashOperations amdOperations = {
    AMD_Reset, AMD_Write_Data, AMD_ReadManufactoryId, AMD_ReadDeviceID, AMD_EraseChip, AMD_EraseSector,
};

void AMD_Reset(NorFlashInfo *info, uint32_t address) { amd_Reset(info, address); }

void amd_Reset(NorFlashInfo *info, uint32_t) {
  unlock(info);
  command(info, AMD_UNLOCK_ADDRESS_1, AMD_CMD_RESET);
}

uint32_t amd_ReadIdentification(NorFlashInfo *info, uint8_t index) {
  unlock(info);
  command(info, AMD_UNLOCK_ADDRESS_1, AMD_CMD_IDENTIFICATION);
  uint32_t id = 0;
  ReadRawData(NorFlash_GetDataBusWidth(info), NorFlash_GetByteAddressInChip(info, index),
              reinterpret_cast<uint8_t *>(&id));
  amd_Reset(info, 0);
  return id;
}

uint32_t AMD_ReadManufactoryId(NorFlashInfo *info) { return amd_ReadIdentification(info, 0); }

uint32_t AMD_ReadDeviceID(NorFlashInfo *info) { return amd_ReadIdentification(info, 1); }

uint8_t amd_Program(NorFlashInfo *info, uint32_t address, uint32_t data) {
  unlock(info);
  command(info, AMD_UNLOCK_ADDRESS_1, AMD_CMD_PROGRAM);
  WriteRawData(NorFlash_GetDataBusWidth(info), NorFlash_GetAddressInChip(info, address),
               reinterpret_cast<uint8_t *>(&data));
  return poll(info, address, data, NorError_Program, false);
}

uint8_t AMD_Write_Data(NorFlashInfo *info, uint32_t address, uint8_t *buffer, uint32_t size) {
  return NorFlash_ProgramBuffer(info, address, buffer, size, amd_Program);
}

uint8_t AMD_EraseSector(NorFlashInfo *info, uint32_t address) {
  unlock(info);
  command(info, AMD_UNLOCK_ADDRESS_1, AMD_CMD_ERASE_SETUP);
  unlock(info);
  WriteCommand(NorFlash_GetDataBusWidth(info), NorFlash_GetAddressInChip(info, address), AMD_CMD_ERASE_SECTOR);
  return poll(info, address, ERASED, NorError_Erase, false);
}

uint8_t AMD_EraseChip(NorFlashInfo *info) {
  unlock(info);
  command(info, AMD_UNLOCK_ADDRESS_1, AMD_CMD_ERASE_SETUP);
  unlock(info);
  command(info, AMD_UNLOCK_ADDRESS_1, AMD_CMD_ERASE_CHIP);
  return poll(info, 0, ERASED, NorError_Erase, true);
}

}  // extern "C"
