// vcom: USART0 bridged to the USB virtual serial port. Bytes received on USART0 go to the
// host on bulk IN endpoint 2, bytes the host writes to bulk OUT endpoint 1 go out on
// USART0 (115200 bit/s 8N1 whatever line coding the host sets). Both directions run in
// interrupt handlers with the USART's DMA channel: two 64-byte receive buffers alternate
// in its slots, a timer/counter time-out sends a partly filled one, and USART errors
// reach the host as serial-state notifications. The main loop arms the bridge once per
// configuration.
#include <stdint.h>
#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "peripherals/aic/aic.h"
#include "peripherals/dbgu/dbgu.h"
#include "peripherals/pio/pio.h"
#include "peripherals/pio/pio_it.h"
#include "peripherals/usart/usart.h"
#include "usb/device/cdc-serial/CDCDSerialDriver.h"
#include "usb/device/core/USBD.h"
#include "usb/device/vbus/VBus.h"

namespace {

constexpr unsigned BUFFER_SIZE = 64;  // one full-speed bulk packet

constexpr Pin pins[] = {
    {1u << 4, PIOB, ID_PIOB, PIN_PERIPHERAL_A, PIN_ATTR_NONE},  // TXD0
    {1u << 5, PIOB, ID_PIOB, PIN_PERIPHERAL_A, PIN_ATTR_NONE},  // RXD0
};

// USART0: normal asynchronous mode on the master clock, 8 data bits, no parity, 1 stop bit.
constexpr unsigned USART_MODE = 0x8C0;
constexpr unsigned USART_BAUDRATE = 115200;
constexpr uint32_t US_CSR_ENDRX = 1u << 3;   // the current receive buffer is full
constexpr uint32_t US_CSR_OVRE = 1u << 5;
constexpr uint32_t US_CSR_FRAME = 1u << 6;
constexpr uint32_t US_CSR_TXBUFE = 1u << 11;  // both transmit slots done
constexpr uint32_t US_CR_RSTSTA = 1u << 8;
constexpr uint32_t RECEIVE_INTERRUPTS = US_CSR_ENDRX | US_CSR_OVRE;
constexpr uint32_t ALL = 0xFFFFFFFF;

// Timer/counter 0: waveform mode up to RC with the trigger there, the clock stopped and
// disabled at RC compare, MCK / 1024: 255 ticks are about 1.98 ms.
constexpr uint32_t TC_MODE = 0xC0C4;
constexpr uint32_t TIMEOUT_TICKS = 255;
constexpr uint32_t TC_STOP = TC_CCR_CLKDIS;
constexpr uint32_t TC_RESTART = TC_CCR_CLKEN | TC_CCR_SWTRG;

// A receive buffer handed over while endpoint 2 was busy, waiting for its completion.
struct Waiting {
  uint8_t pending;
  uint8_t index;
  uint8_t size;
};

// The buffer waiting for endpoint 2. Meanwhile the DMA fills the other one; once that is
// full too, reception stops until the waiting one is sent, and the bytes lost meanwhile
// show as one overrun.
constinit Waiting waitingBuffer = {};
// Errors are reported at most once per time-out period, so that a line full of errors
// cannot keep the USB interrupt from being served.
constinit uint8_t errorsReported = 0;

}  // namespace

extern "C" {

uint8_t usartBuffers[2][BUFFER_SIZE];
// The buffer the DMA fills now.
volatile uint8_t usartCurrentBuffer;
uint8_t usbBuffer[BUFFER_SIZE];

void ISR_Usart0(void);
void ISR_Timer0(void);
void UsbDataReceived(void *unused, uint8_t status, uint32_t received, uint32_t remaining);

}  // extern "C"

