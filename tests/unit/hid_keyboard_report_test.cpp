// The keyboard's input report: key slots, roll-over, modifier bits, and the debug
// flavour's checks of key codes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "usb/common/hid/HIDKeypad.h"
#include "usb/device/hid-keyboard/HIDDKeyboardInputReport.h"

// Carries a failed check out of the code under test as an exception, so EXPECT_THROW can observe
// the stop.
struct Halted : std::runtime_error {
  Halted() : std::runtime_error("TRACE_Halt") {}
};
// It must not return: the throw leaves the calling function at the failed check, so nothing after
// that check runs.
extern "C" void TRACE_Halt(void) { throw Halted(); }

namespace {

using Bytes = std::array<std::uint8_t, 4>;

// Puts the modifier byte first and the three slots after it, so one comparison covers the whole
// report.
Bytes bytes(const HIDDKeyboardInputReport& r) {
  return {r.bmModifierKeys, r.pressedKeys[0], r.pressedKeys[1], r.pressedKeys[2]};
}

// Each step presses (+) or releases (-) one key; the report after it.
struct Step {
  char action;
  std::uint8_t key;
  // Modifier byte, then slots 0 to 2.
  Bytes after;
};

// One report lives through all steps of a case, so each expected state builds on the one before.
// In the first case key 0x07 finds no free slot and all three become 1; releasing 0x04 then
// matches no slot, and 0x08 replaces only the first 1.
TEST(HidKeyboardInputReport, KeySequences) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"three keys fill the slots, a fourth is roll-over, a release changes nothing, a press takes slot 0",
       {{'+', 0x04, {0, 0x04, 0, 0}},
        {'+', 0x05, {0, 0x04, 0x05, 0}},
        {'+', 0x06, {0, 0x04, 0x05, 0x06}},
        {'+', 0x07, {0, 1, 1, 1}},
        {'-', 0x04, {0, 1, 1, 1}},
        {'+', 0x08, {0, 0x08, 1, 1}}}},
      {"a released slot is taken again first",
       {{'+', 0x04, {0, 0x04, 0, 0}},
        {'+', 0x53, {0, 0x04, 0x53, 0}},
        {'-', 0x04, {0, 0, 0x53, 0}},
        {'+', 0x05, {0, 0x05, 0x53, 0}},
        {'-', 0x06, {0, 0x05, 0x53, 0}}}},
      {"modifiers set and clear their own bits",
       {{'+', 0xE1, {0x02, 0, 0, 0}},
        {'+', 0xE7, {0x82, 0, 0, 0}},
        {'-', 0xE1, {0x80, 0, 0, 0}},
        {'-', 0xE1, {0x80, 0, 0, 0}},
        {'+', 0xE0, {0x81, 0, 0, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HIDDKeyboardInputReport report;
    HIDDKeyboardInputReport_Initialize(&report);
    EXPECT_EQ(bytes(report), (Bytes{0, 0, 0, 0}));
    for (const Step& s : c.steps) {
      SCOPED_TRACE(std::string(1, s.action) + std::to_string(s.key));
      // The key code picks the pair of functions. 0xE1 is bit 1 of the modifier byte (0x02), and
      // adding 0xE7, bit 7, gives 0x82.
      bool modifier = HIDKeypad_IsModifierKey(s.key);
      if (s.action == '+') {
        if (modifier) HIDDKeyboardInputReport_PressModifierKey(&report, s.key);
        else HIDDKeyboardInputReport_PressStandardKey(&report, s.key);
      } else {
        if (modifier) HIDDKeyboardInputReport_ReleaseModifierKey(&report, s.key);
        else HIDDKeyboardInputReport_ReleaseStandardKey(&report, s.key);
      }
      EXPECT_EQ(bytes(report), s.after);
    }
  }
}

// The codes lie just past the accepted ranges: 0x54 follows 0x53, which the sequences above press,
// while 0xDF and 0xE8 enclose the modifiers. 0x04 is a valid key given to the wrong function.
TEST(HidKeyboardInputReport, KeyCodesOutsideTheDescriptorStop) {
  struct Case {
    void (*apply)(HIDDKeyboardInputReport*, std::uint8_t);
    std::uint8_t key;
  };
  const Case cases[] = {{HIDDKeyboardInputReport_PressStandardKey, 0x54},
                        {HIDDKeyboardInputReport_ReleaseStandardKey, 0xE0},
                        {HIDDKeyboardInputReport_PressModifierKey, 0xDF},
                        {HIDDKeyboardInputReport_ReleaseModifierKey, 0xE8},
                        {HIDDKeyboardInputReport_PressModifierKey, 0x04}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    HIDDKeyboardInputReport report;
    HIDDKeyboardInputReport_Initialize(&report);
    testing::internal::CaptureStdout();
    EXPECT_THROW(c.apply(&report, c.key), Halted);
    // The code is printed in decimal, so 0x54 appears as 84. Modifier functions share the
    // "standard key" wording.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid standard key code (" + std::to_string(c.key) + ")\n\r");
    EXPECT_EQ(bytes(report), (Bytes{0, 0, 0, 0}));
  }
}

// The result must be exactly 1 or 0, not merely non-zero.
TEST(HidKeypad, ModifierRange) {
  for (unsigned key = 0; key < 256; ++key)
    EXPECT_EQ(HIDKeypad_IsModifierKey(static_cast<std::uint8_t>(key)), key >= 0xE0 && key <= 0xE7 ? 1 : 0) << key;
}

}  // namespace
