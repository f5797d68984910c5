// cardreader: the board as a USB smart-card reader, through the CCID driver over the ISO 7816
// layer. The VBUS line on PC5 connects and disconnects the device; the card switch on PA5
// (low while a card is in) is reported to the host; the main loop serves the commands.
#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "components/iso7816/iso7816_4.h"
#include "peripherals/dbgu/dbgu.h"
#include "peripherals/pio/pio.h"
#include "peripherals/pio/pio_it.h"
#include "usb/device/ccid/cciddriver.h"
#include "usb/device/core/USBD.h"
#include "usb/device/vbus/VBus.h"

namespace {

constexpr Pin pinsDbgu[] = {{(1u << 14) | (1u << 15), PIOB, ID_PIOB, PIN_PERIPHERAL_A,
                             PIN_ATTR_NONE}};
// Card I/O on USART0's transmit line, card clock on SCK, card reset held low.
constexpr Pin pinsISO7816[] = {
    {1u << 4, PIOB, ID_PIOB, PIN_PERIPHERAL_A, PIN_ATTR_NONE},
    {1u << 31, PIOA, ID_PIOA, PIN_PERIPHERAL_A, PIN_ATTR_NONE},
    {1u << 7, PIOA, ID_PIOA, PIN_OUTPUT_LOW, PIN_ATTR_NONE},
};
constexpr Pin pinIso7816RstMC = {1u << 7, PIOA, ID_PIOA, PIN_OUTPUT_LOW, PIN_ATTR_NONE};
// Card switch: reads 0 while a card is in.
constexpr Pin pinSmartCard = {1u << 5, PIOA, ID_PIOA, PIN_INPUT, PIN_ATTR_NONE};

// Tells the host what the switch shows; a removed card gets its reset line low.
void reportCard()
{
  if (PIO_Get(&pinSmartCard) == 0) {
    CCID_Insertion();
  } else {
    ISO7816_IccPowerOff();
    CCID_Removal();
  }
}

void ISR_PioSmartCard(const Pin *) { reportCard(); }

void ConfigureCardDetection()
{
  PIO_Configure(&pinSmartCard, 1);
  PIO_ConfigureIt(&pinSmartCard, ISR_PioSmartCard);
  PIO_EnableIt(&pinSmartCard);
}

}  // namespace

int main()
{
  PIO_Configure(pinsDbgu, 1);
  DBGU_Configure(CONSOLE_MODE, CONSOLE_BAUDRATE, MASTER_CLOCK_HZ);
  printf("-- Cardreader 1.1 --\n\r");

  PIO_InitializeInterrupts(0);
  ConfigureCardDetection();
  PIO_Configure(pinsISO7816, 3);
  ISO7816_Init(pinIso7816RstMC);
  CCIDDriver_Initialize();
  VBus_Configure();
  while (USBD_GetState() != USBD_DEVSTATE_CONFIGURED) {}

  reportCard();
  while (true) CCID_SmartCardRequest();
}
