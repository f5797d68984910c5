// spistore: the whole test of an M25P05 in each layout, the protection cases with the
// datasheet's times, the failures by exit code, every part by name, and SR33_Write by
// symbol.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "board/sr33_flash.h"
#include "spi_flash_run.h"

namespace qn48sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Printed before detection, so it opens the passing output as well as the console of the cases
// that fail to recognize a device.
const std::string head = "-- Spistore 1.4 --\n\r-I- SPI and SR33 drivers initialized\n\r";

// Repeats a progress line for pages 0 to count - 1. The format must take exactly one unsigned, and
// a line of 48 characters or more would be cut by snprintf.
std::string pages(const char* format, unsigned count) {
  std::string out;
  char text[48];
  for (unsigned page = 0; page < count; ++page) {
    std::snprintf(text, sizeof text, format, page);
    out += text;
  }
  return out;
}

const std::string detected = "-I- M25P05 serial flash detected\n\r-I- Flash unprotected\n\r"
                             "-I- Chip is being erased...\n\r-I- Checking erase ...\n\r";
// The complete console of a good run over 256 pages. Progress lines end in a bare carriage return,
// so the newline that closes them belongs to the start of the next message.
const std::string passing = head + detected + pages("-I- Checking page #%u\r", 256) +
                            "\n-I- Erase successful.\n\r-I- Programming a walking 1 on all pages ...\n\r" +
                            pages("-I- Programming page #%u\r", 256) + "\n-I- Walking 1 test successful.\n\r";

// The pattern repeats every 8 bytes: 0x01, 0x02 up to 0x80, then 0x01 again. As 8 divides the page
// size of 256, an address in the whole flash gives the same value as the offset within its page.
std::uint8_t walking_one(std::size_t j) { return static_cast<std::uint8_t>(1u << (j & 7)); }

// The first byte of each session, in order.
Bytes opcodes(const Spi& spi) {
  Bytes out;
  for (const SpiSession& s : spi.log()) out.push_back(s.mosi.at(0));
  return out;
}

// Each page program and the chip erase come right after their own write enable, with
// nothing but status reads between.
void expect_write_enables(const Bytes& ops) {
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (ops[i] != 0x02 && ops[i] != 0xC7) continue;
    // Guards the index below: an erase or program in the very first session has no predecessor.
    ASSERT_GT(i, 0u);
    EXPECT_EQ(ops[i - 1], 0x06) << "session " << i;
  }
  // The totals must balance too, with status writes (0x01) counted in, so a stray write enable
  // fails even if each program has its own. A run without protection needs 256 + 1 + 0 = 257.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), 0x06),
            std::count(ops.begin(), ops.end(), 0x02) + std::count(ops.begin(), ops.end(), 0xC7) +
                std::count(ops.begin(), ops.end(), 0x01));
}

class Spistore : public ::testing::TestWithParam<const char*>, protected SpiFlashRun {};

TEST_P(Spistore, ErasesAndProgramsAnM25p05) {
  ASSERT_TRUE(start("spistore", GetParam(), "M25P05"));
  const bool norflash = std::string(GetParam()) == "norflash";
  // Painted before the program runs on, since lowest_changed at the end depends on it.
  if (norflash) paint();
  ASSERT_TRUE(run_until("\n-I- Walking 1 test successful.\n\r", 20));
  EXPECT_EQ(sim->console(), passing);
  // The success line is out before main returns, so a little more time has to pass before its
  // result can be read.
  ASSERT_EQ(sim->run_for(0.01).outcome, Outcome::TimeUp);
  EXPECT_EQ(sim->machine().main_result(), 0);
  // ASSERT ends the test at the first wrong byte; EXPECT could report one failure for each byte of
  // the flash.
  for (std::size_t a = 0; a < device->contents().size(); ++a) ASSERT_EQ(device->contents()[a], walking_one(a)) << a;
  const Bytes ops = opcodes(*spi);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), 0x01), 0);  // it came up unprotected
  EXPECT_EQ(std::count(ops.begin(), ops.end(), 0xC7), 1);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), 0x02), 256);
  expect_write_enables(ops);
  if (norflash) {
    // If the symbol is missing, the limit becomes the highest address, so the check fails instead
    // of passing unnoticed.
    EXPECT_GE(lowest_changed(), sim->symbol("_ezero").value_or(~0u)) << "the stack reached the zero area";
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Spistore, ::testing::Values("sram", "sdram", "norflash"));

struct Case {
  const char* name;
  // Two values are treated apart: "none" starts without a flash, and text that begins with "PG61"
  // replaces the part name instead of being added to it.
  const char* knobs;  // behind "M25P05,timing=datasheet"
  int exit;
  std::string tail;   // the console's end
  unsigned status_writes;
};

