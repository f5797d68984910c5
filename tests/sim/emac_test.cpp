// The Ethernet MAC model against a PHY stand-in: register rules, management frames,
// receive DMA into the ring unit by unit, the address filter, transmission and its
// descriptor walk.
#include <gtest/gtest.h>

#include "board/qn48vx220_dev.h"
#include "chip/emac.h"
#include "fake_env.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

using testing::FakeEnv;

// One object stands in for both the management port and the cable, which is why attach_phy gets it
// twice. Calls are recorded and never answered with a frame; a test injects frames itself through
// the stored receiver.
struct FakePhy : MdioPort, EthernetPort {
  std::optional<std::uint16_t> mdio_read(unsigned phy, unsigned reg) override {
    // Recorded before the address check, so reads also holds attempts at addresses where nobody
    // answers.
    reads.push_back(reg);
    // Only address 31 answers, and the value carries the register number: register 3 reads as
    // 0x1003, so a test can tell which register was asked for.
    return phy == 31 ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(0x1000 + reg)) : std::nullopt;
  }
  void mdio_write(unsigned, unsigned reg, std::uint16_t value) override { written.push_back({reg, value}); }
  LinkState link() const override { return state; }
  void transmit(const Frame& f) override { sent.push_back(f); }
  void attach_receiver(std::function<void(const Frame&)> r) override { receiver = std::move(r); }
  LinkState state{true, true, true};
  std::vector<unsigned> reads;
  std::vector<std::pair<unsigned, std::uint16_t>> written;
  std::vector<Frame> sent;
  std::function<void(const Frame&)> receiver;
};

// The sixteen receive descriptors take 128 bytes at the ring and their buffers 2 KiB from 0x1000,
// which leaves ring + 0x200 and buffers + 0x2000 free for the transmit test.
constexpr std::uint32_t ring = FakeEnv::ram_base, buffers = FakeEnv::ram_base + 0x1000;
constexpr std::uint32_t rx_sof = 1u << 14, rx_eof = 1u << 15;
// SA1B and SA1T hold this address lowest byte first: 00 45 56 78 becomes 0x78564500 and 9a bc
// becomes 0xbc9a.
const Frame station{0x00, 0x45, 0x56, 0x78, 0x9a, 0xbc};

class EmacTest : public ::testing::Test {
 protected:
  // FilterAndConditions calls this again for each row, so it has to restore the pins, the ring and
  // the registers, not just fill in a fresh object.
  void SetUp() override {
    for (unsigned line = 0; line < 32; ++line) env.pins[0].functions[line] = 0;
    emac.attach_phy(&phy, &phy);
    // Word 0 of a descriptor is the buffer address with flags in its low bits, free because
    // buffers are 128 bytes apart: bit 0 is set once the buffer is used, bit 1 marks the wrap,
    // here on descriptor 15.
    for (unsigned i = 0; i < 16; ++i) put(ring + 8 * i, (buffers + 128 * i) | (i == 15 ? 2 : 0));
    emac.bus_write(Emac::RBQP, ring);
    emac.bus_write(Emac::SA1B, 0x78564500);
    emac.bus_write(Emac::SA1T, 0xbc9a);
    // The field at bit 10 sets the management clock divider; 3 gives MCK / 64, the rate
    // ManagementFrames computes with. DRFCS keeps the four FCS bytes out of the stored frame and
    // its length.
    emac.bus_write(Emac::NCFGR, 0x800 | Emac::NCFGR_SPD | Emac::NCFGR_FD | Emac::NCFGR_DRFCS | 3u << 10);
    emac.bus_write(Emac::USRIO, 3);
    emac.bus_write(Emac::NCR, Emac::NCR_RE | Emac::NCR_TE);
  }
  // The address must lie in the fake RAM, as the offset is used unchecked; memcpy avoids any
  // alignment demand on the byte array.
  void put(std::uint32_t a, std::uint32_t v) { std::memcpy(&env.ram[a - FakeEnv::ram_base], &v, 4); }
  std::uint32_t get(std::uint32_t a) {
    std::uint32_t v;
    std::memcpy(&v, &env.ram[a - FakeEnv::ram_base], 4);
    return v;
  }
  // Byte i holds i modulo 256, then the destination overwrites the start, so n must be at least
  // the length of dst.
  static Frame frame(std::size_t n, const Frame& dst = station) {
    Frame f(n);
    for (std::size_t i = 0; i < n; ++i) f[i] = static_cast<std::uint8_t>(i);
    std::copy(dst.begin(), dst.end(), f.begin());
    return f;
  }
  // A millisecond outlasts the longest frame used, about 122 us for 1514 bytes at 100 Mbit/s, so
  // reception has ended on return.
  void arrive(const Frame& f) {
    phy.receiver(f);
    env.run_for(0.001);
  }
  FakeEnv env;
  Emac emac{env, qn48vx220_dev::emac};
  FakePhy phy;
};

