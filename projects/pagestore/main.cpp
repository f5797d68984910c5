// pagestore: waits for a paged serial flash on SPI 0 chip select 0, prints its name and
// identifier, then erases, blank-checks, programs and verifies each of its pages.
#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "components/spi-flash/pg61.h"
#include "peripherals/aic/aic.h"
#include "peripherals/dbgu/dbgu.h"
#include "peripherals/pio/pio.h"
#include "utility/string.h"
#include "utility/trace.h"

namespace {

// SPI 0 lines: MISO (pulled up, so that a missing device reads all ones), MOSI, SPCK, NPCS0.
constexpr Pin pins[4] = {
    {1u << 0, PIOA, ID_PIOA, PIN_PERIPHERAL_A, PIN_ATTR_PULLUP},
    {1u << 1, PIOA, ID_PIOA, PIN_PERIPHERAL_A, PIN_ATTR_NONE},
    {1u << 2, PIOA, ID_PIOA, PIN_PERIPHERAL_A, PIN_ATTR_NONE},
    {1u << 3, PIOA, ID_PIOA, PIN_PERIPHERAL_A, PIN_ATTR_NONE},
};
constexpr Pin consolePins[] = {{0xC000, PIOB, ID_PIOB, PIN_PERIPHERAL_A, PIN_ATTR_NONE}};

// 1 MHz, 8 bits, mode 0, 34 master clocks from chip select to the first clock edge.
constexpr unsigned int CSR_PAGEFLASH = 0x01228402;

constexpr unsigned char CMD_JEDEC_ID = 0x9F;
constexpr unsigned char CMD_CONTINUOUS_READ = 0xE8;
constexpr unsigned char CMD_PAGE_PROGRAM = 0x82;  // through buffer 1, with erase
constexpr unsigned char CMD_PAGE_ERASE = 0x81;
constexpr unsigned char STATUS_READY = 0x80;

// Sizes pBuffer, and so bounds the page size that testPage can handle.
constexpr unsigned int LARGEST_PAGE = 2112;

// Waits for the end of the SPI transfer, not for the flash to finish its own work; PG61_WaitReady
// does that. The transfer is still running when PG61_SendCommand returns, so the caller's buffer,
// including the locals in PG61_GetStatus and PG61_GetJedecId, must stay in place until this
// returns.
void waitCommand(const PG61 *pPg61) {
  while (PG61_IsBusy(pPg61)) {
  }
}

// Index of the first byte of `buffer` that is not `expected(i)`, or `size`.
template <typename Expected>
unsigned int firstMismatch(const unsigned char *buffer, unsigned int size, Expected expected) {
  // A full match leaves i equal to size, which is what the callers compare with. The bound is
  // tested before the byte is read, so a size of 0 gives 0 and counts as a match.
  unsigned int i = 0;
  while (i < size && buffer[i] == expected(i)) {
    i++;
  }
  return i;
}

}  // namespace

extern "C" {
Spid spid;
PG61 pg61;
unsigned char pBuffer[LARGEST_PAGE];

void ISR_Spi(void);
unsigned char PG61_GetStatus(PG61 *pPg61);
void PG61_WaitReady(PG61 *pPg61);
unsigned int PG61_GetJedecId(PG61 *pPg61);
void PG61_Read(PG61 *pPg61, unsigned char *pBuf, unsigned int size, unsigned int address);
void PG61_Write(PG61 *pPg61, unsigned char *pBuf, unsigned int size, unsigned int address);
void PG61_Erase(PG61 *pPg61, unsigned int address);
}

extern "C" void ISR_Spi(void) { SPID_Handler(&spid); }

extern "C" unsigned char PG61_GetStatus(PG61 *pPg61) {
  if (pPg61 == nullptr) {
    LOG_FATAL("PG61_GetStatus: pPG61 is null\n\r");
  }
  unsigned char status = 0;
  if (PG61_SendCommand(pPg61, PG61_STATUS_READ, 1, &status, 1, 0, nullptr, nullptr) != 0) {
    LOG_FATAL("PG61_GetStatus: Failed to issue command.\n\r");
  }
  waitCommand(pPg61);
  return status;
}

// Sends a fresh status command on every turn until bit 7 is set: 0xAC & 0x80 is 0x80 and ends the
// loop, 0x2C & 0x80 is 0 and goes round again. There is no timeout.
extern "C" void PG61_WaitReady(PG61 *pPg61) {
  if (pPg61 == nullptr) {
    LOG_FATAL("PG61_WaitUntilReady: pPG61 is null\n\r");
  }
  while ((PG61_GetStatus(pPg61) & STATUS_READY) == 0) {
  }
}

extern "C" unsigned int PG61_GetJedecId(PG61 *pPg61) {
  if (pPg61 == nullptr) {
    LOG_FATAL("PG61_GetJedecId: pPG61 is null\n\r");
  }
  unsigned int id = 0;
  // The four bytes land in memory in the order received, so on a little-endian core the first is
  // the lowest: 11 22 33 44 (hex) gives 0x44332211.
  unsigned char *bytes = reinterpret_cast<unsigned char *>(&id);
  if (PG61_SendCommand(pPg61, CMD_JEDEC_ID, 1, bytes, 4, 0, nullptr, nullptr) != 0) {
    LOG_FATAL("PG61_GetJedecId: Could not issue command.\n\r");
  }
  waitCommand(pPg61);
  return id;
}

