// Debug unit: configuration and blocking character transfer.
#include "peripherals/dbgu/dbgu.h"

namespace {

// Spins without a time limit until the bit is set.
void waitForStatus(uint32_t bit) {
  while ((DBGU->DBGU_CSR & bit) == 0) {
  }
}

}  // namespace

extern "C" {

void DBGU_Configure(unsigned int mode, unsigned int baudrate, unsigned int mck) {
  DBGU->DBGU_CR = US_CR_RSTRX | US_CR_RSTTX;
  DBGU->DBGU_IDR = 0xFFFFFFFF;
  // The division truncates: 133 MHz at 115200 baud gives 72. A baudrate of 0 would divide by zero.
  DBGU->DBGU_BRGR = mck / (baudrate * 16);
  DBGU->DBGU_MR = mode;
  DBGU->DBGU_PTCR = PDC_RXTDIS | PDC_TXTDIS;
  // Enabled last, once rate and mode are in place.
  DBGU->DBGU_CR = US_CR_RXEN | US_CR_TXEN;
}

void DBGU_PutChar(unsigned char c) {
  waitForStatus(US_CSR_TXEMPTY);
  DBGU->DBGU_THR = c;
  waitForStatus(US_CSR_TXEMPTY);
}

unsigned char DBGU_GetChar(void) {
  waitForStatus(US_CSR_RXRDY);
  return static_cast<unsigned char>(DBGU->DBGU_RHR);
}

}  // extern "C"
