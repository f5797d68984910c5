// The timer and system-controller drivers against register blocks in host memory, with
// the release flavour's behaviour (no checks compiled in).
#include <gtest/gtest.h>

#include <cstdint>

#include "peripherals/pit/pit.h"
#include "peripherals/pmc/pmc.h"
#include "peripherals/rstc/rstc.h"
#include "peripherals/rtt/rtt.h"
#include "peripherals/tc/tc.h"

extern "C" {
// The drivers address these as hardware registers, but they are plain memory: a read gives what
// was last written, and write-only or self-clearing bits do not behave as on the chip.
QN48S_PIT qn48_pit;
QN48S_PMC qn48_pmc;
QN48S_RSTC qn48_rstc;
QN48S_RTTC qn48_rttc;
}

namespace {

constexpr unsigned int mck = 132096000;
// Preset where a test has to prove that nothing was written.
constexpr unsigned int untouched = 0xDEADBEEF;

struct DivisorCase {
  unsigned int freq;
  unsigned char found;
  unsigned int div;
  unsigned int tcclks;
};

class FindMckDivisor : public testing::TestWithParam<DivisorCase> {};

// 200000 is above 132096000 / 1024 = 129000 but not above 132096000 / 128 = 1032000, so divisor
// 128 with index 3 is chosen. A frequency of 0 finds nothing and leaves both outputs unwritten.
TEST_P(FindMckDivisor, PicksTheSlowestClockThatFits) {
  const DivisorCase c = GetParam();
  unsigned int div = untouched;
  unsigned int tcclks = untouched;
  EXPECT_EQ(TC_FindMckDivisor(c.freq, mck, &div, &tcclks), c.found);
  EXPECT_EQ(div, c.div);
  EXPECT_EQ(tcclks, c.tcclks);
  // Either output may be null, and the result stays the same.
  EXPECT_EQ(TC_FindMckDivisor(c.freq, mck, nullptr, nullptr), c.found);
}

INSTANTIATE_TEST_SUITE_P(
    Frequencies, FindMckDivisor,
    testing::Values(DivisorCase{4, 1, 1024, 4}, DivisorCase{1, 1, 1024, 4},
                    DivisorCase{1000, 1, 1024, 4}, DivisorCase{200000, 1, 128, 3},
                    DivisorCase{20000000, 1, 2, 0}, DivisorCase{100000000, 1, 2, 0},
                    DivisorCase{0, 0, untouched, untouched}));

struct PitCase {
  unsigned int period;
  unsigned int frequency;
  uint32_t mode;
};

class PitInit : public testing::TestWithParam<PitCase> {};

// The interval never spills into the enable bits, and the interrupt stays disabled.
TEST_P(PitInit, WritesTheIntervalAndEnables) {
  const PitCase c = GetParam();
  // All ones beforehand, so any old bit that PIT_Init kept would appear in the comparison.
  qn48_pit.PIT_MR = 0xFFFFFFFF;
  PIT_Init(c.period, c.frequency);
  EXPECT_EQ(qn48_pit.PIT_MR, c.mode);
}

// 1000 * 132 / 16 is 8250. A period of 127100 gives exactly 0xFFFFF, the largest interval, and
// longer ones stay there, including 4000000000, whose product with 132 exceeds 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Periods, PitInit,
    testing::Values(PitCase{1000, 132, 8250 | PIT_MR_PITEN}, PitCase{0, 132, PIT_MR_PITEN},
                    PitCase{127100, 132, 0xFFFFF | PIT_MR_PITEN},
                    PitCase{127101, 132, 0xFFFFF | PIT_MR_PITEN},
                    PitCase{4000000000u, 132, 0xFFFFF | PIT_MR_PITEN}));

// The status register is read first: a peripheral already on causes no write at all, and another
// gets its own bit alone.
TEST(PmcEnablePeripheral, WritesOnlyTheBitOfADisabledPeripheral) {
  qn48_pmc.PMC_PCSR = 1u << ID_PIOA;
  qn48_pmc.PMC_PCER = untouched;
  PMC_EnablePeripheral(ID_PIOA);
  EXPECT_EQ(qn48_pmc.PMC_PCER, untouched);
  PMC_EnablePeripheral(ID_TC0);
  EXPECT_EQ(qn48_pmc.PMC_PCER, 1u << ID_TC0);
}

// Shifting a 32-bit value by 32 or more is undefined in C, so such identifiers must be turned away
// before the shift.
TEST(PmcEnablePeripheral, IgnoresIdentifiersBeyondTheRegister) {
  qn48_pmc.PMC_PCSR = 0;
  for (unsigned int id : {32u, 33u, 63u, 0xFFFFFFFFu}) {
    qn48_pmc.PMC_PCER = untouched;
    PMC_EnablePeripheral(id);
    EXPECT_EQ(qn48_pmc.PMC_PCER, untouched) << id;
  }
}

// The whole mode register is replaced, so interrupt enables have to be set again after a prescaler
// change.
TEST(Rtt, PrescalerRestartsAndClearsInterruptEnables) {
  qn48_rttc.RTTC_RTMR = RTTC_RTMR_ALMIEN | RTTC_RTMR_RTTINCIEN | 0x1234;
  RTT_SetPrescaler(&qn48_rttc, 0x8000);
  EXPECT_EQ(qn48_rttc.RTTC_RTMR, 0x8000 | RTTC_RTMR_RTTRST);
}

// The restart bit and the prescaler bits in the argument are masked off; otherwise enabling an
// interrupt would restart the timer.
TEST(Rtt, EnableITSetsOnlyInterruptEnables) {
  qn48_rttc.RTTC_RTMR = 0x8000;
  RTT_EnableIT(&qn48_rttc, RTTC_RTMR_RTTINCIEN | RTTC_RTMR_RTTRST | 0x00FF);
  EXPECT_EQ(qn48_rttc.RTTC_RTMR, 0x8000 | RTTC_RTMR_RTTINCIEN);
}

// The register takes the time less one: 15 is stored as 14.
TEST(Rtt, AlarmGoesOffWhenTheCountReachesTheTime) {
  RTT_SetAlarm(&qn48_rttc, 15);
  EXPECT_EQ(qn48_rttc.RTTC_RTAR, 14u);
}

// Only the low four bits of the length are used, so 0x13 becomes 3 and replaces the F in bits 11
// to 8. The top byte becomes 0xA5 and the remaining bits stay.
TEST(Rstc, ResetLengthKeepsTheOtherModeBits) {
  qn48_rstc.RSTC_RMR = 0x12340F01;
  RSTC_SetExtResetLength(&qn48_rstc, 0x13);
  EXPECT_EQ(qn48_rstc.RSTC_RMR, 0xA5340301u);
}

TEST(Rstc, ExternalResetAndLineLevel) {
  RSTC_ExtReset(&qn48_rstc);
  EXPECT_EQ(qn48_rstc.RSTC_RCR, 0xA5000008u);
  qn48_rstc.RSTC_RSR = RSTC_RSR_NRSTL;
  EXPECT_EQ(RSTC_GetNrstLevel(&qn48_rstc), 1);
  // Every bit but the line level is set, so the result must depend on that one bit.
  qn48_rstc.RSTC_RSR = ~RSTC_RSR_NRSTL;
  EXPECT_EQ(RSTC_GetNrstLevel(&qn48_rstc), 0);
}

}  // namespace