namespace {

bool configured() { return USBD_GetState() == USBD_DEVSTATE_CONFIGURED; }

void requeue(uint8_t index)
{
  USART_ReadBuffer(USART0, usartBuffers[index], BUFFER_SIZE);
}

void UsbDataSent(void *, uint8_t status, uint32_t, uint32_t);

bool send(uint8_t index, uint8_t size)
{
  return CDCDSerialDriver_Write(usartBuffers[index], size, UsbDataSent, nullptr) ==
         USBD_RESULT_SUCCESS;
}

// A buffer the DMA has left: sent at once, or held until endpoint 2 is free; dropped while
// the device is not configured (the next arming starts clean). The USB write copies the
// bytes, so a sent buffer goes back to the DMA at once. While one waits, the end-of-receive
// and overrun interrupts are off: ENDRX stays set until a buffer is queued again, and an
// overrun is reported once reception runs again.
void bufferReady(uint8_t index, uint8_t size)
{
  if (!configured()) return;
  if (!waitingBuffer.pending && send(index, size)) {
    requeue(index);
    return;
  }
  waitingBuffer = {1, index, size};
  USART0->US_IDR = RECEIVE_INTERRUPTS;
}

// Completion of a write on endpoint 2: the waiting buffer goes out and back to the DMA.
// The buffer the DMA was filling meanwhile may be full by now (reception stopped): then it
// waits in turn, and the DMA restarts in the buffer just queued.
void UsbDataSent(void *, uint8_t status, uint32_t, uint32_t)
{
  if (status != USBD_RESULT_SUCCESS || !configured()) {
    waitingBuffer.pending = 0;
    return;
  }
  if (!waitingBuffer.pending) return;
  const Waiting sent = waitingBuffer;
  if (!send(sent.index, sent.size)) return;
  USART0->US_PTCR = PDC_RXTDIS;
  const bool otherFull = USART0->US_RCR == 0;
  requeue(sent.index);
  USART0->US_PTCR = PDC_RXTEN;
  if (otherFull) {
    waitingBuffer = {1, usartCurrentBuffer, BUFFER_SIZE};
    usartCurrentBuffer = sent.index;
  } else {
    waitingBuffer.pending = 0;
    USART0->US_IER = RECEIVE_INTERRUPTS;
  }
}

// The current buffer is done: the DMA continues in the other one, and the time-out runs
// from now.
void switchBuffers(uint8_t size)
{
  const uint8_t done = usartCurrentBuffer;
  usartCurrentBuffer = 1 - done;
  TC0->TC_CCR = TC_RESTART;
  bufferReady(done, size);
}

void reportErrors(uint32_t status)
{
  if ((status & (US_CSR_OVRE | US_CSR_FRAME)) == 0) return;
  USART0->US_CR = US_CR_RSTSTA;
  if (errorsReported) return;
  errorsReported = 1;
  uint16_t serialState = CDCDSerialDriver_GetSerialState();
  if (status & US_CSR_OVRE) {
    printf("ISR_Usart0: Overrun\n\r");
    serialState |= CDCSerialState_OVERRUN;
  }
  if (status & US_CSR_FRAME) {
    printf("ISR_Usart0: Framing error\n\r");
    serialState |= CDCSerialState_FRAMING;
  }
  CDCDSerialDriver_SetSerialState(serialState);
}

// Arms the bridge for a new configuration: the receive DMA stopped, both slots emptied
// and the byte a stopped channel left in the receiver dropped, so that nothing from
// before reaches the new configuration; then both buffers queued in turn.
void armBridge()
{
  USART0->US_IDR = ALL;
  TC0->TC_CCR = TC_STOP;
  USART0->US_PTCR = PDC_RXTDIS;
  USART0->US_RNCR = 0;  // first: emptying the current slot would move the next one up
  USART0->US_RCR = 0;
  (void)USART0->US_RHR;
  USART0->US_CR = US_CR_RSTSTA;
  waitingBuffer.pending = 0;
  errorsReported = 0;
  usartCurrentBuffer = 0;
  requeue(0);
  requeue(1);
  USART0->US_IER = RECEIVE_INTERRUPTS | US_CSR_FRAME;
  TC0->TC_CCR = TC_RESTART;
  CDCDSerialDriver_Read(usbBuffer, BUFFER_SIZE, UsbDataReceived, nullptr);
}

}  // namespace

