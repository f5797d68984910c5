// ledblink in each layout: banner, both LEDs' blinking rates and console marks, and the
// push buttons' debounced switching.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "board/buttons.h"
#include "board/leds.h"
#include "chip/dbgu.h"
#include "core/simulation.h"
#include "program_run.h"

namespace qn48sim {
namespace {

// Half a blink is the time between two toggles, so LED 0 repeats each second. The tolerance is
// relative: 0.01 allows 5 ms around 0.5 s and 2.5 ms around 0.25 s.
constexpr double led0_half_period = 0.5, led1_half_period = 0.25, tolerance = 0.01;

// Call order matters: start() first, then run_to_blinking(), and only then the helpers that take
// or give times, because they add or subtract `started`, which is 0 until it has run.
class LedblinkRun : public ::testing::Test, public testing::ProgramRun {
 protected:
  // A failed ASSERT leaves only this function, but since SetUp calls it, GoogleTest then skips the
  // test body and the null pointers are not used.
  void start(const char* layout) {
    ASSERT_TRUE(load("ledblink", layout));
    leds = sim.machine().find<Leds>("leds");
    buttons = sim.machine().find<Buttons>("buttons");
    ASSERT_TRUE(leds && buttons);
  }

  // Runs until LED 0's first toggle and its "1 "; both LEDs are configured then. Times
  // below count from here: the start-up takes longer from NOR, whose first instructions
  // run at the slow clock.
  void run_to_blinking() {
    ASSERT_TRUE(run_until_console("1 ", 1.0));
    // The event count serves as an index: the event at configured - 1 is LED 0's first toggle, and
    // later ones start at `configured`.
    configured = leds->events().size();
    started = sim.seconds();
  }

  // Runs on to `seconds` after the blinking began; the program never stops.
  void run_to(double seconds) { ASSERT_TRUE(run_for(started + seconds - sim.seconds())); }
  double seconds() const { return sim.seconds() - started; }

  // The LED's changes, all or those at or after `from` seconds; LED 0's first toggle is
  // the last change before the LEDs were configured.
  std::vector<LedEvent> changes(unsigned led, std::optional<double> from = {}) const {
    // Event times are on the simulation's clock, so `from` is shifted by `started`. Without it the
    // bound is 0 and only the index test below filters.
    const Time since = from ? from_seconds(started + *from) : 0;
    std::vector<LedEvent> out;
    const auto& all = leds->events();
    // With configured = 5, LED 0 gets its events from index 4 on and LED 1 from index 5 on.
    // Writing i + 1 == configured avoids the unsigned wrap that configured - 1 would have at 0.
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].led == led && (i >= configured || (led == 0 && i + 1 == configured)) &&
          all[i].time >= since)
        out.push_back(all[i]);
    return out;
  }

  // A blinking LED is dark for at most 0.5 s, so the limit of 1 s is reached only if it has
  // stopped. Tests wait here so that a following press has a lit LED to turn dark.
  void run_until_lit(unsigned led) {
    ASSERT_TRUE(run_until([&] { return leds->lit(led); }, 1.0));
  }

  // `at` counts from the start of blinking and `hold` is a duration, so only `at` is shifted.
  // Tests enter their presses first and then run past them.
  void press(unsigned button, double at, double hold = 0.1, bool bounce = false) {
    buttons->press(button, from_seconds(started + at), from_seconds(hold), bounce);
  }

  // Both point into the machine owned by the simulation; the fixture doesn't delete them.
  Leds* leds = nullptr;
  Buttons* buttons = nullptr;
  std::size_t configured = 0;
  double started = 0;
};

class Ledblink : public LedblinkRun, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override { start(GetParam()); }
};

// The text is 45 characters with the eight hex digits, well within the buffer. The line ends in
// \n\r, in that order, as the program prints it.
std::string board_line() {
  char text[80];
  std::snprintf(text, sizeof text, "Board : QN48VX220-DEV, Chip ID : 0x%08X\n\r", Dbgu::chip_id);
  return text;
}

// Checks neighbouring pairs, so one late toggle fails even if the average is right. The states
// must alternate too, since two equal ones in a row would not be a blink.
void expect_period(const std::vector<LedEvent>& changes, double period) {
  ASSERT_GE(changes.size(), 2u);
  for (std::size_t i = 1; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(to_seconds(changes[i].time - changes[i - 1].time), period, period * tolerance);
    EXPECT_NE(changes[i].lit, changes[i - 1].lit);
  }
}

