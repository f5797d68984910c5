// The card-interface model on its own, with the SD/MMC card model behind it: its
// register table against the firmware's header, command and response timing, the errors
// each answer raises, the read stream that pauses and resumes at block boundaries, write
// completion and busy, the data time-out, a wrong bus width, and the uses it refuses.
#include "chip/mci.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "board/qn48vx220_dev.h"
#include "board/sd_card.h"
#include "boards/qn48vx220-dev/regs_mci.h"
#include "fake_env.h"

namespace qn48sim {
namespace {

constexpr std::uint32_t ram = testing::FakeEnv::ram_base;
constexpr unsigned id = qn48vx220_dev::mci.id;

static_assert(offsetof(QN48S_MCI, MCI_CR) == Mci::CR && offsetof(QN48S_MCI, MCI_MR) == Mci::MR &&
              offsetof(QN48S_MCI, MCI_DTOR) == Mci::DTOR && offsetof(QN48S_MCI, MCI_SDCR) == Mci::SDCR &&
              offsetof(QN48S_MCI, MCI_ARGR) == Mci::ARGR && offsetof(QN48S_MCI, MCI_CMDR) == Mci::CMDR &&
              offsetof(QN48S_MCI, MCI_RSPR) == Mci::RSPR && offsetof(QN48S_MCI, MCI_SR) == Mci::SR &&
              offsetof(QN48S_MCI, MCI_IER) == Mci::IER && offsetof(QN48S_MCI, MCI_IDR) == Mci::IDR &&
              offsetof(QN48S_MCI, MCI_IMR) == Mci::IMR && offsetof(QN48S_MCI, MCI_RPR) == pdc::RPR &&
              offsetof(QN48S_MCI, MCI_TCR) == pdc::TCR && offsetof(QN48S_MCI, MCI_PTCR) == pdc::PTCR &&
              offsetof(QN48S_MCI, MCI_PTSR) == pdc::PTSR);
static_assert(MCI_SR_CMDRDY == Mci::CMDRDY && MCI_SR_BLKE == Mci::BLKE && MCI_SR_DTIP == Mci::DTIP &&
              MCI_SR_NOTBUSY == Mci::NOTBUSY && MCI_SR_ENDRX == Mci::ENDRX && MCI_SR_ENDTX == Mci::ENDTX &&
              MCI_SR_RXBUFF == Mci::RXBUFF && MCI_SR_RINDE == Mci::RINDE && MCI_SR_RDIRE == Mci::RDIRE &&
              MCI_SR_RCRCE == Mci::RCRCE && MCI_SR_RENDE == Mci::RENDE && MCI_SR_RTOE == Mci::RTOE &&
              MCI_SR_DCRCE == Mci::DCRCE && MCI_SR_DTOE == Mci::DTOE && MCI_SR_OVRE == Mci::OVRE &&
              MCI_SR_UNRE == Mci::UNRE);

TEST(MciTable, MatchesTheFirmwaresRegisterBlock) {
  testing::FakeEnv env;
  Mci mci(env, qn48vx220_dev::mci);
  for (std::uint32_t offset : {Mci::CR, Mci::MR, Mci::DTOR, Mci::SDCR, Mci::ARGR, Mci::CMDR, Mci::RSPR, Mci::RSPR + 12,
                               Mci::SR, Mci::IER, Mci::IDR, Mci::IMR, pdc::RPR, pdc::PTSR})
    EXPECT_NE(mci.find(offset), nullptr) << offset;
  EXPECT_EQ(mci.find(0x18), nullptr);  // no block register
  EXPECT_EQ(mci.find(0x30), nullptr);  // data registers: transfers go through the DMA channel
  EXPECT_EQ(mci.sr(), Mci::CMDRDY | Mci::NOTBUSY | Mci::ENDRX | Mci::ENDTX | Mci::RXBUFF | Mci::TXBUFE);
}

// Words of the command register, as the SD/MMC driver writes them.
constexpr std::uint32_t CMD0 = 0x0, CMD2 = 0x82, CMD3 = 0x1043, CMD7 = 0x1047, CMD8 = 0x1048, CMD9 = 0x1089;
constexpr std::uint32_t CMD12 = 0x2104C, CMD13 = 0x104D, CMD18 = 0xD1052, CMD25 = 0x91059, CMD55 = 0x1077;
constexpr std::uint32_t ACMD6 = 0x1046, ACMD41 = 0x69, PON = 0x900;

class MciModel : public ::testing::Test {
 protected:
  void SetUp() override { attach("sdv2,csize=7"); }
  void attach(const std::string& setting) {
    std::string error;
    auto s = parse_sd_card(setting, error);
    ASSERT_TRUE(s && s->card) << error;
    card = std::make_unique<SdCard>(env, *s->card);
    mci.attach(1, card.get());
    w(Mci::CR, 0x80);
    w(Mci::CR, 0x0A);
    w(Mci::IDR, 0xFFFFFFFF);
    w(Mci::DTOR, 0x7F);
    w(Mci::MR, 0x7A4);
    w(Mci::SDCR, 0x81);
    w(Mci::CR, 0x01);
  }
  void w(std::uint32_t offset, std::uint32_t v) { mci.bus_write(offset, v); }
  std::uint32_t r(std::uint32_t offset) { return mci.bus_read(offset); }
  // Sends a command and runs until CMDRDY; the status then.
  std::uint32_t command(std::uint32_t cmdr, std::uint32_t arg = 0) {
    w(Mci::ARGR, arg);
    w(Mci::CMDR, cmdr);
    EXPECT_EQ(mci.sr() & Mci::CMDRDY, 0u);
    env.run_for(0.01);
    return mci.sr();
  }
  // The card taken to the transfer state on a 4-bit bus at 11 MHz.
  void select() {
    command(PON);
    command(CMD0);
    command(CMD8, 0x1AA);
    for (int i = 0; i < 2; ++i) {
      command(CMD55);
      command(ACMD41, 0x401F8000);
    }
    command(CMD2);
    command(CMD3);
    const std::uint32_t rca = r(Mci::RSPR) & 0xFFFF0000;
    command(CMD9, rca);
    command(CMD7, rca);
    command(CMD55, rca);
    command(ACMD6, 2);
    w(Mci::MR, 0x02008705);  // 11008000 Hz, PDC mode, 512-byte blocks
    ASSERT_EQ(card->state(env.now()), SdCard::State::Tran);
    ASSERT_EQ(card->bus_width(), 4u);
  }
  void arm_read(std::uint32_t at, unsigned blocks) {
    w(pdc::PTCR, 0x202);
    w(pdc::RPR, at);
    w(pdc::RCR, 128 * blocks);
    w(pdc::PTCR, 0x001);
  }
  void fill(std::uint64_t block, std::uint8_t v) { card->set_block(block, std::vector<std::uint8_t>(512, v)); }

