// Register writes the hardware would not take, made by code on the core: each is a stop
// naming the register and the instruction.
#include <gtest/gtest.h>

#include <vector>

#include "board/qn48vx220_dev.h"
#include "core/simulation.h"
#include "sim_images.h"

namespace qn48sim {
namespace {

using namespace qn48vx220_dev;

// One word stored by the simulated core; a pause of 0 means that the next write follows without
// extra time.
struct Write {
  std::uint32_t address, value;
  double pause = 0;  // seconds run after it
};

// The name in what becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores. The report is searched for as a part of the message, so it may be a
// fragment.
struct Case {
  const char* what;
  std::vector<Write> writes;  // the last one is refused
  const char* report;
};

// These are full bus addresses, device base plus register offset, because the writes go through
// the core's address space and not straight to a model.
constexpr std::uint32_t pcer = pmc.base + Pmc::PCER, mor = pmc.base + Pmc::MOR, pllar = pmc.base + Pmc::PLLAR,
                        mckr = pmc.base + Pmc::MCKR;
// 512 periods of the 32768 Hz slow clock take 15.6 ms, so 20 ms is enough for MOSCS to be set.
constexpr double oscillator_start = 0.02;  // CKGR_MOR 0x4001: 512 slow clocks

// In each row the writes before the last must be accepted, since the test asserts that they are.
// Hence a row about a running USART or timer first enables its clock in PMC_PCER, and a clock row
// pauses where the oscillator or PLL has to be ready, or leaves the pause out to provoke the
// refusal. Per-source AIC registers are words, so source 17 lies at 4 * 17 from the first.
const Case cases[] = {
    {"usart_unclocked", {{usart0.base + Usart::US_MR, 0x8C0}},
     "write 0x000008C0 to US_MR (USART0) while its clock is off (PMC_PCSR bit 6 clear)"},
    {"usart_mode_while_enabled",
     {{pcer, 1u << usart0.id}, {usart0.base + Usart::US_CR, 0x50}, {usart0.base + Usart::US_MR, 0x8C0}},
     "USART0: US_MR written with the receiver or transmitter on"},
    {"usart_rate_while_enabled",
     {{pcer, 1u << usart0.id}, {usart0.base + Usart::US_CR, 0x40}, {usart0.base + Usart::US_BRGR, 71}},
     "USART0: US_BRGR written with the receiver or transmitter on"},
    {"timer_unclocked", {{tc.base + Tc::RC, 100}}, "write 0x00000064 to TC0_RC (TC) while its clock is off"},
    {"timer_mode_while_counting", {{pcer, 1u << tc.id}, {tc.base + Tc::CCR, 1}, {tc.base + Tc::CMR, 4}},
     "TC: TC0_CMR written while the channel's clock is enabled"},
    {"interrupt_mode_of_enabled_source", {{aic.base + Aic::IECR, 1u << 17}, {aic.base + Aic::SMR + 4 * 17, 7}},
     "AIC: AIC_SMR[17] written while its source is enabled"},
    {"interrupt_vector_of_enabled_source",
     {{aic.base + Aic::IECR, 1u << 17}, {aic.base + Aic::SVR + 4 * 17, 0x200000}},
     "AIC: AIC_SVR[17] written while its source is enabled"},
    {"pll_selected_before_lock", {{mor, 0x4001, oscillator_start}, {pllar, 0x202A3F01}, {mckr, 2}},
     "PMC: PMC_MCKR = 0x00000002 selects a source whose LOCKA is clear"},
    {"main_clock_selected_before_start", {{mor, 0x4001}, {mckr, 1}},
     "PMC: PMC_MCKR = 0x00000001 selects a source whose MOSCS is clear"},
    {"master_clock_rewritten_before_ready", {{mor, 0x4001, oscillator_start}, {mckr, 1}, {mckr, 0x101}},
     "PMC: PMC_MCKR = 0x00000101 written while MCKRDY is low"},
    {"pll_source_and_dividers_at_once", {{mor, 0x4001, oscillator_start}, {pllar, 0x202A3F01, 0.01}, {mckr, 0x1302}},
     "PMC: PMC_MCKR = 0x00001302 changes the source to or from a PLL together with PRES or MDIV"},
    {"master_clock_too_fast", {{mor, 0x4001, oscillator_start}, {pllar, 0x202A3F01, 0.01}, {mckr, 0x1002, 0.01}},
     "above the 133 MHz and 400 MHz limits"},
};

class StrictWrites : public ::testing::TestWithParam<Case> {};

// Boots the routines image, plays the preparing writes, then expects the final one to stop the
// simulation. Every write is made by calling write_word on the core, so the report can name the
// routine that did it.
TEST_P(StrictWrites, StopAtTheWrite) {
  auto sim = testing::load_image("simcore-routines");
  ASSERT_EQ(sim->run_for(0.001).outcome, Outcome::TimeUp);
  const std::vector<Write>& writes = GetParam().writes;
  // Stops one short of the end: a row with a single write skips the loop. A row needs at least one
  // write, because back() below has no meaning on an empty list.
  for (std::size_t i = 0; i + 1 < writes.size(); ++i) {
    ASSERT_TRUE(sim->call("write_word", {writes[i].address, writes[i].value}, 0.01)) << i;
    if (writes[i].pause) {
      // TimeUp shows that the wait passed without a fault, so a later stop belongs to the last
      // write.
      ASSERT_EQ(sim->run_for(writes[i].pause).outcome, Outcome::TimeUp) << i;
    }
  }
  RunResult r;
  // The call gives no result when the run faults, so the outcome and message are taken from r.
  EXPECT_FALSE(sim->call("write_word", {writes.back().address, writes.back().value}, 0.01, &r));
  EXPECT_EQ(r.outcome, Outcome::Faulted);
  // The message also carries the place in the code, so it is searched and not compared whole.
  EXPECT_NE(r.message.find(GetParam().report), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("(write_word)"), std::string::npos) << r.message;
}

INSTANTIATE_TEST_SUITE_P(Models, StrictWrites, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.what); });

