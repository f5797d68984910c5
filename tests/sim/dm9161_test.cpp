// The DM9161 PHY model: registers, reset, auto-negotiation with a partner, the cable and
// the straps sampled at the end of the external reset.
#include <gtest/gtest.h>

#include "board/dm9161.h"
#include "fake_env.h"

namespace qn48sim {
namespace {

using testing::FakeEnv;

Dm9161Config with_address(unsigned a) {
  Dm9161Config c;
  c.address = a;
  return c;
}

// env is declared first because the PHY is built from it and from its pins[0], where the straps
// are read.
struct Phy {
  explicit Phy(Dm9161Config config = {}) : phy(env, config, &env.pins[0]) {}
  // An unanswered read becomes 0xFFFF, which has every bit set. Tests that expect silence
  // therefore ask phy.read() itself and look for an empty result.
  std::uint16_t read(unsigned reg) { return phy.read(phy.address(), reg).value_or(0xFFFF); }
  // Negotiation ends between 1.4 and 1.6 s, so 2 s leaves room to spare.
  void settle() { env.run_for(2.0); }
  FakeEnv env;
  Dm9161 phy;
};

TEST(Dm9161, AnswersOnlyAtItsAddressWithItsIdentifiers) {
  Phy p;
  EXPECT_EQ(p.read(Dm9161::PHYID1), 0x0181);
  // The low ten bits are shifted out and left unchecked.
  EXPECT_EQ(p.read(Dm9161::PHYID2) >> 10, 0x2E);
  EXPECT_EQ(p.read(Dm9161::BMCR), 0x3100);
  EXPECT_EQ(p.read(Dm9161::ANAR), 0x01E1);
  // The default address is 31, so 30 and 0 must get no answer, neither to a read nor to a write.
  EXPECT_FALSE(p.phy.read(30, Dm9161::PHYID1));
  EXPECT_FALSE(p.phy.write(0, Dm9161::BMCR, 0x8000));
  Phy other(with_address(5));
  EXPECT_EQ(other.phy.read(5, Dm9161::PHYID1), 0x0181);
  EXPECT_FALSE(other.phy.read(31, Dm9161::PHYID1));
}

TEST(Dm9161, ResolvesByPriorityAfterTheDelay) {
  struct Row {
    const char* partner;
    std::uint16_t dscsr_mode;  // DSCSR bits 15-12
    bool link;
  };
  const Row rows[] = {
      {"100FD,100HD,10FD,10HD", 0x8, true}, {"100HD,10FD", 0x4, true}, {"10FD,10HD", 0x2, true},
      {"10HD", 0x1, true},                  {"", 0, false},
  };
  for (const Row& row : rows) {
    Dm9161Config config;
    // An empty list is refused by parse_partner(), so abilities of 0 are set by hand: a partner
    // that is there but shares no mode. Of the two dereferences, the first takes the parse result
    // and the second the partner.
    config.partner = std::string(row.partner).empty() ? 0 : **parse_partner(row.partner);
    Phy p(config);
    p.env.run_for(1.4);
    EXPECT_FALSE(p.read(Dm9161::BMSR) & Dm9161::BMSR_COMPLETE) << row.partner;
    p.env.run_for(0.2);
    const std::uint16_t bmsr = p.read(Dm9161::BMSR);
    // Negotiation completes even with nothing in common; what is missing then is the link.
    EXPECT_TRUE(bmsr & Dm9161::BMSR_COMPLETE) << row.partner;
    EXPECT_EQ((bmsr & Dm9161::BMSR_LINK) != 0, row.link) << row.partner;
    EXPECT_EQ(p.read(Dm9161::DSCSR) >> 12, row.dscsr_mode) << row.partner;
    EXPECT_EQ(p.read(Dm9161::ANLPAR) & ability_all, *config.partner) << row.partner;
  }
}

// Unlike abilities of 0, an empty optional means that nobody is at the other end, so there is
// nothing to complete however long it waits.
TEST(Dm9161, NoPartnerNeverCompletes) {
  Dm9161Config c;
  c.partner = std::nullopt;
  Phy p(c);
  p.env.run_for(10);
  EXPECT_EQ(p.read(Dm9161::BMSR) & (Dm9161::BMSR_COMPLETE | Dm9161::BMSR_LINK), 0);
  EXPECT_EQ(p.read(Dm9161::ANLPAR), 0);
}

TEST(Dm9161, SoftwareResetReadsBusyThenDefaults) {
  Phy p;
  p.settle();
  // Moves ANAR off its default so that the check after the reset can show it restored.
  p.phy.write(31, Dm9161::ANAR, 0x0021);
  p.phy.write(31, Dm9161::BMCR, 0x8000);
  // Busy is counted in reads of BMCR and not in time, so an extra read of that register before
  // this loop would make it fail.
  for (unsigned i = 0; i < Dm9161::reset_busy_reads; ++i) EXPECT_TRUE(p.read(Dm9161::BMCR) & 0x8000);
  EXPECT_EQ(p.read(Dm9161::BMCR), 0x3100);
  EXPECT_EQ(p.read(Dm9161::ANAR), 0x01E1);
  EXPECT_FALSE(p.phy.link_up());
  p.settle();
  EXPECT_TRUE(p.phy.link_up());
}

TEST(Dm9161, RestartPowerDownAndIsolate) {
  Phy p;
  p.settle();
  ASSERT_TRUE(p.phy.passes_data());
  p.phy.write(31, Dm9161::BMCR, 0x3100 | Dm9161::BMCR_ISOLATE);
  // Isolating keeps the link and stops the data alone, whereas power-down below drops the link as
  // well.
  EXPECT_TRUE(p.phy.link_up());
  EXPECT_FALSE(p.phy.passes_data());
  p.phy.write(31, Dm9161::BMCR, 0x3100 | Dm9161::BMCR_POWERDOWN);
  EXPECT_FALSE(p.phy.link_up());
  p.phy.write(31, Dm9161::BMCR, 0x3100);
  p.settle();
  EXPECT_TRUE(p.phy.passes_data());
  p.phy.write(31, Dm9161::BMCR, 0x3100 | Dm9161::BMCR_RESTART);
  EXPECT_FALSE(p.read(Dm9161::BMSR) & Dm9161::BMSR_COMPLETE);
  EXPECT_FALSE(p.read(Dm9161::BMCR) & Dm9161::BMCR_RESTART);  // self-clearing
  p.settle();
  // One negotiation at power-on, one on leaving power-down and one for the restart; isolating did
  // not begin another.
  EXPECT_EQ(p.phy.negotiations(), 3u);
  EXPECT_TRUE(p.phy.speed100());
  EXPECT_TRUE(p.phy.full_duplex());
}

TEST(Dm9161, ResetLineAndStraps) {
  Phy p;
  p.settle();
  p.phy.set_nrst(false);
  EXPECT_FALSE(p.phy.read(31, Dm9161::PHYID1));
  EXPECT_FALSE(p.phy.link_up());
  // The straps are driven while the reset is held, because their levels are sampled when
  // set_nrst(true) releases it.
  for (const auto& s : Dm9161::straps) p.env.pins[0].drive(s.line, s.high);
  p.phy.set_nrst(true);
  EXPECT_TRUE(p.phy.warnings().empty());
  ASSERT_TRUE(p.phy.sampled_straps());
  p.settle();
  EXPECT_TRUE(p.phy.link_up());

  p.phy.set_nrst(false);
  p.env.pins[0].drive(29, false);
  p.phy.set_nrst(true);
  // The second release samples afresh, and the one line changed gives the one warning.
  ASSERT_EQ(p.phy.warnings().size(), 1u);
  EXPECT_EQ(p.phy.warnings()[0], "PHY strap PA29 was low at the end of reset, expected high");
}

TEST(Dm9161, CablePulledAndReplugged) {
  Dm9161Config c;
  c.cable_out = 3.0;
  c.cable_in = 4.0;
  Phy p(c);
  p.env.run_for(2.9);
  EXPECT_TRUE(p.phy.link_up());
  p.env.run_for(0.2);
  EXPECT_FALSE(p.phy.link_up());
  EXPECT_FALSE(p.read(Dm9161::BMSR) & Dm9161::BMSR_COMPLETE);
  // Time reaches 5.6 s, 1.6 s after the cable went back in at 4.0, so a full new negotiation fits.
  p.env.run_for(1.0 + 1.5);
  EXPECT_TRUE(p.phy.link_up());
}

TEST(Dm9161, PartnerList) {
  EXPECT_EQ(**parse_partner("100FD,10HD"), ability_100fd | ability_10hd);
  // The outer optional says whether the text could be read, the inner one whether there is a
  // partner. "none" is valid and gives an empty inner value; the texts below fail as a whole.
  EXPECT_FALSE(*parse_partner("none"));
  EXPECT_FALSE(parse_partner("100FD,"));
  EXPECT_FALSE(parse_partner("1000FD"));
  EXPECT_FALSE(parse_partner(""));
}

}  // namespace
}  // namespace qn48sim
