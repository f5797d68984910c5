// The Ethernet MAC and DM9161 PHY drivers of pingecho, called by symbol in the running
// image with the receive ring staged in memory, and watched through their register
// accesses while the PHY model is set up in different ways.
#include <gtest/gtest.h>

#include <algorithm>

#include "board/qn48vx220_dev.h"
#include "chip/rstc.h"
#include "eth_session.h"
#include "usb_session.h"

namespace qn48sim {
namespace {

using net::Bytes;

constexpr std::uint32_t emac_base = qn48vx220_dev::emac.base;
constexpr std::uint32_t scratch = 0x21000000;  // SDRAM above the sdram image
// The frame buffer has 0x1000 = 4096 bytes before the size word, more than the 1536 that poll()
// offers by default.
constexpr std::uint32_t frame_at = scratch, size_at = scratch + 0x1000, stats_at = scratch + 0x1100;
constexpr std::uint32_t rx_sof = 1u << 14, rx_eof = 1u << 15;

// Management frames the firmware wrote, decoded.
struct Mdio {
  bool read;
  unsigned phy, reg;
};

class EthDrivers : public ::testing::Test {
 protected:
  // Loads the image without running it, so a test can still change the PHY or the management logic
  // before boot(). The recorder is attached here and therefore sees the start-up accesses as well;
  // tests interested in a later call clear the list first.
  bool start(const Dm9161Config& config = EthSession::fast_phy(), const char* image = "pingecho-sdram.elf") {
    if (!s.load(image, config)) return false;
    s.sim.machine().on_access([this](const BusAccess& a) { accesses.push_back(a); });
    return true;
  }
  std::vector<Mdio> mdio() const {
    std::vector<Mdio> out;
    // Bits 29-28 are the operation, 2 for a read, bits 27-23 the PHY address and bits 22-18 the
    // register. A read of register 2 at address 31 is 0x6F8A0000: shifted by 23 and masked it
    // gives 31, shifted by 18 it gives 2.
    for (const BusAccess& a : accesses)
      if (a.write && a.address == emac_base + Emac::MAN)
        out.push_back({((a.value >> 28) & 3) == 2, (a.value >> 23) & 31, (a.value >> 18) & 31});
    return out;
  }
  std::vector<std::uint32_t> writes(std::uint32_t address) const {
    std::vector<std::uint32_t> out;
    for (const BusAccess& a : accesses)
      if (a.write && a.address == address) out.push_back(a.value);
    return out;
  }
  unsigned reads_of(std::uint32_t address) const {
    return static_cast<unsigned>(std::count_if(accesses.begin(), accesses.end(),
                                               [&](const BusAccess& a) { return !a.write && a.address == address; }));
  }
  std::uint32_t call(const char* f, const std::vector<std::uint32_t>& args = {}) {
    RunResult r;
    auto v = s.sim.call(f, args, 2.0, &r);
    EXPECT_TRUE(v) << f << ": " << r.message;
    return v.value_or(0xDEADBEEF);
  }