TEST_F(EmacTest, RegisterRules) {
  emac.bus_write(Emac::IER, 0xCF4);
  EXPECT_EQ(emac.bus_read(Emac::IMR), 0xCF4u);  // the enabled set
  emac.bus_write(Emac::IDR, 0xFFFFFFFF);
  EXPECT_EQ(emac.bus_read(Emac::IMR), 0u);
  // CLRSTAT acts when written and does not stay set, so only the two enables read back.
  emac.bus_write(Emac::NCR, Emac::NCR_RE | Emac::NCR_TE | Emac::NCR_CLRSTAT);
  EXPECT_EQ(emac.bus_read(Emac::NCR), Emac::NCR_RE | Emac::NCR_TE);
  arrive(frame(60));
  EXPECT_EQ(emac.bus_read(Emac::RSR), Emac::RSR_REC);
  // Status bits are cleared by writing ones: a write of BNA must leave REC alone.
  emac.bus_write(Emac::RSR, Emac::RSR_BNA);
  EXPECT_EQ(emac.bus_read(Emac::RSR), Emac::RSR_REC);
  emac.bus_write(Emac::RSR, Emac::RSR_REC);
  EXPECT_EQ(emac.bus_read(Emac::RSR), 0u);
  EXPECT_EQ(emac.bus_read(Emac::ISR), Emac::INT_RCOMP);
  EXPECT_EQ(emac.bus_read(Emac::ISR), 0u);  // cleared by the read
  EXPECT_TRUE(env.faults.empty());
  // Reading the write-only IER and setting bit 0 of NCR are each expected to be reported, giving
  // two faults.
  emac.bus_read(Emac::IER);
  emac.bus_write(Emac::NCR, 1u << 0);
  EXPECT_EQ(env.faults.size(), 2u);
}

TEST_F(EmacTest, InterruptLineIsStatusAndEnabled) {
  // The frame comes before the enable, to show that a status already pending raises the line as
  // soon as its mask bit is set.
  arrive(frame(60));
  EXPECT_FALSE(env.irq(21));
  emac.bus_write(Emac::IER, Emac::INT_RCOMP);
  EXPECT_TRUE(env.irq(21));
  emac.bus_read(Emac::ISR);
  EXPECT_FALSE(env.irq(21));
}

TEST_F(EmacTest, ManagementFrames) {
  // The PHY address sits from bit 23, the register number from bit 18 and the data in the low 16
  // bits.
  emac.bus_write(Emac::MAN, 0x60020000 | 31u << 23 | 2u << 18);  // port off: nothing
  env.run_for(0.001);
  EXPECT_TRUE(phy.reads.empty());
  emac.bus_write(Emac::NCR, Emac::NCR_RE | Emac::NCR_TE | Emac::NCR_MPE);
  emac.bus_write(Emac::MAN, 0x60020000 | 31u << 23 | 3u << 18);
  EXPECT_EQ(emac.bus_read(Emac::NSR) & Emac::NSR_IDLE, 0u);
  // A frame is 64 management clocks of MCK / 64, about 31 us; stopping at 99 % and then 101 % of
  // that brackets the moment the port turns idle.
  env.run_for(64 / (132096000.0 / 64) * 0.99);
  EXPECT_EQ(emac.bus_read(Emac::NSR) & Emac::NSR_IDLE, 0u);
  env.run_for(64 / (132096000.0 / 64) * 0.02);
  EXPECT_EQ(emac.bus_read(Emac::NSR) & Emac::NSR_IDLE, Emac::NSR_IDLE);
  EXPECT_EQ(emac.bus_read(Emac::MAN) & 0xFFFF, 0x1003u);
  emac.bus_write(Emac::MAN, 0x60020000 | 5u << 23 | 3u << 18);
  env.run_for(0.001);
  EXPECT_EQ(emac.bus_read(Emac::MAN) & 0xFFFF, 0xFFFFu);  // nobody at 5
  emac.bus_write(Emac::MAN, 0x50020000 | 31u << 23 | 4u << 18 | 0x81E1);
  env.run_for(0.001);
  ASSERT_EQ(phy.written.size(), 1u);
  EXPECT_EQ(phy.written[0], (std::pair<unsigned, std::uint16_t>{4, 0x81E1}));
  // With no peripheral function on the clock pin, even the PHY at 31 cannot be reached, and the
  // read gives all ones as for an empty address.
  env.pins[0].functions[19] = -1;  // MDC back to the PIO
  emac.bus_write(Emac::MAN, 0x60020000 | 31u << 23 | 2u << 18);
  env.run_for(0.001);
  EXPECT_EQ(emac.bus_read(Emac::MAN) & 0xFFFF, 0xFFFFu);
  env.pins[0].functions[19] = 0;
  emac.set_mdio_stuck(true);
  emac.bus_write(Emac::MAN, 0x60020000 | 31u << 23 | 2u << 18);
  // Over 300 frame times pass and the port is still busy, so firmware polling for idle would meet
  // its own time-out here.
  env.run_for(0.01);
  EXPECT_EQ(emac.bus_read(Emac::NSR) & Emac::NSR_IDLE, 0u);
  EXPECT_TRUE(env.faults.empty());
  emac.set_mdio_stuck(false);
  emac.bus_write(Emac::NCFGR, 0x800 | 0u << 10);  // /8: 16.5 MHz
  emac.bus_write(Emac::MAN, 0x60020000 | 31u << 23 | 2u << 18);
  ASSERT_EQ(env.faults.size(), 1u);
  EXPECT_NE(env.faults[0].find("above 2.5 MHz"), std::string::npos);
}

