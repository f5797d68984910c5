/*
 * Presses the board's two buttons in simulated time and compares the level changes seen on their
 * pins with the times asked for. A press is scheduled ahead, and the fake environment carries it
 * out only as run_for moves the clock, so a test schedules first, runs next and looks at the
 * recorded edges last. The final test covers the text form of a press, which needs no board.
 */
#include "board/buttons.h"

#include <gtest/gtest.h>

#include "fake_env.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

class ButtonsTest : public ::testing::Test {
 protected:
  ButtonsTest() {
    for (unsigned line : {30u, 31u})
      env.pins[0].watch(line, [this, line](bool level) { edges.push_back({env.now(), line, level}); });
  }
  struct Edge { Time time; unsigned line; bool level; };
  testing::FakeEnv env;
  Buttons buttons{env, qn48vx220_dev::buttons};
  std::vector<Edge> edges;
};

TEST_F(ButtonsTest, ButtonOnALineGivenToAPeripheralIsInert) {
  // The contact closes all the same, so pressed is true, but the line keeps its level because the
  // pin no longer belongs to the port.
  env.pins[0].functions[31] = 0;  // PA31 as USART0's card clock
  buttons.press(2, 0);
  env.run_for(0.05);
  EXPECT_TRUE(buttons.pressed(2));
  EXPECT_TRUE(env.pins[0].level(31));
  EXPECT_TRUE(edges.empty());
}

TEST_F(ButtonsTest, PressPullsTheLineLowForTheHoldTime) {
  // Button 1 gets the default hold of 0.1 s and is down from 0.3 to 0.4; button 2 is down from
  // 0.35 to 0.95. At 0.32 only the first is down.
  buttons.press(1, from_seconds(0.3));
  buttons.press(2, from_seconds(0.35), from_seconds(0.6));
  env.run_for(0.32);
  EXPECT_TRUE(buttons.pressed(1));
  EXPECT_FALSE(env.pins[0].level(30));
  EXPECT_TRUE(env.pins[0].level(31));
  env.run_for(2.0);
  EXPECT_FALSE(buttons.pressed(1));
  // A high level alone would not show this: the button must stop driving the line, not drive it
  // high.
  EXPECT_FALSE(env.pins[0].driven.count(30)) << "released to the pull-up";
  struct Expected { double time; unsigned line; bool level; };
  const Expected expected[] = {{0.3, 30, false}, {0.35, 31, false}, {0.4, 30, true}, {0.95, 31, true}};
  ASSERT_EQ(edges.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(edges[i].time, from_seconds(expected[i].time));
    EXPECT_EQ(edges[i].line, expected[i].line);
    EXPECT_EQ(edges[i].level, expected[i].level);
  }
}

TEST_F(ButtonsTest, BouncyContactChattersWithinTwoMillisecondsOfEachEdge) {
  const Time at = from_seconds(1.0), hold = from_seconds(0.7);
  buttons.press(2, at, hold, true);
  env.run_for(3.0);
  // Five edges for the press and five for the release. An odd number leaves the line at the new
  // level: edges 0 to 4 run from low to low, edges 5 to 9 from high to high.
  ASSERT_EQ(edges.size(), 10u);
  for (std::size_t i = 0; i < edges.size(); ++i) {
    SCOPED_TRACE(i);
    Time first = i < 5 ? at : at + hold;
    EXPECT_EQ(edges[i].line, 31u);
    EXPECT_GE(edges[i].time, first);
    EXPECT_LT(edges[i].time, first + from_seconds(2e-3));
    EXPECT_EQ(edges[i].level, i % 2 == 1) << "alternating from the first edge";
  }
  EXPECT_EQ(edges[0].time, at);
  EXPECT_EQ(edges[5].time, at + hold);
  EXPECT_TRUE(env.pins[0].level(31));
}

TEST_F(ButtonsTest, PressInThePastStartsNowAndUnknownButtonsFault) {
  env.run_for(1.0);
  buttons.press(1, 0, from_seconds(0.1));
  // A run of no length still carries out what is due at the present moment.
  env.run_for(0.0);
  EXPECT_TRUE(buttons.pressed(1));
  // The hold counts from the real start at 1.0 s, so the release comes at 1.1 s; counted from the
  // requested time 0 it would have been over already.
  env.run_for(0.1);
  EXPECT_FALSE(buttons.pressed(1)) << "for the whole hold";
  buttons.press(3, 0);
  buttons.press(0, 0);
  EXPECT_EQ(env.faults.size(), 2u);
}

TEST(ParsePressTest, ButtonTimeAndOptionalHold) {
  struct Case { const char* text; bool ok; unsigned button; double at, hold; };
  // A missing hold means 0.1 s, while an explicit 0 is kept as 0. Numbers must be complete, so a
  // trailing plus or a unit is refused, and "12@1" is not read as button 1 or 2.
  const Case cases[] = {
      {"1@0.7", true, 1, 0.7, 0.1},     {"2@1.5+0.6", true, 2, 1.5, 0.6}, {"2@3+0", true, 2, 3, 0},
      {"3@1", false, 0, 0, 0},          {"0@1", false, 0, 0, 0},          {"1@", false, 0, 0, 0},
      {"1@x", false, 0, 0, 0},          {"1@1+", false, 0, 0, 0},         {"1@-1", false, 0, 0, 0},
      {"12@1", false, 0, 0, 0},         {"1@1+0.1s", false, 0, 0, 0},     {"1", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto press = parse_press(c.text);
    ASSERT_EQ(press.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(press->button, c.button);
    EXPECT_EQ(press->at, from_seconds(c.at));
    EXPECT_EQ(press->hold, from_seconds(c.hold));
  }
}

}  // namespace
}  // namespace qn48sim
