// Raw NAND flash: programmed I/O on three latch addresses, chip enable and ready/busy lines.
#include "memories/nandflash/RawNandFlash.h"

#include <stdio.h>

#include "memories/nandflash/NandFlashModelList.h"
#include "utility/trace.h"

namespace {

constexpr uint8_t CMD_READ_1 = 0x00;
constexpr uint8_t CMD_READ_2 = 0x30;
constexpr uint8_t CMD_RANDOM_OUT_1 = 0x05;
constexpr uint8_t CMD_RANDOM_OUT_2 = 0xE0;
constexpr uint8_t CMD_READ_SPARE = 0x50;
constexpr uint8_t CMD_ERASE_1 = 0x60;
constexpr uint8_t CMD_ERASE_2 = 0xD0;
constexpr uint8_t CMD_PROGRAM_1 = 0x80;
constexpr uint8_t CMD_PROGRAM_2 = 0x10;
constexpr uint8_t CMD_STATUS = 0x70;
constexpr uint8_t CMD_READ_ID = 0x90;
constexpr uint8_t CMD_RESET = 0xFF;

constexpr uint8_t STATUS_READY = 0x40;
constexpr uint8_t STATUS_FAIL = 0x01;
constexpr uint8_t STATUS_WRITABLE = 0x80;  // clear: write-protected, nothing was done
// Total tries of an erase or a page program, the first included.
constexpr unsigned ATTEMPTS = 2;

// Each volatile access is one bus cycle on a latch address, so none may be merged, dropped or
// repeated.
volatile uint8_t &byteAt(uint32_t address) { return *reinterpret_cast<volatile uint8_t *>(address); }
volatile uint16_t &halfwordAt(uint32_t address) {
  return *reinterpret_cast<volatile uint16_t *>(address);
}

void WriteCommand(const RawNandFlash *raw, uint8_t command) { byteAt(raw->commandAddress) = command; }
void WriteAddress(const RawNandFlash *raw, uint8_t cycle) { byteAt(raw->addressAddress) = cycle; }
uint8_t ReadByte(const RawNandFlash *raw) { return byteAt(raw->dataAddress); }

// Chip enable is active low: clearing the pin selects the chip.
void enable(const RawNandFlash *raw) { PIO_Clear(&raw->pinChipEnable); }
void disable(const RawNandFlash *raw) { PIO_Set(&raw->pinChipEnable); }

bool isBus16(const RawNandFlash *raw) { return NandFlashModel_GetDataBusWidth(&raw->model) == 16; }
bool isSmallPage(const RawNandFlash *raw) { return NandFlashModel_HasSmallBlocks(&raw->model) != 0; }

// Buffers are moved a byte at a time on the CPU side, so they need no alignment.
void ReadData(const RawNandFlash *raw, uint8_t *buffer, uint32_t size) {
  // A 16-bit bus moves two bytes per cycle, so size must be even here; an odd last byte would not
  // be read.
  if (isBus16(raw)) {
    for (uint32_t i = 0; i + 1 < size; i += 2) {
      const uint16_t word = halfwordAt(raw->dataAddress);
      buffer[i] = static_cast<uint8_t>(word);
      buffer[i + 1] = static_cast<uint8_t>(word >> 8);
    }
  } else {
    for (uint32_t i = 0; i < size; i++) {
      buffer[i] = ReadByte(raw);
    }
  }
}

void WriteData(const RawNandFlash *raw, const uint8_t *buffer, uint32_t size) {
  if (isBus16(raw)) {
    for (uint32_t i = 0; i + 1 < size; i += 2) {
      // The lower buffer index goes to the low half of the bus, matching ReadData, so pages keep
      // their byte order.
      halfwordAt(raw->dataAddress) = static_cast<uint16_t>(buffer[i] | buffer[i + 1] << 8);
    }
  } else {
    for (uint32_t i = 0; i < size; i++) {
      byteAt(raw->dataAddress) = buffer[i];
    }
  }
}

// Large pages: one cycle per byte of the page size value, low byte first (two cycles).
// Small pages take one column cycle; the area is chosen by command.
void WriteColumnAddress(const RawNandFlash *raw, uint16_t column) {
  // A 16-bit device counts columns in halfwords: byte column 2048 is sent as 1024.
  if (isBus16(raw)) {
    column = static_cast<uint16_t>(column >> 1);
  }
  if (isSmallPage(raw)) {
    WriteAddress(raw, static_cast<uint8_t>(column));
    return;
  }
  // The page size, not the column, sets the number of cycles, so column 0 still takes two. On an
  // 8-bit bus column 2048 goes out as 0x00, then 0x08.
  for (uint32_t size = NandFlashModel_GetPageDataSize(&raw->model); size != 0; size >>= 8) {
    WriteAddress(raw, static_cast<uint8_t>(column));
    column = static_cast<uint16_t>(column >> 8);
  }
}

// One cycle per byte of the device's page count, low byte first.
void WriteRowAddress(const RawNandFlash *raw, uint32_t row) {
  // A device of 4096 pages (0x1000) takes two cycles, so row 0x123 is sent as 0x23, then 0x01.
  for (uint32_t pages = NandFlashModel_GetDeviceSizeInPages(&raw->model); pages != 0; pages >>= 8) {
    WriteAddress(raw, static_cast<uint8_t>(row));
    row >>= 8;
  }
}

uint32_t rowOf(const RawNandFlash *raw, uint16_t block, uint16_t page) {
  // With 64 pages per block, page 5 of block 3 is row 197. Neither number is checked against the
  // device size.
  return static_cast<uint32_t>(block) * NandFlashModel_GetBlockSizeInPages(&raw->model) + page;
}

void WaitReady(const RawNandFlash *raw) {
  // A zero mask means that no ready/busy line is wired, and the chip's status is polled instead.
  // That leaves the chip putting out status until another command is written, which matters to
  // RawNandFlash_ReadPage. Neither wait has a time limit.
  if (raw->pinReadyBusy.mask != 0) {
    while (PIO_Get(&raw->pinReadyBusy) == 0) {
    }
    return;
  }
  WriteCommand(raw, CMD_STATUS);
  while ((ReadByte(raw) & STATUS_READY) == 0) {
  }
}

// Ready, not failed, and not write-protected (a protected device does nothing).
bool IsOperationComplete(const RawNandFlash *raw) {
  constexpr uint8_t mask = STATUS_WRITABLE | STATUS_READY | STATUS_FAIL;
  WriteCommand(raw, CMD_STATUS);
  // 0xC0 passes; 0xC1 reports a failed operation and 0x40 a write-protected device.
  return (ReadByte(raw) & mask) == (STATUS_WRITABLE | STATUS_READY);
}

bool EraseBlock(const RawNandFlash *raw, uint16_t block) {
  enable(raw);
  WriteCommand(raw, CMD_ERASE_1);
  // An erase is addressed by row alone, with no column cycles; page 0 stands for the block.
  WriteRowAddress(raw, rowOf(raw, block, 0));
  WriteCommand(raw, CMD_ERASE_2);
  WaitReady(raw);
  // The status has to be read while the chip is still selected.
  const bool done = IsOperationComplete(raw);
  if (!done) {
    printf("EraseBlock: Could not erase block.\n\r");
  }
  disable(raw);
  return done;
}

// The address phase of a program. A spare-only program on a small page selects the spare
// area with 0x50 and then addresses its column 0.
void StartProgram(const RawNandFlash *raw, uint32_t row, bool spareOnly) {
  uint16_t column = 0;
  if (spareOnly && isSmallPage(raw)) {
    WriteCommand(raw, CMD_READ_SPARE);
  } else if (spareOnly) {
    // On a large page the spare area follows the data in the same column range, so it starts at
    // the page size.
    column = NandFlashModel_GetPageDataSize(&raw->model);
  }
  WriteCommand(raw, CMD_PROGRAM_1);
  WriteColumnAddress(raw, column);
  WriteRowAddress(raw, row);
}

bool WritePage(const RawNandFlash *raw, uint32_t row, const uint8_t *data, const uint8_t *spare) {
  const bool spareOnly = data == nullptr;
  enable(raw);
  StartProgram(raw, row, spareOnly);
  if (data != nullptr) {
    WriteData(raw, data, NandFlashModel_GetPageDataSize(&raw->model));
  }
  if (spare != nullptr) {
    // After the data, the chip's column has advanced to the spare area, so both go out in one
    // program without a new address.
    WriteData(raw, spare, NandFlashModel_GetPageSpareSize(&raw->model));
  }
  WriteCommand(raw, CMD_PROGRAM_2);
  WaitReady(raw);
  const bool done = IsOperationComplete(raw);
  if (spareOnly && isSmallPage(raw)) {
    WriteCommand(raw, CMD_READ_1);  // the next address-cycled command in the data area again
  }
  if (!done) {
    printf("WritePage: Failed writing data area.\n\r");
  }
  disable(raw);
  return done;
}

}  // namespace

