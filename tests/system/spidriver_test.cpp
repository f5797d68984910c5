// The SPI command driver of the debug library, called by symbol in the spidriver image,
// against the SPI model and a device that answers from a script.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "board/qn48vx220_dev.h"
#include "chip/pmc.h"
#include "chip/spi.h"
#include "core/simulation.h"

namespace qn48sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t spi_base = qn48vx220_dev::spi0.base, pmc_pcsr = qn48vx220_dev::pmc.base + Pmc::PCSR;
// Mask for bit 12 of PMC_PCSR; the tests read it to see whether the SPI clock is on while a
// command runs and off again afterwards.
constexpr std::uint32_t spi_clock = 1u << 12;
// SpidCmd: pCmd, cmdSize, pData, dataSize, spiCs, callback, pArgument.
constexpr std::uint32_t cmd_record_bytes = 28;
// Spid: pSpiHw, spiId, pCurrentCommand, semaphore.
constexpr std::uint32_t semaphore_offset = 12;

// Answers each byte sent with the next one from `script`, and keeps what it was sent in `seen`.
// Select and deselect do nothing, so `seen` runs on across sessions until the fixture is rebuilt
// for the next test.
struct Scripted : SpiDevice {
  void select(Time) override {}
  std::optional<std::uint8_t> exchange(std::uint8_t mosi, Time) override {
    // Recorded before the script is looked at, so a byte is logged even when the device has no
    // answer left and returns nullopt.
    seen.push_back(mosi);
    if (script.empty()) return std::nullopt;
    std::uint8_t b = script.front();
    script.pop_front();
    return b;
  }
  void deselect(Time) override {}
  std::deque<std::uint8_t> script;
  Bytes seen;
};

