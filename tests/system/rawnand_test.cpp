// rawnand in its three layouts on two parts, every line to the character and every good page
// holding the pattern; a table of faulty parts on the 1 MiB part; other parts for their first
// blocks; the supervisor stack of the norflash build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "board/qn48vx220_dev.h"
#include "chip/smc.h"
#include "rawnand_session.h"

namespace qn48sim::rawnand {
namespace {

// Simulated seconds, ample for a full run of the 4 MiB part from NOR (84 s: every fetch
// crosses its 16-bit bus with the instruction cache off).
constexpr double full_run = 120;

// Builds the progress lines of blocks 0 to blocks - 1, each followed by the texts that `after`
// holds for that block. Several entries for one block come out in their order in `after`; an entry
// for a block past the end is dropped.
std::string all_progress(unsigned blocks, const std::vector<std::pair<unsigned, std::string>>& after = {}) {
  std::string out;
  for (unsigned b = 0; b < blocks; b++) {
    out += progress(b);
    for (const auto& [block, text] : after)
      if (block == b) out += text;
  }
  return out;
}

// A progress line ends in a bare \r, so the passing verdict brings its own line break. The failing
// one follows messages that already end their line.
const std::string passed = "\n\r-I- Test passed.\n\r";
const std::string failed = "-E- Test failed.\n\r";

// Every page of the blocks not in `skipped` holds 0..255 repeated, its spare area the
// codes of that data (FF FF FF for each 256 bytes) and nothing else.
void expect_pattern(NandFlash& nand, const std::set<unsigned>& skipped = {}) {
  const NandGeometry g = *nand.geometry();
  unsigned wrong = 0;
  for (std::uint32_t p = 0; p < g.pages(); p++) {
    // Page number over pages per block is the block: with 16 pages a block, page 40 is in block 2.
    if (skipped.count(p / g.pages_per_block)) continue;
    const std::vector<std::uint8_t> bytes = nand.page(p);
    for (std::uint32_t i = 0; i < bytes.size(); i++) {
      // The cast wraps the index at 256, so a 512-byte page is expected to hold 0..255 twice. From
      // page_bytes on, the spare area must read FF, marker byte included.
      const std::uint8_t expected = i < g.page_bytes ? static_cast<std::uint8_t>(i) : 0xFF;
      // Every wrong byte is counted, but just the first five are reported, or an unwritten part
      // would print a million lines.
      if (bytes[i] != expected && wrong++ < 5) ADD_FAILURE() << "page " << p << " byte " << i;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

struct PartCase {
  const char* layout;
  const char* id;
};

// GoogleTest finds this by argument lookup and shows the text in place of the struct's raw bytes.
void PrintTo(const PartCase& c, std::ostream* os) { *os << c.layout << " " << c.id; }

class FullRun : public ::testing::TestWithParam<PartCase> {};

TEST_P(FullRun, EveryBlockIsTestedAndHoldsThePattern) {
  const NandConfig c = config(GetParam().id);
  Session s(GetParam().layout, c);
  // Condition means the console ended in one of the final lines; running out of simulated time
  // gives another outcome and stops the test here, with the console's start as a clue.
  RunResult r = s.run_to_end(full_run);
  ASSERT_EQ(r.outcome, Outcome::Condition) << r.message << "\n" << s.sim().console().substr(0, 800);
  std::printf("rawnand %s %s: full run in %.2f s simulated\n", GetParam().layout, GetParam().id, s.sim().seconds());
  const NandGeometry g = *nand_geometry(c.id);
  // The whole console is compared, so one extra, missing or repeated line anywhere in the run
  // fails the test.
  EXPECT_EQ(s.sim().console(), head(c) + all_progress(g.blocks) + passed);
  expect_pattern(s.nand());
  EXPECT_EQ(s.nand().ignored_cycles(), 0u);
  EXPECT_EQ(s.nand().surplus_cycles(), 0u);
}

// The generated names, such as sram_516E0000, must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, FullRun,
                         ::testing::Values(PartCase{"sram", "516E0000"}, PartCase{"sdram", "516E0000"},
                                           PartCase{"norflash", "516E0000"}, PartCase{"sram", "516B0000"},
                                           PartCase{"sdram", "516B0000"}, PartCase{"norflash", "516B0000"}),
                         [](const ::testing::TestParamInfo<PartCase>& info) {
                           return std::string(info.param.layout) + "_" + info.param.id;
                         });

// An erase is tried twice before the block is given up, hence the doubled first line. A block
// whose first try alone fails shows that line once and is then used as normal.
const std::string erase_failed_twice =
    "EraseBlock: Could not erase block.\n\rEraseBlock: Could not erase block.\n\r"
    "RawNandFlash_EraseBlock: Failed to erase block after 2 tries\n\r"
    "SkipBlockNandFlash_EraseBlock: Cannot erase block, try to mark it BAD\n\r";
const std::string program_failed_twice =
    "WritePage: Failed writing data area.\n\rWritePage: Failed writing data area.\n\r"
    "RawNandFlash_WritePage: Failed to write page after 2 tries\n\r";
// The program counts pages within a block, the knobs across the part: page 40 is 2 * 16 + 8.
const std::string unreadable_page_8 =
    "EccNandFlash_ReadPage: Unrecoverable data\n\rSkipBlockNandFlash_ReadBlock: Cannot read page 8 of block 2.\n\r";

// The number is padded to six places, so block 5 shows as five spaces and a 5. The leading \n\r
// leaves the progress line, which ends without a line feed.
std::string skip(unsigned block) { return format("\n\r-I- Skip bad block %6d: \n\r", block); }

struct FaultCase {
  const char* name;
  const char* setup;  // on the 1 MiB part; page 40 is page 8 of block 2
  std::vector<std::pair<unsigned, std::string>> after;  // text after a block's progress line
  // Zero-based: 255 expects 256 progress lines, the whole part, while 2 expects those of blocks 0,
  // 1 and 2 and then the verdict.
  unsigned last_block;  // the block the run ends at
  std::string verdict;
  std::set<unsigned> skipped;  // blocks that do not hold the pattern
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.setup; }

class FaultyPart : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultyPart, ReportsAsExpected) {
  const FaultCase& f = GetParam();
  const NandConfig c = config(f.setup);
  Session s("sram", c);
  RunResult r = s.run_to_end(full_run);
  ASSERT_EQ(r.outcome, Outcome::Condition) << r.message << "\n" << s.sim().console().substr(0, 800);
  EXPECT_EQ(s.sim().console(), head(c) + all_progress(f.last_block + 1, f.after) + f.verdict);
  // After a failing verdict the run has stopped early and later blocks were not written, so the
  // contents are compared for passing runs alone.
  if (f.verdict == passed) expect_pattern(s.nand(), f.skipped);
}

// One flipped bit in a 256-byte chunk, in data (byte 10) or in the code (byte 257, the spare's
// second), is corrected without a message. Two in the same chunk (bytes 10 and 100) cannot be, and
// end the run at block 2. With @2 the earlier check after the erase still reads well, so just the
// write complains; without it both do. The table is filled at start-up from the strings above,
// which must stay defined before it in this file.
const FaultCase fault_cases[] = {
    {"factory_bad_block", "516E0000,bad=5", {{5, "SkipBlockNandFlash_EraseBlock: Block is BAD\n\r" + skip(5)}}, 255,
     passed, {5}},
    {"factory_marker_in_page_1", "516E0000,bad=9:1:F0", {{9, "SkipBlockNandFlash_EraseBlock: Block is BAD\n\r" + skip(9)}},
     255, passed, {9}},
    {"erase_fails_once", "516E0000,erase-fail=7", {{7, "EraseBlock: Could not erase block.\n\r"}}, 255, passed, {}},
    {"erase_always_fails", "516E0000,erase-fail=7:always", {{7, erase_failed_twice + skip(7)}}, 255, passed, {7}},
    {"a_data_bit_flips_on_every_read", "516E0000,flip=40:10:3", {}, 255, passed, {}},
    {"a_code_bit_flips_on_every_read", "516E0000,flip=40:257:4", {}, 255, passed, {}},
    {"two_bits_of_a_chunk_flip_after_the_blank_check", "516E0000,flip=40:10:3@2,flip=40:100:5@2",
     {{2, unreadable_page_8 + "\n-E- Could not write block 2\n\r"}}, 2, failed, {}},
    {"two_bits_of_a_chunk_flip_on_every_read", "516E0000,flip=40:10:3,flip=40:100:5",
     {{2, unreadable_page_8 + "\n-E- Could not erase block 2\n\r" + unreadable_page_8 +
              "\n-E- Could not write block 2\n\r"}},
     2, failed, {}},
    {"a_program_always_fails", "516E0000,program-fail=40:always",
     {{2, program_failed_twice + "EccNandFlash_WritePage: Failed to write page\n\r"
                                 "SkipBlockNandFlash_WriteBlock: Cannot write page 8 of block 2.\n\r"
                                 "\n-E- Could not write block 2\n\r"}},
     2, failed, {}},
};

INSTANTIATE_TEST_SUITE_P(Knobs, FaultyPart, ::testing::ValuesIn(fault_cases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// An erase that fails twice gets the block marked bad and the run goes on. A program that fails
// twice ends the run and leaves the block's marker bytes at FF.
TEST(RawnandFaults, AFailedEraseMarksTheBlockAndAFailedProgramLeavesItUnmarked) {
  {
    Session s("sram", config("516E0000,erase-fail=7:always"));
    ASSERT_EQ(s.run_to_end(full_run).outcome, Outcome::Condition);
    // Block 7 starts at page 112; the marker is written to its first page and not to the second,
    // as the next line checks.
    EXPECT_EQ(s.nand().page(7 * 16)[256 + 5], 0xBA) << "marker in page 0's spare, byte 5";
    EXPECT_EQ(s.nand().page(7 * 16 + 1)[256 + 5], 0xFF);
    const auto erases = s.operations(NandLogEntry::Kind::Erase);
    // The log adds "failed" to an operation that did not succeed; two entries are the two tries.
    EXPECT_EQ(std::count(erases.begin(), erases.end(), "erase block 7 failed"), 2);
  }
  {
    Session s("sram", config("516E0000,program-fail=40:always"));
    ASSERT_EQ(s.run_to_end(full_run).outcome, Outcome::Condition);
    // Pages 32 and 33 are the first two of block 2, the block of failing page 40, and the places
    // where a marker could stand.
    for (unsigned p : {32u, 33u}) EXPECT_EQ(s.nand().page(p)[256 + 5], 0xFF) << "page " << p;
  }
}

TEST(RawnandFaults, AFactoryBadBlockIsNeitherErasedReadNorWritten) {
  Session s("sram", config("516E0000,bad=5"));
  ASSERT_EQ(s.run_to_end(full_run).outcome, Outcome::Condition);
  for (const auto& e : s.operations(NandLogEntry::Kind::Erase)) EXPECT_NE(e, "erase block 5");
  for (const auto& e : s.operations(NandLogEntry::Kind::Program)) {
    // The page is the last word of the entry: "program page 40" gives 40, in block 2. std::stoul
    // throws if an entry ends in something other than a number.
    const unsigned page = static_cast<unsigned>(std::stoul(e.substr(e.rfind(' ') + 1)));
    EXPECT_NE(page / 16, 5u) << e;
  }
  // Starts at page 82: pages 80 and 81 are left out because finding a bad block means reading the
  // marker in its first two pages.
  for (unsigned p = 5 * 16 + 2; p < 6 * 16; p++) EXPECT_EQ(s.nand().reads_of(p), 0u) << "page " << p;
}

// Every erase is refused by the write-protected part: each block is skipped after the
// marking fails too, and the test fails.
TEST(RawnandFaults, AWriteProtectedPartNeverPasses) {
  const NandConfig c = config("516E0000,protect");
  Session s("sram", c);
  ASSERT_EQ(s.run_to_end(full_run).outcome, Outcome::Condition);
  std::vector<std::pair<unsigned, std::string>> after;
  // Per block: two failed erases, then two failed programs from the attempt to write the marker,
  // then the skip line.
  for (unsigned b = 0; b < 256; b++) after.push_back({b, erase_failed_twice + program_failed_twice + skip(b)});
  EXPECT_EQ(s.sim().console(), head(c) + all_progress(256, after) + failed);
  // Two tries at the marker in each of 256 blocks; the refused programs are logged as well.
  EXPECT_TRUE(s.operations(NandLogEntry::Kind::Program).size() == 512);
  // A step of 97 shares no factor with the 16 pages of a block, so the 43 sampled pages fall on
  // varying places within their blocks. Each must still be blank, 256 + 8 bytes of FF.
  for (std::uint32_t p = 0; p < 4096; p += 97) EXPECT_EQ(s.nand().page(p), std::vector<std::uint8_t>(264, 0xFF));
}

struct RefusedCase {
  const char* id;
  std::string lines;  // after the identifier line
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.id; }

class RefusedPart : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedPart, IsReportedAndNothingIsTouched) {
  const NandConfig c = config(GetParam().id);
  Session s("sram", c);
  ASSERT_EQ(s.run_to_end(2).outcome, Outcome::Condition) << s.sim().console();
  // The identifier is printed with the first byte lowest: ECDA1014 appears as 0x1410DAEC.
  EXPECT_EQ(s.sim().console(),
            banner + format("Nandflash ID is 0x%08X\n\r", chip_id(c.id)) + GetParam().lines + "-E- \tDevice Unknown\n\r");
  std::vector<std::string> log;
  for (const NandLogEntry& e : s.nand().log()) log.push_back(e.text());
  // Reset and READ ID are the whole log, so the part was given up before any page was read,
  // programmed or erased.
  EXPECT_EQ(log, (std::vector<std::string>{"cmd FF", "cmd 90", "addr 00", "id 4"}));
}

// The first two identifiers are not recognised at all. The others are, but the ECC layer refuses
// their page size, which the low two bits of the fourth byte give: 0 for 1024, 2 for 4096, 3 for
// 8192.
INSTANTIATE_TEST_SUITE_P(
    Parts, RefusedPart,
    ::testing::Values(RefusedCase{"51000000", "RawNandFlash_Initialize: Could not autodetect chip.\n\r"},
                      RefusedCase{"51110000", "RawNandFlash_Initialize: Could not autodetect chip.\n\r"},
                      RefusedCase{"ECDA1014", "EccNandFlash_Initialize: Page size 1024 not supported\n\r"},
                      RefusedCase{"ECDA1016", "EccNandFlash_Initialize: Page size 4096 not supported\n\r"},
                      RefusedCase{"ECDA1017", "EccNandFlash_Initialize: Page size 8192 not supported\n\r"},
                      RefusedCase{"ECB21000", "EccNandFlash_Initialize: Page size 1024 not supported\n\r"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.id); });

struct FirstBlocksCase {
  const char* name;
  const char* id;
  std::uint32_t smc_mode;  // of chip select 3 after the second set-up
};

void PrintTo(const FirstBlocksCase& c, std::ostream* os) { *os << c.id; }

class FirstBlocks : public ::testing::TestWithParam<FirstBlocksCase> {};

TEST_P(FirstBlocks, ShowTheGeometryAndHoldThePattern) {
  const NandConfig c = config(GetParam().id);
  Session s("sram", c);
  // The run stops once block 2's progress line is out, when blocks 0 and 1 are finished. That is
  // why the contents are checked for two blocks and not three.
  const std::string shown = head(c) + all_progress(3);
  ASSERT_EQ(s.run_until(shown, 20).outcome, Outcome::Condition) << s.sim().console().substr(0, 1000);
  EXPECT_EQ(s.sim().console(), shown);
  // Read after detection, since the bus is set up again once the part is known. The two expected
  // values differ in 0x1000 alone.
  EXPECT_EQ(s.sim().peek(qn48vx220_dev::smc.base + Smc::reg(qn48vx220_dev::nand_chip_select, Smc::MODE)), GetParam().smc_mode);
  const NandGeometry g = *s.nand().geometry();
  for (std::uint32_t p = 0; p < 2 * g.pages_per_block; p++) {
    const std::vector<std::uint8_t> bytes = s.nand().page(p);
    // Data area only; the spare area is not compared for these parts.
    for (std::uint32_t i = 0; i < g.page_bytes; i++)
      ASSERT_EQ(bytes[i], static_cast<std::uint8_t>(i)) << "page " << p << " byte " << i;
  }
  EXPECT_EQ(s.nand().ignored_cycles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Parts, FirstBlocks,
                         ::testing::Values(FirstBlocksCase{"row13_16bit", "51490000", 0x00011003},
                                           FirstBlocksCase{"row44_EC_DA_10_15", "ECDA1015", 0x00010003}),
                         [](const ::testing::TestParamInfo<FirstBlocksCase>& info) { return std::string(info.param.name); });

TEST(RawnandFaults, AReadyBusyLineStuckLowHoldsTheProgramInItsWait) {
  Session s("sram", config("516E0000,stuck-busy"));
  // No end is awaited: the program must still be waiting when the time is up, with the identifier
  // line unprinted and nothing sent after the reset.
  RunResult r = s.sim().run_for(0.05);
  EXPECT_EQ(r.outcome, Outcome::TimeUp) << r.message;
  EXPECT_EQ(s.sim().console(), banner);
  std::vector<std::string> log;
  for (const NandLogEntry& e : s.nand().log()) log.push_back(e.text());
  EXPECT_EQ(log, (std::vector<std::string>{"cmd FF"}));
}

// The ECC read keeps 2136 bytes of working storage on the supervisor stack, which lies
// above the zero area in SRAM bank 1.
TEST(RawnandStack, StaysAboveTheZeroAreaInTheNorflashBuild) {
  Session s("norflash", config("516E0000"));
  const std::uint32_t ezero = s.sim().symbol("_ezero").value(), top = s.sim().symbol("_sstack").value();
  constexpr std::uint32_t paint = 0x5AA5F00F;
  // Painted after the image is loaded and before it runs, so a word that differs later was written
  // by the run.
  for (std::uint32_t a = ezero; a < top; a += 4) ASSERT_TRUE(s.sim().write_word(a, paint));
  ASSERT_EQ(s.run_to_end(full_run).outcome, Outcome::Condition);
  std::uint32_t lowest = top;
  // The stack grows downwards, so the first changed word from below marks its deepest reach. A
  // word pushed there that happened to equal the paint would go unnoticed.
  for (std::uint32_t a = ezero; a < top; a += 4)
    if (s.sim().read_word(a).value() != paint) {
      lowest = a;
      break;
    }
  // At least the word at _ezero must keep its paint.
  EXPECT_GT(lowest, ezero) << "the stack reached the zero area";
  RecordProperty("stack_bytes", static_cast<int>(top - lowest));
  // Guards the measurement itself: a smaller depth would mean that the deep ECC read did not run
  // on the painted stack.
  EXPECT_GT(top - lowest, 2136u) << "the ECC read's working storage was on this stack";
}

}  // namespace
}  // namespace qn48sim::rawnand
