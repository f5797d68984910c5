#pragma once
// Usage codes of the Keyboard/Keypad page that the keyboard driver and its users name.
#include <stdint.h>

inline constexpr uint8_t HIDKeypad_A = 0x04;
inline constexpr uint8_t HIDKeypad_NUMLOCK = 0x53;
inline constexpr uint8_t HIDKeypad_ERRORROLLOVER = 0x01;
// The highest standard key of the keyboard's report descriptor.
inline constexpr uint8_t HIDKeypad_LASTSTANDARDKEY = 0x53;
// Modifier keys: Left Control 0xE0 to Right GUI 0xE7.
inline constexpr uint8_t HIDKeypad_LEFTCONTROL = 0xE0;
inline constexpr uint8_t HIDKeypad_RIGHTGUI = 0xE7;

extern "C" {
// 1 for a modifier key (0xE0 to 0xE7), else 0.
uint8_t HIDKeypad_IsModifierKey(uint8_t key);
}
