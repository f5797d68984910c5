// Intel command set: one command per operation, the status register polled until ready.
#include "memories/norflash/NorFlashIntel.h"

#include "memories/norflash/NorFlashCFI.h"

namespace {

// Erase is 0x20 then 0xD0 and unlock is 0x60 then 0xD0, so the confirm code takes its meaning from
// the setup command before it.
constexpr uint8_t INTEL_CMD_READ_ARRAY = 0xFF;
constexpr uint8_t INTEL_CMD_CLEAR_STATUS = 0x50;
constexpr uint8_t INTEL_CMD_READ_STATUS = 0x70;
constexpr uint8_t INTEL_CMD_IDENTIFICATION = 0x90;
constexpr uint8_t INTEL_CMD_PROGRAM = 0x10;
constexpr uint8_t INTEL_CMD_ERASE = 0x20;
constexpr uint8_t INTEL_CMD_CONFIRM = 0xD0;
constexpr uint8_t INTEL_CMD_LOCK_SETUP = 0x60;
constexpr uint8_t SR7_READY = 0x80;
constexpr uint8_t SR5_ERASE_ERROR = 0x20;
constexpr uint8_t SR4_PROGRAM_ERROR = 0x10;
constexpr uint8_t SR3_VOLTAGE_LOW = 0x08;
constexpr uint8_t SR1_LOCKED = 0x02;
constexpr uint32_t LOCKED = 0x01;

// Takes a byte offset and converts it, whereas readAt expects a finished bus address.
void command(NorFlashInfo *info, uint32_t address, uint8_t value) {
  WriteCommand(NorFlash_GetDataBusWidth(info), NorFlash_GetAddressInChip(info, address), value);
}

uint32_t readAt(NorFlashInfo *info, uint32_t busAddress) {
  // Zeroed because a narrow bus fills only the low bytes.
  uint32_t value = 0;
  ReadRawData(NorFlash_GetDataBusWidth(info), busAddress, reinterpret_cast<uint8_t *>(&value));
  return value;
}

// Polls with no time limit and returns the final status, whose error bits the caller must test.
// The device is left in status mode, where array reads return status until intel_Reset.
uint8_t waitReady(NorFlashInfo *info, uint32_t address) {
  uint8_t status;
  do {
    status = intel_ReadStatus(info, address);
  } while ((status & SR7_READY) == 0);
  return status;
}

}  // namespace

extern "C" {

// The initializers are positional and must follow the field order of NorFlashOperations.
const NorFlashOperations intelOperations = {
    INTEL_Reset, INTEL_Write_Data, INTEL_ReadManufactoryId, INTEL_ReadDeviceID, INTEL_EraseChip, INTEL_EraseSector,
};

void INTEL_Reset(NorFlashInfo *info, uint32_t address) { intel_Reset(info, address); }

void intel_Reset(NorFlashInfo *info, uint32_t address) { command(info, address, INTEL_CMD_READ_ARRAY); }

void intel_ClearStatus(NorFlashInfo *info) { command(info, 0, INTEL_CMD_CLEAR_STATUS); }

uint8_t intel_ReadStatus(NorFlashInfo *info, uint32_t address) {
  command(info, address, INTEL_CMD_READ_STATUS);
  return static_cast<uint8_t>(readAt(info, NorFlash_GetAddressInChip(info, address)));
}

// The setup and confirm commands go to the same block with nothing between them; the reset then
// makes array data readable again.
void intel_UnlockSector(NorFlashInfo *info, uint32_t address) {
  command(info, address, INTEL_CMD_LOCK_SETUP);
  command(info, address, INTEL_CMD_CONFIRM);
  intel_Reset(info, 0);
}

// Offsets 0 and 1 are device words (the identifiers), others byte offsets.
uint32_t intel_ReadIdentification(NorFlashInfo *info, uint32_t offset) {
  // Identification mode replaces array data across reads, hence the reset before the value is
  // returned.
  command(info, 0, INTEL_CMD_IDENTIFICATION);
  const uint32_t at = offset <= 1 ? NorFlash_GetByteAddressInChip(info, offset) : NorFlash_GetAddressInChip(info, offset);
  const uint32_t id = readAt(info, at);
  intel_Reset(info, 0);
  return id;
}

uint32_t INTEL_ReadManufactoryId(NorFlashInfo *info) { return intel_ReadIdentification(info, 0); }

uint32_t INTEL_ReadDeviceID(NorFlashInfo *info) { return intel_ReadIdentification(info, 1); }

uint32_t intel_GetBlockLockStatus(NorFlashInfo *info, uint32_t address) {
  // The lock word is the third device word of a block, so address must be the block's start. The
  // sum is at least 2 even for block 0 on a 1-byte device, so it is taken as a byte offset.
  return intel_ReadIdentification(info, address + 2 * info->deviceChipWidth);
}

uint8_t intel_Program(NorFlashInfo *info, uint32_t address, uint32_t data) {
  intel_Reset(info, address);
  const uint32_t current = readAt(info, NorFlash_GetAddressInChip(info, address));
  // Programming can only turn 1 into 0. Over 0xF0, data 0x30 passes since 0x30 & 0xF0 is 0x30, but
  // 0x0F gives 0 and is refused before any program command is sent.
  if ((data & current) != data) {
    return NorError_Program;  // a 0 bit would have to become 1
  }
  command(info, address, INTEL_CMD_PROGRAM);
  WriteRawData(NorFlash_GetDataBusWidth(info), NorFlash_GetAddressInChip(info, address),
               reinterpret_cast<uint8_t *>(&data));
  if ((waitReady(info, address) & (SR3_VOLTAGE_LOW | SR4_PROGRAM_ERROR | SR1_LOCKED)) != 0) {
    return NorError_Program;
  }
  intel_ClearStatus(info);
  intel_Reset(info, address);
  return 0;
}

// Nothing is erased here: the target range must already be erased, or need only changes from 1 to
// 0.
uint8_t INTEL_Write_Data(NorFlashInfo *info, uint32_t address, uint8_t *buffer, uint32_t size) {
  return NorFlash_ProgramBuffer(info, address, buffer, size, intel_Program);
}

uint8_t INTEL_EraseSector(NorFlashInfo *info, uint32_t address) {
  if ((intel_GetBlockLockStatus(info, address) & LOCKED) != 0) {
    intel_UnlockSector(info, address);
  }
  // Error bits stay set until cleared, so one left by an earlier operation would be read below as
  // a failure of this erase.
  intel_ClearStatus(info);
  command(info, address, INTEL_CMD_ERASE);
  command(info, address, INTEL_CMD_CONFIRM);
  if ((waitReady(info, address) & SR5_ERASE_ERROR) != 0) {
    return NorError_Erase;
  }
  intel_Reset(info, 0);
  return 0;
}

// Erases block by block and stops at the first failure, with the earlier blocks already erased. A
// device reporting no blocks gives 0.
uint8_t INTEL_EraseChip(NorFlashInfo *info) {
  const uint32_t blocks = NorFlash_GetDeviceNumOfBlocks(info);
  for (uint32_t block = 0; block < blocks; block++) {
    if (INTEL_EraseSector(info, NorFlash_GetDeviceSectorAddress(info, block)) != 0) {
      return NorError_Erase;
    }
  }
  return 0;
}

}  // extern "C"
