// cardio: initialises the card in slot B of the card interface on a 4-bit bus, reports
// its size, then writes, reads back and compares its blocks twice: at 10 MHz in groups of
// 1 to 5 blocks with three patterns, at 1 MHz block by block in groups of 5.
#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "components/sdmmc/sdmmc.h"
#include "peripherals/aic/aic.h"
#include "peripherals/dbgu/dbgu.h"
#include "peripherals/mci/mci.h"
#include "peripherals/pio/pio.h"
#include "utility/trace.h"

extern "C" {
constinit Mci mciDrv = {};
constinit SdCard sdDrv = {};

void ISR_Mci0(void);
void WaitSdConn(void);
void CheckProtection(void);
}

namespace {

constexpr unsigned int MCI_MODE = MCI_SD_SLOTB | MCI_SDCBUS_4BIT;
constexpr unsigned int PASS1_SPEED = 10000000;
constexpr unsigned int PASS2_SPEED = 1000000;
constexpr unsigned int LARGEST_GROUP = 5;
constexpr unsigned int BUFFER_BYTES = LARGEST_GROUP * SD_BLOCK_SIZE;

constexpr Pin pinsDbgu[] = {{0x0000C000, PIOB, ID_PIOB, PIN_PERIPHERAL_A, PIN_ATTR_NONE}};
// Card lines in peripheral B with pull-ups, then PA0 back to peripheral A.
constexpr Pin pinsSd[] = {
    {0x0000003B, PIOA, ID_PIOA, PIN_PERIPHERAL_B, PIN_ATTR_PULLUP},
    {0x00000001, PIOA, ID_PIOA, PIN_PERIPHERAL_A, PIN_ATTR_NONE},
};

// Prints a stop text as it stands and halts.
template <typename... Args>
[[noreturn]] void Stop(const char *format, Args... args) {
  printf(format, args...);
  TRACE_Halt();
}

void Fill(unsigned char *pBuffer, unsigned int size, unsigned char value) {
  for (unsigned int i = 0; i < size; i++) {
    pBuffer[i] = value;
  }
}

unsigned char Pattern(unsigned int i) {
  return static_cast<unsigned char>((i % 2 == 0) ? (i & 0x55) : (i & 0xAA));
}

// Index of the first byte that is not `expected(i)`, or `size`.
template <typename Expected>
unsigned int FirstMismatch(const unsigned char *pBuffer, unsigned int size, Expected expected) {
  unsigned int i = 0;
  while (i < size && pBuffer[i] == expected(i)) {
    i++;
  }
  return i;
}

void CheckValue(const unsigned char *pBuffer, unsigned int size, unsigned char value) {
  const unsigned int i = FirstMismatch(pBuffer, size, [value](unsigned int) { return value; });
  if (i != size) {
    Stop("\n\r-F- Invalid data at pBuffer[%u] (expected 0x%02X, read 0x%02X)\n\r", i, value,
         pBuffer[i]);
  }
}

// Groups of 1 to 5 blocks: zeros, then the pattern, each written and read back.
void Pass1(unsigned char *pBuffer) {
  MCI_SetSpeed(&mciDrv, PASS1_SPEED);
  unsigned int n = 1;
  for (unsigned int b = 0; b < sdDrv.blockNr - n;) {
    const unsigned int size = n * SD_BLOCK_SIZE;
    printf("\r-I- Testing block [%6u - %6u] ...", b, b + n - 1);
    Fill(pBuffer, size, 0);
    const unsigned int i = FirstMismatch(pBuffer, size, [](unsigned int) { return 0; });
    if (i != size) {
      Stop("\n\r-F- Invalid data at pBuffer[%u] before write ! (expected 0x00, read 0x%02X)\n\r", i,
           pBuffer[i]);
    }
    unsigned char result = SD_WriteBlock(&sdDrv, b, n, pBuffer);
    if (result != 0) {
      Stop("\n\r-F- Failed to write block (%d) #%u\n\r", result, b);
    }
    Fill(pBuffer, size, 0xFF);
    result = SD_ReadBlock(&sdDrv, b, n, pBuffer);
    if (result != 0) {
      Stop("\n\r-F- Failed to read block (%d) #%u\n\r", result, b);
    }
    CheckValue(pBuffer, size, 0);
    for (unsigned int k = 0; k < size; k++) {
      pBuffer[k] = Pattern(k);
    }
    if (SD_WriteBlock(&sdDrv, b, n, pBuffer) != 0) {
      Stop("\n\r-F- Failed to write block #%u\n\r", b);
    }
    Fill(pBuffer, size, 0);
    if (SD_ReadBlock(&sdDrv, b, n, pBuffer) != 0) {
      Stop("\n\r-F- Failed to read block #%u\n\r", b);
    }
    const unsigned int k = FirstMismatch(pBuffer, size, Pattern);
    if (k != size) {
      Stop("\n\r-F- Invalid data at pBuffer[%u] (expected 0x%02X, read 0x%02X)\n\r", k, Pattern(k),
           pBuffer[k]);
    }
    b += n;
    n = n == LARGEST_GROUP ? 1 : n + 1;
  }
}

// Five single blocks holding their own number written, then read back.
void Pass2(unsigned char *pBuffer) {
  MCI_SetSpeed(&mciDrv, PASS2_SPEED);
  for (unsigned int b = 0; b < sdDrv.blockNr - LARGEST_GROUP; b += LARGEST_GROUP) {
    for (unsigned int k = 0; k < LARGEST_GROUP; k++) {
      Fill(pBuffer, SD_BLOCK_SIZE, static_cast<unsigned char>(b + k));
      printf("\r-I- Writing block [%6u] ...             ", b + k);
      if (SD_WriteBlock(&sdDrv, b + k, 1, pBuffer) != 0) {
        Stop("\n\r-F- Failed to write block #%u\n\r", b + k);
      }
    }
    printf("\n\r");
    for (unsigned int k = 0; k < LARGEST_GROUP; k++) {
      printf("\r-I- Reading block [%6u] ... ", b + k);
      if (SD_ReadBlock(&sdDrv, b + k, 1, pBuffer) != 0) {
        Stop("\n\r-F- Failed to read block #%u\n\r", b + k);
      }
      CheckValue(pBuffer, SD_BLOCK_SIZE, static_cast<unsigned char>(b + k));
    }
    printf("\n\r");
  }
}

}  // namespace

