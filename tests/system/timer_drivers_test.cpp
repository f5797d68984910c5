// The timer and system-controller drivers of the debug library, called by symbol in a
// loaded image, against the models' registers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chip/pit.h"
#include "chip/pmc.h"
#include "chip/rstc.h"
#include "chip/rtt.h"
#include "core/simulation.h"
#include "program_run.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

constexpr std::uint32_t mck = 132096000;
// Marks result words that a driver has not written, and stands in for the result of a call that
// failed.
constexpr std::uint32_t untouched = 0xDEADBEEF;
constexpr std::uint32_t pit_mr = qn48vx220_dev::pit.base + Pit::MR;
constexpr std::uint32_t rtt_mr = qn48vx220_dev::rtt.base + Rtt::RTMR;
constexpr std::uint32_t rtt_vr = qn48vx220_dev::rtt.base + Rtt::RTVR;
constexpr std::uint32_t rstc_mr = qn48vx220_dev::rstc.base + Rstc::RMR;
constexpr std::uint32_t pmc_base = qn48vx220_dev::pmc.base, pmc_pcer = pmc_base + Pmc::PCER, pmc_pcsr = pmc_base + Pmc::PCSR;

class TimerDrivers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.load(testing::image("timerdrivers", "sram"))) << sim.error();
    ASSERT_TRUE(testing::ended(sim, sim.run_until_console("-- timerdrivers --\n\r", 1.0), Outcome::Condition));
    // Functions are called by symbol only once main is done. Recording starts after that, so
    // `accesses` holds nothing from the start-up.
    sim.run_for(0.001);  // main has returned
    sim.machine().on_access([this](const BusAccess& a) { accesses.push_back(a); });
    results = sim.symbol("results").value_or(0);
    ASSERT_NE(results, 0u);
  }

  // Calls `function`, which must return.
  std::uint32_t call(const char* function, const std::vector<std::uint32_t>& args) {
    // A call that does not come back within a second fails the test but still yields a value, so
    // the following checks run as well.
    RunResult r;
    auto result = sim.call(function, args, 1.0, &r);
    EXPECT_TRUE(result) << function << ": " << r.message;
    return result.value_or(untouched);
  }

  // Calls `function`, which must stop in a failed check; the console text it printed.
  std::string call_stopping(const char* function, const std::vector<std::uint32_t>& args) {
    // Remembered before the call, so that the returned text starts with what this call printed.
    std::size_t from = sim.console().size();
    RunResult r;
    EXPECT_FALSE(sim.call(function, args, 1.0, &r));
    EXPECT_EQ(r.outcome, Outcome::Stopped) << r.message;
    sim.run_for(0.01);  // let the message leave the console port
    return sim.console().substr(from);
  }

  // Picks the recorded accesses in the half-open range [from, to), in the order they happened;
  // with writes_only false, reads count too.
  std::vector<BusAccess> accesses_in(std::uint32_t from, std::uint32_t to, bool writes_only) const {
    std::vector<BusAccess> out;
    for (const BusAccess& a : accesses)
      if (a.address >= from && a.address < to && (a.write || !writes_only)) out.push_back(a);
    return out;
  }

  Simulation sim;
  std::uint32_t results = 0;
  std::vector<BusAccess> accesses;
};

// The expected divisor is the largest whose clock still reaches the frequency. For 200000, MCK /
// 1024 = 129000 is too slow and MCK / 128 = 1032000 is enough, hence 128 with index 3. A frequency
// of 0 finds nothing and leaves both results unwritten.
TEST_F(TimerDrivers, FindMckDivisorPicksTheSlowestTimerClockThatFits) {
  struct Case { std::uint32_t freq; std::uint32_t found, div, tcclks; };
  const Case cases[] = {
      {4, 1, 1024, 4},       {1, 1, 1024, 4}, {1000, 1, 1024, 4}, {200000, 1, 128, 3},
      {0, 0, untouched, untouched},
      {mck / 8 + 1, 1, 2, 0},  // above MCK / 8: the fastest clock
      {mck / 2 + 1, 1, 2, 0},  // above MCK / 2 the fastest clock is still the answer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.freq);
    // Set again for each case, or a result left by the case before could pass for a new one.
    ASSERT_TRUE(sim.write_word(results, untouched) && sim.write_word(results + 4, untouched));
    // Only the low byte of the returned register is compared, as the function's answer is a yes or
    // no.
    EXPECT_EQ(call("TC_FindMckDivisor", {c.freq, mck, results, results + 4}) & 0xFF, c.found);
    EXPECT_EQ(sim.read_word(results), c.div);
    EXPECT_EQ(sim.read_word(results + 4), c.tcclks);
    // Both result pointers may be null; the answer must be the same without them.
    EXPECT_EQ(call("TC_FindMckDivisor", {c.freq, mck, 0, 0}) & 0xFF, c.found) << "null pointers";
  }
}

