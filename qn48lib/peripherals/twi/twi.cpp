// Two-wire interface register layer.
#include "peripherals/twi/twi.h"

#include "utility/math.h"
#include "utility/trace.h"

namespace {

constexpr unsigned int MAX_CKDIV = 7;
constexpr unsigned int MAX_CLDIV = 255;
constexpr uint32_t IT_SOURCES = TWI_SR_TXCOMP | TWI_SR_RXRDY | TWI_SR_TXRDY | TWI_SR_NACK;

// The casts at the end keep the parameters used when SANITY compiles to nothing.
void checkTransfer(const QN48S_TWI *pTwi, unsigned char address, unsigned int iaddress,
                   unsigned char isize) {
  SANITY(pTwi != nullptr);
  SANITY(address < 0x80);
  SANITY(iaddress < 0x1000000);
  SANITY(isize <= 3);
  (void)pTwi, (void)address, (void)iaddress, (void)isize;
}

// The direction is left as write; TWI_StartRead adds the read bit.
uint32_t masterMode(unsigned char address, unsigned char isize) {
  return (static_cast<uint32_t>(address) << TWI_MMR_DADR_SHIFT) |
         (static_cast<uint32_t>(isize) << TWI_MMR_IADRSZ_SHIFT);
}

}  // namespace

extern "C" {

// Call this before any transfer: the reset comes first, then master mode, then the clock.
void TWI_Configure(QN48S_TWI *pTwi, unsigned int twck, unsigned int mck) {
  SANITY(pTwi != nullptr);
  pTwi->TWI_CR = TWI_CR_SWRST;
  pTwi->TWI_CR = TWI_CR_MSEN;
  // mck / twck / 2 is mck / (2 * twck) without its overflow; below 3 the subtraction
  // wraps and no divisor fits.
  const unsigned int halfPeriod = twck == 0 ? 0 : mck / twck / 2;
  unsigned int ckdiv = 0;
  unsigned int cldiv = 0;
  for (; ckdiv <= MAX_CKDIV; ckdiv++) {
    // At 48 MHz and 50 kHz, halfPeriod is 480: 477 exceeds 255, so ckdiv moves to 1 and cldiv
    // becomes 238. For a halfPeriod below 3 the wrapped value is still far above 255 after
    // division by 128, so the loop ends with ckdiv at 8. A twck of 0 takes that same path instead
    // of dividing by zero.
    cldiv = (halfPeriod - 3) / power(2, ckdiv);
    if (cldiv <= MAX_CLDIV) {
      break;
    }
  }
  if (ckdiv > MAX_CKDIV) {
    LOG_FATAL("Cannot find valid TWI clock parameters\n\r");
  }
  LOG_DEBUG("Using CKDIV = %u and CLDIV/CHDIV = %u\n\r", ckdiv, cldiv);
  // The same divisor goes into the high and low fields, for equal clock halves.
  pTwi->TWI_CWGR = (ckdiv << TWI_CWGR_CKDIV_SHIFT) | (cldiv << TWI_CWGR_CHDIV_SHIFT) | cldiv;
}

void TWI_Stop(QN48S_TWI *pTwi) {
  SANITY(pTwi != nullptr);
  pTwi->TWI_CR = TWI_CR_STOP;
}

void TWI_StartRead(QN48S_TWI *pTwi, unsigned char address, unsigned int iaddress,
                   unsigned char isize) {
  checkTransfer(pTwi, address, iaddress, isize);
  // Address, direction and internal address must be in place before START sends them.
  pTwi->TWI_MMR = masterMode(address, isize) | TWI_MMR_MREAD;
  pTwi->TWI_IADR = iaddress;
  pTwi->TWI_CR = TWI_CR_START;
}

// Nothing is awaited here: the caller first sees TWI_ByteReceived return 1, and likewise checks
// TWI_ByteSent before the next TWI_WriteByte.
unsigned char TWI_ReadByte(QN48S_TWI *pTwi) {
  SANITY(pTwi != nullptr);
  return static_cast<unsigned char>(pTwi->TWI_RHR);
}

void TWI_WriteByte(QN48S_TWI *pTwi, unsigned char byte) {
  SANITY(pTwi != nullptr);
  pTwi->TWI_THR = byte;
}

void TWI_StartWrite(QN48S_TWI *pTwi, unsigned char address, unsigned int iaddress,
                    unsigned char isize, unsigned char byte) {
  checkTransfer(pTwi, address, iaddress, isize);
  // No START is requested; the byte written last sets the transfer off, so mode and internal
  // address have to precede it.
  pTwi->TWI_MMR = masterMode(address, isize);
  pTwi->TWI_IADR = iaddress;
  TWI_WriteByte(pTwi, byte);
}

unsigned char TWI_ByteReceived(QN48S_TWI *pTwi) { return (pTwi->TWI_SR & TWI_SR_RXRDY) != 0; }

unsigned char TWI_ByteSent(QN48S_TWI *pTwi) { return (pTwi->TWI_SR & TWI_SR_TXRDY) != 0; }

unsigned char TWI_TransferComplete(QN48S_TWI *pTwi) {
  return (pTwi->TWI_SR & TWI_SR_TXCOMP) != 0;
}

unsigned int TWI_GetStatus(QN48S_TWI *pTwi) { return pTwi->TWI_SR; }

void TWI_EnableIt(QN48S_TWI *pTwi, unsigned int sources) {
  SANITY(pTwi != nullptr);
  SANITY((sources & ~IT_SOURCES) == 0);
  pTwi->TWI_IER = sources;
}

void TWI_DisableIt(QN48S_TWI *pTwi, unsigned int sources) {
  SANITY(pTwi != nullptr);
  SANITY((sources & ~IT_SOURCES) == 0);
  pTwi->TWI_IDR = sources;
}

unsigned int TWI_GetMaskedStatus(QN48S_TWI *pTwi) {
  SANITY(pTwi != nullptr);
  // Two separate statements fix the order of the register reads, which a single expression would
  // leave to the compiler.
  const uint32_t status = pTwi->TWI_SR;
  return status & pTwi->TWI_IMR;
}

}  // extern "C"
