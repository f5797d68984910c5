/*
 * Tests a usage code against the modifier range, both ends included.
 */
#include "usb/common/hid/HIDKeypad.h"

extern "C" uint8_t HIDKeypad_IsModifierKey(uint8_t key)
{
  return key >= HIDKeypad_LEFTCONTROL && key <= HIDKeypad_RIGHTGUI ? 1 : 0;
}
