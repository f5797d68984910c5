// Two-wire transfer driver.
#include "drivers/twi/twid.h"

#include <stddef.h>

#include "peripherals/twi/twi.h"
#include "utility/trace.h"

// AsyncTwi is laid over the caller's Async by a cast. Status and callback must therefore share
// their places, so that ASYNC_IsFinished and the callback see them, and the driver's own fields
// must start at pStorage and not run past the record.
static_assert(offsetof(AsyncTwi, status) == offsetof(Async, status));
static_assert(offsetof(AsyncTwi, callback) == offsetof(Async, callback));
static_assert(offsetof(AsyncTwi, pData) == offsetof(Async, pStorage));
static_assert(sizeof(AsyncTwi) <= sizeof(Async));

namespace {

// Bytes of a transfer beyond its data: device address, internal address, repeated START
// and address, and some slack.
constexpr unsigned int EXTRA_BYTES = 4 + 3;
constexpr unsigned int IT_ALL = TWI_SR_TXCOMP | TWI_SR_RXRDY | TWI_SR_TXRDY | TWI_SR_NACK;

// Master-clock cycles that one poll of TWI_SR takes at least: a peripheral-bus read
// has an address and a data phase.
constexpr unsigned int POLL_CYCLES = 2;

// The polled waits of one transfer share a bound: its bytes at the bus clock in TWI_CWGR,
// counted in polls.
class Deadline {
 public:
  // The product is formed in 64 bits before the division. With CKDIV 1 and both dividers 100, each
  // period is 203 cycles and a byte takes 9 * 406 = 3654; one data byte with one internal address
  // byte gives 3654 * 9 / 2 = 16443 polls.
  Deadline(QN48S_TWI *pTwi, unsigned int bytes)
      : pTwi_(pTwi),
        polls_(byteCycles(pTwi) * (static_cast<uint64_t>(bytes) + EXTRA_BYTES) / POLL_CYCLES) {}

  // True once TWI_SR shows `flag`; false at a NACK, tested in the same read, or when
  // the bound has passed. A transfer that did not end in time is abandoned: the
  // controller is reset with its clock kept, so that the next transfer starts afresh.
  bool wait(uint32_t flag) {
    for (;;) {
      const uint32_t status = TWI_GetStatus(pTwi_);
      if ((status & TWI_SR_NACK) != 0) {
        return false;
      }
      if ((status & flag) != 0) {
        return true;
      }
      // Tested after the flags, so a flag seen by the very last read still counts. The count is
      // not renewed between waits: a slow byte leaves less for the following ones.
      if (polls_ == 0) {
        abandon();
        return false;
      }
      polls_--;
    }
  }

 private:
  // Master-clock cycles of nine bits: low and high periods of (DIV * 2^CKDIV + 3) each.
  static uint64_t byteCycles(QN48S_TWI *pTwi) {
    const uint32_t cwgr = pTwi->TWI_CWGR;
    const uint32_t scale = 1u << ((cwgr >> TWI_CWGR_CKDIV_SHIFT) & 7);
    const uint32_t low = (cwgr & 0xFF) * scale + 3;
    const uint32_t high = ((cwgr >> TWI_CWGR_CHDIV_SHIFT) & 0xFF) * scale + 3;
    return 9 * static_cast<uint64_t>(low + high);
  }

  void abandon() {
    // Saved first, because the software reset clears the clock register; master mode has to be
    // enabled again for the same reason.
    const uint32_t cwgr = pTwi_->TWI_CWGR;
    pTwi_->TWI_CR = TWI_CR_SWRST;
    pTwi_->TWI_CR = TWI_CR_MSEN;
    pTwi_->TWI_CWGR = cwgr;
  }

