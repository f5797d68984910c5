// USART: configuration, polled write with time-out, two-slot DMA queues.
#include "peripherals/usart/usart.h"

#include "utility/trace.h"

namespace {

bool transmitterEmpty(const QN48S_USART *usart) {
  return (usart->US_CSR & US_CSR_TXEMPTY) != 0;
}

// Queues a buffer in the current slot (starting the channel) or else the next slot.
unsigned char queue(reg32 &pointer, reg32 &count, reg32 &nextPointer, reg32 &nextCount,
                    reg32 &control, uint32_t start, void *buffer, unsigned int size) {
  const uint32_t address = reinterpret_cast<uint32_t>(buffer);
  if (count == 0 && nextCount == 0) {
    pointer = address;
    count = size;
    control = start;
    return 1;
  }
  // The channel was started with the current buffer, so only the next pointer and count are
  // written.
  if (nextCount == 0) {
    nextPointer = address;
    nextCount = size;
    return 1;
  }
  return 0;
}

}  // namespace

extern "C" {

void USART_Configure(QN48S_USART *usart, unsigned int mode, unsigned int baudrate,
                     unsigned int masterClock) {
  // Both directions are left disabled; the caller enables them afterwards with the two functions
  // below.
  usart->US_CR = US_CR_RSTRX | US_CR_RSTTX | US_CR_RXDIS | US_CR_TXDIS;
  usart->US_MR = mode;
  // The baud rate is set only for asynchronous mode with 16 samples per bit; otherwise US_BRGR
  // keeps its value. At 48 MHz and 115200 baud: 416 / 16 = 26. The rate must not be 0 here.
  if ((mode & (US_MR_SYNC | US_MR_OVER)) == 0) {
    usart->US_BRGR = (masterClock / baudrate) / 16;
  }
}

void USART_SetTransmitterEnabled(QN48S_USART *usart, unsigned char enabled) {
  usart->US_CR = enabled ? US_CR_TXEN : US_CR_TXDIS;
}

void USART_SetReceiverEnabled(QN48S_USART *usart, unsigned char enabled) {
  usart->US_CR = enabled ? US_CR_RXEN : US_CR_RXDIS;
}

// `timeOut` counts status polls, not time, and 0 waits without limit. On a time-out the character
// is dropped and only logged. The wait is for earlier characters; the new one may still be going
// out on return.
void USART_Write(QN48S_USART *usart, unsigned short data, unsigned int timeOut) {
  if (timeOut == 0) {
    while (!transmitterEmpty(usart)) {
    }
  } else {
    unsigned int polls = 0;
    while (!transmitterEmpty(usart)) {
      if (polls == timeOut) {
        LOG_ERROR("USART_Write: Timed out.\n\r");
        return;
      }
      polls++;
    }
  }
  usart->US_THR = data;
}

unsigned char USART_WriteBuffer(QN48S_USART *usart, void *buffer, unsigned int size) {
  return queue(usart->US_TPR, usart->US_TCR, usart->US_TNPR, usart->US_TNCR, usart->US_PTCR,
               PDC_TXTEN, buffer, size);
}

unsigned char USART_ReadBuffer(QN48S_USART *usart, void *buffer, unsigned int size) {
  return queue(usart->US_RPR, usart->US_RCR, usart->US_RNPR, usart->US_RNCR, usart->US_PTCR,
               PDC_RXTEN, buffer, size);
}

unsigned char USART_IsDataAvailable(QN48S_USART *usart) {
  return (usart->US_CSR & US_CSR_RXRDY) != 0;
}

}  // extern "C"
