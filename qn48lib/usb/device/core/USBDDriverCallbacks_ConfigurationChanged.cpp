// Default: only traces the new configuration.
#include <stdio.h>

#include "usb/device/core/USBDDriverCallbacks.h"

extern "C" __attribute__((weak)) void USBDDriverCallbacks_ConfigurationChanged(uint8_t)
{
  printf("ConfigurationChanged ");
}