  // Receive descriptor i as the MAC leaves it: `bytes` in its buffer, the status, owned.
  void stage(unsigned i, const Bytes& bytes, std::uint32_t status) {
    // A descriptor is two words, the buffer address and the status. The low two bits of the first
    // word are flags, so they are masked off to get the address of the buffer.
    const std::uint32_t d = s.symbol("rxTd") + 8 * i, addr = s.word(d) & ~3u;
    for (std::size_t k = 0; k < bytes.size(); k += 4) {
      std::uint32_t w = 0;
      // Memory is written in words, so the bytes are packed with the lowest address in the lowest
      // bits. A tail shorter than four bytes is filled up with zeros.
      for (std::size_t b = 0; b < 4 && k + b < bytes.size(); ++b) w |= static_cast<std::uint32_t>(bytes[k + b]) << (8 * b);
      ASSERT_TRUE(s.sim.write_word(addr + static_cast<std::uint32_t>(k), w));
    }
    ASSERT_TRUE(s.sim.write_word(d + 4, status));
    // Ownership is handed over last, after data and status are in place. The OR leaves the other
    // bits of the address word as the driver set them.
    ASSERT_TRUE(s.sim.write_word(d, s.word(d) | 1));
  }
  // A frame of `length` bytes staged from descriptor `first` on, in 128-byte units.
  unsigned stage_frame(unsigned first, std::size_t length, std::uint8_t seed, bool end = true) {
    Bytes f(length);
    for (std::size_t i = 0; i < length; ++i) f[i] = static_cast<std::uint8_t>(seed + i);
    // Rounds up to whole buffers: 128 bytes take one unit, 129 take two and 1514 take twelve.
    unsigned units = static_cast<unsigned>((length + 127) / 128);
    for (unsigned u = 0; u < units; ++u) {
      const bool last = u + 1 == units;
      // The first unit carries the start flag and the last the end flag with the length of the
      // whole frame, not of its own piece; units between have status 0. With `end` false the last
      // unit lacks its end flag.
      std::uint32_t status = (u == 0 ? rx_sof : 0) | (last && end ? rx_eof | static_cast<std::uint32_t>(length) : 0);
      stage((first + u) % 16, Bytes(f.begin() + u * 128, f.begin() + std::min<std::size_t>(length, (u + 1) * 128)),
            status);
    }
    return units;
  }
  struct Polled {
    std::uint32_t result, size;
    Bytes data;
  };
  Polled poll(std::uint32_t buffer_size = 1536) {
    Polled p;
    p.result = call("EMAC_Poll", {frame_at, buffer_size, size_at});
    p.size = s.word(size_at);
    // The driver reports the full frame size even when the buffer is smaller, so the copy is
    // bounded by both: size 1514 with a buffer of 1066 yields 1066 bytes.
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(p.size, buffer_size); ++i)
      p.data.push_back(static_cast<std::uint8_t>(s.word(frame_at + (i & ~3u)) >> (8 * (i & 3))));
    return p;
  }
  // Produces the same bytes as stage_frame for equal length and seed, which lets a test compare a
  // polled frame with the staged one.
  static Bytes pattern(std::size_t length, std::uint8_t seed) {
    Bytes f(length);
    for (std::size_t i = 0; i < length; ++i) f[i] = static_cast<std::uint8_t>(seed + i);
    return f;
  }

  EthSession s;
  std::vector<BusAccess> accesses;
};

// ---- the MAC driver, on a quiet ring after pingecho's start-up

TEST_F(EthDrivers, PollTakesFramesFromTheRing) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(s.boot());
  ASSERT_EQ(s.rx_idx(), 0);
  // An empty ring gives result 1 with size 0 and leaves the index alone. Result 0 below means a
  // frame was delivered, 2 that it did not fit.
  Polled p = poll();
  EXPECT_EQ(p.result, 1u);
  EXPECT_EQ(p.size, 0u);
  EXPECT_EQ(s.rx_idx(), 0);

  stage_frame(0, 128, 1);
  p = poll();
  EXPECT_EQ(p.result, 0u);
  EXPECT_EQ(p.size, 128u);
  EXPECT_EQ(p.data, pattern(128, 1));
  EXPECT_EQ(s.rx_idx(), 1);
  // One byte more than a buffer takes two descriptors, so the index goes from 1 to 3.
  stage_frame(1, 129, 2);
  p = poll();
  EXPECT_EQ(p.result, 0u);
  EXPECT_EQ(p.data, pattern(129, 2));
  EXPECT_EQ(s.rx_idx(), 3);
  // All 16 descriptors being free again shows that the driver returned every one it consumed;
  // otherwise the ring would slowly run dry.
  EXPECT_EQ(s.rx_free(), 16u);

  // Pieces without a start are given back one by one.
  stage(3, pattern(128, 3), 0);
  stage(4, pattern(10, 3), rx_eof | 138);
  p = poll();
  EXPECT_EQ(p.result, 1u);
  EXPECT_EQ(s.rx_idx(), 5);
  EXPECT_EQ(s.rx_free(), 16u);

  // A start, then a second start: the first is given back, the second delivered whole.
  stage(5, pattern(128, 4), rx_sof);
  // The 200 bytes occupy descriptors 6 and 7, so the index ends at 8. The seeds 4 and 5 differ,
  // which makes data from the abandoned start recognisable.
  stage_frame(6, 200, 5);
  p = poll();
  EXPECT_EQ(p.result, 0u);
  EXPECT_EQ(p.data, pattern(200, 5));
  EXPECT_EQ(s.rx_idx(), 8);
  EXPECT_EQ(s.rx_free(), 16u);

