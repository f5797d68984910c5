// i2cmem in each layout against the EEPROM on the two-wire bus: its dialogue to the
// character, the bus clock and transactions on the bus log, the EEPROM's contents, the
// stack's depth; and a table of faulty EEPROMs on one layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "board/eeprom.h"
#include "chip/twi.h"
#include "core/simulation.h"
#include "two_wire_log.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

const std::string banner = "-- I2cmem 1.4 --\n\r-D- Using CKDIV = 0 and CLDIV/CHDIV = 162\n\r";
const std::string filling = "-I- Filling page #0 with zeroes ...\n\r-I- Filling page #1 with zeroes ...\n\r";
const std::string polling = "-I- Read/write on page #0 (polling mode)\n\r";
const std::string irq = "-I- Read/write on page #1 (IRQ mode)\n\r";
const std::string fired = "-I- Callback fired !\n\r";
constexpr std::uint32_t twi_base = qn48vx220_dev::twi.base;
constexpr std::uint8_t eeprom_address = 0x50;

std::uint8_t pattern(std::uint32_t offset) { return offset % 2 == 0 ? 0xA5 : 0x5A; }

std::string count_line(unsigned errors) {
  return "-I- " + std::to_string(errors) + " comparison error(s) found\n\r";
}

// The mismatch lines of one phase for the bytes read.
std::string mismatches(const std::vector<std::uint8_t>& read) {
  std::string out;
  for (unsigned i = 0; i < read.size(); i++) {
    if (read[i] == pattern(i)) continue;
    char line[80];
    std::snprintf(line, sizeof line, "-E- Data mismatch at offset #%u: expected 0x%02X, read 0x%02X\n\r", i,
                  pattern(i), read[i]);
    out += line;
  }
  return out;
}

unsigned count(const std::vector<std::uint8_t>& read) {
  unsigned n = 0;
  for (unsigned i = 0; i < read.size(); i++) n += read[i] != pattern(i);
  return n;
}

// The whole dialogue for the bytes each phase reads back.
std::string dialogue(const std::vector<std::uint8_t>& page0, const std::vector<std::uint8_t>& page1) {
  return banner + filling + polling + mismatches(page0) + count_line(count(page0)) + irq + fired + fired +
         mismatches(page1) + count_line(count(page1));
}

class I2cmem {
 public:
  // The image of `layout` with the board's EEPROM replaced by one of `config` (or none).
  I2cmem(const std::string& layout, std::optional<EepromConfig> config) {
    EXPECT_TRUE(sim.load(std::string(QN48_IMAGE_DIR) + "/i2cmem-" + layout + ".elf")) << sim.error();
    twi = sim.machine().find<Twi>("twi");
    if (!twi) {
      ADD_FAILURE() << "no two-wire controller";
      return;
    }
    if (config) {
      eeprom = std::make_unique<Eeprom>(*config);
      twi->bus().attach(eeprom_address, *eeprom);
    } else {
      twi->bus().detach(eeprom_address);
    }
  }

  // Runs until the console shows `text`, then a little more: main has returned.
  void run_through(const std::string& text, double seconds = 2) {
    RunResult r = sim.run_until_console(text, seconds);
    ASSERT_EQ(r.outcome, Outcome::Condition) << r.message << "\n" << sim.console();
    ASSERT_EQ(sim.run_for(0.01).outcome, Outcome::TimeUp);
  }

  std::vector<TwoWireTransaction> bus() const { return transactions(twi->bus().log()); }

  Simulation sim;
  Twi* twi = nullptr;
  std::unique_ptr<Eeprom> eeprom;
};

// i2cmem's delay, 1,000,000 iterations of 7 instructions, at no less than 3 cycles an
// instruction at 396.288 MHz: each fetch takes that from internal SRAM with the
// instruction cache off. Counted in full it comes to 114 ms in the sram layout.
constexpr double delay_at_least = 1e6 * 7 * 3 / 396.288e6;

class I2cmemLayouts : public ::testing::TestWithParam<const char*> {};