class SpiDriver : public ::testing::Test {
 protected:
  // The order matters: the device is attached before the image runs, and functions are called by
  // symbol only after the banner and one more millisecond, when main is no longer running. Chip
  // select 0 is configured here; a test that uses another one must configure it itself.
  void SetUp() override {
    ASSERT_TRUE(sim.load(std::string(QN48_TEST_IMAGE_DIR) + "/spidriver-sram.elf")) << sim.error();
    spi = sim.machine().find<Spi>("spi0");
    ASSERT_TRUE(spi);
    spi->attach(0, &device);
    ASSERT_EQ(sim.run_until_console("-- spidriver --\n\r", 1.0).outcome, Outcome::Condition);
    ASSERT_EQ(sim.run_for(0.001).outcome, Outcome::TimeUp);  // main has returned
    spid = address("testSpid");
    commands = address("testCommands");
    buffers = address("testCmdBuffer");
    data = address("testData");
    call("SPID_ConfigureCS", {spid, 0, 0x01018402});
  }
  std::uint32_t address(const char* name) {
    auto a = sim.symbol(name);
    EXPECT_TRUE(a) << name;
    return a.value_or(0);
  }
  std::uint32_t word(std::uint32_t at) { return sim.read_word(at).value_or(0xDEADBEEF); }
  // Reads the aligned word around the address and shifts the wanted byte down, little-endian: for
  // an address ending in 6 it reads the word at 4 and shifts by 16.
  std::uint8_t byte(std::uint32_t at) { return static_cast<std::uint8_t>(word(at & ~3u) >> (8 * (at & 3))); }
  // Writes whole words, low byte first, and fills the last one with zeros: {0x55, 0x66} becomes
  // 0x00006655. Up to three bytes behind the data are therefore overwritten with zero.
  void put(std::uint32_t at, const Bytes& b) {
    for (std::size_t i = 0; i < b.size(); i += 4) {
      std::uint32_t w = 0;
      for (std::size_t k = 0; k < 4 && i + k < b.size(); ++k) w |= std::uint32_t{b[i + k]} << (8 * k);
      ASSERT_TRUE(sim.write_word(at + static_cast<std::uint32_t>(i), w));
    }
  }
  Bytes get(std::uint32_t at, std::size_t n) {
    Bytes out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(byte(at + static_cast<std::uint32_t>(i)));
    return out;
  }
  // A call that does not return within a second is recorded as a failure and yields 0xDEADBEEF;
  // the test itself carries on.
  std::uint32_t call(const char* function, const std::vector<std::uint32_t>& args) {
    RunResult r;
    auto result = sim.call(function, args, 1.0, &r);
    EXPECT_TRUE(result) << function << ": " << r.message;
    return result.value_or(0xDEADBEEF);
  }
  // Command record `i` with its own buffers: `cmd` and `dataSize` bytes of data (0: none).
  std::uint32_t command(unsigned i, const Bytes& cmd, unsigned dataSize, unsigned cs = 0, bool callback = false) {
    // Slots are fixed by index: 28 bytes per record, 8 per command buffer and 16 per data buffer.
    // A longer command or more data would run into the slot of record i + 1.
    const std::uint32_t rec = commands + i * cmd_record_bytes;
    const std::uint32_t cmd_at = buffers + 8 * i, data_at = dataSize ? data + 16 * i : 0;
    put(cmd_at, cmd);
    sim.write_word(rec, cmd_at);
    sim.write_word(rec + 4, static_cast<std::uint32_t>(cmd.size()));
    sim.write_word(rec + 8, data_at);
    // Two 16-bit fields share this word, the size in the low half and the chip select in the high
    // half: no data on chip select 3 gives 0x00030000.
    sim.write_word(rec + 12, dataSize | cs << 16);
    sim.write_word(rec + 16, callback ? address("TestCallback") : 0);
    sim.write_word(rec + 20, 0x1234);
    return rec;
  }
  std::uint32_t send(std::uint32_t rec) { return call("SPID_SendCommand", {spid, rec}); }
  std::uint32_t pcsr() { return sim.peek(pmc_pcsr).value_or(0xDEADBEEF); }
  std::uint8_t semaphore() { return byte(spid + semaphore_offset); }
  // Call this only after a send that returned 0: with the lock already free the first wait ends at
  // once and proves nothing.
  void complete() {
    ASSERT_EQ(sim.run_until([&] { return semaphore() == 1; }, 0.1).outcome, Outcome::Condition);
    ASSERT_EQ(sim.run_for(1e-4).outcome, Outcome::TimeUp);  // the handler's return, after the callback
  }

  Simulation sim;
  Spi* spi = nullptr;
  Scripted device;
  std::uint32_t spid = 0, commands = 0, buffers = 0, data = 0;
};

TEST_F(SpiDriver, ACommandWithoutDataExchangesOnlyItsBytes) {
  EXPECT_EQ(semaphore(), 1);
  EXPECT_EQ(pcsr() & spi_clock, 0u);  // off between commands
  const std::uint32_t rec = command(0, {0x06}, 0);
  EXPECT_EQ(send(rec), 0u);
  // The send returns while the transfer is still running, so the lock is taken and the clock is on
  // until the completion interrupt has been handled.
  EXPECT_EQ(semaphore(), 0);
  EXPECT_EQ(pcsr() & spi_clock, spi_clock);
  EXPECT_EQ(call("SPID_IsBusy", {spid}), 1u);
  complete();
  EXPECT_EQ(pcsr() & spi_clock, 0u);
  EXPECT_EQ(call("SPID_IsBusy", {spid}), 0u);
  ASSERT_EQ(spi->log().size(), 1u);
  EXPECT_EQ(spi->log()[0].mosi, Bytes{0x06});
  EXPECT_EQ(word(address("callbackCalls")), 0u);  // a null callback: the lock only
  EXPECT_EQ(*sim.peek(spi_base + Spi::SPI_IMR), 0u);
}

