// spidriver: the SPI command driver on SPI 0 with its interrupt installed, for the tests
// to call by symbol once main has returned; command records and buffers they fill in, and
// a completion callback that records its calls.
#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "components/spi-flash/spid.h"
#include "peripherals/aic/aic.h"
#include "peripherals/dbgu/dbgu.h"
#include "peripherals/pio/pio.h"

namespace {

constexpr Pin pins[] = {
    {0xC000, PIOB, ID_PIOB, PIN_PERIPHERAL_A, PIN_ATTR_NONE},
    {0x000F, PIOA, ID_PIOA, PIN_PERIPHERAL_A, PIN_ATTR_PULLUP},
};

}  // namespace

extern "C" {
constinit Spid testSpid = {};
constinit SpidCmd testCommands[2] = {};
constinit unsigned char testCmdBuffer[2][8] = {};
constinit unsigned char testData[2][16] = {};

// Each callback call counts, with the status and argument of the last one.
constinit volatile unsigned int callbackCalls = 0;
constinit volatile unsigned int callbackStatus = 0xFF;
constinit void *volatile callbackArgument = nullptr;

void ISR_Spi(void) { SPID_Handler(&testSpid); }

void TestCallback(unsigned char status, void *pArgument) {
  callbackStatus = status;
  callbackArgument = pArgument;
  callbackCalls = callbackCalls + 1;
}
}

namespace {

struct Kept {
  decltype(&SPID_Configure) configure;
  decltype(&SPID_ConfigureCS) configureCs;
  decltype(&SPID_SendCommand) send;
  decltype(&SPID_Handler) handler;
  decltype(&SPID_IsBusy) isBusy;
  decltype(&TestCallback) callback;
  SpidCmd *commands;
  unsigned char (*cmdBuffers)[8];
  unsigned char (*data)[16];
  volatile unsigned int *calls;
  volatile unsigned int *status;
  void *volatile *argument;
};

// Keeps the driver, the callback and the tables in the image.
constinit const volatile Kept kept = {SPID_Configure, SPID_ConfigureCS, SPID_SendCommand, SPID_Handler,
                                      SPID_IsBusy,    TestCallback,     testCommands,     testCmdBuffer,
                                      testData,       &callbackCalls,   &callbackStatus,  &callbackArgument};

}  // namespace

int main(void) {
  PIO_Configure(pins, 2);
  DBGU_Configure(CONSOLE_MODE, CONSOLE_BAUDRATE, MASTER_CLOCK_HZ);
  (void)kept.callback;
  AIC_ConfigureIT(ID_SPI0, 0, ISR_Spi);
  SPID_Configure(&testSpid, SPI0, ID_SPI0);
  AIC_EnableIT(ID_SPI0);
  printf("-- spidriver --\n\r");
  return 0;
}
