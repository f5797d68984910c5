// pagestore: the whole test of a PG61QA in each layout, every geometry detected and
// addressed, a byte that does not erase, and the cases that keep it waiting.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "board/pg61_flash.h"
#include "spi_flash_run.h"

namespace qn48sim {
namespace {

// Runs the pagestore program on a simulated board and checks what it prints and what it sends over
// SPI. The expected console is put together from head, detected() and progress() in the order the
// program prints them, then compared whole, so a missing or extra character fails. The fixtures
// take their board from SpiFlashRun: start() picks the layout and device and must come first, then
// the simulation runs to a text or a time. After that the tests read the device's contents and
// pick logged SPI transactions by opcode through sessions().
const std::string head =
    "-- Pagestore 1.4 --\n\r"
    "-I- Initializing the SPI and PG61 drivers\n\r"
    "-I- PG61 enabled\n\r"
    "-I- SPI interrupt enabled\n\r"
    "-I- Waiting for a pageflash to be connected ...\n\r";

// Ends in a carriage return alone, so each page overwrites the last on a terminal. That is why
// messages that follow it begin with a newline.
std::string progress(unsigned page) {
  char text[48];
  std::snprintf(text, sizeof text, "-I- Test in progress on page: %6u\r", page);
  return text;
}

// The identifier prints as one 32-bit number with id[0] lowest: bytes 6B 41 01 00 give 0x0001416B.
std::string detected(const Pg61Part& p) {
  char id[64];
  std::snprintf(id, sizeof id, "-I- Device identifier: 0x%02X%02X%02X%02X\n\r", p.id[3], p.id[2], p.id[1], p.id[0]);
  return "-I- " + std::string(p.name) + " detected\n\r" + id;
}

class Pagestore : public ::testing::TestWithParam<const char*>, protected SpiFlashRun {};

TEST_P(Pagestore, TestsEveryPageOfAPg61qa) {
  ASSERT_TRUE(start("pagestore", GetParam(), "PG61QA"));
  const bool norflash = std::string(GetParam()) == "norflash";
  if (norflash) paint();
  ASSERT_TRUE(run_until("-I- Test passed.\n\r", 20));
  const Pg61Part& part = *find_pg61_part("PG61QA");
  std::string expected = head + detected(part);
  for (unsigned page = 0; page < part.pages; ++page) expected += progress(page);
  expected += "\n\r-I- Test passed.\n\r";
  EXPECT_EQ(sim->console(), expected);
  // A literal identifier, since detected() takes its own from the part table. The 21 skips "-I- "
  // (4), "PG61QA" (6) and " detected\n\r" (11).
  EXPECT_EQ(sim->console().find("-I- Device identifier: 0x0001416B\n\r"), head.size() + 21);
  // The pattern starts again at each page and wraps at 256: in a 264-byte page, byte 255 holds
  // 0xFF, byte 256 holds 0x00 and byte 263 holds 0x07.
  for (std::size_t a = 0; a < device->contents().size(); ++a)
    ASSERT_EQ(device->contents()[a], (a % part.page_size) & 0xFF) << a;
  // The run above stops as soon as the text appears; this short extra time lets main return before
  // its result is read.
  ASSERT_TRUE(sim->run_for(0.01).outcome == Outcome::TimeUp);
  EXPECT_EQ(sim->machine().main_result(), 0);
  // One program (0x82) and one erase (0x81) a page, and two reads (0xE8): one to check the erase,
  // one to check the data.
  EXPECT_EQ(sessions(0x82).size(), part.pages);
  EXPECT_EQ(sessions(0x81).size(), part.pages);
  EXPECT_EQ(sessions(0xE8).size(), 2 * part.pages);
  if (norflash) {
    // A missing symbol becomes the largest address, so it cannot lower the bound.
    EXPECT_GE(lowest_changed(), sim->symbol("_ezero").value_or(~0u)) << "the stack reached the zero area";
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Pagestore, ::testing::Values("sram", "sdram", "norflash"));

class PagestoreGeometry : public ::testing::TestWithParam<Pg61Part>, protected SpiFlashRun {};

// Each part by name; its first two pages tested at their own addresses.
TEST_P(PagestoreGeometry, IsDetectedAndAddressedByPageAndOffset) {
  const Pg61Part& p = GetParam();
  ASSERT_TRUE(start("pagestore", "sram", p.name));
  // Page 2's line appears before that page is programmed, so pages 0 and 1 are complete here and
  // the first byte of page 2 must still be 0xFF.
  ASSERT_TRUE(run_until(progress(2), 2));
  EXPECT_EQ(sim->console(), head + detected(p) + progress(0) + progress(1) + progress(2));
  for (std::uint32_t a = 0; a < 2 * p.page_size; ++a)
    ASSERT_EQ(device->contents()[a], (a % p.page_size) & 0xFF) << a;
  EXPECT_EQ(device->contents()[2 * p.page_size], 0xFF);
  const bool four_bytes = p.pages >= 16384;
  const auto reads = sessions(0xE8);
  ASSERT_GE(reads.size(), 2u);
  // Opcode, three or four address bytes and four more bytes come before the data, which makes 8 or
  // 9.
  EXPECT_EQ(reads[1].mosi.size(), (four_bytes ? 9u : 8u) + p.page_size);
  // Page 1, offset 0, in the part's own address format.
  const std::uint32_t device_address = 1u << p.page_offset;
  std::vector<std::uint8_t> header{0xE8};
  // Most significant byte first: with a page_offset of 9 the address is 0x200, sent as 00 02 00 in
  // the three-byte form.
  for (int i = four_bytes ? 3 : 2; i >= 0; --i) header.push_back(static_cast<std::uint8_t>(device_address >> (8 * i)));
  EXPECT_EQ(std::vector<std::uint8_t>(reads[2].mosi.begin(), reads[2].mosi.begin() + static_cast<long>(header.size())),
            header);
}

INSTANTIATE_TEST_SUITE_P(Parts, PagestoreGeometry, ::testing::ValuesIn(pg61_parts().begin(), pg61_parts().end()),
                         [](const auto& info) { return std::string(info.param.name); });

// Programming can only clear bits. 0x7F still has both bits of the pattern's 0x11, so the write
// succeeds after the failed erase; 0x00 has neither, so the write fails too.
struct EraseCase {
  std::uint32_t address;  // page 3, byte 17
  std::uint8_t value;     // what erasing leaves there
  bool write_fails;       // the pattern's 0x11 needs a bit the byte cannot take
};

class PagestoreErase : public ::testing::TestWithParam<EraseCase>, protected SpiFlashRun {};

TEST_P(PagestoreErase, AByteThatDoesNotEraseFailsItsPage) {
  const EraseCase& c = GetParam();
  char knob[48];
  std::snprintf(knob, sizeof knob, "PG61QA,noerase=%u:0x%02X", c.address, c.value);
  ASSERT_TRUE(start("pagestore", "sram", knob));
  ASSERT_TRUE(run_until("-E- Test failed.\n\r", 2));
  // The failing page's own progress line is included, and no line for page 4: the test ends with
  // the page that failed.
  std::string expected = head + detected(*find_pg61_part("PG61QA")) + progress(0) + progress(1) + progress(2) +
                         progress(3) + "\n-E- Could not erase page 3\n\r";
  if (c.write_fails) expected += "\n-E- Could not write page 3\n\r";
  EXPECT_EQ(sim->console(), expected + "-E- Test failed.\n\r");
  EXPECT_EQ(sessions(0x82).size(), 4u);  // the failing page is still programmed
}

INSTANTIATE_TEST_SUITE_P(Bytes, PagestoreErase,
                         ::testing::Values(EraseCase{3 * 264 + 17, 0x7F, false}, EraseCase{3 * 264 + 17, 0x00, true}));

class PagestoreWaits : public ::testing::TestWithParam<const char*>, protected SpiFlashRun {};

// No device, a density code in no row, a JEDEC flash: the status polls go on, silently.
TEST_P(PagestoreWaits, AfterTheWaitingLine) {
  ASSERT_TRUE(start("pagestore", "sram", GetParam()));
  // Nothing more is printed, so there is no text to wait for and the run must use up its time.
  RunResult r = sim->run_for(0.3);
  ASSERT_EQ(r.outcome, Outcome::TimeUp) << r.message;
  EXPECT_EQ(sim->console(), head);
  ASSERT_GT(spi->log().size(), 100u);
  // Every logged transaction is a status poll, and the last starts within the final 10 ms, so the
  // program is still polling and not stuck.
  EXPECT_EQ(sessions(0xD7).size(), spi->log().size());
  EXPECT_GT(spi->log().back().start, from_seconds(0.29));
}

INSTANTIATE_TEST_SUITE_P(Devices, PagestoreWaits, ::testing::Values("", "PG61QD,density=0x28", "M25P05"),
                         [](const auto& info) {
                           // Test names must be non-empty and alphanumeric: the empty setting
                           // becomes "none", and six characters drop the ",density=0x28" part.
                           std::string n = info.param;
                           return n.empty() ? std::string("none") : n.substr(0, 6);
                         });

TEST(PagestoreBusy, AFlashThatStaysBusyKeepsItInTheReadyPoll) {
  SpiFlashRun run;
  ASSERT_TRUE(run.start("pagestore", "sram", "PG61QA,busy=forever"));
  RunResult r = run.sim->run_for(0.5);
  ASSERT_EQ(r.outcome, Outcome::TimeUp) << r.message;
  EXPECT_EQ(run.sim->console(), head + detected(*find_pg61_part("PG61QA")) + progress(0));
  // The first erase was sent and nothing after it completes: the last transaction is a status read
  // whose reply, the byte after the opcode, has bit 7 clear for busy.
  ASSERT_EQ(run.sessions(0x81).size(), 1u);
  EXPECT_EQ(run.spi->log().back().mosi[0], 0xD7);
  EXPECT_EQ(run.spi->log().back().miso[1] & 0x80, 0);
}

}  // namespace
}  // namespace qn48sim