TEST_F(SpiDriver, BothBuffersHoldWhatTheDeviceDrove) {
  device.script = {0xA0, 0xA1, 0xA2, 0xA3, 0x11, 0x22};
  const std::uint32_t rec = command(0, {0x03, 0x01, 0x02, 0x03}, 2, 0, true);
  // The data goes in before the send because the same buffer is sent from and received into: 0x55
  // and 0x66 leave it, 0x11 and 0x22 replace them. The command buffer is overwritten in the same
  // way.
  put(data, {0x55, 0x66});
  EXPECT_EQ(send(rec), 0u);
  complete();
  EXPECT_EQ(device.seen, (Bytes{0x03, 0x01, 0x02, 0x03, 0x55, 0x66}));
  EXPECT_EQ(get(buffers, 4), (Bytes{0xA0, 0xA1, 0xA2, 0xA3}));
  EXPECT_EQ(get(data, 2), (Bytes{0x11, 0x22}));
  EXPECT_EQ(word(address("callbackCalls")), 1u);
  EXPECT_EQ(word(address("callbackStatus")), 0u);
  EXPECT_EQ(word(address("callbackArgument")), 0x1234u);
  EXPECT_EQ(word(spid + 8), rec);  // pCurrentCommand stays
}

TEST_F(SpiDriver, ASecondStartIsBusyAndLeavesTheFirstAlone) {
  const std::uint32_t first = command(0, {0x9F}, 3);
  const std::uint32_t second = command(1, {0x05}, 1);
  EXPECT_EQ(send(first), 0u);
  // The refused command returns 2 and must leave the current command pointer on the first record.
  // The single session of 1 + 3 = 4 bytes below shows that nothing of it reached the bus.
  EXPECT_EQ(send(second), 2u);
  EXPECT_EQ(word(spid + 8), first);
  complete();
  ASSERT_EQ(spi->log().size(), 1u);
  EXPECT_EQ(spi->log()[0].mosi.size(), 4u);
  // Accepted now, so the earlier refusal left no lock behind.
  EXPECT_EQ(send(second), 0u);
  complete();
  EXPECT_EQ(spi->log().size(), 2u);
}

TEST_F(SpiDriver, AnInterruptWithoutRxbuffChangesNothing) {
  EXPECT_EQ(send(command(0, {0x9F}, 3)), 0u);
  // Calls the handler by hand in the middle of a transfer. It has to leave the lock, the clock and
  // the RXBUFF interrupt enable as they are, or the real completion that follows would not be
  // served.
  call("SPID_Handler", {spid});  // RXBUFF is still clear: the run is in flight
  EXPECT_EQ(semaphore(), 0);
  EXPECT_EQ(pcsr() & spi_clock, spi_clock);
  EXPECT_EQ(*sim.peek(spi_base + Spi::SPI_IMR), Spi::RXBUFF);
  complete();
  EXPECT_EQ(*sim.peek(spi_base + Spi::SPI_IMR), 0u);
}

TEST_F(SpiDriver, ChipSelect3KeepsTheRestOfTheMode) {
  call("SPID_ConfigureCS", {spid, 3, 0x01018402});
  // Chip select registers are four bytes apart, so offset 12 from the first is the one for chip
  // select 3.
  EXPECT_EQ(*sim.peek(spi_base + Spi::SPI_CSR0 + 12), 0x01018402u);
  EXPECT_EQ(send(command(0, {0x06}, 0, 3)), 0u);
  // Bits 16 to 19 hold ones with a zero at the selected line: 0x7 for chip select 3, 0xE for 0.
  // The low half, 0x0011, must survive the change.
  EXPECT_EQ(*sim.peek(spi_base + Spi::SPI_MR), 0x00070011u);
  complete();
  EXPECT_EQ(spi->log().back().cs, 3u);
  // The scripted device sits on chip select 0, so it must not see a byte sent on 3.
  EXPECT_TRUE(device.seen.empty());
  // Going back to 0 shows that the field is replaced and not merged: clearing one more bit in 0x7
  // would give 0x6 where 0xE is expected.
  EXPECT_EQ(send(command(0, {0x06}, 0, 0)), 0u);
  EXPECT_EQ(*sim.peek(spi_base + Spi::SPI_MR), 0x000E0011u);
  complete();
}

}  // namespace
}  // namespace qn48sim
