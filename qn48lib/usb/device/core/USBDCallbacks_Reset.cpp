// Default: nothing to do at the end of a bus reset.
#include "usb/device/core/USBDCallbacks.h"

extern "C" __attribute__((weak)) void USBDCallbacks_Reset(void) {}
