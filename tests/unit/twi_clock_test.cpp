// The two-wire clock divisor search against a register block in host memory, with the
// debug flavour's trace line and fatal stop.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "peripherals/twi/twi.h"

namespace {

struct Halted {};

}  // namespace

extern "C" void TRACE_Halt(void) { throw Halted{}; }

namespace {

constexpr unsigned int mck = 132096000;
constexpr std::uint32_t untouched = 0xDEADBEEF;

struct ClockCase {
  unsigned int twck;
  std::uint32_t cwgr;  // untouched: the fatal stop
  const char* line;
};

class TwiConfigure : public testing::TestWithParam<ClockCase> {};

TEST_P(TwiConfigure, TakesTheFirstPrescalerWhoseDivisorFits) {
  const ClockCase c = GetParam();
  QN48S_TWI twi{};
  twi.TWI_CWGR = untouched;
  testing::internal::CaptureStdout();
  bool halted = false;
  try {
    TWI_Configure(&twi, c.twck, mck);
  } catch (Halted) {
    halted = true;
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  EXPECT_EQ(halted, c.cwgr == untouched);
  EXPECT_EQ(twi.TWI_CWGR, c.cwgr);
  EXPECT_EQ(twi.TWI_CR, TWI_CR_MSEN) << "reset, then master mode, before the divisors";
}

const char* const fatal = "-F- Cannot find valid TWI clock parameters\n\r";

INSTANTIATE_TEST_SUITE_P(
    Rates, TwiConfigure,
    testing::Values(
        ClockCase{400000, 0x0000A2A2, "-D- Using CKDIV = 0 and CLDIV/CHDIV = 162\n\r"},
        ClockCase{100000, 0x0002A4A4, "-D- Using CKDIV = 2 and CLDIV/CHDIV = 164\n\r"},
        ClockCase{2016, 0x0007FFFF, "-D- Using CKDIV = 7 and CLDIV/CHDIV = 255\n\r"},
        ClockCase{2015, untouched, fatal},
        ClockCase{1, untouched, fatal},
        ClockCase{22016000, 0, "-D- Using CKDIV = 0 and CLDIV/CHDIV = 0\n\r"},
        ClockCase{22016001, untouched, fatal},   // the subtraction wraps
        ClockCase{0x80000000u, untouched, fatal},  // 2 * twck would wrap to 0
        ClockCase{0, untouched, fatal}));

}  // namespace
