// timekeeper in each layout: its screens to the character, once per second and after
// each key, and the alarm dialogue.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chip/rtt.h"
#include "core/simulation.h"
#include "program_run.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

constexpr std::uint32_t rtar = qn48vx220_dev::rtt.base + Rtt::RTAR;
constexpr std::uint32_t rtmr = qn48vx220_dev::rtt.base + Rtt::RTMR;
constexpr std::uint32_t no_alarm = 0xFFFFFFFF;

std::string head(unsigned time, bool alarmed) {
  return "\x1b[2J\r-- Timekeeper 1.4 --\n\rTime: " + std::to_string(time) + "\n\r" +
         (alarmed ? "!!! ALARM !!!\n\r" : "");
}

std::string menu(unsigned time, bool alarmed = false) {
  return head(time, alarmed) + "Menu:\n\r r - Reset timer\n\r s - Set alarm\n\r" +
         (alarmed ? " c - Clear alarm notification\n\r" : "") + "\n\rChoice? ";
}

std::string entry(unsigned time, unsigned typed) {
  return head(time, false) + "Enter alarm time: " + (typed ? std::to_string(typed) : "");
}

struct Shown {
  double at;  // seconds of the count, when its first character left the console port
  std::string text;
};

// One step of a dialogue: keys typed at `at` seconds of the count, the screens drawn in
// the 40 ms after, and the alarm register after them.
struct Step {
  double at;
  std::string keys;
  std::vector<std::string> screens;
  std::optional<std::uint32_t> alarm_register = std::nullopt;
};

class Timekeeper : public ::testing::TestWithParam<const char*> {
 protected:
  // Times below count from the program's restart of the timer: the start-up before it
  // takes longer from NOR, whose first instructions run at the slow clock.
  void SetUp() override {
    ASSERT_TRUE(sim.load(testing::image("timekeeper", GetParam()))) << sim.error();
    std::optional<Time> restart;
    sim.machine().on_access([&](const BusAccess& a) {
      if (a.write && a.address == rtmr && (a.value & Rtt::RTMR_RTTRST)) restart = a.time;
    });
    ASSERT_EQ(sim.run_until([&] { return restart.has_value(); }, 1.0).outcome, Outcome::Condition);
    sim.machine().on_access({});
    started = to_seconds(*restart);
  }

  void run_to(double seconds) {
    RunResult r = sim.run_for(started + seconds - sim.seconds());
    ASSERT_EQ(r.outcome, Outcome::TimeUp) << r.message;
  }

  // The screens that began within [from, to) seconds, each cut at the next screen's start.
  std::vector<Shown> screens(double from, double to) const {
    std::vector<Shown> out;
    const std::string& c = sim.console();
    for (std::size_t at = c.find('\x1b'); at != std::string::npos;) {
      std::size_t next = c.find('\x1b', at + 1);
      double t = to_seconds(sim.console_times()[at]) - started;
      if (t >= from && t < to) out.push_back({t, c.substr(at, next - at)});
      at = next;
    }
    return out;
  }

  std::vector<std::string> texts(double from, double to) const {
    std::vector<std::string> out;
    for (const Shown& s : screens(from, to)) out.push_back(s.text);
    return out;
  }

  void play(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.at);
      run_to(step.at);
      sim.type(step.keys, started + step.at);
      run_to(step.at + 0.04);
      EXPECT_EQ(texts(step.at, step.at + 0.04), step.screens);
      if (step.alarm_register) {
        EXPECT_EQ(sim.peek(rtar), step.alarm_register);
      }
    }
  }

  // The first screen from `from` seconds on that shows the alarm notice.
  std::optional<Shown> first_alarm(double from, double to) const {
    for (const Shown& s : screens(from, to))
      if (s.text.find("!!! ALARM !!!") != std::string::npos) return s;
    return std::nullopt;
  }

  Simulation sim;
  double started = 0;
};

TEST_P(Timekeeper, RedrawsTheMenuOncePerSecond) {
  run_to(3.5);
  ASSERT_EQ(sim.console().find('\x1b'), 0u) << "nothing before the first screen";
  std::vector<Shown> shown = screens(0, 3.5);
  std::vector<std::string> distinct;
  for (const Shown& s : shown) {
    if (distinct.empty() || distinct.back() != s.text) distinct.push_back(s.text);
    unsigned second = static_cast<unsigned>(s.at);
    SCOPED_TRACE(s.at);
    EXPECT_EQ(s.text, menu(second)) << "the screen of second " << second << " is drawn within it";
    EXPECT_LT(s.at - second, 0.2);
  }
  EXPECT_EQ(distinct, (std::vector<std::string>{menu(1), menu(2), menu(3)}));
}

TEST_P(Timekeeper, AlarmDialogue) {
  play({
      {1.2, "s\r", {entry(1, 0), menu(1)}, no_alarm},          // no digits: no alarm
      {1.4, "s00\r", {entry(1, 0), entry(1, 0), entry(1, 0), menu(1)}, no_alarm},
      {2.2, "s", {entry(2, 0)}},
      {2.3, "1", {entry(2, 1)}},
      {2.4, "2", {entry(2, 12)}},
      {2.5, "\b", {entry(2, 1)}},
      {2.6, "x", {}},                                           // unlisted key
      {2.7, "5", {entry(2, 15)}},
      {2.8, "\r", {menu(2)}, 15 - 1},
      {3.3, "c", {}},                                           // no alarm to clear
      {3.5, "x", {}},
  });
  run_to(17.5);
  std::optional<Shown> alarm = first_alarm(3.5, 17.5);
  ASSERT_TRUE(alarm);
  EXPECT_TRUE(alarm->text == menu(15, true) || alarm->text == menu(16, true)) << alarm->text;
  for (const Shown& s : screens(3.5, 17.5)) {
    SCOPED_TRACE(s.at);
    unsigned second = static_cast<unsigned>(s.at);
    EXPECT_EQ(s.text, menu(second, s.at >= alarm->at));
  }
  play({
      {17.5, "c", {menu(17)}},
      {17.6, "c", {}},
  });
  run_to(18.5);
  EXPECT_EQ(texts(18, 18.5), std::vector<std::string>{menu(18)});
}

TEST_P(Timekeeper, RestartFiresThePendingAlarmAgainAtTheSameCount) {
  play({
      {1.2, "s3\r", {entry(1, 0), entry(1, 3), menu(1)}, 3 - 1},
  });
  run_to(3.6);
  std::optional<Shown> alarm = first_alarm(0, 3.6);
  ASSERT_TRUE(alarm);
  EXPECT_EQ(alarm->text, menu(3, true));
  play({
      {3.6, "c", {menu(3)}},
      {4.5, "r", {}},  // keys and redraws wait for the restarted count's first second
  });
  run_to(5.4);
  EXPECT_TRUE(screens(4.5, 5.4).empty());
  run_to(7.9);
  std::vector<Shown> after = screens(5.4, 7.9);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front().text, menu(1));
  alarm = first_alarm(5.4, 7.9);
  ASSERT_TRUE(alarm);
  EXPECT_EQ(alarm->text, menu(3, true));
  EXPECT_NEAR(alarm->at - after.front().at, 2.0, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Timekeeper, ::testing::ValuesIn(testing::layouts("timekeeper")));

}  // namespace
}  // namespace qn48sim
