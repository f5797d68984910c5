// spistore: identifies the serial flash on SPI 0 chip select 0 by its JEDEC identifier,
// removes its write protection, erases the chip, checks it blank, then programs a walking
// one into every page and verifies it. main returns 0 when all passed, 1 for an unknown
// device, 2 for an erase and 3 for a program failure.
#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "components/spi-flash/sr33.h"
#include "peripherals/aic/aic.h"
#include "peripherals/dbgu/dbgu.h"
#include "peripherals/pio/pio.h"
#include "utility/math.h"
#include "utility/string.h"
#include "utility/trace.h"

namespace {

constexpr Pin consolePins[] = {{0xC000, PIOB, ID_PIOB, PIN_PERIPHERAL_A, PIN_ATTR_NONE}};
// SPI 0 lines: MISO (pulled up), MOSI, SPCK, NPCS0.
constexpr Pin pins[4] = {
    {1u << 0, PIOA, ID_PIOA, PIN_PERIPHERAL_A, PIN_ATTR_PULLUP},
    {1u << 1, PIOA, ID_PIOA, PIN_PERIPHERAL_A, PIN_ATTR_NONE},
    {1u << 2, PIOA, ID_PIOA, PIN_PERIPHERAL_A, PIN_ATTR_NONE},
    {1u << 3, PIOA, ID_PIOA, PIN_PERIPHERAL_A, PIN_ATTR_NONE},
};

constexpr unsigned int MAXPAGESIZE = 256;

constexpr unsigned char CMD_WRITE_STATUS = 0x01;
constexpr unsigned char CMD_PAGE_PROGRAM = 0x02;
constexpr unsigned char CMD_READ = 0x03;
constexpr unsigned char CMD_READ_STATUS = 0x05;
constexpr unsigned char CMD_WRITE_ENABLE = 0x06;
constexpr unsigned char CMD_CHIP_ERASE = 0xC7;
constexpr unsigned char CMD_JEDEC_ID = 0x9F;

constexpr unsigned char STATUS_BUSY = 0x01;
constexpr unsigned char STATUS_PROTECTION = 0x0C;
constexpr unsigned char STATUS_ERROR = 0x20;
constexpr unsigned char STATUS_LOCK = 0x80;

constexpr int EXIT_PASSED = 0;
constexpr int EXIT_UNKNOWN_DEVICE = 1;
constexpr int EXIT_ERASE_FAILED = 2;
constexpr int EXIT_PROGRAM_FAILED = 3;

void waitCommand(const SR33 *pSr33) {
  while (SR33_IsBusy(pSr33)) {
  }
}

}  // namespace

extern "C" {
Spid spid;
SR33 sr33;

void ISR_Spi(void);
unsigned char SR33_ReadStatus(SR33 *pSr33);
void SR33_WriteStatus(SR33 *pSr33, unsigned char status);
void SR33_WaitReady(SR33 *pSr33);
unsigned int SR33_ReadJedecId(SR33 *pSr33);
void SR33_EnableWrite(SR33 *pSr33);
unsigned char SR33_Unprotect(SR33 *pSr33);
unsigned char SR33_EraseChip(SR33 *pSr33);
unsigned char SR33_Write(SR33 *pSr33, unsigned char *pData, unsigned int size,
                         unsigned int address);
void SR33_Read(SR33 *pSr33, unsigned char *pData, unsigned int size, unsigned int address);
}

extern "C" void ISR_Spi(void) { SPID_Handler(&spid); }

extern "C" unsigned char SR33_ReadStatus(SR33 *pSr33) {
  SANITY(pSr33 != nullptr);
  unsigned char status = 0;
  if (SR33_SendCommand(pSr33, CMD_READ_STATUS, 1, &status, 1, 0, nullptr, nullptr) != 0) {
    LOG_FATAL("SR33_GetStatus: Failed to issue command.\n\r");
  }
  waitCommand(pSr33);
  return status;
}