TEST_P(I2cmemLayouts, WritesAndReadsBackBothPagesOnTheBus) {
  I2cmem run(GetParam(), EepromConfig{});
  Eeprom* board_eeprom = run.eeprom.get();
  // Paint the stack area (at most its top 16 KiB) down to the zero area.
  const std::uint32_t ezero = run.sim.symbol("_ezero").value_or(0), sstack = run.sim.symbol("_sstack").value_or(0);
  const std::uint32_t painted = std::max(ezero, sstack - 0x4000);
  constexpr std::uint32_t paint = 0xC0FFEE11;
  for (std::uint32_t a = painted; a < sstack; a += 4) ASSERT_TRUE(run.sim.write_word(a, paint));

  std::vector<std::uint8_t> page(256);
  for (unsigned i = 0; i < 256; i++) page[i] = pattern(i);
  const std::string expected = dialogue(page, page);
  run.run_through(expected, 6);  // the delays take longer from SDRAM and NOR
  EXPECT_EQ(run.sim.console(), expected);
  EXPECT_EQ(run.sim.peek(twi_base + Twi::CWGR), 0xA2A2u);

  const auto t = run.bus();
  ASSERT_EQ(t.size(), 6u);
  const std::uint32_t addresses[] = {0x0000, 0x0100, 0x0000, 0x0000, 0x0100, 0x0100};
  const bool reads[] = {false, false, false, true, false, true};
  for (std::size_t i = 0; i < t.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t[i].device, eeprom_address);
    EXPECT_TRUE(t[i].acknowledged && t[i].stopped);
    EXPECT_EQ(t[i].internal_address(), addresses[i]);
    EXPECT_EQ(t[i].restarted, reads[i]);
    EXPECT_EQ(t[i].data_written(), reads[i] ? 0u : 256u) << "each page one transaction";
    EXPECT_EQ(t[i].read.size(), reads[i] ? 256u : 0u);
    if (reads[i]) {
      EXPECT_EQ(std::count(t[i].read_acks.begin(), t[i].read_acks.end(), false), 1) << "the last";
    }
  }
  // Bus clock: the spacing of the data bytes of the first write is nine bit times.
  const auto& log = run.twi->bus().log();
  const double first_to_last = to_seconds(log[258].time - log[4].time);
  EXPECT_NEAR(9 * 254 / first_to_last, 400291, 400);

  // The writes wait for i2cmem's delay at its full length (no wait skipped), longer than
  // the write cycle.
  const double delay = to_seconds(t[1].start - t[0].stop);
  EXPECT_GT(delay, delay_at_least);
  std::printf("i2cmem %s: delay after a write %.3f ms simulated, bus clock %.0f Hz\n", GetParam(), delay * 1e3,
              9 * 254 / first_to_last);

  for (std::uint32_t a = 0; a < 0x10000; a++)
    ASSERT_EQ(board_eeprom->contents()[a], a < 0x200 ? pattern(a) : 0xFF) << std::hex << a;

  // The second callback line comes before the count; the first before the read starts.
  const std::string& console = run.sim.console();
  const std::size_t first = console.find(fired);
  EXPECT_LT(run.sim.console_times()[first + fired.size() - 1], t[5].start);

  // Supervisor stack: the lowest word the run changed lies above the zero area.
  std::uint32_t lowest = sstack;
  for (std::uint32_t a = painted; a < sstack; a += 4)
    if (run.sim.read_word(a) != paint) {
      lowest = a;
      break;
    }
  std::printf("i2cmem %s: stack reached 0x%08X, %u bytes above _ezero 0x%08X\n", GetParam(), lowest, lowest - ezero,
              ezero);
  EXPECT_GT(lowest, ezero);
}

INSTANTIATE_TEST_SUITE_P(Layouts, I2cmemLayouts, ::testing::Values("sram", "sdram", "norflash"));