extern "C" {

uint8_t RawNandFlash_Initialize(RawNandFlash *raw, const NandFlashModel *model,
                                uint32_t commandAddress, uint32_t addressAddress,
                                uint32_t dataAddress, Pin pinChipEnable, Pin pinReadyBusy) {
  raw->commandAddress = commandAddress;
  raw->addressAddress = addressAddress;
  raw->dataAddress = dataAddress;
  raw->pinChipEnable = pinChipEnable;
  raw->pinReadyBusy = pinReadyBusy;
  // The addresses and pins must be stored before this. The model is not needed yet: reset and READ
  // ID use single-byte cycles and never ask for the bus width or page size.
  RawNandFlash_Reset(raw);
  if (model != nullptr) {
    // The model is copied, so the caller's need not outlive the call. The chip's ID is not read in
    // this case.
    raw->model = *model;
    return 0;
  }
  const uint32_t chipId = RawNandFlash_ReadId(raw);
  // The lookup fills raw->model, on which the page and block functions depend; after a failure it
  // holds no valid model.
  if (NandFlashModel_Find(nandFlashModelList, NandFlashModelList_Size, chipId, &raw->model) != 0) {
    printf("RawNandFlash_Initialize: Could not autodetect chip.\n\r");
    return NandError_UnknownModel;
  }
  return 0;
}

void RawNandFlash_Reset(const RawNandFlash *raw) {
  enable(raw);
  WriteCommand(raw, CMD_RESET);
  WaitReady(raw);
  disable(raw);
}

uint32_t RawNandFlash_ReadId(const RawNandFlash *raw) {
  enable(raw);
  WriteCommand(raw, CMD_READ_ID);
  WriteAddress(raw, 0);
  uint32_t chipId = 0;
  for (unsigned i = 0; i < 4; i++) {
    // The first byte lands lowest: 0xEC, 0xDA, 0x10, 0x15 become 0x1510DAEC, where
    // NandFlashModel_Find takes 0xDA as the device code and 0x15 for the sizes.
    chipId |= static_cast<uint32_t>(ReadByte(raw)) << (8 * i);
  }
  disable(raw);
  return chipId;
}

uint8_t RawNandFlash_EraseBlock(const RawNandFlash *raw, uint16_t block) {
  // Each try is a complete erase sequence with its own status check, and the first success ends
  // the loop.
  for (unsigned attempt = 0; attempt < ATTEMPTS; attempt++) {
    if (EraseBlock(raw, block)) {
      return 0;
    }
  }
  printf("RawNandFlash_EraseBlock: Failed to erase block after %d tries\n\r", ATTEMPTS);
  return NandError_BadBlock;
}

uint8_t RawNandFlash_WritePage(const RawNandFlash *raw, uint16_t block, uint16_t page,
                               const void *data, const void *spare) {
  // Nothing to write counts as success, and the chip is not touched.
  if (data == nullptr && spare == nullptr) {
    return 0;
  }
  const uint32_t row = rowOf(raw, block, page);
  for (unsigned attempt = 0; attempt < ATTEMPTS; attempt++) {
    if (WritePage(raw, row, static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(spare))) {
      return 0;
    }
  }
  printf("RawNandFlash_WritePage: Failed to write page after %d tries\n\r", ATTEMPTS);
  return NandError_BadBlock;
}

uint8_t RawNandFlash_ReadPage(const RawNandFlash *raw, uint16_t block, uint16_t page,
                              void *data, void *spare) {
  if (data == nullptr && spare == nullptr) {
    printf("RawNandFlash_ReadPage: At least one area must be read\n\r");
    TRACE_Halt();
  }
  const uint32_t row = rowOf(raw, block, page);
  enable(raw);
  WriteCommand(raw, CMD_READ_1);
  WriteColumnAddress(raw, 0);
  WriteRowAddress(raw, row);
  // Large pages start loading the page only on this second command; small pages start after the
  // last address cycle.
  if (!isSmallPage(raw)) {
    WriteCommand(raw, CMD_READ_2);
  }
  WaitReady(raw);
  if (data != nullptr) {
    // If WaitReady polled the status, the data address still yields status bytes. This command,
    // sent without an address, switches the output back to the loaded page.
    WriteCommand(raw, CMD_READ_1);
    ReadData(raw, static_cast<uint8_t *>(data), NandFlashModel_GetPageDataSize(&raw->model));
  }
  if (isSmallPage(raw)) {
    // On a small page the spare area is a separate read with its own command, full address and
    // wait.
    WriteCommand(raw, CMD_READ_SPARE);
    WriteColumnAddress(raw, 0);
    WriteRowAddress(raw, row);
    WaitReady(raw);
  } else {
    // A large page is already in the chip's register with its spare, so only the column moves, to
    // the first byte after the data; no row is sent.
    WriteCommand(raw, CMD_RANDOM_OUT_1);
    WriteColumnAddress(raw, NandFlashModel_GetPageDataSize(&raw->model));
    WriteCommand(raw, CMD_RANDOM_OUT_2);
  }
  WaitReady(raw);
  if (spare != nullptr) {
    // As for the data, this ends the status output that a polled wait leaves behind.
    WriteCommand(raw, CMD_READ_1);
    ReadData(raw, static_cast<uint8_t *>(spare), NandFlashModel_GetPageSpareSize(&raw->model));
  }
  disable(raw);
  return 0;
}

}  // extern "C"