TEST_P(Ledblink, PrintsBannerAndBoardLine) {
  RunResult r = sim.run_until_console("Chip ID", 1.0);
  ASSERT_EQ(r.outcome, Outcome::Condition) << r.message;
  run_to_blinking();
  // The first "1 " is surely a mark: the 1 in "1.4" is followed by a dot, and the chip ID by a
  // line end. Equality also rules out any other output before it.
  EXPECT_EQ(sim.console().substr(0, sim.console().find("1 ")), "-- Ledblink 1.4 --\n\r" + board_line());
}

TEST_P(Ledblink, BlinksLed0Every500msAndLed1Every250msWithOneMarkPerToggle) {
  run_to_blinking();
  std::size_t marks_from = sim.console().find("1 ");
  run_to(4.9);  // between two toggles: each has its mark
  std::vector<LedEvent> led0 = changes(0), led1 = changes(1);
  EXPECT_TRUE(led0.front().lit);
  EXPECT_TRUE(led1.front().lit);
  expect_period(led0, led0_half_period);
  expect_period(led1, led1_half_period);
  // By 4.9 s LED 0 has toggled at about 0, 0.5 and so on to 4.5, ten times, so 9 leaves one spare.
  // LED 1 runs from 0.25 to 4.75, exactly 19.
  EXPECT_GE(led0.size(), 9u);
  EXPECT_GE(led1.size(), 19u);
  // LED 1's timer starts just before LED 0's first toggle.
  EXPECT_NEAR(to_seconds(led1.front().time - led0.front().time), led1_half_period, led1_half_period * tolerance);

  // The text starts at LED 0's first mark, matching changes(0), which includes the toggle made
  // before `configured` was taken.
  std::string marks = sim.console().substr(marks_from);
  EXPECT_EQ(std::count(marks.begin(), marks.end(), '1'), static_cast<long>(led0.size()));
  EXPECT_EQ(std::count(marks.begin(), marks.end(), '2'), static_cast<long>(led1.size()));
  EXPECT_EQ(marks.find_first_not_of("12 "), std::string::npos) << marks;
}

// Presses of a case: button, time since the blinking began, hold, bounce.
struct Push {
  unsigned button;
  double at, hold;
  bool bounce;
};
struct DebounceCase {
  const char* what;
  // In order of time and not empty: the test takes its end from the last one.
  std::vector<Push> presses;
  bool led0_blinks, led1_blinks;  // at the end
};

// GoogleTest finds this by argument-dependent lookup and shows the case's description instead of
// its raw bytes.
void PrintTo(const DebounceCase& c, std::ostream* os) { *os << c.what; }

// The window is 500 ms for each button: after a press at 0.7, one at 1.0 is only 0.3 s later and
// ignored, while one at 1.3 is 0.6 s later and switches back. Button 2 at 0.9 counts although
// button 1 was pressed 0.2 s before. The 0.8 s holds release at 1.5, outside the window of their
// own press, so a bouncing release taken for a press would show.
const DebounceCase debounce_cases[] = {
    {"press within the first 500 ms ignored", {{1, 0.3, 0.1, false}}, true, true},
    {"press after 500 ms accepted", {{1, 0.7, 0.1, false}}, false, true},
    {"second press within 500 ms ignored", {{1, 0.7, 0.1, false}, {1, 1.0, 0.1, false}}, false, true},
    {"second press after 500 ms accepted", {{1, 0.7, 0.1, false}, {1, 1.3, 0.1, false}}, true, true},
    {"buttons debounced apart", {{1, 0.7, 0.1, false}, {2, 0.9, 0.1, false}}, false, false},
    {"button 2 switches LED 1", {{2, 0.7, 0.1, false}}, true, false},
    {"bouncy press counts once", {{1, 0.7, 0.1, true}}, false, true},
    {"long press with bouncy release counts once", {{1, 0.7, 0.8, true}}, false, true},
    {"long bouncy press of button 2 counts once", {{2, 0.7, 0.8, true}}, true, false},
};

class LedblinkDebounce : public LedblinkRun,
                         public ::testing::WithParamInterface<std::tuple<const char*, DebounceCase>> {
 protected:
  void SetUp() override { start(std::get<0>(GetParam())); }
};

