// carddriver: the card-interface and SD/MMC drivers with the interface's interrupt
// installed, for the tests to call by symbol once main has returned; driver records, a
// command record and a buffer they fill in.
#include <stddef.h>
#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "components/sdmmc/sdmmc.h"
#include "peripherals/aic/aic.h"
#include "peripherals/dbgu/dbgu.h"
#include "peripherals/mci/mci.h"
#include "peripherals/pio/pio.h"

namespace {

constexpr Pin pins[] = {
    {0x0000C000, PIOB, ID_PIOB, PIN_PERIPHERAL_A, PIN_ATTR_NONE},
    {0x0000003B, PIOA, ID_PIOA, PIN_PERIPHERAL_B, PIN_ATTR_PULLUP},
    {0x00000001, PIOA, ID_PIOA, PIN_PERIPHERAL_A, PIN_ATTR_NONE},
};

// The record layouts the tests address by offset.
static_assert(sizeof(MciCmd) == 40 && offsetof(MciCmd, blockSize) == 16 && offsetof(MciCmd, pResp) == 24);
static_assert(offsetof(Mci, pCommand) == 8 && offsetof(Mci, semaphore) == 12);
static_assert(offsetof(SdCard, cardAddress) == 44 && offsetof(SdCard, csd) == 48 && offsetof(SdCard, state) == 68 &&
              offsetof(SdCard, cardType) == 69 && offsetof(SdCard, totalSize) == 72 && offsetof(SdCard, blockNr) == 76);

}  // namespace

extern "C" {
constinit Mci testMci = {};
constinit SdCard testSd = {};
constinit MciCmd testCommands[2] = {};
constinit unsigned int testResponse[4] = {};
alignas(4) constinit unsigned char testData[6 * 512] = {};

void ISR_Mci0(void) { MCI_Handler(&testMci); }
}

namespace {

struct Kept {
  decltype(&MCI_Init) init;
  decltype(&MCI_Enable) enable;
  decltype(&MCI_Close) close;
  decltype(&MCI_SetSpeed) setSpeed;
  decltype(&MCI_SetBusWidth) setBusWidth;
  decltype(&MCI_SendCommand) send;
  decltype(&MCI_CheckBusy) checkBusy;
  decltype(&MCI_IsTxComplete) isTxComplete;
  decltype(&SD_Init) sdInit;
  decltype(&SD_ReadBlock) sdRead;
  decltype(&SD_WriteBlock) sdWrite;
  decltype(&SD_Stop) sdStop;
  SdCard *sd;
  MciCmd *commands;
  unsigned int *response;
  unsigned char *data;
};

// Keeps the drivers and the records in the image.
constinit const volatile Kept kept = {MCI_Init,      MCI_Enable,    MCI_Close,    MCI_SetSpeed,
                                      MCI_SetBusWidth, MCI_SendCommand, MCI_CheckBusy, MCI_IsTxComplete,
                                      SD_Init,       SD_ReadBlock,  SD_WriteBlock, SD_Stop,
                                      &testSd,       testCommands,  testResponse,  testData};

}  // namespace

int main(void) {
  PIO_Configure(pins, 3);
  DBGU_Configure(CONSOLE_MODE, CONSOLE_BAUDRATE, MASTER_CLOCK_HZ);
  (void)kept.init;
  AIC_ConfigureIT(ID_MCI, 0, ISR_Mci0);
  MCI_Init(&testMci, MCI, ID_MCI, MCI_SD_SLOTB | MCI_SDCBUS_4BIT);
  AIC_EnableIT(ID_MCI);
  printf("-- carddriver --\n\r");
  return 0;
}
