// Default: LED 0 lit, LED 1 off once the bus resumes.
#include "usb/device/core/USBDCallbacks.h"
#include "utility/led.h"

extern "C" __attribute__((weak)) void USBDCallbacks_Resumed(void)
{
  LED_Configure(0);
  LED_Set(0);
  LED_Configure(1);
  LED_Clear(1);
}
