// parnor: finds the NOR flash by its CFI table at 8, 16 and 32 bits, prints the table and
// the identifiers, then erases, blank-checks, programs and verifies every block.
#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "boards/qn48vx220-dev/board_memories.h"
#include "memories/norflash/NorFlashApi.h"
#include "memories/norflash/NorFlashCFI.h"
#include "peripherals/dbgu/dbgu.h"
#include "peripherals/pio/pio.h"
#include "utility/math.h"

namespace {

constexpr uint32_t NOR_FLASH_BASE = 0x10000000;  // chip select 0
constexpr uint32_t CHUNK_BYTES = 1024;
constexpr uint8_t ERASED = 0xFF;

}  // namespace

extern "C" {

NorFlash norFlash;
extern constexpr Pin pPins[1] = {{0xC000, PIOB, ID_PIOB, PIN_PERIPHERAL_A, PIN_ATTR_NONE}};
alignas(4) uint8_t pBuffer[CHUNK_BYTES];

}  // extern "C"

namespace {

// Zeroes the first `size` bytes of the buffer, then reads them from the device.
void readChunk(uint8_t *buffer, uint32_t address, uint32_t size) {
  // In the verify pass this buffer is also the source of the data just written, so without the
  // clearing a read that stored nothing would pass.
  for (uint32_t i = 0; i < size; i++) {
    buffer[i] = 0;
  }
  NORFLASH_ReadData(&norFlash, address, buffer, size);
}

// The board function takes the width in bits and the CFI probe takes it in bytes. The bus is set
// up before each probe, and the break leaves it at the width that answered. The result comes from
// cfiCompatible rather than from the loop, which also ends when no width worked.
bool detect(void) {
  const uint8_t busWidth[3] = {1, 2, 4};
  for (uint8_t width : busWidth) {
    printf("-I- \t Try bus width %d bits\n\r", width * 8);
    BOARD_ConfigureNorFlash48MHz(static_cast<unsigned char>(width * 8));
    if (NorFlash_CFI_Detect(&norFlash, width) == 0) {
      break;
    }
  }
  return norFlash.norFlashInfo.cfiCompatible != 0;
}

// Erase and blank check, then program and verify, one chunk at a time.
bool testBlock(uint32_t block, uint32_t chunk) {
  NorFlashInfo *info = &norFlash.norFlashInfo;
  const uint32_t start = NorFlash_GetDeviceSectorAddress(info, block);
  const uint32_t size = NorFlash_GetDeviceBlockSize(info, block);
  NORFLASH_EraseSector(&norFlash, start);
  // The first step is a full chunk without a test, so chunk must not exceed the block size. Later
  // steps shrink to what is left: 2560 bytes with a chunk of 1024 go as 1024, 1024 and 512.
  uint32_t remaining = size, address = start, n = chunk;
  while (remaining != 0) {
    readChunk(pBuffer, address, n);
    for (uint32_t i = 0; i < n; i++) {
      if (pBuffer[i] != ERASED) {
        printf("\n-E- Could not erase block %d\n\r", static_cast<int>(block));
        return false;
      }
    }
    remaining -= n;
    address += n;
    n = remaining < chunk ? remaining : n;
  }
  // The second pass starts only after the whole block has been found blank, since its writes would
  // spoil the blank check.
  remaining = size, address = start, n = chunk;
  while (remaining != 0) {
    for (uint32_t i = 0; i < n; i++) {
      // i counts within the chunk, so the pattern starts again at 0 in each one; byte 300 holds
      // 44.
      pBuffer[i] = static_cast<uint8_t>(i);
    }
    NORFLASH_WriteData(&norFlash, address, pBuffer, n);
    readChunk(pBuffer, address, n);
    for (uint32_t i = 0; i < n; i++) {
      if (pBuffer[i] != static_cast<uint8_t>(i)) {
        printf("\n-E- Could not write block %d\n\r", static_cast<int>(block));
        return false;
      }
    }
    remaining -= n;
    address += n;
    n = remaining < chunk ? remaining : n;
  }
  return true;
}

}  // namespace

int main(void) {
  PIO_Configure(pPins, 1);
  DBGU_Configure(CONSOLE_MODE, CONSOLE_BAUDRATE, MASTER_CLOCK_HZ);
  printf("-- Parnor 1.4 --\n\r");
  // Set before detect(), which passes norFlash to the CFI probe.
  norFlash.norFlashInfo.baseAddress = NOR_FLASH_BASE;
  printf("-I- \t Common Flash Interface detecting...\n\r");
  if (!detect()) {
    printf("-E- \tDevice Unknown\n\r");
    printf("-E- Test failed.\n\r");
    return 0;
  }
  printf("-I- \t CFI detected and driver initialized\n\r");
  const uint32_t manufacturer = NORFLASH_ReadManufactoryID(&norFlash);
  const uint32_t device = NORFLASH_ReadDeviceID(&norFlash);
  printf("-I- \t manufactureID : 0x%08x, deviceID : 0x%08x\n\r", static_cast<unsigned>(manufacturer),
         static_cast<unsigned>(device));
  NorFlashInfo *info = &norFlash.norFlashInfo;
  const uint32_t blocks = NorFlash_GetDeviceNumOfBlocks(info);
  // Keeps a chunk within both pBuffer and the smallest block: a minimum block size of 512 gives
  // 512, one of 8192 gives 1024.
  const uint32_t chunk = min(NorFlash_GetDeviceMinBlockSize(info), CHUNK_BYTES);
  for (uint32_t block = 0; block < blocks; block++) {
    printf("-I- Test in progress on block: %6d\r", static_cast<int>(block));
    if (!testBlock(block, chunk)) {
      printf("-E- Test failed.\n\r");
      return 0;
    }
  }
  printf("\n\r-I- Test passed.\n\r");
  return 0;
}
