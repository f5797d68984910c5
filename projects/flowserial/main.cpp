// flowserial: receives on USART0 with RTS/CTS handshaking, at most 500 bytes per half
// second, and reports the bytes received per period and in total on the same port.
#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "peripherals/aic/aic.h"
#include "peripherals/pio/pio.h"
#include "peripherals/pmc/pmc.h"
#include "peripherals/tc/tc.h"
#include "peripherals/usart/usart.h"

namespace {

// USART0 data and handshake lines.
constexpr Pin pins[] = {
    {1u << 5, PIOB, ID_PIOB, PIN_PERIPHERAL_A, PIN_ATTR_NONE},
    {1u << 4, PIOB, ID_PIOB, PIN_PERIPHERAL_A, PIN_ATTR_NONE},
    {1u << 27, PIOB, ID_PIOB, PIN_PERIPHERAL_A, PIN_ATTR_NONE},
    {1u << 26, PIOB, ID_PIOB, PIN_PERIPHERAL_A, PIN_ATTR_NONE},
};

// Hardware handshaking, 8 data bits, no parity, 1 stop bit, normal channel mode.
constexpr unsigned int USART_MODE = 0x8C2;
constexpr uint32_t US_ENDRX = 1u << 12;  // receive transfer ended (CSR, IER, IDR)
constexpr unsigned int MAX_BYTES_PER_PERIOD = 500;
constexpr unsigned int PERIODS_PER_SECOND = 2;

// "Bps: %4u; Tot: %6u\r" with two ten-digit values, and its terminating zero.
constexpr size_t REPORT_SIZE = 34;

}  // namespace

extern "C" {
// Bytes received in the current period.
volatile unsigned int bytesReceived;
// DMA receive buffer; its content is not used.
unsigned char pBuffer[1];
// Report texts, used in turn, so that one is written while the other may be in flight.
char pString[2][REPORT_SIZE];

void ISR_Usart0(void);
void ISR_Tc0(void);
void ConfigureUsart0(void);
void ConfigureTc0(void);
}

namespace {

void ArmReception(void) {
  USART_ReadBuffer(USART0, pBuffer, 1);
  USART0->US_IER = US_ENDRX;
}

// Queues the report of one period with its terminating zero. A buffer is in flight until
// its count register has drained; when both transmit slots are busy, both buffers are,
// and the report is skipped. Otherwise the busy slot holds the buffer queued last.
void SendReport(unsigned int received, unsigned int total) {
  static unsigned int next;
  if (USART0->US_TCR != 0 && USART0->US_TNCR != 0) {
    return;
  }
  char *text = pString[next];
  const int length = snprintf(text, REPORT_SIZE, "Bps: %4u; Tot: %6u\r", received, total);
  if (USART_WriteBuffer(USART0, text, static_cast<unsigned int>(length) + 1) != 0) {
    next ^= 1;
  }
}

}  // namespace

extern "C" void ISR_Usart0(void) {
  if ((USART0->US_CSR & US_ENDRX) == 0) {
    return;
  }
  bytesReceived = bytesReceived + 1;
  if (bytesReceived < MAX_BYTES_PER_PERIOD) {
    USART_ReadBuffer(USART0, pBuffer, 1);
  } else {
    USART0->US_IDR = US_ENDRX;  // reception stays unarmed: RTS holds the sender
  }
}

extern "C" void ISR_Tc0(void) {
  static unsigned int bytesTotal;
  if ((TC0->TC_SR & TC_SR_CPCS) == 0) {
    return;
  }
  const unsigned int received = bytesReceived;
  bytesTotal += received;
  SendReport(received, bytesTotal);
  bytesReceived = 0;
  if (USART0->US_RCR == 0) {
    ArmReception();
  }
}

extern "C" void ConfigureUsart0(void) {
  PMC_EnablePeripheral(ID_US0);
  USART_Configure(USART0, USART_MODE, CONSOLE_BAUDRATE, MASTER_CLOCK_HZ);
  AIC_ConfigureIT(ID_US0, 0, ISR_Usart0);
  AIC_EnableIT(ID_US0);
  USART_SetTransmitterEnabled(USART0, 1);
  USART_SetReceiverEnabled(USART0, 1);
}

extern "C" void ConfigureTc0(void) {
  unsigned int div = 0;
  unsigned int tcclks = 0;
  PMC_EnablePeripheral(ID_TC0);
  TC_FindMckDivisor(1, MASTER_CLOCK_HZ, &div, &tcclks);
  TC_Configure(TC0, tcclks | TC_CMR_CPCTRG);
  TC0->TC_RC = MASTER_CLOCK_HZ / (div * PERIODS_PER_SECOND);
  AIC_ConfigureIT(ID_TC0, 0, ISR_Tc0);
  TC0->TC_IER = TC_SR_CPCS;
  AIC_EnableIT(ID_TC0);
}

int main(void) {
  PIO_Configure(pins, 4);
  ConfigureUsart0();
  printf("-- Flowserial 1.4 --\n\r");
  ConfigureTc0();
  ArmReception();
  TC_Start(TC0);
  for (;;) {
  }
}
