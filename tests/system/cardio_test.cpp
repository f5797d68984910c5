// cardio: the whole run on each kind of card in both layouts, to the character; the card
// afterwards, recomputed from the two passes; the command log of each pass; a large
// high-capacity card's size lines; the empty slot.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "card_run.h"

namespace qn48sim::testing {
namespace {

// Ends at CMD8, the first command whose result depends on the card; the empty-slot test starts
// from the same text.
const std::string banner =
    "-- Cardio 1.3 --\n\r"
    "-I- SD card detection not available, assuming card is present\n\r"
    "-I- Cannot check if SD card is write-protected\n\r"
    "-D- SD_Init()\n\r-D- Pon()\n\r-D- Cmd0()\n\r-D- Cmd8()\n\r";
// Status 3 is a command that got no answer.
const std::string no_answer = "MCI_IsTxComplete 3\n\r";

enum class Kind { Sdv1, Sdv2, Sdhc, Mmc };

struct CardCase {
  const char* name;
  const char* setting;
  Kind kind;
  // Counts 512-byte blocks, so 2048 make one MB; the cards in cases have 32 or 1024 and print 0
  // MB.
  unsigned blocks;  // blockNr
};

// googletest finds PrintTo by argument type and shows the case name in place of raw bytes.
// FaultCase is declared ahead so that its overload is visible before the tests.
void PrintTo(const CardCase& c, std::ostream* os) { *os << c.name; }
struct FaultCase;
void PrintTo(const FaultCase& c, std::ostream* os);

// Both numbers are passed even if the format uses one, as printf ignores extra arguments. Text
// beyond 95 characters would be cut.
std::string format(const char* f, unsigned a, unsigned b = 0) {
  char text[96];
  std::snprintf(text, sizeof text, f, a, b);
  return text;
}

// What the driver prints from SD_Init to the block-size line.
std::string initialisation(const CardCase& c, unsigned megabytes) {
  std::string s = banner;
  // Neither kind answers CMD8, and the driver tries it three times before going on.
  if (c.kind == Kind::Sdv1 || c.kind == Kind::Mmc) s += no_answer + no_answer + no_answer + "-D- No response to Cmd8\n\r";
  s += "-D- Acmd41()\n\r";
  // An MMC card leaves CMD55 unanswered, which prints one more line before the driver turns to
  // CMD1.
  if (c.kind == Kind::Mmc) s += no_answer;
  s += "-D- Cmd2()\n\r-D- Cmd3()\n\r-D- Cmd9()\n\r-D- Cmd13()\n\r-D- Cmd7()\n\r";
  if (c.kind != Kind::Mmc) s += "-D- Acmd6()\n\r";
  // Only the standard-capacity SD cards get a block length; the other two kinds go from selection
  // or bus width straight to the success line.
  if (c.kind == Kind::Sdv1 || c.kind == Kind::Sdv2) s += "-D- Cmd16()\n\r";
  return s + "-I- SD/MMC card initialization successful\n\r" + format("-I- Card size: %u MB\n\r", megabytes) +
         "-I- Block size: 512 Bytes\n\r";
}

// Depends only on the low eight bits of i, so it repeats every 256 bytes: byte 6 is 6 & 0x55 =
// 0x04, byte 7 is 7 & 0xAA = 0x02.
unsigned char pattern(unsigned i) { return static_cast<unsigned char>(i % 2 == 0 ? (i & 0x55) : (i & 0xAA)); }

// The two passes as cardio runs them: console text, the card's expected contents and
// the command log's trail from the first pass-1 command.
struct Passes {
  std::string console, trail1, trail2;
  std::vector<std::vector<unsigned char>> blocks;  // empty: unwritten
};

// Appends one transfer of n blocks. A transfer still open must be stopped first, so the very first
// group gives "13 25 W" and later ones start with "12 13". The caller keeps `open` across both
// passes, which is why the second trail begins with 12 although its text is empty.
void group(std::string& trail, bool& open, const char* command, const char* block, unsigned n) {
  trail += std::string(trail.empty() ? "" : " ") + (open ? "12 13 " : "13 ") + command;
  for (unsigned k = 0; k < n; ++k) trail += std::string(" ") + block;
  open = true;
}

// Needs at least 5 blocks, because the unsigned bounds blocks - n and blocks - 5 would wrap below
// that.
Passes passes(unsigned blocks) {
  Passes p;
  p.blocks.resize(blocks);
  bool open = false;
  unsigned b = 0;
  // Group sizes cycle through 1 to 5, and b advances by the old n before n changes. With 32 blocks
  // the groups start at 0, 1, 3, 6, 10, 15, 16, 18, 21, 25 and 30; then b is 31 and n is 2, and 31
  // < 30 ends the loop. The last block is thus never written.
  for (unsigned n = 1; b < blocks - n; b += n, n = n == 5 ? 1 : n + 1) {
    p.console += format("\r-I- Testing block [%6u - %6u] ...", b, b + n - 1);
    // Each group is written and read twice, giving four transfers but only one console line.
    for (int round = 0; round < 2; ++round) {
      group(p.trail1, open, "25", "W", n);
      group(p.trail1, open, "18", "R", n);
    }
    for (unsigned i = 0; i < n * 512; ++i) {
      auto& block = p.blocks[b + i / 512];
      block.resize(512);
      // The index runs on through the group, yet all its blocks come out equal because 512 is a
      // multiple of the pattern's period.
      block[i % 512] = pattern(i);
    }
  }
  // With 32 blocks the last start is 25, so 0-29 are overwritten, 30 keeps the pattern of the
  // first pass and 31 stays unwritten.
  for (b = 0; b < blocks - 5; b += 5) {
    for (unsigned k = 0; k < 5; ++k) {
      p.console += format("\r-I- Writing block [%6u] ...             ", b + k);
      // The fill byte is the block number modulo 256, so block 256 is filled with 0 again.
      p.blocks[b + k].assign(512, static_cast<unsigned char>(b + k));
    }
    p.console += "\n\r";
    for (unsigned k = 0; k < 5; ++k) p.console += format("\r-I- Reading block [%6u] ... ", b + k);
    p.console += "\n\r";
    // Five console lines but one command: consecutive blocks continue the open transfer, which
    // logs blocks only.
    group(p.trail2, open, "25", "W", 5);
    group(p.trail2, open, "18", "R", 5);
  }
  p.console += "-D- SD_StopTransmission()\n\r";
  p.trail2 += " 12";
  return p;
}

const CardCase cases[] = {
    {"sdv1", "sdv1,csize=7", Kind::Sdv1, 32},
    {"sdv2", "sdv2,csize=7", Kind::Sdv2, 32},
    {"sdhc", "sdhc,csize=0", Kind::Sdhc, 1024},
    {"mmc", "mmc,csize=7", Kind::Mmc, 32},
};

class Cardio : public ::testing::TestWithParam<std::tuple<CardCase, const char*>>, protected CardRun {};

TEST_P(Cardio, TestsTheWholeCardTwice) {
  const auto& [c, layout] = GetParam();
  ASSERT_TRUE(start("cardio", layout, c.setting));
  const bool norflash = std::string(layout) == "norflash";
  // Must come after the image is loaded and before it runs, or the paint would not show what the
  // program touched.
  if (norflash) paint();
  ASSERT_TRUE(run_until("-D- SD_StopTransmission()\n\r", 60));
  // The stop message is printed before main returns, so a little more time is needed before its
  // result can be read.
  ASSERT_TRUE(sim->run_for(0.01).outcome == Outcome::TimeUp);
  EXPECT_EQ(sim->machine().main_result(), 0);
  const Passes p = passes(c.blocks);
  EXPECT_EQ(sim->console(), initialisation(c, c.blocks / 2048) + p.console);
  // Goes by the card's own size, so a block outside both passes must still hold the 0xE5 fill.
  for (unsigned b = 0; b < sd->blocks(); ++b) {
    const std::vector<unsigned char> unwritten(512, 0xE5);
    ASSERT_EQ(sd->block(b), b < p.blocks.size() && !p.blocks[b].empty() ? p.blocks[b] : unwritten) << "block " << b;
  }
  // The log: the clock of each phase, the bus width of every block, one command per
  // group and direction, nothing for the continuations.
  const auto& log = sd->log();
  // The phases are told apart by clock alone: 400290 Hz for identification, 11008000 Hz for the
  // first pass and 1000727 Hz for the second. Each limit lies between the two clocks it separates.
  std::size_t pass1 = 0, pass2 = 0;
  while (pass1 < log.size() && log[pass1].clock_hz < 1.1e7) ++pass1;
  pass2 = pass1;
  while (pass2 < log.size() && log[pass2].clock_hz > 1.1e6) ++pass2;
  // Keeps the three log lookups below in range, since 0 <= pass1 <= pass2.
  ASSERT_LT(pass2, log.size());
  EXPECT_EQ(static_cast<unsigned>(log[0].clock_hz), 400290u);
  EXPECT_EQ(static_cast<unsigned>(log[pass1].clock_hz), 11008000u);
  EXPECT_EQ(static_cast<unsigned>(log[pass2].clock_hz), 1000727u);
  EXPECT_EQ(trail(pass1, pass2), p.trail1);
  EXPECT_EQ(trail(pass2), p.trail2);
  for (const SdLogEntry& e : log) {
    if (e.kind == SdLogEntry::Kind::Read || e.kind == SdLogEntry::Kind::Write) {
      ASSERT_EQ(e.width, c.kind == Kind::Mmc ? 1u : 4u) << format_sd_log(e);
    }
  }
  EXPECT_TRUE(sd->warnings().empty());
  if (norflash) {
    EXPECT_GE(lowest_changed(), sim->symbol("_ezero").value_or(~0u)) << "the stack reached the zero area";
  }
}

// Four cards in two layouts make eight tests, named like sdv1_norflash; googletest allows no
// spaces or dashes in these names.
INSTANTIATE_TEST_SUITE_P(Cards, Cardio, ::testing::Combine(::testing::ValuesIn(cases), ::testing::Values("sdram", "norflash")),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
                         });

// The identification trail of each kind: CMD8's three tries, ACMD41 busy once, CMD1's
// tries for an MMC card, the address, CSD, selection, bus width and block length.
TEST(CardioIdentification, FollowsEachKindsProtocol) {
  const std::pair<const char*, const char*> kinds[] = {
      {"sdv1", "I 0 8- 8- 8- 55 A41 55 A41 2 3 9 13 7 55 A6 16"},
      {"sdv2", "I 0 8 55 A41 55 A41 2 3 9 13 7 55 A6 16"},
      {"sdhc", "I 0 8 55 A41 55 A41 2 3 9 13 7 55 A6"},
      {"mmc", "I 0 8- 8- 8- 55- 0 1 1 2 3 9 13 7"},
  };
  for (const auto& [card, expected] : kinds) {
    // A new simulation for each card, so no log or console text carries over.
    CardRun run;
    ASSERT_TRUE(run.start("cardio", "sdram", card));
    ASSERT_TRUE(run.run_until("-I- Block size: 512 Bytes\n\r", 1));
    std::size_t end = 0;
    while (end < run.sd->log().size() && run.sd->log()[end].clock_hz < 1e6) ++end;
    EXPECT_EQ(run.trail(0, end), expected) << card;
  }
}

TEST(CardioSizes, ALargeHighCapacityCardReportsItsWholeSize) {
  // The megabytes are (csize + 1) / 2: 7580 / 2 = 3790 and 15160 / 2 = 7580. Both sizes in bytes
  // exceed what 31 bits hold, and the second also exceeds 32 bits, so the line can't come from a
  // 32-bit byte total.
  const std::pair<const char*, const char*> sizes[] = {{"sdhc,csize=7579", "-I- Card size: 3790 MB\n\r"},
                                                       {"sdhc,csize=15159", "-I- Card size: 7580 MB\n\r"}};
  for (const auto& [card, line] : sizes) {
    CardRun run;
    ASSERT_TRUE(run.start("cardio", "sdram", card));
    ASSERT_TRUE(run.run_until("-I- Block size: 512 Bytes\n\r", 1));
    EXPECT_NE(run.sim->console().find(std::string("-I- SD/MMC card initialization successful\n\r") + line),
              std::string::npos)
        << card;
  }
}

TEST(CardioEmptySlot, FailsItsFirstWrite) {
  CardRun run;
  ASSERT_TRUE(run.start("cardio", "sdram", "none"));
  const RunResult r = run.sim->run_for(5);
  ASSERT_EQ(r.outcome, Outcome::Stopped) << r.message;
  EXPECT_NE(r.message.find("TRACE_Halt"), std::string::npos) << r.message;
  // CMD8 three times, CMD55, then CMD1 101 times: none answered.
  std::string expected = banner + no_answer + no_answer + no_answer + "-D- No response to Cmd8\n\r-D- Acmd41()\n\r";
  // 102 is the one CMD55 plus the 101 tries of CMD1.
  for (int i = 0; i < 102; ++i) expected += no_answer;
  expected += "-E- Error during initialization (3)\n\r-E- SD/MMC card initialization failed\n\r";
  // The program goes on to its first group after the failed initialisation, and only the failed
  // write halts it.
  expected += format("\r-I- Testing block [%6u - %6u] ...", 0, 0) + no_answer + "\n\r-F- Failed to write block (3) #0\n\r";
  EXPECT_EQ(run.sim->console(), expected);
  // With an empty slot there is no card model to find, so this test checks the console and must
  // not call trail().
  EXPECT_EQ(run.sd, nullptr);
}

struct FaultCase {
  const char* name;
  // For no-answer the number is a position in the command sequence: 7 is CMD2, after 0, 8 and two
  // pairs of 55 and A41, and 15 is the first CMD25.
  const char* card;
  std::string tail;  // the console's end
  double within;     // simulated seconds
};

// Defined ahead of faults, whose entries are built from it; globals in one source file are
// initialised in order of definition.
const std::string first_group = "\r-I- Testing block [     0 -      0] ...";

// Each fault ends the program with its error line, none waits for ever. Commands are
// counted from CMD0: 13 to the end of the initialisation, then CMD13, CMD25, CMD12,
// CMD13, CMD18.
const FaultCase faults[] = {
    {"data_crc", "sdhc,csize=0,data-crc=7",
     "\r-I- Testing block [     6 -      9] ...MCI_IsTxComplete 2\n\r\n\r-F- Failed to read block (2) #6\n\r", 1},
    {"no_data", "sdhc,csize=0,no-data", first_group + "MCI_IsTxComplete 2\n\r\n\r-F- Failed to read block (2) #0\n\r", 2},
    {"out_of_range", "sdhc,csize=0,out-of-range=3",
     "\r-I- Testing block [     3 -      5] ...MCI_IsTxComplete 2\n\r\n\r-F- Failed to read block (2) #3\n\r", 2},
    {"never_ready", "sdhc,csize=0,never-ready",
     "-D- Acmd41()\n\r-E- Error during initialization (3)\n\r-E- SD/MMC card initialization failed\n\r" +
         first_group + no_answer + "\n\r-F- Failed to write block (3) #0\n\r",
     2},
    {"busy_forever", "sdhc,csize=0,busy=forever", first_group + "\n\r-F- Failed to read block (3) #0\n\r", 2},
    {"lost_writes", "sdv2,csize=7,lost-writes",
     first_group + "\n\r-F- Invalid data at pBuffer[0] (expected 0x00, read 0xE5)\n\r", 1},
    {"no_cid", "sdhc,csize=0,no-answer=7", "-D- Cmd2()\n\r" + no_answer + "-E- Error during initialization (3)\n\r-E- SD/MMC card initialization failed\n\r" + first_group + no_answer + "\n\r-F- Failed to write block (3) #0\n\r", 1},
    {"no_cmd25", "sdhc,csize=0,no-answer=15", first_group + no_answer + "\n\r-F- Failed to write block (3) #0\n\r", 1},
    {"crc_cmd18", "sdhc,csize=0,response-crc=18",
     first_group + "MCI_IsTxComplete 2\n\r\n\r-F- Failed to read block (2) #0\n\r", 1},
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class CardioFaults : public ::testing::TestWithParam<FaultCase>, protected CardRun {};

TEST_P(CardioFaults, EndWithTheirErrorLine) {
  const FaultCase& c = GetParam();
  ASSERT_TRUE(start("cardio", "sdram", c.card));
  // The extra second lets a late halt show up as a missed time limit below instead of as a run
  // that never stopped.
  const RunResult r = sim->run_for(c.within + 1);
  ASSERT_EQ(r.outcome, Outcome::Stopped) << r.message << "\n" << console_tail(*sim);
  EXPECT_NE(r.message.find("TRACE_Halt"), std::string::npos) << r.message;
  const std::string& console = sim->console();
  // Without this check a console shorter than the tail would make the unsigned start position wrap
  // and substr throw.
  ASSERT_GE(console.size(), c.tail.size());
  EXPECT_EQ(console.substr(console.size() - c.tail.size()), c.tail);
  EXPECT_LT(to_seconds(sim->console_times().back()), c.within);
}

INSTANTIATE_TEST_SUITE_P(Knobs, CardioFaults, ::testing::ValuesIn(faults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qn48sim::testing
