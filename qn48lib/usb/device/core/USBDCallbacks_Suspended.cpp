// Default: both LEDs go dark while the bus is suspended.
#include "usb/device/core/USBDCallbacks.h"
#include "utility/led.h"

extern "C" __attribute__((weak)) void USBDCallbacks_Suspended(void)
{
  LED_Clear(0);
  LED_Clear(1);
}