struct Fault {
  const char* name;
  std::optional<EepromConfig> config;
  // What each phase reads back, by offset, and what the EEPROM holds at its end.
  std::uint8_t (*page0)(std::uint32_t), (*page1)(std::uint32_t), (*stored)(std::uint32_t);
};

std::uint8_t zero(std::uint32_t) { return 0; }
std::uint8_t erased(std::uint32_t) { return 0xFF; }
std::uint8_t good(std::uint32_t i) { return i < 0x200 ? pattern(i) : 0xFF; }
std::uint8_t first64(std::uint32_t i) { return i < 0x200 && (i & 0xFF) < 64 ? pattern(i) : 0xFF; }
std::uint8_t first128(std::uint32_t i) { return i < 0x200 && (i & 0xFF) < 128 ? pattern(i) : 0xFF; }
std::uint8_t flipped(std::uint32_t i) { return i == 5 ? pattern(i) ^ 0x80 : pattern(i); }

// Absent or deaf to data: a failed read leaves the cleared buffer. Pages of 64 or 128
// bytes: each 256-byte write wraps in its first page. A write cycle of 200 ms, longer than
// one delay (114 ms) and shorter than two, refuses the second filling write and both
// reads, each one delay after its write: 256 mismatches in each phase, both pattern
// writes stored.
const Fault faults[] = {
    {"pages of 64 bytes", EepromConfig{.page = 64}, first64, first64, first64},
    {"pages of 128 bytes", EepromConfig{.page = 128}, first128, first128, first128},
    {"write-protected", EepromConfig{.write_protected = true}, erased, erased, erased},
    {"flipped bit", EepromConfig{.flip = EepromConfig::Flip{0x105, 7}}, good, flipped, good},
    {"absent", std::nullopt, zero, zero, erased},
    {"acknowledges no data byte", EepromConfig{.nack_data = true}, zero, zero, erased},
    {"write cycle longer than the delay", EepromConfig{.write_cycle = from_seconds(0.2)}, zero, zero, good},
};

class I2cmemFaults : public ::testing::TestWithParam<Fault> {};

TEST_P(I2cmemFaults, ReportEachByteReadWrongAndNeverWriteElsewhere) {
  const Fault& f = GetParam();
  I2cmem run("sram", f.config);
  std::vector<std::uint8_t> page0(256), page1(256);
  for (unsigned i = 0; i < 256; i++) {
    page0[i] = f.page0(i);
    page1[i] = f.page1(i);
  }
  const std::string expected = dialogue(page0, page1);
  run.run_through(expected, 5);
  EXPECT_EQ(run.sim.console(), expected);
  std::printf("%s: %u and %u comparison errors\n", f.name, count(page0), count(page1));
  for (const TwoWireTransaction& t : run.bus()) {
    EXPECT_TRUE(t.stopped);
    EXPECT_LE(t.data_written(), 256u);
    if (!t.acknowledged) {
      EXPECT_EQ(t.read.size(), 0u) << "nothing after a byte not acknowledged";
    }
  }
  if (!run.eeprom) return;
  for (std::uint32_t a = 0; a < 0x10000; a++) ASSERT_EQ(run.eeprom->contents()[a], f.stored(a)) << std::hex << a;
}

INSTANTIATE_TEST_SUITE_P(Eeproms, I2cmemFaults, ::testing::ValuesIn(faults),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           std::replace_if(n.begin(), n.end(), [](char c) { return !std::isalnum(c); }, '_');
                           return n;
                         });

TEST(I2cmemHeldClock, PolledCallsEndNotAcknowledgedAndTheBusNeverMoves) {
  I2cmem run("sram", EepromConfig{.hold_clock = true});
  const std::string expected =
      banner + filling + polling + mismatches(std::vector<std::uint8_t>(256, 0)) + count_line(256) + irq;
  run.run_through(expected, 5);
  EXPECT_EQ(run.sim.console(), expected);
  EXPECT_TRUE(run.twi->bus().log().empty());
  EXPECT_TRUE(run.twi->busy()) << "the interrupt-driven write waits for a clock that never comes";
}

}  // namespace
}  // namespace qn48sim