class SpistoreCase : public ::testing::TestWithParam<Case>, protected SpiFlashRun {};

// A chip that starts with data, with the datasheet's times.
TEST_P(SpistoreCase, EndsWithItsExitCode) {
  const Case& c = GetParam();
  const std::string part = std::string(c.knobs).rfind("PG61", 0) == 0 ? "" : "M25P05,timing=datasheet";
  // "protect=0x0C" becomes "M25P05,timing=datasheet,protect=0x0C", an empty string leaves the part
  // without a trailing comma, and "PG61QA" is passed as it stands. The text built for "none" is
  // dropped in the next statement.
  const std::string flash = part.empty() ? c.knobs : std::string(c.knobs).empty() ? part : part + "," + c.knobs;
  ASSERT_TRUE(start("spistore", "sram", std::string(c.knobs) == "none" ? "" : flash));
  // 0x5A is neither the erased value nor a walking 1, so old data cannot pass for a successful
  // erase or program. The pointer is null in cases that have no such device.
  if (device) std::fill(device->contents().begin(), device->contents().end(), 0x5A);
  ASSERT_TRUE(sim->run_until([&] { return sim->machine().main_result().has_value(); }, 30).outcome ==
              Outcome::Condition)
      << sim->console().substr(sim->console().size() > 200 ? sim->console().size() - 200 : 0);
  EXPECT_EQ(sim->machine().main_result(), c.exit);
  const std::string& console = sim->console();
  // Without this check a console shorter than the expected tail would make the unsigned
  // subtraction below wrap.
  ASSERT_GE(console.size(), c.tail.size());
  EXPECT_EQ(console.substr(console.size() - c.tail.size()), c.tail);
  // Exit code 1 means that detection failed, and the program ends before it gets to the
  // protection.
  if (c.exit != 1) {
    EXPECT_NE(console.find("-I- Flash unprotected\n\r"), std::string::npos);
  }
  const Bytes ops = opcodes(*spi);
  EXPECT_EQ(static_cast<unsigned>(std::count(ops.begin(), ops.end(), 0x01)), c.status_writes);
  expect_write_enables(ops);
}

const std::string walking = "\n-I- Walking 1 test successful.\n\r";

// The byte addresses in the knobs match the messages: 785 = 3 * 256 + 17 is page 3, byte 17, and
// 1289 = 5 * 256 + 9 is page 5, byte 9. There the walking 1 is 1 << (9 & 7) = 0x02, and 0xFD is
// its complement. With the lock that stays, the erase is refused, so the check meets the 0x5A
// filled in by the test and ends with exit code 2.
INSTANTIATE_TEST_SUITE_P(
    Chips, SpistoreCase,
    ::testing::Values(
        Case{"unprotected", "", 0, walking, 0},
        Case{"protected", "protect=0x0C", 0, walking, 1},
        Case{"locked_and_protected", "protect=0x0C,lock", 0, walking, 2},
        Case{"lock_that_stays", "protect=0x0C,lock=fixed", 2,
             "-I- Chip is being erased...\n\r-W- SR33_EraseBlock: Device is protected.\n\r-I- Checking erase ...\n\r"
             "-I- Checking page #0\r\n-E- Failed erase on page0:byte0\n\r-E- Expected 0xFF, read 0x5A\n\r",
             2},
        Case{"no_device", "none", 1, head + "-E- Failed to recognize the device (JEDEC ID is 0x00FFFFFF).\n\r", 0},
        Case{"paged_flash", "PG61QA", 1, head + "-E- Failed to recognize the device (JEDEC ID is 0x0001416B).\n\r", 0},
        Case{"byte_that_does_not_erase", "noerase=785:0x00", 2,
             "-I- Checking page #3\r\n-E- Failed erase on page3:byte17\n\r-E- Expected 0xFF, read 0x00\n\r", 0},
        Case{"program_error", "error=1289", 3,
             "-I- Programming page #5\r-E- Failed program on page5:byte9\n\r-E- Expected 0x02, read 0xFD\n\r", 0}),
    [](const auto& info) { return std::string(info.param.name); });

class SpistoreParts : public ::testing::TestWithParam<Sr33Part>, protected SpiFlashRun {};

TEST_P(SpistoreParts, AreDetectedByName) {
  ASSERT_TRUE(start("spistore", "sram", GetParam().name));
  // Stops as the erase is announced, which keeps the run short for each part. Comparing the whole
  // console also shows that nothing else was printed on the way.
  ASSERT_TRUE(run_until("-I- Chip is being erased...\n\r", 1));
  EXPECT_EQ(sim->console(), head + "-I- " + GetParam().name + " serial flash detected\n\r-I- Flash unprotected\n\r"
                                "-I- Chip is being erased...\n\r");
}

