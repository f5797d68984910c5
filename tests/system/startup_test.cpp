// The start-up and interrupt entry in each layout, with the startup test image: data as
// main finds it, the board state LowLevelInit leaves, vectors seen at address 0, handlers
// on an 8-byte aligned stack, interrupts after main has returned, and a failed check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/simulation.h"
#include "program_run.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

constexpr std::uint32_t AIC_BASE = qn48vx220_dev::aic.base;
constexpr std::uint32_t AIC_SVR = AIC_BASE + Aic::SVR;
constexpr std::uint32_t AIC_IMR = AIC_BASE + Aic::IMR;
constexpr std::uint32_t AIC_SPU = AIC_BASE + Aic::SPU;
constexpr std::uint32_t PMC_MCKR = qn48vx220_dev::pmc.base + Pmc::MCKR;
constexpr std::uint32_t WDT_MR = qn48vx220_dev::wdt.base + Wdt::MR;

class Startup : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.load(testing::image("startup", GetParam()))) << sim.error();
  }

  // Runs until main has printed its findings and returned.
  void run_main() {
    ASSERT_TRUE(testing::ended(sim, sim.run_until_console("misaligned handlers", 1.0), Outcome::Condition));
    ASSERT_TRUE(testing::ended(sim, sim.run_until_console("\n\r", 0.1), Outcome::Condition));
  }

  std::uint32_t address(const char* name) {
    std::optional<std::uint32_t> a = sim.symbol(name);
    EXPECT_TRUE(a) << name;
    return a.value_or(0);
  }

  std::uint32_t word(std::uint32_t at) { return sim.read_word(at).value_or(0xDEADBEEF); }

  Simulation sim;
};

TEST_P(Startup, MainFindsZeroAreaClearedAndDataInPlace) {
  run_main();
  EXPECT_EQ(sim.console().substr(0, sim.console().find("misaligned")), "zero 0 0 data 1234ABCD\n\r");
}

TEST_P(Startup, HandlersRunOnAnAlignedStackWhateverTheInterruptedStack) {
  run_main();
  EXPECT_NE(sim.console().find("misaligned handlers 0\n\r"), std::string::npos) << sim.console();
}

TEST_P(Startup, LowLevelInitLeavesClocksDefaultsAndWatchdogSet) {
  run_main();
  EXPECT_EQ(sim.peek(PMC_MCKR), 0x1302u);
  EXPECT_EQ(sim.peek(WDT_MR).value_or(0) & 0x8000u, 0x8000u);
  EXPECT_EQ(sim.peek(AIC_SVR), address("defaultFiqHandler"));
  for (unsigned source = 2; source <= 30; ++source) EXPECT_EQ(sim.peek(AIC_SVR + 4 * source), address("defaultIrqHandler")) << source;
  EXPECT_EQ(sim.peek(AIC_SPU), address("defaultSpuriousHandler"));
  EXPECT_EQ(sim.peek(AIC_IMR), 1u << 1);  // only the source main enabled
}

// Running from SDRAM, LowLevelInit keeps the memory refreshed: the master clock never
// runs from the slow clock, where a refresh count cannot keep the rows.
TEST_P(Startup, LowLevelInitKeepsTheMasterClockOffTheSlowClock) {
  std::vector<std::uint32_t> written;
  sim.machine().on_access([&written](const BusAccess& a) {
    if (a.write && a.address == PMC_MCKR) written.push_back(a.value);
  });
  run_main();
  ASSERT_FALSE(written.empty());
  for (std::uint32_t v : written) EXPECT_NE(v & 3, 0u) << std::hex << v;
  EXPECT_EQ(written.back(), 0x1302u);
}

TEST_P(Startup, VectorsAreSeenAtAddressZero) {
  run_main();
  // The table's branch is relative, so it reaches irqHandler's copy behind the table at 0.
  const std::uint32_t branch = 0xEA000000 | (((address("irqHandler") - 0x200018 - 8) >> 2) & 0xFFFFFF);
  EXPECT_EQ(word(0x18), branch);
  for (std::uint32_t offset = 0; offset < 0x70; offset += 4) EXPECT_EQ(word(offset), word(0x200000 + offset)) << offset;
}

TEST_P(Startup, InterruptsAreServedAfterMainReturns) {
  run_main();
  const std::uint32_t before = word(address("ticks"));
  ASSERT_EQ(sim.run_for(0.01).outcome, Outcome::TimeUp);
  EXPECT_GE(word(address("ticks")), before + 9);
}

TEST_P(Startup, FailedCheckStopsInTheFatalLoopWithItsMessage) {
  run_main();
  const std::size_t printed = sim.console().size();
  const std::optional<std::uint32_t> enabled = sim.peek(AIC_IMR);
  RunResult r;
  EXPECT_FALSE(sim.call("AIC_EnableIT", {32}, 0.1, &r));
  EXPECT_EQ(r.outcome, Outcome::Stopped) << r.message;
  EXPECT_NE(r.message.find("TRACE_Halt"), std::string::npos) << r.message;
  EXPECT_EQ(sim.console().substr(printed).rfind("Sanity check failed at ../qn48lib/peripherals/aic/aic:", 0), 0u)
      << sim.console().substr(printed);
  EXPECT_EQ(sim.peek(AIC_IMR), enabled);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Startup, ::testing::ValuesIn(testing::layouts("startup")),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace qn48sim
