/*
 * Drives the interrupt controller model through its registers and input lines, with no processor
 * behind it. A test installs sources, raises their lines and then plays the part of the entry
 * code: reading the vector takes the winning source into service and pushes its level, and writing
 * the end of interrupt pops it. The outputs, the pending bits and the stack depth are checked
 * between those steps. Order matters, because what is already in service decides what may
 * interrupt next.
 */
#include "chip/aic.h"

#include <functional>

#include <gtest/gtest.h>

#include "fake_env.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

class AicTest : public ::testing::Test {
 protected:
  // Source n gets handler 0x1000 + n at `priority`, enabled.
  void install(unsigned source, unsigned priority, bool edge = false) {
    // Each source has its own 32-bit mode and vector register, hence the step of 4 bytes. The
    // enable comes last, once priority and handler are in place.
    aic.bus_write(Aic::SMR + 4 * source, priority | (edge ? Aic::SMR_EDGE : 0));
    aic.bus_write(Aic::SVR + 4 * source, 0x1000 + source);
    aic.bus_write(Aic::IECR, 1u << source);
  }
  std::uint32_t ivr() { return aic.bus_read(Aic::IVR); }
  void eoi() { aic.bus_write(Aic::EOICR, 0); }

  // Outside the handler range that install gives out, so a spurious read can't be mistaken for a
  // source.
  static constexpr std::uint32_t spurious = 0xDEAD0;
  testing::FakeEnv env;
  Aic aic{env, qn48vx220_dev::aic};
  void SetUp() override { aic.bus_write(Aic::SPU, spurious); }
};

TEST_F(AicTest, HighestPriorityWinsAndLowerNumberBreaksTies) {
  struct Case {
    unsigned a, pa, b, pb, winner;
  };
  // In the first case source 7 wins by its higher priority, 6 over 2. The two cases with sources 4
  // and 9 are the same tie with the order of installing and raising swapped, and 4 wins both. In
  // the last, priority 7 beats the lower number 2.
  for (Case c : {Case{5, 2, 7, 6, 7}, Case{9, 3, 4, 3, 4}, Case{4, 3, 9, 3, 4}, Case{20, 7, 2, 0, 20}}) {
    // The vector read below is never matched by an end of interrupt. Without the reset, level 6
    // from the first case would still be in service and hold back the sources of priority 3 in the
    // second.
    aic.reset();
    aic.bus_write(Aic::SPU, spurious);
    install(c.a, c.pa);
    install(c.b, c.pb);
    aic.input(c.a, true);
    aic.input(c.b, true);
    EXPECT_TRUE(aic.nirq());
    EXPECT_EQ(ivr(), 0x1000 + c.winner) << c.a << " vs " << c.b;
    EXPECT_EQ(aic.bus_read(Aic::ISR), c.winner);
    aic.input(c.a, false);
    aic.input(c.b, false);
  }
}

TEST_F(AicTest, NothingPendingGivesSpuriousVectorWithoutPush) {
  install(3, 0);
  EXPECT_FALSE(aic.nirq());
  EXPECT_EQ(ivr(), spurious);
  EXPECT_EQ(aic.depth(), 0u);
  eoi();  // an end of interrupt with an empty stack is harmless
  EXPECT_EQ(aic.depth(), 0u);
}

TEST_F(AicTest, DisabledSourceIsPendingButRaisesNothing) {
  install(6, 0);
  aic.bus_write(Aic::IDCR, 1u << 6);
  aic.input(6, true);
  EXPECT_EQ(aic.pending(), 1u << 6);
  EXPECT_FALSE(aic.nirq());
  EXPECT_EQ(ivr(), spurious);
}

TEST_F(AicTest, LevelSourceInServiceDoesNotReenterUntilEndOfInterrupt) {
  install(17, 0);
  aic.input(17, true);
  ASSERT_TRUE(aic.nirq());
  EXPECT_EQ(ivr(), 0x1000u + 17);
  // The read put priority 0 in service, and a source needs a higher priority than that to
  // interrupt, so even the same line, still high, has to wait.
  EXPECT_FALSE(aic.nirq()) << "the entry re-enables IRQ while the line is still high";
  EXPECT_EQ(ivr(), spurious);
  eoi();
  EXPECT_TRUE(aic.nirq()) << "still active after the handler: served again";
  aic.input(17, false);
  EXPECT_FALSE(aic.nirq());
  EXPECT_EQ(aic.pending(), 0u);
}