// Returns once the device has written its status register: a command sent while it is
// still busy would be ignored.
extern "C" void SR33_WriteStatus(SR33 *pSr33, unsigned char status) {
  SANITY(pSr33 != nullptr);
  unsigned char value = status;
  if (SR33_SendCommand(pSr33, CMD_WRITE_STATUS, 1, &value, 1, 0, nullptr, nullptr) != 0) {
    LOG_FATAL("SR33_WriteStatus: Failed to issue command.\n\r");
  }
  waitCommand(pSr33);
  SR33_WaitReady(pSr33);
}

extern "C" void SR33_WaitReady(SR33 *pSr33) {
  SANITY(pSr33 != nullptr);
  while ((SR33_ReadStatus(pSr33) & STATUS_BUSY) != 0) {
  }
}

extern "C" unsigned int SR33_ReadJedecId(SR33 *pSr33) {
  SANITY(pSr33 != nullptr);
  unsigned int id = 0;
  unsigned char *bytes = reinterpret_cast<unsigned char *>(&id);
  if (SR33_SendCommand(pSr33, CMD_JEDEC_ID, 1, bytes, 3, 0, nullptr, nullptr) != 0) {
    LOG_FATAL("SR33_GetJedecId: Could not issue command.\n\r");
  }
  waitCommand(pSr33);
  return id;
}

extern "C" void SR33_EnableWrite(SR33 *pSr33) {
  SANITY(pSr33 != nullptr);
  if (SR33_SendCommand(pSr33, CMD_WRITE_ENABLE, 1, nullptr, 0, 0, nullptr, nullptr) != 0) {
    LOG_FATAL("SR33_EnableWrite: Could not issue command.\n\r");
  }
  waitCommand(pSr33);
}

// 0 when the device was not protected, else 1 after clearing the lock and the protection.
extern "C" unsigned char SR33_Unprotect(SR33 *pSr33) {
  SANITY(pSr33 != nullptr);
  const unsigned char status = SR33_ReadStatus(pSr33);
  if ((status & STATUS_PROTECTION) == 0) {
    return 0;
  }
  if ((status & STATUS_LOCK) != 0) {
    SR33_EnableWrite(pSr33);
    SR33_WriteStatus(pSr33, 0);
  }
  SR33_EnableWrite(pSr33);
  SR33_WriteStatus(pSr33, 0);
  return 1;
}

// 1 when the device is protected and nothing was erased.
extern "C" unsigned char SR33_EraseChip(SR33 *pSr33) {
  SANITY(pSr33 != nullptr);
  if ((SR33_ReadStatus(pSr33) & STATUS_PROTECTION) != 0) {
    LOG_WARNING("SR33_EraseBlock: Device is protected.\n\r");
    return 1;
  }
  SR33_EnableWrite(pSr33);
  if (SR33_SendCommand(pSr33, CMD_CHIP_ERASE, 1, nullptr, 0, 0, nullptr, nullptr) != 0) {
    LOG_FATAL("SR33_ChipErase: Could not issue command.\n\r");
  }
  waitCommand(pSr33);
  SR33_WaitReady(pSr33);
  return 0;
}

// Programs `size` bytes in pieces that do not cross a page; 3 at a piece whose program the
// device reports as failed. The data are overwritten by the bytes clocked in.
extern "C" unsigned char SR33_Write(SR33 *pSr33, unsigned char *pData, unsigned int size,
                                    unsigned int address) {
  SANITY(pSr33 != nullptr);
  SANITY(pData != nullptr);
  const unsigned int pageSize = pSr33->pDesc->pageSize;
  while (size != 0) {
    const unsigned int n = min(size, pageSize - address % pageSize);
    SR33_EnableWrite(pSr33);
    if (SR33_SendCommand(pSr33, CMD_PAGE_PROGRAM, 4, pData, n, address, nullptr, nullptr) !=
        0) {
      LOG_FATAL("SR33_WritePage: Failed to issue command.\n\r");
    }
    waitCommand(pSr33);
    SR33_WaitReady(pSr33);
    if ((SR33_ReadStatus(pSr33) & STATUS_ERROR) != 0) {
      return 3;
    }
    address += n;
    pData += n;
    size -= n;
  }
  return 0;
}

