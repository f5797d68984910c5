// SDRAM set up wrongly by code on the core: without its chip select, its data lines or
// its power-up pause, or kept at a slower master clock with the old refresh count. Each
// is a stop with a one-line report naming it and the instruction.
#include <gtest/gtest.h>

#include <vector>

#include "board/qn48vx220_dev.h"
#include "core/simulation.h"
#include "sim_images.h"

namespace qn48sim {
namespace {

using namespace qn48vx220_dev;

struct Step {
  const char* routine;
  std::vector<std::uint32_t> args;
  double pause = 0;  // seconds run after it
};

struct Case {
  const char* what;
  std::vector<Step> steps;  // the last one is stopped
  const char* report;
  const char* routine = nullptr;  // where, when the stop is not inside the last call
};

constexpr std::uint32_t csa = matrix.base + Matrix::EBI_CSA, pio_asr = pioc.base + Pio::ASR,
                        pio_pdr = pioc.base + Pio::PDR, mr = sdramc.base + Sdramc::MR,
                        cr = sdramc.base + Sdramc::CR, tr = sdramc.base + Sdramc::TR, mckr = pmc.base + Pmc::MCKR;
constexpr std::uint32_t sdram = 0x20000000, lines = sdramc.data_lines, config = 0x96338379;
const Step route_lines[] = {{"write_word", {pio_asr, lines}}, {"write_word", {pio_pdr, lines}}};

std::vector<Step> steps(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const std::vector<Step> lines_routed(std::begin(route_lines), std::end(route_lines));
const std::vector<Step> routed = steps({lines_routed, {{"write_word", {csa, 2}}}});
const std::vector<Step> started = {{"sdram_start", {}}};

const Case cases[] = {
    {"without_chip_select",
     steps({lines_routed, {{"write_word", {cr, config}}, {"write_word", {mr, 1}}, {"write_word", {sdram, 0}}}}),
     "SDRAMC: write 0x00000000 to SDRAM at 0x20000000: chip select 1 is not assigned to the SDRAM controller "
     "(EBI_CSA bit 1 clear)"},
    {"without_data_lines",
     {{"write_word", {csa, 2}}, {"write_word", {cr, config}}, {"write_word", {mr, 1}}, {"write_word", {sdram, 0}}},
     "SDRAMC: write 0x00000000 to SDRAM at 0x20000000: its data lines are not routed (PIO C bits 16-31 not on "
     "peripheral A)"},
    {"without_pause",
     steps({routed,
            {{"write_word", {cr, config}},
             {"write_word", {mr, 1}},
             {"write_word", {sdram, 0}},
             {"write_word", {mr, 2}},
             {"write_word", {sdram, 0}}}}),
     "SDRAMC: write 0x00000000 to SDRAM at 0x20000000: precharge"},
    {"chip_select_taken_away", steps({started, {{"write_word", {csa, 8}}, {"read_word", {sdram + 0x40}}}}),
     "SDRAMC: read of SDRAM at 0x20000040: chip select 1 is not assigned"},
    {"data_lines_taken_away",
     steps({started, {{"write_word", {pioc.base + Pio::PER, 1u << 24}}, {"write_word", {sdram + 0x40, 1}}}}),
     "SDRAMC: write 0x00000001 to SDRAM at 0x20000040: its data lines are not routed (PIO C bit 24"},
    // The main oscillator: 924 cycles at 6.144 MHz are 150 us; the contents go after about 7 ms.
    {"refresh_not_rescaled", steps({started, {{"write_word", {mckr, 0x1301}}, {"idle", {}, 0.02}}}),
     "SDRAMC: SDRAM rows went unrefreshed for 64 ms and lost their contents (SDRAMC_TR 924 at a master clock of "
     "6.144 MHz: a refresh every 150.4 us, above 7.8 us)",
     "idle"},
};

// The loader's clocks, so that the refresh count fits the master clock.
std::unique_ptr<Simulation> at_loader_clocks() {
  auto sim = testing::load_image("simcore-routines");
  sim->machine().get<Pmc>("pmc").preset_loader_clocks();
  EXPECT_EQ(sim->run_for(0.001).outcome, Outcome::TimeUp);
  return sim;
}

bool run(Simulation& sim, const Step& s, RunResult* r) {
  if (std::string(s.routine) == "idle") {
    *r = sim.run_for(s.pause);
    return r->outcome == Outcome::TimeUp;
  }
  if (!sim.call(s.routine, s.args, 0.01, r)) return false;
  return !s.pause || (*r = sim.run_for(s.pause)).outcome == Outcome::TimeUp;
}

class SdramSetUp : public ::testing::TestWithParam<Case> {};

TEST_P(SdramSetUp, StopsWithAOneLineReport) {
  auto sim = at_loader_clocks();
  const std::vector<Step>& all = GetParam().steps;
  RunResult r;
  for (std::size_t i = 0; i + 1 < all.size(); ++i) ASSERT_TRUE(run(*sim, all[i], &r)) << i << ": " << r.message;
  EXPECT_FALSE(run(*sim, all.back(), &r));
  EXPECT_EQ(r.outcome, Outcome::Faulted);
  EXPECT_NE(r.message.find(GetParam().report), std::string::npos) << r.message;
  EXPECT_EQ(r.message.find('\n'), std::string::npos) << r.message;
  if (!GetParam().routine) {
    EXPECT_NE(r.message.find(std::string("(") + all.back().routine + ")"), std::string::npos) << r.message;
  }
}

INSTANTIATE_TEST_SUITE_P(Sdram, SdramSetUp, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.what); });

// The board's sequence, and a clock change with the count rescaled before it, keep the
// memory's contents.
TEST(SdramSetUp, TheRightOrderKeepsTheContents) {
  auto sim = at_loader_clocks();
  RunResult r;
  ASSERT_TRUE(sim->call("sdram_start", {}, 0.01, &r)) << r.message;
  ASSERT_TRUE(sim->call("write_word", {sdram + 0x100, 0x12345678}, 0.01, &r)) << r.message;
  ASSERT_TRUE(sim->call("write_word", {tr, 40}, 0.01, &r)) << r.message;  // 6.5 us at 6.144 MHz
  ASSERT_TRUE(sim->call("write_word", {mckr, 0x1301}, 0.01, &r)) << r.message;
  ASSERT_EQ(sim->run_for(0.2).outcome, Outcome::TimeUp);
  EXPECT_EQ(sim->call("read_word", {sdram + 0x100}, 0.01, &r), 0x12345678u) << r.message;
}

}  // namespace
}  // namespace qn48sim
