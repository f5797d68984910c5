// The keyboard client's reading of input reports: usage names and the keys a report holds.
#include <gtest/gtest.h>

#include "host/usb/keyboard.h"

namespace qn48sim {
namespace {

TEST(UsbKeyboard, DescribesReportsByUsage) {
  struct Case {
    std::vector<std::uint8_t> report;
    const char* text;
  };
  // The first byte is a bit map of modifiers, the rest are usages. 0x22 has bits 1 and 5 set,
  // giving Left Shift and Right Shift, named before the keys. Zero slots are passed over wherever
  // they stand, 1 in all slots means roll-over, and a usage without a name is shown by number.
  const Case cases[] = {
      {{0, 0, 0, 0}, "00 00 00 00: no keys"},
      {{0, 0x04, 0, 0}, "00 04 00 00: a"},
      {{0, 0x53, 0, 0}, "00 53 00 00: Keypad Num Lock"},
      {{0, 0x04, 0x53, 0}, "00 04 53 00: a + Keypad Num Lock"},
      {{0x22, 0x1E, 0x27, 0x28}, "22 1E 27 28: Left Shift + Right Shift + 1 + 0 + Enter"},
      {{0x80, 0, 0x1D, 0}, "80 00 1D 00: Right GUI + z"},
      {{0, 1, 1, 1}, "00 01 01 01: roll-over"},
      {{0, 0x66, 0, 0}, "00 66 00 00: usage 0x66"},
  };
  for (const Case& c : cases) EXPECT_EQ(UsbKeyboard::describe(c.report), c.text);
}

TEST(UsbKeyboard, UsageNames) {
  EXPECT_EQ(UsbKeyboard::usage_name(0x04), "a");
  EXPECT_EQ(UsbKeyboard::usage_name(0x1D), "z");
  // Digits run from 1 at 0x1E, so 9 is 0x26 and 0 comes after it at 0x27.
  EXPECT_EQ(UsbKeyboard::usage_name(0x26), "9");
  EXPECT_EQ(UsbKeyboard::usage_name(0x39), "Caps Lock");
  EXPECT_EQ(UsbKeyboard::usage_name(0x45), "F12");
  EXPECT_EQ(UsbKeyboard::usage_name(0xE0), "Left Control");
  EXPECT_EQ(UsbKeyboard::usage_name(0x00), "usage 0x00");
}

}  // namespace
}  // namespace qn48sim
