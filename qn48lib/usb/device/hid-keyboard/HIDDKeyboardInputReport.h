#pragma once
// The keyboard's 4-byte input report: the modifier bits and three key slots.
#include <stdint.h>

inline constexpr unsigned HIDDKeyboardInputReport_MAXKEYPRESSES = 3;

struct __attribute__((packed)) HIDDKeyboardInputReport {
  uint8_t bmModifierKeys;  // bit n: modifier 0xE0 + n pressed
  uint8_t pressedKeys[HIDDKeyboardInputReport_MAXKEYPRESSES];  // 0 empty, all 1: roll-over
};
static_assert(sizeof(HIDDKeyboardInputReport) == 4);

extern "C" {
void HIDDKeyboardInputReport_Initialize(HIDDKeyboardInputReport *report);
// Stores the key in the first slot holding 0 or 1; with none, every slot reads 1.
void HIDDKeyboardInputReport_PressStandardKey(HIDDKeyboardInputReport *report, uint8_t key);
// Empties the first slot holding the key.
void HIDDKeyboardInputReport_ReleaseStandardKey(HIDDKeyboardInputReport *report, uint8_t key);
void HIDDKeyboardInputReport_PressModifierKey(HIDDKeyboardInputReport *report, uint8_t key);
void HIDDKeyboardInputReport_ReleaseModifierKey(HIDDKeyboardInputReport *report, uint8_t key);
}