TEST_F(AicTest, HigherPriorityNestsAndTheStackUnwindsInOrder) {
  install(2, 1);
  install(6, 4);
  install(10, 1);
  aic.input(2, true);
  EXPECT_EQ(ivr(), 0x1002u);
  aic.input(10, true);
  EXPECT_FALSE(aic.nirq()) << "equal priority waits";
  aic.input(6, true);
  EXPECT_TRUE(aic.nirq());
  EXPECT_EQ(ivr(), 0x1006u);
  // Source 2 at level 1 lies under source 6 at level 4; source 10 is pending but not on the stack.
  EXPECT_EQ(aic.depth(), 2u);
  EXPECT_EQ(aic.current_level(), 4);
  aic.input(6, false);
  eoi();
  EXPECT_EQ(aic.current_source(), 2u);
  EXPECT_FALSE(aic.nirq()) << "source 10 still waits for source 2";
  aic.input(2, false);
  eoi();
  EXPECT_TRUE(aic.nirq());
  EXPECT_EQ(ivr(), 0x100Au);
}

TEST_F(AicTest, EightLevelsNestFully) {
  // Source 1 + p has priority p, so each line raised in the next loop outranks the ones in service
  // and nests one deeper.
  for (unsigned p = 0; p < 8; ++p) install(1 + p, p);
  for (unsigned p = 0; p < 8; ++p) {
    aic.input(1 + p, true);
    EXPECT_EQ(ivr(), 0x1001u + p);
  }
  EXPECT_EQ(aic.depth(), 8u);
  // With level 7 in service nothing can outrank it. This ninth read pushes nothing, which is why
  // eight ends of interrupt empty the stack.
  EXPECT_EQ(ivr(), spurious);
  for (int i = 0; i < 8; ++i) eoi();
  EXPECT_EQ(aic.depth(), 0u);
}

TEST_F(AicTest, EdgeSourceLatchesUntilVectorReadOrClear) {
  install(9, 0, true);
  aic.input(9, true);
  aic.input(9, false);
  EXPECT_TRUE(aic.nirq()) << "a pulse is latched";
  EXPECT_EQ(ivr(), 0x1009u);
  EXPECT_EQ(aic.pending(), 0u) << "the vector read consumes the edge";
  eoi();
  EXPECT_FALSE(aic.nirq());
  aic.input(9, true);
  EXPECT_TRUE(aic.nirq());
  // The line is still high here, yet the clear command drops the request, since an edge source
  // depends on its latch and not on the level.
  aic.bus_write(Aic::ICCR, 1u << 9);
  EXPECT_FALSE(aic.nirq());
  aic.bus_write(Aic::ISCR, 1u << 9);
  EXPECT_TRUE(aic.nirq()) << "software set of an edge source";
}

TEST_F(AicTest, ClearCommandDoesNotHideAnActiveLevelSource) {
  install(4, 0);
  aic.input(4, true);
  // A level source follows its line, so the clear has no lasting effect while the line is high.
  aic.bus_write(Aic::ICCR, 1u << 4);
  EXPECT_TRUE(aic.nirq());
}

TEST_F(AicTest, SourceZeroIsFastInterrupt) {
  install(0, 0);
  aic.input(0, true);
  EXPECT_TRUE(aic.nfiq());
  EXPECT_FALSE(aic.nirq());
  // Bit 0 of CISR shows nFIQ and bit 1 nIRQ; with both active it reads 3, as at the end of the
  // next test.
  EXPECT_EQ(aic.bus_read(Aic::CISR), 1u);
  EXPECT_EQ(aic.bus_read(Aic::FVR), 0x1000u);
  EXPECT_EQ(ivr(), spurious);
}

TEST_F(AicTest, RisingOutputsWakeTheCore) {
  install(12, 0);
  install(0, 0);
  struct Step {
    const char* what;
    std::function<void()> act;
    bool wakes;
  };
  Step steps[] = {
      {"source raises nIRQ", [this] { aic.input(12, true); }, true},
      {"vector read drops it", [this] { ivr(); }, false},
      {"end of interrupt raises it again", [this] { eoi(); }, true},
      {"disable drops it", [this] { aic.bus_write(Aic::IDCR, 1u << 12); }, false},
      {"enable raises it", [this] { aic.bus_write(Aic::IECR, 1u << 12); }, true},
      {"FIQ raises nFIQ", [this] { aic.input(0, true); }, true},
  };
  for (Step& s : steps) {
    // Only a change in the count is checked, so a falling output must leave it alone while a
    // rising one may wake the core more than once.
    unsigned before = env.wakes;
    s.act();
    EXPECT_EQ(env.wakes > before, s.wakes) << s.what;
  }
  EXPECT_EQ(aic.bus_read(Aic::CISR), 3u);
}

TEST_F(AicTest, RegisterRulesAndUnmodelledModes) {
  aic.bus_write(Aic::IVR, 0);  // the entry code's write
  EXPECT_TRUE(env.faults.empty());
  // Three accesses, one fault each: a read of the enable command register, a write to the
  // read-only pending register, and a DCR value that the model doesn't support.
  aic.bus_read(Aic::IECR);
  aic.bus_write(Aic::IPR, 1);
  aic.bus_write(Aic::DCR, 2);
  EXPECT_EQ(env.faults.size(), 3u);
}

}  // namespace
}  // namespace qn48sim
