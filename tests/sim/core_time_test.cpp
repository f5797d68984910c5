// Simulated time: instruction cycles at the processor clock, idle fast-forward, events on
// time, keys, and the same run twice giving the same transcript.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "chip/pmc.h"
#include "core/keys.h"
#include "sim_images.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

constexpr std::uint32_t pit_mr = qn48vx220_dev::pit.base + Pit::MR, pit_sr = qn48vx220_dev::pit.base + Pit::SR;
constexpr std::uint32_t pit_enable = Pit::MR_PITEN, pit_interval_max = 0xFFFFF;

std::unique_ptr<Simulation> routines() {
  auto sim = testing::load_image("simcore-routines");
  EXPECT_EQ(sim->run_for(0.001).outcome, Outcome::TimeUp);
  return sim;
}

struct ClockCase {
  const char* what;
  bool loader_clocks;
  bool icache;
  double pck_hz;
  double cycles_per_turn;
};

class InstructionTime : public ::testing::TestWithParam<ClockCase> {};

// spin(n) runs n turns of SUBS (1 cycle) and a taken BNE (3), and with the instruction
// cache off two fetches from SRAM, a master-clock cycle each (and a few instructions
// around them).
TEST_P(InstructionTime, FollowsTheProcessorClock) {
  const ClockCase& c = GetParam();
  auto sim = routines();
  if (c.loader_clocks) sim->machine().get<Pmc>("pmc").preset_loader_clocks();
  if (c.icache) {
    ASSERT_TRUE(sim->call("set_control_bits", {1u << 12}));
  }
  EXPECT_DOUBLE_EQ(sim->machine().pck_hz(), c.pck_hz);
  constexpr std::uint32_t n = 20000;
  double before = sim->seconds();
  std::uint64_t counted = sim->machine().instructions();
  ASSERT_TRUE(sim->call("spin", {n}, 10));
  std::uint64_t executed = sim->machine().instructions() - counted;
  EXPECT_NEAR(static_cast<double>(executed), 2.0 * n, 8);
  EXPECT_NEAR(sim->seconds() - before, n * c.cycles_per_turn / c.pck_hz, 40 / c.pck_hz);
}

INSTANTIATE_TEST_SUITE_P(
    Time, InstructionTime,
    ::testing::Values(ClockCase{"slow_clock_cache_off", false, false, 32768.0, 4 + 2},
                      ClockCase{"slow_clock_cache_on", false, true, 32768.0, 4},
                      ClockCase{"pll_cache_off", true, false, 396288000.0, 4 + 2 * 3},  // MCK = PCK / 3
                      ClockCase{"pll_cache_on", true, true, 396288000.0, 4}),
    [](const auto& info) { return std::string(info.param.what); });

// Waiting on the periodic timer's status bit: the poll is recognised and skipped up to
// the end of the period instead of being run through.
TEST(Time, StatusPollFastForwards) {
  auto sim = routines();
  sim->machine().get<Pmc>("pmc").preset_loader_clocks();
  double period = 16.0 * (pit_interval_max + 1) / sim->machine().mck_hz();
  sim->poke(pit_mr, pit_interval_max | pit_enable);
  double before = sim->seconds();
  std::uint64_t counted = sim->machine().instructions();
  RunResult r;
  auto status = sim->call("wait_bits", {pit_sr, 1}, 1, &r);
  ASSERT_TRUE(status) << r.message;
  EXPECT_EQ(*status & 1, 1u);
  EXPECT_NEAR(sim->seconds() - before, period, 1e-6);
  EXPECT_LT(sim->machine().instructions() - counted, 100u) << "a poll run through would take 17 million";
  EXPECT_EQ(sim->machine().waits_skipped(), 0u) << "a register poll is no wait on memory";
}

struct WaitEnd {
  std::optional<RunResult> result;
  std::uint64_t instructions, skipped;
  double seconds;
  std::uint32_t pc, word;
};

