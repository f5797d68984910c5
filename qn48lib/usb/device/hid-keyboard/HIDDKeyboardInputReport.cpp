/*
 * Keeps the pressed keys in the form the host receives. Modifiers are set and cleared as bits of
 * one byte, while standard keys occupy slots that are searched from the front. The functions only
 * edit the report passed in; sending it is left to the caller.
 */
#include "usb/device/hid-keyboard/HIDDKeyboardInputReport.h"

#include "usb/common/hid/HIDKeypad.h"
#include "utility/trace.h"

namespace {

constexpr const char *INVALID_KEY = "Invalid standard key code (%d)\n\r";

// Turns a modifier code into its mask: 0xE2 is 2 above Left Control, giving 0x04.
uint8_t modifierBit(uint8_t key)
{
  REQUIRE(HIDKeypad_IsModifierKey(key), INVALID_KEY, key);
  return static_cast<uint8_t>(1u << (key - HIDKeypad_LEFTCONTROL));
}

}  // namespace

extern "C" {

void HIDDKeyboardInputReport_Initialize(HIDDKeyboardInputReport *report)
{
  report->bmModifierKeys = 0;
  for (uint8_t &slot : report->pressedKeys) slot = 0;
}

void HIDDKeyboardInputReport_PressStandardKey(HIDDKeyboardInputReport *report, uint8_t key)
{
  REQUIRE(key <= HIDKeypad_LASTSTANDARDKEY, INVALID_KEY, key);
  for (uint8_t &slot : report->pressedKeys) {
    if (slot == 0 || slot == HIDKeypad_ERRORROLLOVER) {
      slot = key;
      return;
    }
  }
  for (uint8_t &slot : report->pressedKeys) slot = HIDKeypad_ERRORROLLOVER;
}

void HIDDKeyboardInputReport_ReleaseStandardKey(HIDDKeyboardInputReport *report, uint8_t key)
{
  REQUIRE(key <= HIDKeypad_LASTSTANDARDKEY, INVALID_KEY, key);
  // Stops at the first match, so a key stored twice needs two releases; a key that is not stored
  // changes nothing.
  for (uint8_t &slot : report->pressedKeys) {
    if (slot == key) {
      slot = 0;
      return;
    }
  }
}

void HIDDKeyboardInputReport_PressModifierKey(HIDDKeyboardInputReport *report, uint8_t key)
{
  report->bmModifierKeys = static_cast<uint8_t>(report->bmModifierKeys | modifierBit(key));
}

void HIDDKeyboardInputReport_ReleaseModifierKey(HIDDKeyboardInputReport *report, uint8_t key)
{
  report->bmModifierKeys = static_cast<uint8_t>(report->bmModifierKeys & ~modifierBit(key));
}

}