INSTANTIATE_TEST_SUITE_P(Rows, SpistoreParts, ::testing::ValuesIn(sr33_parts().begin(), sr33_parts().end()),
                         [](const auto& info) { return std::string(info.param.name); });

// SPID_IsBusy polls the lock byte in RAM: skipped to each completion, the waits change
// nothing on the bus, nor when.
TEST(SpistoreWaits, SkippedShowTheSameSessionsAsRunInFull) {
  std::vector<std::string> lines[2];
  std::uint64_t skipped[2] = {};
  for (int skip = 0; skip < 2; ++skip) {
    SpiFlashRun run;
    ASSERT_TRUE(run.start("spistore", "sram", "M25P05"));
    // Set before the program runs on, so both runs differ in this switch alone. Each pass has its
    // own simulation, and index 0 is the run in full.
    run.sim->machine().set_skip_waits(skip == 1);
    ASSERT_TRUE(run.run_until("-I- Checking page #8\r", 5));
    for (const SpiSession& s : run.spi->log()) lines[skip].push_back(spi_session_line(s));
    skipped[skip] = run.sim->machine().waits_skipped();
  }
  EXPECT_EQ(lines[1], lines[0]);
  // Two empty logs would also be equal, so a minimum of sessions is required, and below, proof
  // that the second run really skipped waits.
  EXPECT_GT(lines[0].size(), 20u);
  EXPECT_EQ(skipped[0], 0u);
  EXPECT_GT(skipped[1], 20u);
}

// SR33_Write by symbol: 300 bytes from 100 bytes before a page boundary.
TEST(SpistoreWrite, SplitsAtThePageBoundary) {
  SpiFlashRun run;
  ASSERT_TRUE(run.start("spistore", "sdram", "M25P05"));
  ASSERT_TRUE(run.run_until("\n-I- Walking 1 test successful.\n\r", 20));
  ASSERT_EQ(run.sim->run_for(0.01).outcome, Outcome::TimeUp);
  // 10 * 256 - 100 = 2460 = 0x00099C, so 100 bytes fit before the boundary at 0x000A00 and 200
  // follow it.
  constexpr std::uint32_t buffer = 0x21000000, address = 10 * 256 - 100;
  Bytes data(300);
  // As 7 is odd, the values repeat only after 256 bytes. A second part taken from the wrong place
  // in the buffer would therefore differ: byte 100, where it should start, is 0xBF.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  // The size must stay a multiple of 4, because the inner loop reads four bytes without a bounds
  // check.
  for (std::size_t i = 0; i < data.size(); i += 4) {
    std::uint32_t w = 0;
    for (std::size_t k = 0; k < 4; ++k) w |= std::uint32_t{data[i + k]} << (8 * k);
    ASSERT_TRUE(run.sim->write_word(buffer + static_cast<std::uint32_t>(i), w));
  }
  // Sessions of the program's own run are already in the log; those from this index on belong to
  // the call.
  const std::size_t before = run.spi->log().size();
  RunResult r;
  auto result = run.sim->call("SR33_Write", {*run.sim->symbol("sr33"), buffer, 300, address}, 1.0, &r);
  ASSERT_TRUE(result) << r.message;
  EXPECT_EQ(*result, 0u);
  std::vector<SpiSession> writes;
  Bytes ops;
  for (std::size_t i = before; i < run.spi->log().size(); ++i) {
    const SpiSession& s = run.spi->log()[i];
    ops.push_back(s.mosi[0]);
    if (s.mosi[0] == 0x02) writes.push_back(s);
  }
  ASSERT_EQ(writes.size(), 2u);
  // Each session carries the opcode and three address bytes, high byte first, ahead of its data.
  EXPECT_EQ(writes[0].mosi.size(), 4u + 100);
  EXPECT_EQ(writes[1].mosi.size(), 4u + 200);
  EXPECT_EQ(Bytes(writes[0].mosi.begin(), writes[0].mosi.begin() + 4), (Bytes{0x02, 0x00, 0x09, 0x9C}));
  EXPECT_EQ(Bytes(writes[1].mosi.begin(), writes[1].mosi.begin() + 4), (Bytes{0x02, 0x00, 0x0A, 0x00}));
  EXPECT_EQ(Bytes(writes[0].mosi.begin() + 4, writes[0].mosi.end()), Bytes(data.begin(), data.begin() + 100));
  EXPECT_EQ(Bytes(writes[1].mosi.begin() + 4, writes[1].mosi.end()), Bytes(data.begin() + 100, data.end()));
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops[0], 0x06);
  expect_write_enables(ops);
}

}  // namespace
}  // namespace qn48sim
