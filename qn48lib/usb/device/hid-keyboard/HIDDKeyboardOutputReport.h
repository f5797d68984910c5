#pragma once
// The keyboard's 1-byte output report: the Num, Caps and Scroll Lock LEDs.
#include <stdint.h>

struct __attribute__((packed)) HIDDKeyboardOutputReport {
  uint8_t numLockStatus : 1;
  uint8_t capsLockStatus : 1;
  uint8_t scrollLockStatus : 1;
  uint8_t padding : 5;
};
static_assert(sizeof(HIDDKeyboardOutputReport) == 1);

extern "C" {
void HIDDKeyboardOutputReport_Initialize(HIDDKeyboardOutputReport *report);
// Each 0 or 1.
uint8_t HIDDKeyboardOutputReport_GetNumLockStatus(const HIDDKeyboardOutputReport *report);
uint8_t HIDDKeyboardOutputReport_GetCapsLockStatus(const HIDDKeyboardOutputReport *report);
uint8_t HIDDKeyboardOutputReport_GetScrollLockStatus(const HIDDKeyboardOutputReport *report);
}