extern "C" void SR33_Read(SR33 *pSr33, unsigned char *pData, unsigned int size,
                          unsigned int address) {
  if (SR33_SendCommand(pSr33, CMD_READ, 4, pData, size, address, nullptr, nullptr) != 0) {
    LOG_FATAL("SR33_Read: Could not issue command.\n\r");
  }
  waitCommand(pSr33);
}

namespace {

unsigned char walkingOne(unsigned int j) { return static_cast<unsigned char>(1u << (j & 7)); }

// Every page reads 0xFF; else the report of the first byte that does not.
bool checkErased(unsigned char *buffer, const SR33Desc *desc) {
  const unsigned int pages = desc->size / desc->pageSize;
  for (unsigned int page = 0; page < pages; page++) {
    printf("-I- Checking page #%u\r", page);
    SR33_Read(&sr33, buffer, desc->pageSize, page * desc->pageSize);
    for (unsigned int j = 0; j < desc->pageSize; j++) {
      if (buffer[j] != 0xFF) {
        printf("\n-E- Failed erase on page%u:byte%u\n\r", page, j);
        printf("-E- Expected 0xFF, read 0x%02X\n\r", buffer[j]);
        return false;
      }
    }
  }
  return true;
}

// Programs and verifies the walking one in every page; else the report of the first byte
// that differs.
bool programWalkingOne(unsigned char *buffer, const SR33Desc *desc) {
  const unsigned int pages = desc->size / desc->pageSize;
  for (unsigned int page = 0; page < pages; page++) {
    const unsigned int address = page * desc->pageSize;
    printf("-I- Programming page #%u\r", page);
    for (unsigned int j = 0; j < desc->pageSize; j++) {
      buffer[j] = walkingOne(j);
    }
    SR33_Write(&sr33, buffer, desc->pageSize, address);
    memset(buffer, 0, desc->pageSize);
    SR33_Read(&sr33, buffer, desc->pageSize, address);
    for (unsigned int j = 0; j < desc->pageSize; j++) {
      if (buffer[j] != walkingOne(j)) {
        printf("-E- Failed program on page%u:byte%u\n\r", page, j);
        printf("-E- Expected 0x%02X, read 0x%02X\n\r", walkingOne(j), buffer[j]);
        return false;
      }
    }
  }
  return true;
}

}  // namespace

int main() {
  PIO_Configure(consolePins, 1);
  DBGU_Configure(CONSOLE_MODE, CONSOLE_BAUDRATE, MASTER_CLOCK_HZ);
  printf("-- Spistore 1.4 --\n\r");
  PIO_Configure(pins, 4);
  AIC_ConfigureIT(ID_SPI0, 0, ISR_Spi);
  SPID_Configure(&spid, SPI0, ID_SPI0);
  SR33_Configure(&sr33, &spid, 0);
  AIC_EnableIT(ID_SPI0);
  printf("-I- SPI and SR33 drivers initialized\n\r");

  const unsigned int jedecId = SR33_ReadJedecId(&sr33);
  const SR33Desc *desc = SR33_FindDevice(&sr33, jedecId);
  if (desc == nullptr) {
    printf("-E- Failed to recognize the device (JEDEC ID is 0x%08X).\n\r", jedecId);
    return EXIT_UNKNOWN_DEVICE;
  }
  printf("-I- %s serial flash detected\n\r", desc->name);
  if (desc->pageSize > MAXPAGESIZE) {
    LOG_FATAL("MAXPAGESIZE too small\n\r");
  }
  unsigned char buffer[MAXPAGESIZE];

  SR33_Unprotect(&sr33);
  printf("-I- Flash unprotected\n\r");
  printf("-I- Chip is being erased...\n\r");
  SR33_EraseChip(&sr33);
  printf("-I- Checking erase ...\n\r");
  if (!checkErased(buffer, desc)) {
    return EXIT_ERASE_FAILED;
  }
  printf("\n-I- Erase successful.\n\r");
  printf("-I- Programming a walking 1 on all pages ...\n\r");
  if (!programWalkingOne(buffer, desc)) {
    return EXIT_PROGRAM_FAILED;
  }
  printf("\n-I- Walking 1 test successful.\n\r");
  return EXIT_PASSED;
}