  // An end not yet arrived: nothing, then the whole frame.
  stage(8, pattern(128, 6), rx_sof);
  // The index must stay at 8: had the driver given the first piece back, the frame could not be
  // completed by the pieces that follow.
  p = poll();
  EXPECT_EQ(p.result, 1u);
  EXPECT_EQ(s.rx_idx(), 8);
  // Its first 128 bytes equal the piece already staged in descriptor 8. Descriptors 9 and 10 add
  // 128 and 44 bytes, 300 in all.
  const Bytes late = pattern(300, 6);
  stage(9, Bytes(late.begin() + 128, late.begin() + 256), 0);
  stage(10, Bytes(late.begin() + 256, late.end()), rx_eof | 300);
  p = poll();
  EXPECT_EQ(p.result, 0u);
  EXPECT_EQ(p.data, pattern(300, 6));
  EXPECT_EQ(s.rx_idx(), 11);
}

TEST_F(EthDrivers, PollOfAFrameTooLongAndOfOneWithoutEnd) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(s.boot());
  std::size_t from = s.sim.console().size();
  stage_frame(0, 1514, 9);  // descriptors 0-11, wrapping nothing
  // Queued right behind the long frame to prove that its surplus is skipped completely: the next
  // poll must deliver these 60 bytes and leave the index at 13.
  stage_frame(12, 60, 10);
  Polled p = poll(1066);
  EXPECT_EQ(p.result, 2u);
  EXPECT_EQ(p.size, 1514u);
  EXPECT_EQ(p.data, pattern(1066, 9));
  EXPECT_EQ(s.since(from), "size req 1514 size allocated 1066\n\r");
  p = poll();
  EXPECT_EQ(p.result, 0u);
  EXPECT_EQ(p.data, pattern(60, 10));
  EXPECT_EQ(s.rx_idx(), 13);

  // A start and 15 pieces, no end anywhere: the whole ring given back.
  from = s.sim.console().size();
  stage(13, pattern(128, 11), rx_sof);
  // The pieces take descriptors 14, 15 and 0 to 12, so together with the start in 13 the ring is
  // full. Giving back all 16 brings the index round to 13 again.
  for (unsigned i = 1; i < 16; ++i) stage((13 + i) % 16, pattern(128, 11), 0);
  EXPECT_EQ(s.rx_free(), 0u);
  p = poll();
  EXPECT_EQ(p.result, 1u);
  EXPECT_EQ(s.since(from), "I: no EOF (Invalid of buffers too small)\n\r");
  EXPECT_EQ(s.rx_free(), 16u);
  EXPECT_EQ(s.rx_idx(), 13);
}

TEST_F(EthDrivers, SendQueuesUpToSevenAndWrapsAtSeven) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(s.boot());
  // The transmitter held off, so that nothing is reclaimed.
  const std::uint32_t ncr = s.sim.peek(emac_base + Emac::NCR).value_or(0);
  ASSERT_TRUE(s.sim.poke(emac_base + Emac::NCR, ncr & ~Emac::NCR_TE));
  const std::size_t from = s.sim.console().size();
  // A frame above 1518 bytes is refused with result 2 before it takes a descriptor; the seven
  // sends that follow all still fit.
  EXPECT_EQ(call("EMAC_Send", {frame_at, 1519, 0}), 2u);
  EXPECT_EQ(s.since(from), "-E- EMAC driver does not split send packets. It can send 1518 bytes max in one packet "
                           "(1519 bytes requested)\n\r");
  EXPECT_EQ(call("EMAC_Send", {frame_at, 1518, 0}), 0u);
  for (unsigned i = 1; i < 7; ++i) EXPECT_EQ(call("EMAC_Send", {frame_at, 60, 0}), 0u) << i;
  // The ring has eight descriptors, 0 to 7, but the eighth send is refused with result 1. One
  // stays unused, since with all of them taken head would equal tail, which is how an empty queue
  // looks.
  EXPECT_EQ(call("EMAC_Send", {frame_at, 60, 0}), 1u);
  EXPECT_EQ(s.tx_head(), 7);
  EXPECT_EQ(s.tx_descriptor(0, 1) & 0x8000FFFF, 0x8000u | 1518);  // last buffer, MAC's

  // Writes back the saved control value with the transmitter enabled, plus the start bit, so the
  // seven queued frames go out.
  ASSERT_TRUE(s.sim.poke(emac_base + Emac::NCR, ncr | Emac::NCR_TSTART));
  ASSERT_TRUE(s.run_until([&] { return s.tx_tail() == 7; }, 0.01));
  EXPECT_EQ(call("EMAC_Send", {frame_at, 100, 0}), 0u);
  // Bit 30 marks the last descriptor of the ring and must be set in number 7, or the transmitter
  // would run on past the end. Bit 15 is the last-buffer flag next to the length 100.
  EXPECT_EQ(s.tx_descriptor(7, 1) & 0x4000FFFF, 0x40008000u | 100);
  EXPECT_EQ(s.tx_head(), 0);
  ASSERT_TRUE(s.run_until([&] { return s.tx_tail() == 0; }, 0.01));
  EXPECT_EQ(s.emac->frames_sent(), 8u);
}