  QN48S_TWI *pTwi_;
  uint64_t polls_;
};

// Device addresses are the plain 7-bit value, not shifted, and internal addresses have at most
// three bytes.
void checkTransfer(const Twid *pTwid, unsigned char address, unsigned int iaddress,
                   unsigned char isize) {
  SANITY(pTwid != nullptr);
  SANITY(pTwid->pTwi != nullptr);
  SANITY(address < 0x80);
  SANITY(iaddress < 0x1000000);
  SANITY(isize <= 3);
  (void)pTwid, (void)address, (void)iaddress, (void)isize;
}

// Must run before the transfer's interrupts are enabled, as TWID_Handler works from this record
// alone. The callback is left as the caller set it, and pTransfer also marks the driver as busy.
AsyncTwi *start(Twid *pTwid, Async *pAsync, unsigned char *pData, unsigned int num,
                unsigned int transferred) {
  AsyncTwi *transfer = reinterpret_cast<AsyncTwi *>(pAsync);
  pTwid->pTransfer = pAsync;
  transfer->status = AsyncStatus_Pending;
  transfer->pData = pData;
  transfer->num = num;
  transfer->transferred = transferred;
  return transfer;
}

// The status is set before the callback, which may read it. pTransfer is cleared only after the
// callback, so a TWID_Read or TWID_Write made from inside it still answers busy.
void finish(Twid *pTwid, AsyncTwi *transfer, unsigned char status) {
  transfer->status = status;
  if (transfer->callback != nullptr) {
    transfer->callback(reinterpret_cast<Async *>(transfer));
  }
  pTwid->pTransfer = nullptr;
}

unsigned char readPolled(QN48S_TWI *pTwi, unsigned char address, unsigned int iaddress,
                         unsigned char isize, unsigned char *pData, unsigned int num) {
  Deadline deadline(pTwi, isize + num);
  TWI_StartRead(pTwi, address, iaddress, isize);
  for (unsigned int i = 0; i < num; i++) {
    // STOP has to be requested while the last byte is still to come, or the controller would go on
    // to clock in another one. Of four bytes, it is requested after the third has been read.
    if (i == num - 1) {
      TWI_Stop(pTwi);
    }
    if (!deadline.wait(TWI_SR_RXRDY)) {
      // A passed deadline gives the same result as a NACK.
      return TwidResult_NotAcknowledged;
    }
    pData[i] = TWI_ReadByte(pTwi);
  }
  // Waits for the end of the transfer on the bus, not just for the last byte, before the next one
  // may start.
  return deadline.wait(TWI_SR_TXCOMP) ? TwidResult_Success : TwidResult_NotAcknowledged;
}

unsigned char writePolled(QN48S_TWI *pTwi, unsigned char address, unsigned int iaddress,
                          unsigned char isize, const unsigned char *pData, unsigned int num) {
  Deadline deadline(pTwi, isize + num);
  // Byte 0 goes out with the start, hence the loop from 1; num must be at least 1, which
  // TWID_Write ensures.
  TWI_StartWrite(pTwi, address, iaddress, isize, pData[0]);
  for (unsigned int i = 1; i < num; i++) {
    if (!deadline.wait(TWI_SR_TXRDY)) {
      return TwidResult_NotAcknowledged;
    }
    TWI_WriteByte(pTwi, pData[i]);
  }
  return deadline.wait(TWI_SR_TXCOMP) ? TwidResult_Success : TwidResult_NotAcknowledged;
}

}  // namespace

