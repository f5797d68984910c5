// i2cmem: writes and reads back two 256-byte pages of the EEPROM at two-wire address 0x50,
// page #0 with polled transfers and page #1 with interrupt-driven ones, and counts the
// bytes that differ.
#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "drivers/async/async.h"
#include "drivers/twi/twid.h"
#include "peripherals/aic/aic.h"
#include "peripherals/dbgu/dbgu.h"
#include "peripherals/pio/pio.h"
#include "peripherals/twi/twi.h"
#include "utility/string.h"

namespace {

// Checks an EEPROM by writing a pattern to each of two pages, clearing the shared buffer, reading
// the page back and counting wrong bytes. The first page passes no Async and uses the buffer as
// soon as each call returns; the second passes one and waits on it while ISR_Twi moves the
// transfer along. Both pages are zeroed beforehand, and a delay follows each write.
constexpr unsigned char AT24_ADDRESS = 0x50;
// Two bytes are needed because the second page starts at 0x0100, which does not fit in one.
constexpr unsigned char INTERNAL_ADDRESS_BYTES = 2;
constexpr unsigned int PAGE0 = 0x0000;
constexpr unsigned int PAGE1 = 0x0100;
constexpr unsigned int PAGE_BYTES = 256;
constexpr unsigned int TWI_CLOCK_HZ = 400000;
// Iterations of the wait after each write, for the EEPROM's write cycle.
constexpr unsigned int WRITE_DELAY = 1000000;

}  // namespace

extern "C" {
// The debug-unit pair and the two-wire pair (data PA23, clock PA24).
constexpr Pin pins[] = {
    {0xC000, PIOB, ID_PIOB, PIN_PERIPHERAL_A, PIN_ATTR_NONE},
    {(1u << 23) | (1u << 24), PIOA, ID_PIOA, PIN_PERIPHERAL_A, PIN_ATTR_NONE},
};
constinit Twid twid = {};
constinit unsigned char pData[PAGE_BYTES] = {};

void ISR_Twi(void);
void TestCallback(Async *pAsync);
}

namespace {

void Delay(void) {
  for (unsigned int i = 0; i < WRITE_DELAY; i++) {
    // The empty asm statement keeps the compiler from removing a loop that has no other effect.
    // The length of the wait depends on the processor speed.
    asm volatile("");
  }
}

void FillPattern(void) {
  for (unsigned int i = 0; i < PAGE_BYTES; i++) {
    // The two values are bitwise complements, so every bit flips between neighbouring bytes.
    // CountErrors expects the same even and odd order.
    pData[i] = (i % 2 == 0) ? 0xA5 : 0x5A;
  }
}

unsigned int CountErrors(void) {
  unsigned int errors = 0;
  for (unsigned int i = 0; i < PAGE_BYTES; i++) {
    if (i % 2 == 0 && pData[i] != 0xA5) {
      printf("-E- Data mismatch at offset #%u: expected 0xA5, read 0x%02X\n\r", i, pData[i]);
      errors++;
    } else if (i % 2 == 1 && pData[i] != 0x5A) {
      printf("-E- Data mismatch at offset #%u: expected 0x5A, read 0x%02X\n\r", i, pData[i]);
      errors++;
    }
  }
  return errors;
}

// Call this before each transfer: it wipes the state left by the previous one, and the callback
// must be set after the memset, which would erase it.
void Clear(Async &async) {
  memset(&async, 0, sizeof(async));
  async.callback = TestCallback;
}

// Progress depends on the two-wire interrupt being enabled, as nothing in this loop moves the
// transfer along.
void WaitFor(Async &async) {
  while (!ASYNC_IsFinished(&async)) {
  }
}

}  // namespace

extern "C" void ISR_Twi(void) { TWID_Handler(&twid); }

extern "C" void TestCallback(Async *) { printf("-I- Callback fired !\n\r"); }

int main(void) {
  PIO_Configure(pins, 2);
  DBGU_Configure(CONSOLE_MODE, CONSOLE_BAUDRATE, MASTER_CLOCK_HZ);
  printf("-- I2cmem 1.4 --\n\r");

  // The peripheral clock comes first, since register writes to an unclocked peripheral have no
  // effect.
  PMC->PMC_PCER = 1u << ID_TWI;
  TWI_Configure(TWI, TWI_CLOCK_HZ, MASTER_CLOCK_HZ);
  // The driver state is ready before the interrupt is enabled, because ISR_Twi hands it to the
  // handler.
  TWID_Initialize(&twid, TWI);
  AIC_ConfigureIT(ID_TWI, 0, ISR_Twi);
  AIC_EnableIT(ID_TWI);

  // Starting from zeroes means a later pattern write that does not reach the memory shows up as
  // mismatches.
  memset(pData, 0, PAGE_BYTES);
  printf("-I- Filling page #0 with zeroes ...\n\r");
  TWID_Write(&twid, AT24_ADDRESS, PAGE0, INTERNAL_ADDRESS_BYTES, pData, PAGE_BYTES, nullptr);
  Delay();
  printf("-I- Filling page #1 with zeroes ...\n\r");
  TWID_Write(&twid, AT24_ADDRESS, PAGE1, INTERNAL_ADDRESS_BYTES, pData, PAGE_BYTES, nullptr);
  Delay();

  printf("-I- Read/write on page #0 (polling mode)\n\r");
  FillPattern();
  TWID_Write(&twid, AT24_ADDRESS, PAGE0, INTERNAL_ADDRESS_BYTES, pData, PAGE_BYTES, nullptr);
  Delay();
  // Without this the buffer would still hold the pattern, and a read that delivered nothing would
  // pass.
  memset(pData, 0, PAGE_BYTES);
  TWID_Read(&twid, AT24_ADDRESS, PAGE0, INTERNAL_ADDRESS_BYTES, pData, PAGE_BYTES, nullptr);
  printf("-I- %u comparison error(s) found\n\r", CountErrors());

  printf("-I- Read/write on page #1 (IRQ mode)\n\r");
  FillPattern();
  // Lives on the stack while the driver uses it, so each transfer must be waited for before it is
  // cleared or goes out of scope.
  Async async;
  Clear(async);
  TWID_Write(&twid, AT24_ADDRESS, PAGE1, INTERNAL_ADDRESS_BYTES, pData, PAGE_BYTES, &async);
  WaitFor(async);
  // The end of the bus transfer is not the end of the EEPROM's internal write, so the delay is
  // needed here too.
  Delay();
  memset(pData, 0, PAGE_BYTES);
  Clear(async);
  TWID_Read(&twid, AT24_ADDRESS, PAGE1, INTERNAL_ADDRESS_BYTES, pData, PAGE_BYTES, &async);
  WaitFor(async);
  printf("-I- %u comparison error(s) found\n\r", CountErrors());
  return 0;
}