TEST_F(EthDrivers, ManagementClockAndBusyManagementLogic) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(s.boot());
  struct Row {
    std::uint32_t mck, result, code;
  };
  // The upper limits are inclusive and double with each code: 20000000 Hz still gives code 0,
  // while 20000001 gives 1. The code sits in bits 11-10 of NCFGR.
  for (const Row& r : {Row{20000000, 1, 0}, Row{40000000, 1, 1}, Row{80000000, 1, 2}, Row{132096000, 1, 3},
                       Row{160000000, 1, 3}, Row{20000001, 1, 1}}) {
    EXPECT_EQ(call("EMAC_SetMdcClock", {r.mck}), r.result) << r.mck;
    EXPECT_EQ((s.sim.peek(emac_base + Emac::NCFGR).value_or(0) >> 10) & 3, r.code) << r.mck;
  }
  // Puts code 1 in place, so the check after the refused clock can tell an unchanged register from
  // one that was cleared or set to the highest code.
  call("EMAC_SetMdcClock", {40000000});
  std::size_t from = s.sim.console().size();
  EXPECT_EQ(call("EMAC_SetMdcClock", {160000001}), 0u);
  EXPECT_EQ(s.since(from), "E: No valid MDC clock.\n\r");
  EXPECT_EQ((s.sim.peek(emac_base + Emac::NCFGR).value_or(0) >> 10) & 3, 1u);
  call("EMAC_SetMdcClock", {132096000});

  s.emac->set_mdio_stuck(true);
  call("EMAC_EnableMdio");
  accesses.clear();
  from = s.sim.console().size();
  // A known value in the output word shows whether the failed read stored anything there.
  ASSERT_TRUE(s.sim.write_word(size_at, 0x5A5A));
  // The last argument bounds the status polling; with 1, exactly one read of NSR is expected
  // before the time-out.
  EXPECT_EQ(call("EMAC_ReadPhy", {31, 2, size_at, 1}), 0u);
  EXPECT_EQ(s.since(from), "E: Wait PHY time out\n\rTimeOut EMAC_ReadPhy\n\r");
  EXPECT_EQ(reads_of(emac_base + Emac::NSR), 1u);
  EXPECT_EQ(s.word(size_at), 0x5A5Au);
}

