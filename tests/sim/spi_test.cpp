// The SPI controller model on its own: register behaviour the SPI command driver relies
// on, whole DMA runs under one chip select, their timing, and the uses it refuses.
#include "chip/spi.h"

#include <gtest/gtest.h>

#include <deque>

#include "fake_env.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Every DMA address in these tests is an offset from this base, because the fake environment keeps
// its RAM as a vector that put and get index from here.
constexpr std::uint32_t ram = testing::FakeEnv::ram_base;
// The command and data buffers lie 0x100 apart, so a command of up to 256 bytes cannot run into
// the data.
constexpr std::uint32_t cmd_at = ram, data_at = ram + 0x100;
// The two values differ only in DLYBS, 0x22 = 34 against 0x01. Both have SCBR 0x84 = 132 master
// clocks per bit and DLYBCT 1, the numbers used in the length sums below.
constexpr std::uint32_t pagestore_csr = 0x01228402, flash_csr = 0x01018402;

// A device that answers each byte with the next of its script and records what it saw.
struct ScriptedDevice : SpiDevice {
  void select(Time at) override { events.push_back("select@" + std::to_string(at)); }
  // The byte and its time are recorded before the script is consulted, so a device with nothing
  // left to say still shows what it was sent. An empty script returns nullopt, which leaves MISO
  // undriven.
  std::optional<std::uint8_t> exchange(std::uint8_t mosi, Time at) override {
    seen.push_back(mosi);
    times.push_back(at);
    if (script.empty()) return std::nullopt;
    std::uint8_t b = script.front();
    script.pop_front();
    return b;
  }
  void deselect(Time at) override { events.push_back("deselect@" + std::to_string(at)); }
  std::deque<std::uint8_t> script;
  Bytes seen;
  // One entry per exchanged byte, taken at the end of its eighth bit: the first is 34 + 8 x 132
  // master clocks after the select.
  std::vector<Time> times;
  std::vector<std::string> events;
};

class SpiModel : public ::testing::Test {
 protected:
  void SetUp() override {
    // Function 0 hands PA0 to PA3 to the controller. A line set to -1 counts as unrouted, which
    // the SPCK case of the refusals relies on.
    for (unsigned line = 0; line < 4; ++line) env.pins[0].functions[line] = 0;
    spi.attach(0, &device);
  }
  void w(std::uint32_t offset, std::uint32_t v) { spi.bus_write(offset, v); }
  std::uint32_t r(std::uint32_t offset) { return spi.bus_read(offset); }
  // There is no bounds check: the address must lie in RAM with room for all the bytes.
  void put(std::uint32_t at, const Bytes& b) { std::copy(b.begin(), b.end(), env.ram.begin() + (at - ram)); }
  // Returns a copy, so a later run cannot change bytes already fetched for a comparison.
  Bytes get(std::uint32_t at, std::size_t n) {
    auto from = env.ram.begin() + (at - ram);
    return Bytes(from, from + static_cast<std::ptrdiff_t>(n));
  }
  // What SPID_Configure and SPID_SendCommand write, with chip select `cs`.
  void configure(std::uint32_t csr = pagestore_csr, unsigned cs = 0) {
    // The reset comes first because it would undo the settings that follow. The mode then selects
    // no device (PCS 0xF), so nothing can run until start picks one.
    w(Spi::SPI_CR, 0x80);
    w(Spi::SPI_MR, 0x000F0011);
    w(pdc::PTCR, 0x0202);
    w(Spi::SPI_CR, 0x01);
    w(Spi::SPI_CSR0 + 4 * cs, csr);
  }
  void start(const Bytes& cmd, const Bytes& data, unsigned cs = 0) {
    put(cmd_at, cmd);
    put(data_at, data);
    // Both DMA directions are off while pointers and counts are loaded, so that no run begins with
    // half of them set.
    w(pdc::PTCR, 0x0202);
    // Sets all four PCS bits, then clears the one for this chip select: for cs 3, 0x000F0011
    // becomes 0x00070011.
    w(Spi::SPI_MR, (spi.peek(Spi::SPI_MR) | 0xF0000) & ~(1u << (16 + cs)));
    // Receive and transmit share each buffer, so at the end of a run the answer has replaced the
    // command and data that were sent.
    w(pdc::RPR, cmd_at);
    w(pdc::RCR, static_cast<std::uint32_t>(cmd.size()));
    w(pdc::TPR, cmd_at);
    w(pdc::TCR, static_cast<std::uint32_t>(cmd.size()));
    // The data buffer goes in the next-pointer registers and is taken up when the command count
    // reaches zero, which keeps both under one chip select. Empty data leaves the next counts at
    // zero and the run is the command alone.
    w(pdc::RNPR, data_at);
    w(pdc::RNCR, static_cast<std::uint32_t>(data.size()));
    w(pdc::TNPR, data_at);
    w(pdc::TNCR, static_cast<std::uint32_t>(data.size()));
    w(pdc::PTCR, 0x0101);
    // RXBUFF is a level that is high while the receive counts are zero, so it is unmasked only
    // after they are loaded; otherwise the line would rise at once.
    w(Spi::SPI_IER, Spi::RXBUFF);
  }
  Time mck_cycles(double n) { return cycles(n, env.mck); }

