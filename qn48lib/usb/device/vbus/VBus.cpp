/*
 * Makes the USB connection follow the level of one input pin, sampled once at setup and again by
 * the handler.
 */
#include "usb/device/vbus/VBus.h"

#include <stdio.h>

#include "peripherals/pio/pio_it.h"
#include "usb/device/core/USBD.h"

namespace {

// VBUS: reads 1 while the host powers the bus.
constexpr Pin pinVbus = {1u << 5, PIOC, ID_PIOC, PIN_INPUT, PIN_ATTR_NONE};

void Connect()
{
  printf("conn\n\r");
  USBD_Connect();
}

}  // namespace

void ISR_Vbus(const Pin *)
{
  printf("VBUS ");
  if (PIO_Get(&pinVbus)) {
    Connect();
  } else {
    printf("discon\n\r");
    USBD_Disconnect();
  }
}

void VBus_Configure(void)
{
  printf("VBus configuration\n\r");
  PIO_Configure(&pinVbus, 1);
  PIO_ConfigureIt(&pinVbus, ISR_Vbus);
  PIO_EnableIt(&pinVbus);
  // A level already present causes no change interrupt, so the first state is read directly.
  if (PIO_Get(&pinVbus)) {
    Connect();
  } else {
    USBD_Disconnect();
  }
}