TEST_F(EthDrivers, TransmitCompletionWithNothingQueuedIsCountedAndAcknowledged) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(s.boot());
  auto ping = [&](std::uint16_t seq) {
    return s.exchange(net::echo_request(eth::peer_mac, eth::board_mac, eth::peer_ip, eth::board_ip, 1, seq, {})).size();
  };
  ASSERT_EQ(ping(1), 1u);
  // Lets the reply finish transmitting, so that head equals tail and the completion raised below
  // really finds nothing queued.
  s.sim.run_for(0.001);
  ASSERT_EQ(s.tx_head(), s.tx_tail());
  const EmacCounters before = s.counters();
  s.emac->indicate_transmit_complete();
  RunResult r = s.sim.run_for(0.001);
  ASSERT_EQ(r.outcome, Outcome::TimeUp) << r.message;
  EXPECT_EQ(s.counters().tx_comp, before.tx_comp + 1);
  // The handler must acknowledge the status even without a frame to reclaim; a bit left set would
  // keep the interrupt line active.
  EXPECT_EQ(s.sim.peek(emac_base + Emac::TSR).value_or(0) & Emac::TSR_COMP, 0u);
  EXPECT_FALSE(s.emac->irq());
  EXPECT_EQ(s.tx_head(), s.tx_tail());
  EXPECT_EQ(ping(2), 1u);
}

// ---- the PHY driver, against PHY models set up in different ways

TEST_F(EthDrivers, PhyAtItsAddressIsNotReset) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(s.boot());
  auto frames = mdio();
  ASSERT_FALSE(frames.empty());
  // Register 2 is the first identifier register, and reading it at the configured address is how
  // the driver probes for the PHY.
  EXPECT_TRUE(frames[0].read && frames[0].phy == 31 && frames[0].reg == 2);
  for (const Mdio& m : frames) EXPECT_EQ(m.phy, 31u);
  EXPECT_EQ(s.sim.console().find("DM9161_ResetPhy"), std::string::npos);
  EXPECT_EQ(s.word(s.symbol("gDm9161") + 4) & 0xFF, 31u);
}

TEST_F(EthDrivers, PhyElsewhereIsFoundAcrossTheWrapAndReset) {
  Dm9161Config c = EthSession::fast_phy();
  c.address = 5;
  ASSERT_TRUE(start(c));
  ASSERT_TRUE(s.boot());
  EXPECT_TRUE(in_order(s.sim.console(), {"** Valid PHY Found: 5\n\r", " DM9161_ResetPhy\n\r", "AutoNegotiate complete"}));
  auto frames = mdio();
  // The configured address 31 is tried first, then the search goes on from 0, which makes seven
  // reads until address 5 answers.
  const std::vector<unsigned> search = {31, 0, 1, 2, 3, 4, 5};
  for (std::size_t i = 0; i < search.size(); ++i) {
    EXPECT_TRUE(frames[i].read && frames[i].reg == 2) << i;
    EXPECT_EQ(frames[i].phy, search[i]) << i;
  }
  // Frame 7, straight after the search, is the write to register 0 that starts the reset. The
  // reads of register 0 behind it poll for its end and must number between 1 and 10.
  ASSERT_TRUE(!frames[7].read && frames[7].reg == 0);
  unsigned bmcr_reads = 0;
  for (std::size_t i = 8; i < frames.size() && frames[i].read && frames[i].reg == 0; ++i) ++bmcr_reads;
  EXPECT_GE(bmcr_reads, 1u);
  EXPECT_LE(bmcr_reads, 10u);
  EXPECT_EQ(s.word(s.symbol("gDm9161") + 4) & 0xFF, 5u);
}

TEST_F(EthDrivers, NoPhyAnswering) {
  ASSERT_TRUE(start());
  // Detached before the image runs, so that no address answers.
  s.emac->attach_phy(nullptr, nullptr);
  ASSERT_TRUE(s.run_until_console("P: PHY Initialize ERROR!\n\r"));
  EXPECT_TRUE(in_order(s.sim.console(), {"E: PHY Access fail\n\r", "P: PHY Initialize ERROR!\n\r"}));
  auto frames = mdio();
  // The count fits one probe at the configured address followed by one for each of the 32 possible
  // addresses.
  EXPECT_EQ(frames.size(), 33u);
  for (const Mdio& m : frames) EXPECT_TRUE(m.read && m.reg == 2);
  // The management port has to be switched off on the failure path too.
  EXPECT_EQ(s.sim.peek(emac_base + Emac::NCR).value_or(0) & Emac::NCR_MPE, 0u);
}