  testing::FakeEnv env;
  Mci mci{env, qn48vx220_dev::mci};
  std::unique_ptr<SdCard> card;
};

TEST_F(MciModel, TimesCommandsAndResponsesInCardClocks) {
  const double hz = 132096000.0 / 330;
  w(Mci::ARGR, 0);
  w(Mci::CMDR, PON);
  env.run_for(to_seconds(cycles(73.5, hz)));
  EXPECT_EQ(mci.sr() & Mci::CMDRDY, 0u);
  env.run_for(to_seconds(cycles(1, hz)));
  EXPECT_EQ(mci.sr() & Mci::CMDRDY, Mci::CMDRDY);
  command(CMD0);
  // CMD8: 48 clocks out, 2 of latency, 48 back.
  const Time start = env.now();
  w(Mci::ARGR, 0x1AA);
  w(Mci::CMDR, CMD8);
  env.sched.run_until(start + cycles(97.5, hz));
  EXPECT_EQ(mci.sr() & Mci::CMDRDY, 0u);
  env.sched.run_until(start + cycles(98.5, hz));
  EXPECT_EQ(mci.sr() & (Mci::CMDRDY | 0xC07F0000), Mci::CMDRDY);
  EXPECT_EQ(r(Mci::RSPR), 0x1AAu);
  // No answer (CMD9 and CMD2 in idle): RTOE after the 64-clock latency, or the 5-clock
  // one without MAXLAT.
  for (const auto& [cmdr, latency] : {std::pair{CMD9, 64.0}, std::pair{CMD2, 5.0}}) {
    const Time again = env.now();
    w(Mci::CMDR, cmdr);
    env.sched.run_until(again + cycles(48 + latency - 0.5, hz));
    EXPECT_EQ(mci.sr() & Mci::CMDRDY, 0u) << cmdr;
    env.sched.run_until(again + cycles(48 + latency + 0.5, hz));
    EXPECT_EQ(mci.sr() & (Mci::CMDRDY | 0xC07F0000), Mci::CMDRDY | Mci::RTOE) << cmdr;
  }
  EXPECT_TRUE(env.faults.empty()) << env.faults[0];
}

TEST_F(MciModel, ResponsesRaiseTheErrorsTheirKindCarries) {
  command(PON);
  command(CMD0);
  EXPECT_EQ(command(CMD8, 0x1AA) & 0xC07F0000, 0u);
  EXPECT_EQ(command(CMD55) & 0xC07F0000, 0u);
  EXPECT_EQ(command(ACMD41, 0x401F8000) & 0xC07F0000, Mci::RCRCE);  // R3: no CRC
  command(CMD55);
  command(ACMD41, 0x401F8000);
  EXPECT_EQ(command(CMD2) & 0xC07F0000, 0u);  // R2: not checked
  const sd::Register128 cid = sd::cid(false);
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(r(Mci::RSPR), cid[i]) << i;  // successive words, bits 127-96 first
  EXPECT_EQ(command(CMD3) >> 20 & 1, 0u);
  EXPECT_EQ(r(Mci::RSPR) >> 16, SdCard::sd_rca);
  // A CMDR write clears what the last response raised.
  w(Mci::CMDR, CMD13);
  EXPECT_EQ(mci.sr() & 0xC07F0001, 0u);
}

TEST_F(MciModel, TheInterruptLineFollowsStatusAndMask) {
  EXPECT_FALSE(env.irq(id));
  w(Mci::IER, Mci::CMDRDY);
  EXPECT_TRUE(env.irq(id));
  w(Mci::ARGR, 0);
  w(Mci::CMDR, PON);
  EXPECT_FALSE(env.irq(id));
  env.run_for(0.001);
  EXPECT_TRUE(env.irq(id));
  w(Mci::IDR, Mci::CMDRDY);
  EXPECT_FALSE(env.irq(id));
}

// An open CMD18 fills each armed buffer, pauses when it is full and resumes on a
// continuation: blocks 10, 11, 12 in order, none lost.
TEST_F(MciModel, AReadStreamPausesAndResumesAtBlockBoundaries) {
  select();
  for (std::uint64_t b = 10; b < 13; ++b) fill(b, static_cast<std::uint8_t>(b));
  arm_read(ram, 2);
  w(Mci::ARGR, 10 * 512);  // a standard-capacity card: byte addresses
  w(Mci::CMDR, CMD18);
  env.run_for(0.001);
  EXPECT_EQ(mci.sr() & (Mci::ENDRX | Mci::RXBUFF | Mci::DTIP), Mci::ENDRX | Mci::RXBUFF | Mci::DTIP);
  EXPECT_EQ(env.ram[0], 10);
  EXPECT_EQ(env.ram[1023], 11);
  w(Mci::CR, 0x02);
  env.run_for(0.01);  // paused: no time-out
  EXPECT_EQ(mci.sr() & 0xC07F0000, 0u);
  arm_read(ram + 2048, 1);
  w(Mci::CR, 0x01);
  env.run_for(0.001);
  EXPECT_EQ(env.ram[2048], 12);
  EXPECT_EQ(card->log().back().block, 12u);
  EXPECT_EQ(command(CMD12) & (Mci::DTIP | 0xC07F0000), 0u);
  EXPECT_EQ(card->state(env.now()), SdCard::State::Tran);
  EXPECT_TRUE(env.faults.empty()) << env.faults[0];
}

// BLKE once the armed buffer's last block has its CRC status; cleared by a new count;
// NOTBUSY low and DTIP high while the card programs.
TEST_F(MciModel, WritesCompleteWithBlkeAndShowTheCardBusy) {
  select();
  for (unsigned i = 0; i < 1024; ++i) env.ram[i] = static_cast<std::uint8_t>(i);
  w(pdc::TPR, ram);
  w(pdc::TCR, 256);
  w(Mci::ARGR, 4 * 512);
  w(Mci::CMDR, CMD25);
  env.run_for(0.0001);
  EXPECT_EQ(mci.sr() & Mci::BLKE, 0u);  // transmit DMA is still off
  w(pdc::PTCR, 0x100);
  env.run_for(0.00011);
  const std::uint32_t programming = mci.sr();
  EXPECT_EQ(programming & (Mci::BLKE | Mci::NOTBUSY | Mci::DTIP), Mci::DTIP);
  env.run_for(0.001);
  EXPECT_EQ(mci.sr() & (Mci::BLKE | Mci::NOTBUSY | Mci::ENDTX), Mci::BLKE | Mci::NOTBUSY | Mci::ENDTX);
  EXPECT_EQ(card->block(4), std::vector<std::uint8_t>(env.ram.begin(), env.ram.begin() + 512));
  EXPECT_EQ(card->block(5), std::vector<std::uint8_t>(env.ram.begin() + 512, env.ram.begin() + 1024));
  w(pdc::TCR, 128);
  EXPECT_EQ(mci.sr() & Mci::BLKE, 0u);
  w(pdc::PTCR, 0x202);
  env.run_for(0.001);
  w(Mci::CMDR, CMD12);
  env.run_for(0.000012);
  EXPECT_EQ(mci.sr() & (Mci::CMDRDY | Mci::NOTBUSY), Mci::CMDRDY);  // busy after the stop
  env.run_for(0.001);
  EXPECT_EQ(mci.sr() & (Mci::NOTBUSY | Mci::DTIP), Mci::NOTBUSY);
}

TEST_F(MciModel, NoDataRaisesTheDataTimeOutAfterDtorCardClocks) {
  card.reset();
  attach("sdv2,csize=7,no-data");
  select();
  arm_read(ram, 1);
  w(Mci::ARGR, 0);
  w(Mci::CMDR, CMD18);
  // 15 × 2^20 clocks at 11.008 MHz: 1.42884 s after the response, 9 us after the command.
  const Time start = env.now();
  env.sched.run_until(start + from_seconds(1.4288));
  EXPECT_EQ(mci.sr() & Mci::DTOE, 0u);
  env.sched.run_until(start + from_seconds(1.4289));
  EXPECT_EQ(r(Mci::SR) & Mci::DTOE, Mci::DTOE);
  EXPECT_EQ(mci.sr() & Mci::DTOE, 0u);  // cleared by the read
}

// The second block of a write waits on a card that stays busy: DTOE after the time-out.
TEST_F(MciModel, AWriteBlockWaitingOnABusyCardTimesOut) {
  card.reset();
  attach("sdv2,csize=7,busy=forever");
  select();
  w(pdc::TPR, ram);
  w(pdc::TCR, 256);
  w(Mci::ARGR, 0);
  w(Mci::CMDR, CMD25);
  w(pdc::PTCR, 0x100);
  env.run_for(1.4);
  EXPECT_EQ(mci.sr() & (Mci::DTOE | Mci::BLKE | Mci::NOTBUSY), 0u);
  EXPECT_EQ(card->log().back().kind, SdLogEntry::Kind::Write);
  env.run_for(0.1);
  EXPECT_EQ(mci.sr() & (Mci::DTOE | Mci::BLKE), Mci::DTOE);
  EXPECT_EQ(mci.peek(pdc::TCR), 128u);  // the second block still waits
}

TEST_F(MciModel, AWrongBusWidthGivesWrongDataAndDcrce) {
  select();
  fill(0, 0x5A);
  w(Mci::SDCR, 0x01);  // the interface on one line, the card on four
  arm_read(ram, 1);
  w(Mci::ARGR, 0);
  w(Mci::CMDR, CMD18);
  env.run_for(0.001);
  EXPECT_EQ(mci.sr() & Mci::DCRCE, Mci::DCRCE);
  EXPECT_NE(env.ram[0], 0x5A);
}

TEST_F(MciModel, RefusesWhatItDoesNotModel) {
  mci.bus_write(Mci::MR, 0x800);  // read proof
  ASSERT_EQ(env.faults.size(), 1u);
  w(Mci::CR, 0x02);
  w(Mci::CMDR, CMD0);  // disabled
  ASSERT_EQ(env.faults.size(), 2u);
  w(Mci::CR, 0x01);
  w(Mci::CMDR, CMD0);
  w(Mci::CR, 0x02);  // during the command
  ASSERT_EQ(env.faults.size(), 3u);
  EXPECT_NE(env.faults[2].find("during a command"), std::string::npos) << env.faults[2];
}

TEST_F(MciModel, SlotAIsEmpty) {
  w(Mci::SDCR, 0x80);
  EXPECT_EQ(command(PON) & Mci::CMDRDY, Mci::CMDRDY);
  EXPECT_EQ(command(CMD55) & Mci::RTOE, Mci::RTOE);
  EXPECT_TRUE(card->log().empty());
}

}  // namespace
}  // namespace qn48sim
