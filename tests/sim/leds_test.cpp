/*
 * Drives the LED pins of a fake port at chosen times and checks that the LED model's state, its
 * event log and its listener agree, then checks the text made from single events.
 */
#include "board/leds.h"

#include <gtest/gtest.h>

#include "fake_env.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

TEST(LedsTest, Led0LightsHighOnPa9AndLed1LowOnPa6) {
  testing::FakeEnv env;
  Leds leds(env, qn48vx220_dev::leds);
  std::vector<LedEvent> heard;
  leds.on_change([&](const LedEvent& e) { heard.push_back(e); });
  auto& pa = env.pins[0];
  // Undriven pins read high, so both of these are real changes and each logs an event at time 0.
  pa.drive(9, false);
  pa.drive(6, false);
  EXPECT_FALSE(leds.lit(0));
  EXPECT_TRUE(leds.lit(1));
  env.run_for(0.25);
  pa.drive(9, true);
  pa.drive(7, false);  // not an LED
  env.run_for(0.25);
  pa.drive(6, true);
  EXPECT_TRUE(leds.lit(0));
  EXPECT_FALSE(leds.lit(1));
  EXPECT_FALSE(leds.lit(2));

  struct Expected { double time; unsigned led; bool lit; };
  const Expected expected[] = {{0, 0, false}, {0, 1, true}, {0.25, 0, true}, {0.5, 1, false}};
  ASSERT_EQ(leds.events().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(leds.events()[i].time, from_seconds(expected[i].time));
    EXPECT_EQ(leds.events()[i].led, expected[i].led);
    EXPECT_EQ(leds.events()[i].lit, expected[i].lit);
  }
  EXPECT_EQ(heard.size(), leds.events().size());
}

TEST(LedsTest, LineShowsTheTimeInSecondsAndTheState) {
  EXPECT_EQ(led_line({from_seconds(1.234567), 0, true}), "[  1.234567] LED0 on");
  EXPECT_EQ(led_line({from_seconds(250.5), 1, false}), "[250.500000] LED1 off");
}

}  // namespace
}  // namespace qn48sim