TEST_F(EthDrivers, StuckManagementLogicDuringTheSearch) {
  ASSERT_TRUE(start());
  s.emac->set_mdio_stuck(true);
  ASSERT_TRUE(s.run_until_console("P: PHY Initialize ERROR!\n\r", 10.0));
  EXPECT_TRUE(in_order(s.sim.console(), {"E: Wait PHY time out\n\r", "TimeOut EMAC_ReadPhy\n\r", "DM9161 PROBLEM\n\r",
                                         "E: PHY Access fail\n\r"}));
}

// Which MAC setting each step leaves: EMAC_NCFGR bits 1-0 as written by EMAC_SetLinkSpeed.
TEST_F(EthDrivers, PartnerWith100HalfAnd10FullGives10FullThenThePhysMode) {
  Dm9161Config c = EthSession::fast_phy();
  c.partner = ability_100hd | ability_10fd;
  ASSERT_TRUE(start(c));
  ASSERT_TRUE(s.boot());
  std::vector<std::uint32_t> speeds;
  // NCFGR is also written for the clock divider, so just the last two writes are compared. In bits
  // 1-0, bit 0 is 100 Mbit/s and bit 1 full duplex: 2 is 10 full, 1 is 100 half.
  for (std::uint32_t v : writes(emac_base + Emac::NCFGR)) speeds.push_back(v & 3);
  // After the divider writes: 10FD from the negotiation, then 100HD from the resolved mode.
  ASSERT_GE(speeds.size(), 2u);
  EXPECT_EQ(speeds[speeds.size() - 2], 2u);
  EXPECT_EQ(speeds.back(), 1u);
  EXPECT_EQ(s.exchange(net::arp_request(eth::peer_mac, eth::peer_ip, eth::board_ip)).size(), 1u);
}

TEST_F(EthDrivers, NothingInCommonLeavesTheMacAndWaitsForTheLink) {
  Dm9161Config c = EthSession::fast_phy();
  // A partner that is present but offers nothing: negotiation completes without a common mode. The
  // case without any partner uses std::nullopt instead.
  c.partner = 0;
  ASSERT_TRUE(start(c));
  ASSERT_TRUE(s.run_until_console("AutoNegotiate complete\n\r"));
  s.sim.run_for(0.3);
  EXPECT_EQ(s.sim.console().find("P: Link detected"), std::string::npos);
  EXPECT_EQ(s.sim.peek(emac_base + Emac::USRIO), 3u);
  for (std::uint32_t v : writes(emac_base + Emac::NCFGR)) EXPECT_EQ(v & 3, 0u);
}

TEST_F(EthDrivers, OtherIdentifierIsReportedAndNegotiationGoesOn) {
  Dm9161Config c = EthSession::fast_phy();
  // The identifier mismatch is only reported; boot() must still succeed with this PHY.
  c.id2 = 0x1234;
  ASSERT_TRUE(start(c));
  ASSERT_TRUE(s.boot());
  EXPECT_TRUE(in_order(s.sim.console(), {"Problem OUI value\n\r", "AutoNegotiate complete\n\r"}));
}

TEST_F(EthDrivers, LinkSpeedWithoutApplyingReadsNoModeRegister) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(s.boot());
  accesses.clear();
  // With the last argument 0 the function reads just the status register, number 1, and leaves the
  // MAC alone. With 1, a second register read follows to find the mode.
  EXPECT_EQ(call("DM9161_GetLinkSpeed", {s.symbol("gDm9161"), 0}), 1u);
  auto frames = mdio();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].reg, 1u);
  EXPECT_TRUE(writes(emac_base + Emac::NCFGR).empty());
  accesses.clear();
  EXPECT_EQ(call("DM9161_GetLinkSpeed", {s.symbol("gDm9161"), 1}), 1u);
  EXPECT_EQ(mdio().size(), 2u);
}