// `routine` called with a word of RAM and bit 0, for 2 ms at the PLL clock with the
// cache on; waits on memory skipped or run in full.
WaitEnd run_routine(const char* routine, bool skip) {
  constexpr std::uint32_t word = 0x300200;
  auto sim = routines();
  sim->machine().get<Pmc>("pmc").preset_loader_clocks();
  EXPECT_TRUE(sim->call("set_control_bits", {1u << 12}));
  EXPECT_TRUE(sim->write_word(word, 0));
  sim->machine().set_skip_waits(skip);
  std::uint64_t counted = sim->machine().instructions();
  RunResult r;
  sim->call(routine, {word, 1}, 0.002, &r);
  return {r, sim->machine().instructions() - counted, sim->machine().waits_skipped(), sim->seconds(),
          sim->machine().pc(), *sim->read_word(word)};
}

// A loop waiting on a word of RAM that nothing changes is skipped up to the end of the
// run, to the very instruction and time that running it in full reaches. Loops that
// count, in a register or in memory, run in full.
TEST(Time, RamWaitSkipsToWhereTheFullRunEnds) {
  struct Case {
    const char* routine;
    bool skipped;
  };
  for (Case c : {Case{"wait_bits", true}, Case{"wait_bits_called", true}, Case{"bump_forever", false},
                 Case{"spin", false}}) {
    SCOPED_TRACE(c.routine);
    WaitEnd fast = run_routine(c.routine, true), full = run_routine(c.routine, false);
    EXPECT_EQ(fast.result->outcome, Outcome::TimeUp) << fast.result->message;
    EXPECT_EQ(full.result->outcome, Outcome::TimeUp) << full.result->message;
    EXPECT_EQ(fast.instructions, full.instructions);
    EXPECT_GT(full.instructions, 100000u);  // 2 ms of 792 000 cycles, 2 to 6 per instruction
    EXPECT_EQ(fast.seconds, full.seconds);
    EXPECT_EQ(fast.pc, full.pc);
    EXPECT_EQ(fast.word, full.word);
    EXPECT_EQ(fast.skipped > 0, c.skipped);
    EXPECT_EQ(full.skipped, 0u);
  }
}

TEST(Time, SelfBranchFastForwards) {
  auto sim = routines();
  std::uint64_t counted = sim->machine().instructions();
  EXPECT_EQ(sim->run_for(100).outcome, Outcome::TimeUp);
  EXPECT_NEAR(sim->seconds(), 100.001, 1e-9);
  EXPECT_LT(sim->machine().instructions() - counted, 10000u);
}

// The console image sends its message from the transmit interrupt; every character
// leaves one frame (10 bits at MCK / 16 / 72) after the one before.
TEST(Time, EventsInsideASliceAreOnTime) {
  auto sim = testing::load_image("simcore-console");
  ASSERT_EQ(sim->run_for(0.05).outcome, Outcome::TimeUp);
  const auto& times = sim->console_times();
  ASSERT_GT(times.size(), 100u);
  double frame = 10.0 * 16 * 72 / 132096000.0;
  for (std::size_t i = 1; i < times.size(); ++i)
    ASSERT_NEAR(to_seconds(times[i] - times[i - 1]), frame, 1e-7) << "character " << i;
}

TEST(Time, KeysWaitForTheFirmware) {
  auto sim = testing::load_image("simcore-console");
  sim->type("ab\x7F", 0.1);
  sim->type("c", 0);
  ASSERT_EQ(sim->run_until_console("ab\x7F" "c", 1).outcome, Outcome::Condition);
  EXPECT_GE(to_seconds(sim->console_times().back()), 0.1);
  std::size_t n = sim->console().size();
  EXPECT_NEAR(to_seconds(sim->console_times()[n - 1] - sim->console_times()[n - 4]),
              3 * to_seconds(KeyFeeder::char_time), 3e-5);
}

struct Transcript {
  std::string console;
  std::vector<Time> times;
  std::uint64_t instructions;
};

Transcript run_console_image() {
  auto sim = testing::load_image("simcore-console");
  sim->type("determinism", 0.03);
  EXPECT_EQ(sim->run_for(0.2).outcome, Outcome::TimeUp);
  return {sim->console(), sim->console_times(), sim->machine().instructions()};
}

TEST(Time, SameImageSameInputsSameTranscript) {
  Transcript a = run_console_image(), b = run_console_image();
  EXPECT_EQ(a.console, b.console);
  EXPECT_EQ(a.times, b.times);
  EXPECT_EQ(a.instructions, b.instructions);
  EXPECT_NE(a.console.find("determinism"), std::string::npos);
}

}  // namespace
}  // namespace qn48sim