extern "C" void PG61_Read(PG61 *pPg61, unsigned char *pBuf, unsigned int size,
                          unsigned int address) {
  if (pPg61 == nullptr) {
    LOG_FATAL("PG61_Read: pPG61 is null\n\r");
  }
  if (pBuf == nullptr) {
    LOG_FATAL("PG61_Read: pBuffer is null\n\r");
  }
  // Opcode, three address bytes and four dummy bytes.
  if (PG61_SendCommand(pPg61, CMD_CONTINUOUS_READ, 8, pBuf, size, address, nullptr, nullptr) !=
      0) {
    LOG_FATAL("PG61_Read: Failed to issue command\n\r");
  }
  waitCommand(pPg61);
}

extern "C" void PG61_Write(PG61 *pPg61, unsigned char *pBuf, unsigned int size,
                           unsigned int address) {
  if (pPg61 == nullptr) {
    LOG_FATAL("PG61_Write: pPG61 is null.\n\r");
  }
  if (pBuf == nullptr) {
    LOG_FATAL("PG61_Write: pBuffer is null.\n\r");
  }
  // Reads the page size through pDesc, so the device must have been identified before the first
  // write.
  if (size > pPg61->pDesc->pageSize) {
    LOG_FATAL("PG61_Write: Size too big\n\r");
  }
  if (PG61_SendCommand(pPg61, CMD_PAGE_PROGRAM, 4, pBuf, size, address, nullptr, nullptr) != 0) {
    LOG_FATAL("PG61_Write: Could not issue command.\n\r");
  }
  waitCommand(pPg61);
  // The data has been sent by now, but the device still has to erase and program the page. Waiting
  // here lets the caller issue its next command at once.
  PG61_WaitReady(pPg61);
}

extern "C" void PG61_Erase(PG61 *pPg61, unsigned int address) {
  if (pPg61 == nullptr) {
    LOG_FATAL("PG61_Erase: pPG61 is null\n\r");
  }
  if (PG61_SendCommand(pPg61, CMD_PAGE_ERASE, 4, nullptr, 0, address, nullptr, nullptr) != 0) {
    LOG_FATAL("PG61_Erase: Could not issue command.\n\r");
  }
  waitCommand(pPg61);
  PG61_WaitReady(pPg61);
}

namespace {

// Erases, blank-checks, programs and verifies one page; false when it failed.
bool testPage(unsigned int page, unsigned int pageSize) {
  // A linear byte address: page 3 with 528-byte pages starts at 1584. pageSize must not exceed
  // LARGEST_PAGE, because the whole page is held in pBuffer.
  const unsigned int address = page * pageSize;
  bool passed = true;
  PG61_Erase(&pg61, address);
  // Zero differs from the erased value, so a read that stores nothing fails the blank check
  // instead of passing on old contents.
  memset(pBuffer, 0, pageSize);
  PG61_Read(&pg61, pBuffer, pageSize, address);
  if (firstMismatch(pBuffer, pageSize, [](unsigned int) { return 0xFF; }) != pageSize) {
    printf("\n-E- Could not erase page %u\n\r", page);
    // The test goes on to the program step, so one page can report both an erase and a write
    // error.
    passed = false;
  }
  // The low byte of the index, starting again every 256 bytes: in a 528-byte page, byte 255 is
  // 0xFF, byte 256 is 0 and byte 527 is 0x0F.
  const auto pattern = [](unsigned int i) { return static_cast<unsigned char>(i & 0xFF); };
  for (unsigned int i = 0; i < pageSize; i++) {
    pBuffer[i] = pattern(i);
  }
  PG61_Write(&pg61, pBuffer, pageSize, address);
  // pBuffer still holds the pattern just written. Without this clearing, a read that stored
  // nothing would compare equal.
  memset(pBuffer, 0, pageSize);
  PG61_Read(&pg61, pBuffer, pageSize, address);
  if (firstMismatch(pBuffer, pageSize, pattern) != pageSize) {
    printf("\n-E- Could not write page %u\n\r", page);
    passed = false;
  }
  return passed;
}

}  // namespace

int main() {
  PIO_Configure(pins, 4);
  PIO_Configure(consolePins, 1);
  DBGU_Configure(CONSOLE_MODE, CONSOLE_BAUDRATE, MASTER_CLOCK_HZ);
  printf("-- Pagestore 1.4 --\n\r");
  printf("-I- Initializing the SPI and PG61 drivers\n\r");
  // The handler works on spid, so the interrupt stays disabled until the SPI driver and the flash
  // driver are set up. It must be on before the first PG61_GetStatus below, whose wait relies on
  // the transfer being completed.
  AIC_ConfigureIT(ID_SPI0, 0, ISR_Spi);
  SPID_Configure(&spid, SPI0, ID_SPI0);
  SPID_ConfigureCS(&spid, 0, CSR_PAGEFLASH);
  PG61_Configure(&pg61, &spid, 0);
  printf("-I- PG61 enabled\n\r");
  AIC_EnableIT(ID_SPI0);
  printf("-I- SPI interrupt enabled\n\r");

  printf("-I- Waiting for a pageflash to be connected ...\n\r");
  const PG61Desc *desc = nullptr;
  // Reads the status again on each turn, until PG61_FindDevice returns a descriptor for it. The
  // program stays here as long as no known device answers.
  while (desc == nullptr) {
    desc = PG61_FindDevice(&pg61, PG61_GetStatus(&pg61));
  }
  printf("-I- %s detected\n\r", desc->name);
  printf("-I- Device identifier: 0x%08X\n\r", PG61_GetJedecId(&pg61));

  bool failed = false;
  // The first failing page ends the loop. The carriage return without a line feed keeps the
  // progress text on one line.
  for (unsigned int page = 0; !failed && page < desc->pageNumber; page++) {
    printf("-I- Test in progress on page: %6u\r", page);
    failed = !testPage(page, desc->pageSize);
  }
  if (failed) {
    printf("-E- Test failed.\n\r");
  } else {
    printf("\n\r-I- Test passed.\n\r");
  }
  return 0;
}