TEST_F(EthDrivers, WithoutResetPinsNoPulseButTheMacPins) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(s.boot());
  // The MAC's lines back to the PIO, then the bring-up again without strap pins.
  constexpr std::uint32_t pioa = qn48vx220_dev::pioa.base, per = Pio::PER;
  // The mask is the union of the two pin groups written next, 0x003FF080 and 0x3E400C00. Taking
  // all these lines from the MAC first means that their later assignment must come from the call.
  ASSERT_TRUE(s.sim.poke(pioa + per, 0x3E7FFC80));
  // Two pin descriptors of three words each: mask, controller base, then identifier 2 with the
  // type in bits 15-8. Type 0 selects peripheral A for the first group, type 1 peripheral B for
  // the second.
  ASSERT_TRUE(s.sim.write_word(scratch, 0x003FF080) && s.sim.write_word(scratch + 4, pioa) &&
              s.sim.write_word(scratch + 8, 2 | 0 << 8) && s.sim.write_word(scratch + 12, 0x3E400C00) &&
              s.sim.write_word(scratch + 16, pioa) && s.sim.write_word(scratch + 20, 2 | 1 << 8));
  accesses.clear();
  // The two zeros stand where the strap pins and their count would go. The reset controller must
  // then not be written, while the pins of the list are still configured.
  EXPECT_EQ(call("DM9161_InitPhy", {s.symbol("gDm9161"), 132096000, 0, 0, scratch, 2}), 1u);
  EXPECT_TRUE(writes(qn48vx220_dev::rstc.base + Rstc::RCR).empty());
  for (unsigned line : {7u, 12u, 19u, 20u, 21u}) EXPECT_EQ(s.sim.machine().pio(0).function(line), 0) << line;
  for (unsigned line : {10u, 11u, 22u, 25u, 29u}) EXPECT_EQ(s.sim.machine().pio(0).function(line), 1) << line;
}

TEST_F(EthDrivers, ResetPulseOfHalfASecondWithTheStrapLevels) {
  ASSERT_TRUE(start());
  std::vector<std::pair<bool, double>> edges;
  // The watcher has to be in place before boot(), because the pulse happens during the start-up.
  s.sim.machine().find<Rstc>("rstc")->watch_nrst([&](bool high) { edges.push_back({high, s.sim.seconds()}); });
  ASSERT_TRUE(s.boot());
  // Exactly one pulse: the line falls, then rises half a second later.
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_FALSE(edges[0].first);
  EXPECT_NEAR(edges[1].second - edges[0].second, 0.5, 0.001);
  ASSERT_TRUE(s.phy->sampled_straps());
  EXPECT_TRUE(s.phy->warnings().empty());
}

// With no partner the negotiation never completes: after the driver's bound of status
// reads, the register dump and a stop.
TEST_F(EthDrivers, NoPartnerDumpsThePhyAndStops) {
  Dm9161Config c = EthSession::fast_phy();
  c.partner = std::nullopt;
  ASSERT_TRUE(start(c, "pingecho-sram.elf"));
  // A bound of 2000 status reads in place of 100000 keeps the test short.
  ASSERT_TRUE(s.run_until_console("** Valid PHY Found: 31\n\r"));
  // The bound is the first word of gDm9161, and it is lowered once the PHY is found, before the
  // status polling of the negotiation has run out.
  ASSERT_TRUE(s.sim.write_word(s.symbol("gDm9161"), 2000));
  // The condition is never true, so the run ends by the firmware's own stop or, as a failure, at
  // the 6 second limit.
  RunResult r = s.sim.run_until([] { return false; }, 6.0);
  ASSERT_EQ(r.outcome, Outcome::Stopped) << r.message;
  EXPECT_NE(r.message.find("TRACE_Halt"), std::string::npos);
  // The dump shows an unfinished negotiation: in BMSR 0x7849 the bits for negotiation complete,
  // 0x20, and link up, 0x04, are both clear, and ANLPAR is 0 because no partner sent its
  // abilities.
  EXPECT_TRUE(in_order(s.sim.console(),
                       {"DM9161 (31) Registers:\n\r", " _BMCR   : 0x3100\n\r", " _BMSR   : 0x7849\n\r",
                        " _ANAR   : 0x81E1\n\r", " _ANLPAR : 0x0\n\r", " _ANER   : 0x", " _DSCR   : 0x",
                        " _DSCSR  : 0x", " _10BTCSR: 0x", " _PWDOR  : 0x", " _CONFIGR: 0x", " _MDINTR : 0x",
                        " _RECR   : 0x", " _DISCR  : 0x", " _RLSR   : 0x"}));
  EXPECT_EQ(s.sim.console().find("AutoNegotiate complete"), std::string::npos);
}

}  // namespace
}  // namespace qn48sim