TEST_F(EmacTest, ReceiveUnitByUnitAtLinkSpeed) {
  // Delivered without arrive, so that the clock can be stopped in the middle of the frame.
  phy.receiver(frame(300));
  // 300 bytes at 100 Mbit/s: the first unit after preamble + 128 bytes, the end later.
  env.run_for((8 + 128) * 80e-9 + 1e-9);
  EXPECT_EQ(get(ring) & 1, 1u);
  EXPECT_EQ(get(ring + 4), rx_sof);
  EXPECT_EQ(get(ring + 16) & 1, 0u);
  env.run_for(0.001);
  // 300 bytes fill units of 128, 128 and 44. The middle status word stays 0, and the last carries
  // the length of the whole frame, not 44.
  EXPECT_EQ(get(ring + 12), 0u);
  EXPECT_EQ(get(ring + 20), rx_eof | 300);
  // The buffers are adjacent, so the frame lies in one piece from 0x1000; byte 299 holds 43.
  EXPECT_EQ(env.ram[0x1000 + 299], 299 & 0xFF);
  EXPECT_EQ(emac.rx_pointer(), ring + 24);
  arrive(frame(20));  // padded
  EXPECT_EQ(get(ring + 28), rx_sof | rx_eof | 60);
  emac.bus_write(Emac::NCFGR, 0x800 | Emac::NCFGR_SPD | Emac::NCFGR_FD | 3u << 10);  // FCS kept
  arrive(frame(60));
  EXPECT_EQ(get(ring + 36), rx_sof | rx_eof | 64);
}

TEST_F(EmacTest, OwnedDescriptorDropsTheFrameAndWrapIsFollowed) {
  put(ring + 8, get(ring + 8) | 1);  // descriptor 1 still software's
  // 200 bytes need two units: the first goes into descriptor 0, the second finds descriptor 1
  // marked used.
  arrive(frame(200));
  EXPECT_EQ(get(ring + 4), rx_sof);  // its start stays, without an end
  EXPECT_EQ(emac.bus_read(Emac::RSR), Emac::RSR_BNA);
  EXPECT_EQ(emac.bus_read(Emac::ISR), Emac::INT_RXUBR);
  EXPECT_EQ(emac.frames_dropped(), 1u);
  EXPECT_EQ(emac.rx_pointer(), ring + 8);
  for (unsigned i = 0; i < 16; ++i) put(ring + 8 * i, get(ring + 8 * i) & ~1u);
  // Reception resumes at descriptor 1, so fifteen one-unit frames use 1 to 15 and the wrap flag
  // leads back to 0.
  for (unsigned i = 0; i < 15; ++i) arrive(frame(60));
  EXPECT_EQ(emac.rx_pointer(), ring);  // wrapped at descriptor 15
  emac.set_rx_overrun(true);
  arrive(frame(60));
  EXPECT_EQ(emac.bus_read(Emac::RSR) & Emac::RSR_OVR, Emac::RSR_OVR);
  EXPECT_EQ(emac.bus_read(Emac::ISR) & Emac::INT_ROVR, Emac::INT_ROVR);
}

