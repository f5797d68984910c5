// Default: only traces the new alternate setting.
#include <stdio.h>

#include "usb/device/core/USBDDriverCallbacks.h"

extern "C" __attribute__((weak)) void USBDDriverCallbacks_InterfaceSettingChanged(uint8_t,
                                                                                  uint8_t)
{
  printf("InterfaceSettingChanged ");
}