extern "C" {

// Entered for any enabled USART event; the status bits are taken as they are.
void ISR_Usart0(void)
{
  const uint32_t status = USART0->US_CSR;
  if (!configured()) {
    USART0->US_IDR = ALL;
    return;
  }
  // while a buffer waits, ENDRX only says that the other one is full or filling
  if ((status & US_CSR_ENDRX) && !waitingBuffer.pending) switchBuffers(BUFFER_SIZE);
  if (status & US_CSR_TXBUFE) {
    CDCDSerialDriver_Read(usbBuffer, BUFFER_SIZE, UsbDataReceived, nullptr);
    USART0->US_IDR = US_CSR_TXBUFE;
  }
  reportErrors(status);
}

// Receive time-out: sends what the current buffer holds. Reception pauses while the count
// is read and the buffer ended, so a byte arriving meanwhile goes to the other buffer; a
// buffer that has just filled is left to ISR_Usart0.
void ISR_Timer0(void)
{
  if ((TC0->TC_SR & TC_SR_CPCS) == 0) return;
  errorsReported = 0;
  if (!configured()) return;  // stopped at the compare; the next arming restarts it
  if (!waitingBuffer.pending) {
    USART0->US_PTCR = PDC_RXTDIS;
    const uint8_t size = static_cast<uint8_t>(BUFFER_SIZE - (USART0->US_RCR & 0xFF));
    const bool filled = (USART0->US_CSR & US_CSR_ENDRX) != 0;
    const bool cut = size != 0 && !filled;
    if (cut) USART0->US_RCR = 0;  // the DMA moves on to the other buffer
    USART0->US_PTCR = PDC_RXTEN;
    if (cut) {
      switchBuffers(size);
      return;
    }
  }
  TC0->TC_CCR = TC_RESTART;
}

// Host data: sent on USART0 straight from usbBuffer; the next read starts once the USART
// has taken all of it (ISR_Usart0, TXBUFE).
void UsbDataReceived(void *, uint8_t status, uint32_t received, uint32_t remaining)
{
  if (status != USBD_RESULT_SUCCESS) {
    printf("UsbDataReceived: Transfer error\n\r");
    return;
  }
  while (!USART_WriteBuffer(USART0, usbBuffer, received)) {}
  USART0->US_IER = US_CSR_TXBUFE;
  if (received == BUFFER_SIZE && remaining != 0) {
    printf("UsbDataReceived: %u bytes discarded\n\r", static_cast<unsigned>(remaining));
  }
}

}  // extern "C"

int main()
{
  constexpr Pin pinsDbgu[] = {{(1u << 14) | (1u << 15), PIOB, ID_PIOB, PIN_PERIPHERAL_A,
                               PIN_ATTR_NONE}};
  PIO_Configure(pinsDbgu, 1);
  DBGU_Configure(CONSOLE_MODE, CONSOLE_BAUDRATE, MASTER_CLOCK_HZ);
  printf("-- Vcom 1.4 --\n\r");

  PIO_InitializeInterrupts(0);
  PIO_Configure(pins, 2);

  PMC->PMC_PCER = 1u << ID_US0;
  USART0->US_IDR = ALL;
  USART_Configure(USART0, USART_MODE, USART_BAUDRATE, MASTER_CLOCK_HZ);
  USART_SetTransmitterEnabled(USART0, 1);
  USART_SetReceiverEnabled(USART0, 1);
  AIC_ConfigureIT(ID_US0, 0, ISR_Usart0);
  AIC_EnableIT(ID_US0);

  PMC->PMC_PCER = 1u << ID_TC0;
  TC0->TC_CCR = TC_STOP;
  TC0->TC_IDR = ALL;
  TC0->TC_CMR = TC_MODE;
  TC0->TC_RC = TIMEOUT_TICKS;
  TC0->TC_IER = TC_SR_CPCS;
  AIC_ConfigureIT(ID_TC0, 0, ISR_Timer0);
  AIC_EnableIT(ID_TC0);

  CDCDSerialDriver_Initialize();
  VBus_Configure();

  while (true) {
    while (!configured()) {}
    armBridge();
    while (configured()) {}
  }
}