  testing::FakeEnv env;
  Spi spi{env, qn48vx220_dev::spi0};
  ScriptedDevice device;
};

TEST_F(SpiModel, IdleStatusShowsTheCountsAsLevels) {
  // Exact equality also shows that SPIENS is clear before the controller is enabled.
  EXPECT_EQ(spi.sr(), Spi::TDRE | Spi::TXEMPTY | Spi::ENDRX | Spi::ENDTX | Spi::RXBUFF | Spi::TXBUFE);
  configure();
  EXPECT_TRUE(spi.sr() & Spi::SPIENS);
  EXPECT_FALSE(env.irq(12));
  w(Spi::SPI_IER, Spi::RXBUFF);  // the level is there: the line follows at once
  EXPECT_TRUE(env.irq(12));
  w(Spi::SPI_IDR, Spi::RXBUFF);
  EXPECT_FALSE(env.irq(12));
  EXPECT_TRUE(env.faults.empty());
}

TEST_F(SpiModel, ARunExchangesCommandAndDataAsOneSessionAndEndsAtItsTime) {
  configure();
  device.script = {0xAA, 0x6B, 0x41, 0x01, 0x00};
  start({0x9F}, {0x11, 0x22, 0x33, 0x44});
  // Setting up takes no simulated time, so this is also the moment of the select.
  const Time begin = env.now();
  // DLYBS 34, five bytes of 8 x 132 master clocks, four gaps of 32 x DLYBCT 1.
  const Time length = mck_cycles(34 + 5 * 8 * 132 + 4 * 32);
  EXPECT_TRUE(spi.in_flight());
  EXPECT_EQ(spi.sr() & (Spi::RXBUFF | Spi::TXEMPTY), 0u);
  // One unit of Time before the end the run must still be going, which pins the length exactly: 34
  // + 5280 + 128 = 5442 master clocks.
  env.sched.run_until(begin + length - 1);
  EXPECT_TRUE(spi.in_flight());
  EXPECT_FALSE(env.irq(12));
  EXPECT_EQ(get(cmd_at, 1), Bytes{0x9F});  // nothing stored before the end
  env.sched.run_until(begin + length);
  EXPECT_FALSE(spi.in_flight());
  EXPECT_TRUE(env.irq(12));
  EXPECT_EQ(device.seen, (Bytes{0x9F, 0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(get(cmd_at, 1), Bytes{0xAA});
  EXPECT_EQ(get(data_at, 4), (Bytes{0x6B, 0x41, 0x01, 0x00}));
  EXPECT_EQ(device.events, (std::vector<std::string>{"select@" + std::to_string(begin),
                                                     "deselect@" + std::to_string(begin + length)}));
  EXPECT_EQ(device.times[0], begin + mck_cycles(34 + 8 * 132));
  EXPECT_EQ(device.times[1], device.times[0] + mck_cycles(32 + 8 * 132));
  for (std::uint32_t count : {pdc::RCR, pdc::RNCR, pdc::TCR, pdc::TNCR}) EXPECT_EQ(spi.peek(count), 0u);
  // The receive pointer has moved on to the second buffer and past its four bytes.
  EXPECT_EQ(spi.peek(pdc::RPR), data_at + 4);
  ASSERT_EQ(spi.log().size(), 1u);
  // The first twelve characters of the line are skipped, so the comparison starts at the chip
  // select.
  EXPECT_EQ(spi_session_line(spi.log()[0]).substr(12), "CS0 MOSI 9F 11 22 33 44 MISO AA 6B 41 01 00");
  EXPECT_TRUE(env.faults.empty());
}

TEST_F(SpiModel, UndrivenMisoFollowsThePullUp) {
  configure(flash_csr);
  // With no device on select 0, the level of the MISO pin alone decides every bit.
  spi.attach(0, nullptr);
  start({0x05}, {0x00});
  env.run_for(1e-3);
  EXPECT_EQ(get(cmd_at, 1), Bytes{0xFF});
  EXPECT_EQ(get(data_at, 1), Bytes{0xFF});
  env.pins[0].pulled_up = false;
  start({0x05}, {0x00});
  env.run_for(1e-3);
  EXPECT_EQ(get(data_at, 1), Bytes{0x00});
  // DLYBS 1: the first edge one master clock after the select.
  EXPECT_EQ(spi.log()[1].end - spi.log()[1].start, mck_cycles(1 + 2 * 8 * 132 + 32));
}

TEST_F(SpiModel, ThePcsFieldSelectsTheDevice) {
  // A second device on another select: only it may see the byte, and the fixture's own device must
  // stay silent.
  ScriptedDevice three;
  spi.attach(3, &three);
  configure(flash_csr, 3);
  start({0x06}, {}, 3);
  EXPECT_EQ(spi.peek(Spi::SPI_MR), 0x00070011u);
  env.run_for(1e-3);
  EXPECT_EQ(three.seen, Bytes{0x06});
  EXPECT_TRUE(device.seen.empty());
  EXPECT_EQ(spi.log().back().cs, 3u);
  EXPECT_TRUE(env.faults.empty());
}

// Without its clock the controller takes no write; disabled, it does not run.
TEST_F(SpiModel, NoRunWithoutClockOrEnable) {
  configure();
  w(Spi::SPI_CR, 0x02);  // disabled
  // The DMA is loaded and enabled, but the run is held back because the controller is disabled.
  // The mask is stored all the same.
  start({0x9F}, {0, 0});
  EXPECT_FALSE(spi.in_flight());
  EXPECT_EQ(spi.peek(Spi::SPI_IMR), Spi::RXBUFF);
  env.pcsr = 0;
  // This enable is dropped and reported, since the peripheral clock is off.
  w(Spi::SPI_CR, 0x01);
  EXPECT_FALSE(spi.in_flight());
  ASSERT_EQ(env.faults.size(), 1u);
  EXPECT_EQ(env.faults[0], "write 0x00000001 to SPI_CR (SPI0) while its clock is off (PMC_PCSR bit 12 clear)");
  env.pcsr = ~0u;
  // No DMA register is written again: the run prepared earlier was kept and begins as soon as the
  // enable is accepted.
  w(Spi::SPI_CR, 0x01);
  EXPECT_TRUE(spi.in_flight());
}

// One row of the refusal table: a name for the test, the chip select and mode values to write,
// whether SPCK is routed, and a part of the fault text that must appear.
struct Refusal {
  const char* what;
  std::uint32_t csr, mode;
  bool routed;
  const char* fault;
};

class SpiRefusal : public SpiModel, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SpiRefusal, IsAReportedFault) {
  const Refusal& c = GetParam();
  configure(c.csr);
  if (!c.routed) env.pins[0].functions[2] = -1;
  put(cmd_at, {0x9F});
  // Replaces the mode written by configure, so the row decides master mode and the selected
  // device.
  w(Spi::SPI_MR, c.mode);
  w(pdc::TPR, cmd_at);
  w(pdc::TCR, 1);
  w(pdc::PTCR, 0x0101);
  // An assertion rather than an expectation, because back() on an empty list is undefined.
  ASSERT_FALSE(env.faults.empty());
  EXPECT_NE(env.faults.back().find(c.fault), std::string::npos) << env.faults.back();
  EXPECT_FALSE(spi.in_flight());
}

// Each row departs in one respect from a setup that would run: flash_csr, mode 0x000E0011 and SPCK
// routed. In the mode 3 row, for example, only the low digit of the chip select value changes,
// from 2 to 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpiRefusal,
    ::testing::Values(Refusal{"no select", flash_csr, 0x000F0011, true, "no chip select"},
                      Refusal{"SCBR 0", 0x01010002, 0x000E0011, true, "SCBR 0"},
                      Refusal{"9 bits", 0x01018412, 0x000E0011, true, "9-bit"},
                      Refusal{"mode 3", 0x01018401, 0x000E0011, true, "not SPI mode 0"},
                      Refusal{"slave", flash_csr, 0x000E0010, true, "only master mode"},
                      Refusal{"SPCK unrouted", flash_csr, 0x000E0011, false, "SPCK on PA2 is not routed"}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "SCBR 0" becomes "SCBR_0".
      // The cast keeps isalnum away from negative char values, for which it is undefined.
      std::string n = info.param.what;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST_F(SpiModel, UnmodelledBitsAndUsesStop) {
  configure();
  w(Spi::SPI_CSR0, pagestore_csr | 0x8);  // CSAAT
  w(Spi::SPI_MR, 0x000F0013);              // variable peripheral select
  w(Spi::SPI_TDR, 0x9F);
  // One fault for each of the three writes above.
  EXPECT_EQ(env.faults.size(), 3u);
  // With the list emptied, the single fault counted below must come from the TNCR write, so the
  // start itself raised none.
  env.faults.clear();
  start({0x9F}, {0});
  w(pdc::TNCR, 4);
  ASSERT_EQ(env.faults.size(), 1u);
  EXPECT_NE(env.faults[0].find("SPI_TNCR written during a DMA run"), std::string::npos) << env.faults[0];
}

TEST_F(SpiModel, ADmaBufferOutsideRamIsAFault) {
  configure();
  w(Spi::SPI_MR, 0x000E0011);
  w(pdc::TPR, 0x00400000);
  // The receive count stays zero, so only the transmit pointer can be at fault, and two bytes
  // still give a single report.
  w(pdc::TCR, 2);
  w(pdc::PTCR, 0x0101);
  env.run_for(1e-3);
  ASSERT_EQ(env.faults.size(), 1u);
  EXPECT_NE(env.faults[0].find("0x00400000 reaches outside RAM"), std::string::npos) << env.faults[0];
}

TEST_F(SpiModel, WithoutReceiveDmaTheLastByteWaitsAndTheRestOverrun) {
  configure();
  device.script = {1, 2, 3};
  put(cmd_at, {0x03, 0, 0});
  w(Spi::SPI_MR, 0x000E0011);
  w(pdc::TPR, cmd_at);
  w(pdc::TCR, 3);
  // Enables transmit DMA only. The three received bytes then pass through the receive register,
  // each replacing the last, which leaves 3 there and the overrun flag set.
  w(pdc::PTCR, 0x0100);
  env.run_for(1e-3);
  // sr() looks without side effects, whereas the bus read on the next line reports the overrun and
  // clears it.
  EXPECT_EQ(spi.sr() & (Spi::RDRF | Spi::OVRES), Spi::RDRF | Spi::OVRES);
  EXPECT_EQ(r(Spi::SPI_SR) & Spi::OVRES, Spi::OVRES);
  EXPECT_EQ(spi.sr() & Spi::OVRES, 0u);  // cleared by the read
  // Reading the data register takes the byte and so drops RDRF.
  EXPECT_EQ(r(Spi::SPI_RDR) & 0xFF, 3u);
  EXPECT_EQ(spi.sr() & Spi::RDRF, 0u);
}

}  // namespace
}  // namespace qn48sim