extern "C" void ISR_Mci0(void) { MCI_Handler(&mciDrv); }

extern "C" void WaitSdConn(void) {
  printf("-I- SD card detection not available, assuming card is present\n\r");
}

extern "C" void CheckProtection(void) {
  printf("-I- Cannot check if SD card is write-protected\n\r");
}

int main() {
  alignas(4) unsigned char pBuffer[BUFFER_BYTES];
  PIO_Configure(pinsDbgu, 1);
  DBGU_Configure(CONSOLE_MODE, CONSOLE_BAUDRATE, MASTER_CLOCK_HZ);
  printf("-- Cardio 1.3 --\n\r");
  PIO_Configure(pinsSd, 2);
  WaitSdConn();
  CheckProtection();
  AIC_ConfigureIT(ID_MCI, 0, ISR_Mci0);
  MCI_Init(&mciDrv, MCI, ID_MCI, MCI_MODE);
  AIC_EnableIT(ID_MCI);
  if (SD_Init(&sdDrv, &mciDrv) != 0) {
    printf("-E- SD/MMC card initialization failed\n\r");
  } else {
    printf("-I- SD/MMC card initialization successful\n\r");
    // From the block count, so that cards of 4 GiB and more show their whole size.
    const unsigned int readBlLen = SD_CSD_READ_BL_LEN(&sdDrv);
    const unsigned long long bytes = static_cast<unsigned long long>(sdDrv.blockNr) << readBlLen;
    printf("-I- Card size: %u MB\n\r", static_cast<unsigned int>(bytes >> 20));
    printf("-I- Block size: %d Bytes\n\r", 1 << readBlLen);
  }
  Pass1(pBuffer);
  Pass2(pBuffer);
  if (SD_Stop(&sdDrv, &mciDrv) != 0) {
    Stop("\n\r-F- Failed to stop SD card!\n\r");
  }
  return 0;
}