TEST_P(LedblinkDebounce, SwitchesBlinkingOnAcceptedPressesOnly) {
  const DebounceCase& c = std::get<1>(GetParam());
  run_to_blinking();
  for (const Push& p : c.presses) press(p.button, p.at, p.hold, p.bounce);
  // The extra 1.1 s puts LED 0's whole 1 s observation window after the last release: a press at
  // 0.7 held for 0.1 gives an end of 1.9 and a window from 0.9.
  const double end = c.presses.back().at + c.presses.back().hold + 1.1;
  run_to(end);
  // Blinking LEDs changed within the last full period; stopped ones are dark.
  EXPECT_EQ(!changes(0, end - 1.0).empty(), c.led0_blinks);
  EXPECT_EQ(!changes(1, end - 0.5).empty(), c.led1_blinks);
  // An implication: a blinking LED may be in either state at the end, a stopped one must be dark.
  EXPECT_TRUE(c.led0_blinks || !leds->lit(0));
  EXPECT_TRUE(c.led1_blinks || !leds->lit(1));
}

TEST_P(Ledblink, Button2StopsLed1DarkAndRestartsItLitForAFullPeriod) {
  run_to_blinking();
  run_to(0.7);
  run_until_lit(1);
  // The press comes 10 ms after lighting, while the LED is still lit, so stopping causes a change.
  // The 0.6 s gap exceeds the 500 ms debounce time, or the second press would be ignored.
  const double stop = seconds() + 0.01, restart = stop + 0.6;
  press(2, stop);
  press(2, restart);
  run_to(restart + 0.6);
  // If LED 1 lights at 0.75, the stop is at 0.76 and the restart at 1.36; toggles at 1.61 and 1.86
  // follow before the run ends at 1.96. The first three are checked.
  std::vector<LedEvent> led1 = changes(1, stop);
  ASSERT_GE(led1.size(), 3u);
  EXPECT_FALSE(led1[0].lit);
  EXPECT_NEAR(to_seconds(led1[0].time) - started, stop, 0.001) << "stopped at the press";
  EXPECT_TRUE(led1[1].lit);
  EXPECT_NEAR(to_seconds(led1[1].time) - started, restart, 0.001) << "dark until the next press";
  EXPECT_NEAR(to_seconds(led1[2].time - led1[1].time), led1_half_period, led1_half_period * tolerance);
}

TEST_P(Ledblink, Button1StopsLed0Dark) {
  run_to_blinking();
  run_to(1.0);
  run_until_lit(0);
  const double stop = seconds() + 0.01;
  std::size_t marks = sim.console().size();
  press(1, stop);
  // Two seconds would hold four more toggles if LED 0 still blinked, so a single change means only
  // the switching off. That change prints no mark, as the console check below requires.
  run_to(stop + 2.0);
  std::vector<LedEvent> led0 = changes(0, stop);
  ASSERT_EQ(led0.size(), 1u);
  EXPECT_FALSE(led0[0].lit);
  EXPECT_NEAR(to_seconds(led0[0].time) - started, stop, 0.001);
  std::string after = sim.console().substr(marks);
  EXPECT_EQ(after.find('1'), std::string::npos) << after;
  EXPECT_FALSE(changes(1, stop + 1.5).empty()) << "LED 1 blinks on";
}

struct Transcript {
  std::string console;
  std::vector<Time> console_times;
  std::vector<std::tuple<Time, unsigned, bool>> leds;
  std::uint64_t instructions, waits_skipped;
};

// Six seconds of blinking with presses of both buttons; waits on memory skipped or run
// in full.
Transcript blink_and_press(const char* layout, bool skip_waits) {
  // A simulation of its own, not the fixture's, lets one test make two runs that both begin at the
  // program's start. Press times here therefore count from there, not from the first toggle.
  Simulation sim;
  // EXPECT, because ASSERT can't be used in a function that returns a value.
  EXPECT_TRUE(sim.load(testing::image("ledblink", layout))) << sim.error();
  sim.machine().set_skip_waits(skip_waits);
  Buttons& buttons = *sim.machine().find<Buttons>("buttons");
  buttons.press(1, from_seconds(1.3), from_seconds(0.1), true);
  buttons.press(2, from_seconds(2.1), from_seconds(0.1), false);
  buttons.press(1, from_seconds(3.4), from_seconds(0.8), true);
  EXPECT_EQ(sim.run_for(6).outcome, Outcome::TimeUp);
  Transcript t{sim.console(), sim.console_times(), {}, sim.machine().instructions(),
               sim.machine().waits_skipped()};
  for (const LedEvent& e : sim.machine().find<Leds>("leds")->events()) t.leds.emplace_back(e.time, e.led, e.lit);
  return t;
}

