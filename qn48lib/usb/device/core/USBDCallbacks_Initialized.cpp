// Default: the port interrupt, source 10, level-sensitive at priority 0.
#include "boards/qn48vx220-dev/qn48vx220.h"
#include "peripherals/aic/aic.h"
#include "usb/device/core/USBD.h"
#include "usb/device/core/USBDCallbacks.h"

extern "C" __attribute__((weak)) void USBDCallbacks_Initialized(void)
{
  AIC_ConfigureIT(ID_UDP, 0, USBD_InterruptHandler);
  AIC_EnableIT(ID_UDP);
}