TEST_F(TimerDrivers, PitInitWritesTheIntervalAndEnables) {
  // The interval is period * MHz / 16: 1000 * 132 / 16 = 8250, while 1 * 1 / 16 comes to 0. A zero
  // interval still enables the timer.
  struct Case { std::uint32_t period, mhz, mode; };
  for (Case c : {Case{0, 132, Pit::MR_PITEN}, Case{1000, 132, Pit::MR_PITEN | 8250},
                 Case{1, 1, Pit::MR_PITEN | 0}}) {
    SCOPED_TRACE(c.period);
    call("PIT_Init", {c.period, c.mhz});
    EXPECT_EQ(sim.peek(pit_mr), c.mode);
  }
}

TEST_F(TimerDrivers, PitInitBeyondTwentyBitsStopsInItsCheck) {
  std::uint32_t before = sim.peek(pit_mr).value();
  // 1000000 * 132 / 16 = 8250000 exceeds the 20-bit limit of 1048575. The mode register must keep
  // its old value, so the check has to come before the write.
  std::string printed = call_stopping("PIT_Init", {1000000, 132});  // interval 8250000
  EXPECT_EQ(printed.rfind("Sanity check failed at ../qn48lib/peripherals/pit/pit:", 0), 0u) << printed;
  EXPECT_EQ(printed.substr(printed.size() - 2), "\n\r");
  EXPECT_EQ(sim.peek(pit_mr), before);
}

TEST_F(TimerDrivers, RttSetPrescalerAfterEnableItClearsBothInterruptEnables) {
  call("RTT_EnableIT", {qn48vx220_dev::rtt.base, Rtt::RTMR_ALMIEN | Rtt::RTMR_RTTINCIEN});
  EXPECT_EQ(sim.peek(rtt_mr), 0x8000u | Rtt::RTMR_ALMIEN | Rtt::RTMR_RTTINCIEN);
  sim.run_for(0.6);
  call("RTT_SetPrescaler", {qn48vx220_dev::rtt.base, 0x8000});
  // Setting the prescaler replaces the whole register, and the interrupt enables go with it. Code
  // that needs both must set the prescaler first and enable the interrupts afterwards.
  EXPECT_EQ(sim.peek(rtt_mr), 0x8000u);
  EXPECT_EQ(sim.peek(rtt_vr), 0u) << "restarted";
}

TEST_F(TimerDrivers, RstcSetExtResetLengthWritesTheLowNibbleWithTheKey) {
  Rstc* rstc = sim.machine().find<Rstc>("rstc");
  ASSERT_TRUE(rstc);
  // Written straight to the model, past the driver, to give the call existing bits to preserve.
  rstc->bus_write(Rstc::RMR, Rstc::key | 0x11);  // user reset and its interrupt enabled
  call("RSTC_SetExtResetLength", {qn48vx220_dev::rstc.base, 0x13});
  // Of 0x13 only the low nibble 3 is used, placed at bit 8: 0x300 | 0x11 = 0x311. Passing the high
  // nibble through would give 0x1311, and losing the old bits 0x300.
  EXPECT_EQ(sim.peek(rstc_mr), 0x311u) << "the model takes keyed writes only";
}

TEST_F(TimerDrivers, PmcEnablePeripheralWritesOnlyAClockThatIsOff) {
  constexpr std::uint32_t tc0 = 17;
  // The shift binds tighter than &, so this tests bit 17 alone. The clock must be off at the
  // start, or the call would have nothing to write.
  ASSERT_EQ(sim.peek(pmc_pcsr).value() & 1u << tc0, 0u);
  call("PMC_EnablePeripheral", {tc0});
  std::vector<BusAccess> writes = accesses_in(pmc_pcer, pmc_pcer + 4, true);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].value, 1u << tc0);
  EXPECT_NE(sim.peek(pmc_pcsr).value() & 1u << tc0, 0u);

  std::size_t from = sim.console().size();
  // Drops the write of the first call, so that the check at the end sees the second call alone.
  accesses.clear();
  call("PMC_EnablePeripheral", {tc0});
  sim.run_for(0.01);
  EXPECT_EQ(sim.console().substr(from), "-I- PMC_EnablePeripheral: clock of peripheral 17 is already enabled\n\r");
  // Writes only: the driver has to read the clock status to know that the clock is on.
  EXPECT_TRUE(accesses_in(pmc_base, pmc_base + 0x100, true).empty());
}

TEST_F(TimerDrivers, PmcEnablePeripheral32StopsInItsCheckTouchingNoRegister) {
  std::string printed = call_stopping("PMC_EnablePeripheral", {32});
  EXPECT_EQ(printed.rfind("Sanity check failed at ../qn48lib/peripherals/pmc/pmc:", 0), 0u) << printed;
  // Reads count here as well, so the check on the identifier must come before even the status
  // read. Valid identifiers end at 31, the last bit of the register.
  EXPECT_TRUE(accesses_in(pmc_base, pmc_base + 0x100, false).empty());
}

}  // namespace
}  // namespace qn48sim