extern "C" {

void TWID_Initialize(Twid *pTwid, QN48S_TWI *pTwi) {
  SANITY(pTwid != nullptr);
  SANITY(pTwi != nullptr);
  pTwid->pTwi = pTwi;
  pTwid->pTransfer = nullptr;
}

unsigned char TWID_Read(Twid *pTwid, unsigned char address, unsigned int iaddress,
                        unsigned char isize, unsigned char *pData, unsigned int num,
                        Async *pAsync) {
  checkTransfer(pTwid, address, iaddress, isize);
  // Only asynchronous transfers set pTransfer; a polled one keeps its caller waiting until it has
  // ended.
  if (pTwid->pTransfer != nullptr) {
    LOG_ERROR("TWID_Read: A transfer is already pending\n\r");
    return TwidResult_Busy;
  }
  if (num == 0) {
    return TwidResult_NotAcknowledged;
  }
  QN48S_TWI *pTwi = pTwid->pTwi;
  // A single byte leaves no earlier byte after which TWID_Handler could request STOP, so it is
  // requested ahead of the start.
  if (num == 1) {
    TWI_Stop(pTwi);
  }
  if (pAsync == nullptr) {
    return readPolled(pTwi, address, iaddress, isize, pData, num);
  }
  start(pTwid, pAsync, pData, num, 0);
  TWI_EnableIt(pTwi, TWI_SR_RXRDY | TWI_SR_NACK);
  TWI_StartRead(pTwi, address, iaddress, isize);
  return TwidResult_Success;
}

unsigned char TWID_Write(Twid *pTwid, unsigned char address, unsigned int iaddress,
                         unsigned char isize, unsigned char *pData, unsigned int num,
                         Async *pAsync) {
  checkTransfer(pTwid, address, iaddress, isize);
  if (pTwid->pTransfer != nullptr) {
    LOG_ERROR("TWI_Write: A transfer is already pending\n\r");
    return TwidResult_Busy;
  }
  if (num == 0) {
    return TwidResult_NotAcknowledged;
  }
  QN48S_TWI *pTwi = pTwid->pTwi;
  if (pAsync == nullptr) {
    return writePolled(pTwi, address, iaddress, isize, pData, num);
  }
  // Begins at 1 because TWI_StartWrite is given byte 0.
  start(pTwid, pAsync, pData, num, 1);
  TWI_StartWrite(pTwi, address, iaddress, isize, pData[0]);
  // Enabled after the start: TXRDY reports room for a byte, and before byte 0 is loaded it would
  // make the handler send byte 1 first.
  TWI_EnableIt(pTwi, TWI_SR_TXRDY | TWI_SR_NACK);
  return TwidResult_Success;
}

// Does one step of the asynchronous transfer per call. It needs pTransfer set, which holds while
// its interrupts are enabled: start sets it before, and finish clears it after they are disabled.
void TWID_Handler(Twid *pTwid) {
  SANITY(pTwid != nullptr);
  QN48S_TWI *pTwi = pTwid->pTwi;
  const unsigned int status = TWI_GetMaskedStatus(pTwi);
  AsyncTwi *transfer = reinterpret_cast<AsyncTwi *>(pTwid->pTransfer);
  if ((status & TWI_SR_NACK) != 0) {
    // The controller has ended the transfer with STOP.
    TWI_DisableIt(pTwi, IT_ALL);
    finish(pTwid, transfer, TwidResult_NotAcknowledged);
  } else if ((status & TWI_SR_RXRDY) != 0) {
    transfer->pData[transfer->transferred] = TWI_ReadByte(pTwi);
    transfer->transferred++;
    // With num 3, the second byte brings the count to num - 1 and requests STOP; the third brings
    // it to 3 and leaves only the end of the transfer to wait for.
    if (transfer->transferred == transfer->num) {
      TWI_DisableIt(pTwi, TWI_SR_RXRDY);
      TWI_EnableIt(pTwi, TWI_SR_TXCOMP);
    } else if (transfer->transferred == transfer->num - 1) {
      TWI_Stop(pTwi);
    }
  } else if ((status & TWI_SR_TXRDY) != 0) {
    // With num 2, the first TXRDY sends byte 1 and the second finds nothing left. TXRDY is then
    // disabled, since it would keep interrupting while no byte is written.
    if (transfer->transferred == transfer->num) {
      TWI_DisableIt(pTwi, TWI_SR_TXRDY);
      TWI_EnableIt(pTwi, TWI_SR_TXCOMP);
    } else {
      TWI_WriteByte(pTwi, transfer->pData[transfer->transferred]);
      transfer->transferred++;
    }
  } else if ((status & TWI_SR_TXCOMP) != 0) {
    // NACK stays enabled up to here, so a refusal of the last byte is still reported as an error.
    TWI_DisableIt(pTwi, TWI_SR_TXCOMP | TWI_SR_NACK);
    finish(pTwid, transfer, AsyncStatus_Done);
  }
}

}  // extern "C"