// Wait() spins on the tick counter in RAM: skipped to each tick, it changes nothing of
// what the run shows, nor when.
TEST_P(Ledblink, SkippedWaitsShowTheSameAsWaitsRunInFull) {
  Transcript fast = blink_and_press(GetParam(), true), full = blink_and_press(GetParam(), false);
  EXPECT_EQ(fast.console, full.console);
  EXPECT_EQ(fast.console_times, full.console_times);
  EXPECT_EQ(fast.leds, full.leds);
  // Keeps the comparisons from passing on two runs that show next to nothing.
  EXPECT_GE(fast.leds.size(), 15u);
  // Instructions of a skipped wait are still counted, so the totals must agree.
  EXPECT_EQ(fast.instructions, full.instructions);
  // Six seconds hold about 6000 ticks; the bound leaves room for start-up and for ticks without a
  // skipped wait.
  EXPECT_GT(fast.waits_skipped, 5000u) << "one at each tick of the 1 ms timer";
  EXPECT_EQ(full.waits_skipped, 0u);
}

// The front end beside this test's build tree: build/host/qn48sim.
std::string front_end() {
  // Resolving the link to the running test program makes the path independent of the working
  // directory.
  return (std::filesystem::canonical("/proc/self/exe").parent_path() / "../../qn48sim").string();
}

// Runs the front end with `args`; its exit status and standard error.
std::pair<int, std::string> run_front_end(const std::string& args) {
  // The process number keeps test processes running side by side from sharing the file.
  std::string err = std::filesystem::temp_directory_path() / ("qn48sim-leds-" + std::to_string(getpid()));
  int status = std::system((front_end() + " " + args + " >/dev/null 2>" + err).c_str());
  std::ifstream in(err);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(err);
  // A front end ended by a signal has no exit status and gives -1, which matches neither status
  // expected below.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(LedblinkFrontEnd, ShowsLedChangesAndTakesPresses) {
  auto [status, err] = run_front_end(testing::image("ledblink", "sram") + " --time 2.5 --leds --press 1@1.2");
  EXPECT_EQ(status, 0) << err;
  std::istringstream lines(err);
  std::string led0_last;
  unsigned count = 0;
  for (std::string l; std::getline(lines, l); ++count) {
    double t = 0;
    unsigned led = 0;
    // Room for three characters and the terminator, the most that %3s stores; "off" just fits.
    char state[4] = "";
    ASSERT_EQ(std::sscanf(l.c_str(), "[%lf] LED%u %3s", &t, &led, state), 3) << l;
    // Formatting the parsed values again must give the same line, which also checks spacing and
    // digits that sscanf lets pass.
    EXPECT_EQ(l, led_line({from_seconds(t), led, std::string(state) == "on"}));
    if (l.find("LED0") != std::string::npos) led0_last = l;
  }
  // LED 0 changes about four times, the last at the press, and LED 1 about nine times by 2.25 s.
  EXPECT_GE(count, 12u);
  EXPECT_EQ(led0_last.substr(0, 7), "[  1.20") << "LED 0 stopped dark by the press: " << led0_last;
  // The bracketed time fills the first twelve characters, so the rest is the LED and its state.
  EXPECT_EQ(led0_last.substr(12), " LED0 off");

  auto [bad, message] = run_front_end(testing::image("ledblink", "sram") + " --press 3@1");
  EXPECT_EQ(bad, 2);
  EXPECT_NE(message.find("--press: '3@1' is not N@T[+HOLD]"), std::string::npos) << message;
}

const auto layouts = ::testing::ValuesIn(testing::layouts("ledblink"));
INSTANTIATE_TEST_SUITE_P(Layouts, Ledblink, layouts);
// Each layout runs all the debounce cases.
INSTANTIATE_TEST_SUITE_P(Layouts, LedblinkDebounce, ::testing::Combine(layouts, ::testing::ValuesIn(debounce_cases)),
                         [](const auto& info) {
                           std::string name = std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).what;
                           // GoogleTest takes only letters, digits and underscores in names:
                           // "sram" with "press after 500 ms accepted" becomes
                           // sram_press_after_500_ms_accepted.
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
}  // namespace qn48sim
