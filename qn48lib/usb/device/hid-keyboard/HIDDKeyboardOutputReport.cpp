/*
 * Clears the lock bits and reads them one by one, so callers need not know the bit layout. The
 * bits are set by the received byte: 0x03 gives Num 1, Caps 1, Scroll 0.
 */
#include "usb/device/hid-keyboard/HIDDKeyboardOutputReport.h"

extern "C" {

void HIDDKeyboardOutputReport_Initialize(HIDDKeyboardOutputReport *report)
{
  report->numLockStatus = 0;
  report->capsLockStatus = 0;
  report->scrollLockStatus = 0;
  report->padding = 0;
}

uint8_t HIDDKeyboardOutputReport_GetNumLockStatus(const HIDDKeyboardOutputReport *report)
{
  return report->numLockStatus;
}

uint8_t HIDDKeyboardOutputReport_GetCapsLockStatus(const HIDDKeyboardOutputReport *report)
{
  return report->capsLockStatus;
}

uint8_t HIDDKeyboardOutputReport_GetScrollLockStatus(const HIDDKeyboardOutputReport *report)
{
  return report->scrollLockStatus;
}

}