// The same writes in the right order are taken.
TEST(StrictWrites, TheRightOrderIsTaken) {
  auto sim = testing::load_image("simcore-routines");
  ASSERT_EQ(sim->run_for(0.001).outcome, Outcome::TimeUp);
  // The order is the point: USART mode and rate are set before 0x50 switches it on, and 0xA0
  // switches it off before the mode changes again. The timer's mode is set before CCR 1 starts its
  // clock and changed after CCR 2 stops it, and source 17 is disabled through IDCR before its
  // second SMR write. One PCER write starts both peripheral clocks.
  const std::vector<Write> writes = {
      {pcer, 1u << usart0.id | 1u << tc.id}, {usart0.base + Usart::US_MR, 0x8C0}, {usart0.base + Usart::US_BRGR, 71},
      {usart0.base + Usart::US_CR, 0x50},    {usart0.base + Usart::US_CR, 0xA0},  {usart0.base + Usart::US_MR, 0x8C2},
      {tc.base + Tc::CMR, 4},                {tc.base + Tc::CCR, 1},              {tc.base + Tc::CCR, 2},
      {tc.base + Tc::CMR, 3},                {aic.base + Aic::SMR + 4 * 17, 7},   {aic.base + Aic::IECR, 1u << 17},
      {aic.base + Aic::IDCR, 1u << 17},      {aic.base + Aic::SMR + 4 * 17, 6}};
  for (const Write& w : writes) {
    RunResult r;
    // Does not end the test on failure, so one run shows each write that was refused, with its
    // message.
    EXPECT_TRUE(sim->call("write_word", {w.address, w.value}, 0.01, &r)) << std::hex << w.address << ": " << r.message;
  }
}

}  // namespace
}  // namespace qn48sim