TEST_F(EmacTest, FilterAndConditions) {
  struct Row {
    const char* what;
    std::function<void()> set;
    Frame f;
    bool accepted;
  };
  const Frame other{0x02, 0, 0, 0, 0, 9}, bcast(6, 0xFF);
  const std::vector<Row> rows = {
      {"own address", [] {}, frame(60), true},
      {"other address", [] {}, frame(60, other), false},
      {"broadcast", [] {}, frame(60, bcast), true},
      {"broadcast refused", [&] { emac.bus_write(Emac::NCFGR, emac.bus_read(Emac::NCFGR) | Emac::NCFGR_NBC); },
       frame(60, bcast), false},
      {"copy all", [&] { emac.bus_write(Emac::NCFGR, emac.bus_read(Emac::NCFGR) | Emac::NCFGR_CAF); },
       frame(60, other), true},
      {"1514 bytes", [] {}, frame(1514), true},
      {"1515 bytes", [] {}, frame(1515), false},
      {"receive off", [&] { emac.bus_write(Emac::NCR, Emac::NCR_TE); }, frame(60), false},
      {"not RMII", [&] { emac.bus_write(Emac::USRIO, 1); }, frame(60), false},
      {"speed differs", [&] { phy.state.speed100 = false; }, frame(60), false},
      {"link down", [&] { phy.state.up = false; }, frame(60), false},
      {"data lines not the MAC's", [&] { env.pins[0].functions[12] = 1; }, frame(60), false},
  };
  for (const Row& row : rows) {
    SetUp();
    emac.reset();
    // Programs the MAC again after its reset and clears the used bits left by the row before, so
    // each row starts at descriptor 0.
    SetUp();
    // SetUp does not touch the link state, and the rows that change it would otherwise affect
    // those after them.
    phy.state = {true, true, true};
    row.set();
    // Compared as a difference, so the result does not depend on whether a reset clears the
    // counter.
    const auto before = emac.frames_received();
    arrive(row.f);
    EXPECT_EQ(emac.frames_received() - before, row.accepted ? 1u : 0u) << row.what;
    for (unsigned line = 0; line < 32; ++line) env.pins[0].functions[line] = 0;
  }
}

TEST_F(EmacTest, ReceiveBufferOutsideRamIsReported) {
  // This address is below FakeEnv::ram_base, so the fake environment refuses the DMA access.
  put(ring, 0x00100000);
  arrive(frame(60));
  ASSERT_EQ(env.faults.size(), 1u);
  EXPECT_NE(env.faults[0].find("outside RAM"), std::string::npos);
}

TEST_F(EmacTest, TransmitWalksTheRing) {
  const std::uint32_t tx = ring + 0x200;
  // Stored lowest byte first, the first word is 56 78 9a bc, so a frame starting one byte in
  // begins with 0x78.
  for (unsigned i = 0; i < 3; ++i) put(buffers + 0x2000 + 64 * i, 0xbc9a7856 + i);
  put(tx, buffers + 0x2000 + 1);  // byte address
  // The low bits give the length, bit 15 marks the frame's last buffer, bit 30 the wrap; the MAC
  // sets bit 31 once the frame is sent.
  put(tx + 4, 20 | 1u << 15);
  put(tx + 8, buffers + 0x2040);
  put(tx + 12, 100 | 1u << 15 | 1u << 30);  // wrap
  emac.bus_write(Emac::TBQP, tx);
  emac.bus_write(Emac::NCR, Emac::NCR_RE | Emac::NCR_TE | Emac::NCR_TSTART);
  EXPECT_EQ(emac.bus_read(Emac::NCR), Emac::NCR_RE | Emac::NCR_TE);
  // 20 bytes padded to 60: 8 + 60 + 4 + 12 bytes at 100 Mbit/s.
  env.run_for(84 * 80e-9 * 0.99);
  EXPECT_TRUE(phy.sent.empty());
  EXPECT_EQ(get(tx + 4) >> 31, 0u);
  env.run_for(0.001);
  ASSERT_EQ(phy.sent.size(), 2u);
  EXPECT_EQ(phy.sent[0].size(), 60u);
  EXPECT_EQ(phy.sent[0][0], 0x78);  // from the byte address
  EXPECT_EQ(phy.sent[1].size(), 100u);
  EXPECT_EQ(get(tx + 4) >> 31, 1u);
  EXPECT_EQ(get(tx + 12) >> 30, 3u);
  EXPECT_EQ(emac.tx_pointer(), tx);  // wrapped, and stopped at the used descriptor
  EXPECT_EQ(emac.bus_read(Emac::TSR), Emac::TSR_COMP | Emac::TSR_UBR);
  EXPECT_EQ(emac.bus_read(Emac::ISR), Emac::INT_TCOMP);
  // Rewriting the word clears bit 31 of the first descriptor only. The second is still used, so
  // one frame goes out and the walk stops at tx + 8.
  put(tx + 4, 30 | 1u << 15);
  emac.bus_write(Emac::NCR, Emac::NCR_RE | Emac::NCR_TE | Emac::NCR_TSTART);
  env.run_for(0.001);
  EXPECT_EQ(phy.sent.size(), 3u);
  EXPECT_EQ(emac.tx_pointer(), tx + 8);
  emac.bus_write(Emac::NCR, Emac::NCR_RE);  // transmitter off: back to the list's start
  EXPECT_EQ(emac.tx_pointer(), tx);
}

}  // namespace
}  // namespace qn48sim
