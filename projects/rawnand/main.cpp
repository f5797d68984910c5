// rawnand: detects the NAND flash, prints its geometry, then erases, blank-checks, programs
// and verifies every block through the skip-block layer, skipping bad blocks.
#include <stdio.h>
#include <string.h>

#include "boards/qn48vx220-dev/board.h"
#include "boards/qn48vx220-dev/board_memories.h"
#include "memories/nandflash/SkipBlockNandFlash.h"
#include "peripherals/dbgu/dbgu.h"
#include "peripherals/pio/pio.h"

#ifndef RAWNAND_SDRAM_STARTED
#define RAWNAND_SDRAM_STARTED 0
#endif

namespace {

// Debug unit receive and transmit lines.
constexpr Pin pinsDbgu[] = {{0xC000, PIOB, ID_PIOB, PIN_PERIPHERAL_A, PIN_ATTR_NONE}};

// NAND latches on chip select 3: address line 22 for commands, 21 for addresses.
constexpr uint32_t NAND_DATA_ADDRESS = 0x40000000;
constexpr uint32_t NAND_ADDRESS_LATCH = 0x40200000;
constexpr uint32_t NAND_COMMAND_LATCH = 0x40400000;

// One block of the device, up to 512 KiB, in SDRAM.
uint8_t *const testBuffer = reinterpret_cast<uint8_t *>(0x21000000);

constexpr uint8_t ERASED = 0xFF;

}  // namespace

extern "C" {

SkipBlockNandFlash skipBlockNf;
uint8_t nfBusWidth = 8;
// Chip enable PC14, driven high; ready/busy PC13, pulled up.
extern constexpr Pin pPinsNf[2] = {
    {1u << 14, PIOC, ID_PIOC, PIN_OUTPUT_HIGH, PIN_ATTR_NONE},
    {1u << 13, PIOC, ID_PIOC, PIN_INPUT, PIN_ATTR_PULLUP},
};
extern constexpr Pin nfCePin = pPinsNf[0];
extern constexpr Pin nfRbPin = pPinsNf[1];
unsigned int memSize;
unsigned int blockSize;
unsigned int numBlocks;
unsigned int pageSize;
unsigned int numPagesPerBlock;
}

namespace {

void PrintGeometry(void) {
  const NandFlashModel *model = &skipBlockNf.ecc.raw.model;
  memSize = static_cast<uint32_t>(NandFlashModel_GetDeviceSizeInBytes(model));
  blockSize = NandFlashModel_GetBlockSizeInBytes(model);
  numBlocks = NandFlashModel_GetDeviceSizeInBlocks(model);
  pageSize = NandFlashModel_GetPageDataSize(model);
  numPagesPerBlock = NandFlashModel_GetBlockSizeInPages(model);
  printf("-I- Size of the whole device in bytes : 0x%x \n\r", memSize);
  printf("-I- Size in bytes of one single block of a device : 0x%x \n\r", blockSize);
  printf("-I- Number of blocks in the entire device : 0x%x \n\r", numBlocks);
  printf("-I- Size of the data area of a page in bytes : 0x%x \n\r", pageSize);
  printf("-I- Number of pages in the entire device : 0x%x \n\r",
         static_cast<unsigned>(NandFlashModel_GetDeviceSizeInPages(model)));
  printf("-I- Bud width : 0x%x \n\r", nfBusWidth);
}

bool IsBlank(void) {
  for (uint32_t i = 0; i < blockSize; i++) {
    if (testBuffer[i] != ERASED) {
      return false;
    }
  }
  return true;
}

void FillPattern(void) {
  for (uint32_t i = 0; i < blockSize; i++) {
    testBuffer[i] = static_cast<uint8_t>(i);
  }
}

bool HoldsPattern(void) {
  for (uint32_t i = 0; i < blockSize; i++) {
    if (testBuffer[i] != static_cast<uint8_t>(i)) {
      return false;
    }
  }
  return true;
}

// Erase, blank check, program and verify of every block; the verdict line. A device on
// which no block could be tested (every erase refused, as on a write-protected part) fails.
void TestBlocks(void) {
  bool blankCheckFailed = false;
  unsigned int testedBlocks = 0;
  for (uint16_t block = 0; block < numBlocks; block++) {
    printf("-I- Test in progress on block: %6d\r", block);
    if (SkipBlockNandFlash_EraseBlock(&skipBlockNf, block, SkipBlock_EraseNormal) == NandError_BadBlock) {
      printf("\n\r-I- Skip bad block %6d: \n\r", block);
      continue;
    }
    memset(testBuffer, 0, blockSize);
    SkipBlockNandFlash_ReadBlock(&skipBlockNf, block, testBuffer);
    if (!IsBlank()) {
      printf("\n-E- Could not erase block %d\n\r", block);
      blankCheckFailed = true;
    }
    FillPattern();
    SkipBlockNandFlash_WriteBlock(&skipBlockNf, block, testBuffer);
    memset(testBuffer, 0, blockSize);
    SkipBlockNandFlash_ReadBlock(&skipBlockNf, block, testBuffer);
    if (!HoldsPattern()) {
      printf("\n-E- Could not write block %d\n\r", block);
      printf("-E- Test failed.\n\r");
      return;
    }
    if (blankCheckFailed) {
      printf("-E- Test failed.\n\r");
      return;
    }
    testedBlocks++;
  }
  if (testedBlocks == 0) {
    printf("-E- Test failed.\n\r");
    return;
  }
  printf("\n\r-I- Test passed.\n\r");
}

}  // namespace

int main() {
  PIO_Configure(pinsDbgu, 1);
  DBGU_Configure(CONSOLE_MODE, CONSOLE_BAUDRATE, MASTER_CLOCK_HZ);
  printf("-- Rawnand 1.4 --\n\r");
  if (!RAWNAND_SDRAM_STARTED) {
    BOARD_ConfigureSdram();
  }
  BOARD_ConfigureNandFlash48MHz(nfBusWidth);
  PIO_Configure(pPinsNf, 2);
  memset(&skipBlockNf, 0, sizeof(skipBlockNf));
  if (SkipBlockNandFlash_Initialize(&skipBlockNf, nullptr, NAND_COMMAND_LATCH, NAND_ADDRESS_LATCH,
                                    NAND_DATA_ADDRESS, nfCePin, nfRbPin) != 0) {
    printf("-E- \tDevice Unknown\n\r");
    return 0;
  }
  nfBusWidth = NandFlashModel_GetDataBusWidth(&skipBlockNf.ecc.raw.model);
  BOARD_ConfigureNandFlash48MHz(nfBusWidth);
  printf("-I- \tNandflash driver initialized\n\r");
  PrintGeometry();
  TestBlocks();
  return 0;
}
