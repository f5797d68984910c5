// The NAND stack of the rawnand image called by symbol, once main has found no part: the raw
// layer's command sequences on the part's log, the ECC and skip-block layers against the
// part's contents, and the Hamming code and model table on the target.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "board/qn48vx220_dev.h"
#include "nand_cases.h"
#include "rawnand_session.h"
#include "utility/hamming.h"

namespace qn48sim::rawnand {
namespace {

// Runs the image until its main has ended, then uses its NAND functions as a library: arguments go
// in as words, buffers lie in SDRAM, and the result comes back to the host. attach() plugs in a
// simulated part and initialises the record that the functions of all three layers take first. It
// ends with mark(), so a test sees just the part's log and the console text of its own calls. The
// command and address latches are the data port's address with one address line raised.
constexpr std::uint32_t data_port = qn48vx220_dev::nand_bus.base, command_latch = data_port + (1u << qn48vx220_dev::nand_bus.cle_line),
                        address_latch = data_port + (1u << qn48vx220_dev::nand_bus.ale_line);
constexpr std::uint32_t scratch = 0x23000000;  // SDRAM nobody else uses
// The areas must not overlap. Data has 64 KiB and the spare bytes 4 KiB before the codes begin; a
// block of 64 pages of 2048 bytes takes 128 KiB, so block_at lies last, where nothing follows.
constexpr std::uint32_t data_at = scratch, spare_at = scratch + 0x10000, code_at = scratch + 0x11000,
                        block_at = scratch + 0x20000, model_at = scratch + 0x12000;
// What call() returns when the call itself failed. It equals none of the results expected below,
// so the caller's comparison fails as well.
constexpr std::uint32_t untouched = 0xDEADBEEF;

using Bytes = std::vector<std::uint8_t>;

// The generator is fully specified by the C++ standard, so a seed gives the same bytes on every
// host and a failure can be repeated.
Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(random());
  return b;
}

// Holds one simulated board per test, with the image already run to its end. A test attaches a
// part, prepares its pages or the SDRAM buffers directly, calls a function, and checks the result,
// the part's log, the pages and the console.
class NandCalls : public ::testing::Test {
 public:
  // rawnand run to its end on a part it does not know: SDRAM, bus and pins are set up.
  void SetUp() override {
    session = std::make_unique<Session>("sram", config("51000000"));
    ASSERT_EQ(session->run_to_end(2).outcome, Outcome::Condition) << session->sim().console();
    // Running on without another outcome shows that the image idles after main, which the later
    // calls build on.
    ASSERT_EQ(sim().run_for(0.01).outcome, Outcome::TimeUp);
    // The address of the image's own record. attach() fills it in, so it is of no use to the NAND
    // functions before that.
    record = sim().symbol("skipBlockNf").value();
  }

  Simulation& sim() { return session->sim(); }
  NandFlash& nand() { return nand_of(sim()); }

  // A new part of `setup`, initialised by the skip-block layer (a block scan) on a bus of its
  // width; with `ready_busy` false the record has no ready/busy line.
  std::uint32_t attach(const std::string& setup, bool ready_busy = true) {
    configure_nand(sim(), config(setup));
    // The bus width has to match the part before Initialize, because the block scan already reads
    // over the bus.
    call("BOARD_ConfigureNandFlash48MHz", {nand().bus16() ? 16u : 8u});
    const std::uint32_t pins = sim().symbol("pPinsNf").value();
    std::vector<std::uint32_t> args = {record, 0, command_latch, address_latch, data_port};
    // Six words of pin description follow the five arguments above, as arguments 5 to 10. Clearing
    // args[8], the fourth of them, gives a record without a ready/busy line.
    for (std::uint32_t i = 0; i < 6; i++) args.push_back(sim().read_word(pins + 4 * i).value());
    if (!ready_busy) args[8] = 0;
    // The scan visits the blocks of the whole part, so it gets 20 seconds and not the usual 5.
    const std::uint32_t result = call("SkipBlockNandFlash_Initialize", args, 20);
    mark();
    return result;
  }

  // Reports a failed call with the simulator's message and still returns a value: the fatal
  // assertions of GoogleTest cannot be used in a function that returns one.
  std::uint32_t call(const char* function, const std::vector<std::uint32_t>& args, double seconds = 5) {
    RunResult r;
    auto result = sim().call(function, args, seconds, &r);
    EXPECT_TRUE(result) << function << ": " << r.message;
    return result.value_or(untouched);
  }

  // A fatal failure here leaves put() only; the calling test goes on, already marked as failed.
  void put(std::uint32_t at, const Bytes& bytes) { ASSERT_TRUE(sim().machine().write_memory(at, bytes.data(), bytes.size())); }
  Bytes get(std::uint32_t at, std::size_t n) {
    Bytes b(n);
    EXPECT_TRUE(sim().machine().read_memory(at, b.data(), n));
    return b;
  }

  void mark() {
    log_mark = nand().log().size();
    console_mark = sim().console().size();
  }
  std::vector<std::string> log_since_mark() {
    std::vector<std::string> out;
    const auto& log = nand_of(session->sim()).log();
    for (std::size_t i = log_mark; i < log.size(); i++) out.push_back(log[i].text());
    return out;
  }
  // What the calls since the mark printed, once the console has sent it.
  std::string printed() {
    // Characters may still be on their way out when a call returns, so the board runs on for a
    // moment before the text is taken.
    sim().run_for(0.02);
    return sim().console().substr(console_mark);
  }

  std::unique_ptr<Session> session;
  std::uint32_t record = 0;
  std::size_t log_mark = 0, console_mark = 0;
};

// ---- raw layer

TEST_F(NandCalls, ALargePageReadSendsColumnRowAndConfirmThenTheSpareColumn) {
  ASSERT_EQ(attach("ECDA1015"), 0u);
  const Bytes content = random_bytes(2112, 1);
  // Block 3, page 5 is page 3 * 64 + 5 = 197, or C5 in the row address below. The 2112 bytes are
  // 2048 of data and 64 of spare area.
  nand().set_page(197, content);
  EXPECT_EQ(call("RawNandFlash_ReadPage", {record, 3, 5, data_at, spare_at}), 0u);
  // Two column bytes come first, then three row bytes, each low byte first. After the data, 05 and
  // E0 move the column to 0x0800 = 2048, the start of the spare area, without loading the page
  // again.
  EXPECT_EQ(log_since_mark(), (std::vector<std::string>{"cmd 00", "addr 00", "addr 00", "addr C5", "addr 00", "addr 00",
                                                         "cmd 30", "load page 197", "cmd 00", "read 2048", "cmd 05",
                                                         "addr 00", "addr 08", "cmd E0", "cmd 00", "read 64"}));
  EXPECT_EQ(get(data_at, 2048), Bytes(content.begin(), content.begin() + 2048));
  EXPECT_EQ(get(spare_at, 64), Bytes(content.begin() + 2048, content.end()));
}

TEST_F(NandCalls, ASixteenBitPartCountsColumnsInWordsAndMovesHalfwords) {
  ASSERT_EQ(attach("ECBA1015"), 0u);
  const Bytes content = random_bytes(2112, 2);
  nand().set_page(197, content);
  EXPECT_EQ(call("RawNandFlash_ReadPage", {record, 3, 5, data_at, spare_at}), 0u);
  // The spare area starts at word 1024 = 0x0400, so the second column byte is 04 where the 8-bit
  // part has 08. Byte counts are halved in the transfers, while the buffers must come out the
  // same.
  EXPECT_EQ(log_since_mark(), (std::vector<std::string>{"cmd 00", "addr 00", "addr 00", "addr C5", "addr 00", "addr 00",
                                                         "cmd 30", "load page 197", "cmd 00", "read 1024x16", "cmd 05",
                                                         "addr 00", "addr 04", "cmd E0", "cmd 00", "read 32x16"}));
  EXPECT_EQ(get(data_at, 2048), Bytes(content.begin(), content.begin() + 2048));
  EXPECT_EQ(get(spare_at, 64), Bytes(content.begin() + 2048, content.end()));
}

TEST_F(NandCalls, AnEraseSendsTheRowOfPage0) {
  ASSERT_EQ(attach("ECDA1015"), 0u);
  // Page 130 lies in block 2, which covers pages 128 to 191. It is zeroed first, so that FF
  // afterwards can only come from the erase.
  nand().set_page(130, Bytes(2112, 0x00));
  EXPECT_EQ(call("RawNandFlash_EraseBlock", {record, 2}), 0u);
  // An erase has no column: the three address bytes are the row 2 * 64 = 128 = 0x80.
  EXPECT_EQ(log_since_mark(), (std::vector<std::string>{"cmd 60", "addr 80", "addr 00", "addr 00", "cmd D0",
                                                         "erase block 2", "cmd 70", "status C0"}));
  EXPECT_EQ(nand().page(130), Bytes(2112, 0xFF));
}

// Success needs ready, no failure and not write-protected.
TEST_F(NandCalls, TheStatusAfterAProgramDecidesItsResult) {
  ASSERT_EQ(attach("ECDA1015"), 0u);
  put(data_at, Bytes(2048, 0x0F));
  const std::string retried = "WritePage: Failed writing data area.\n\rWritePage: Failed writing data area.\n\r"
                              "RawNandFlash_WritePage: Failed to write page after 2 tries\n\r";
  struct Case { std::uint8_t status; std::uint32_t result; };
  // C0 has bit 7 (not protected) and bit 6 (ready) set and bit 0 (failed) clear. Each of the other
  // values breaks at least one of these: C1 failed, 40 is protected, 80 is not ready.
  for (Case c : {Case{0xC0, 0}, Case{0xC1, 12}, Case{0x41, 12}, Case{0x01, 12}, Case{0x40, 12}, Case{0x80, 12}}) {
    SCOPED_TRACE(static_cast<int>(c.status));
    nand().force_status(c.status);
    mark();
    EXPECT_EQ(call("RawNandFlash_WritePage", {record, 1, 0, data_at, 0}), c.result);
    EXPECT_EQ(printed(), c.result ? retried : "");
    const auto log = log_since_mark();
    // 80 opens a program, so counting it counts the attempts: one on success, two when the status
    // stays bad.
    EXPECT_EQ(std::count(log.begin(), log.end(), "cmd 80"), c.result ? 2 : 1);
  }
}

TEST_F(NandCalls, AnEraseFailingTwiceReportsBothAttempts) {
  ASSERT_EQ(attach("ECDA1015,erase-fail=2:always"), 0u);
  EXPECT_EQ(call("RawNandFlash_EraseBlock", {record, 2}), 12u);
  EXPECT_EQ(printed(), "EraseBlock: Could not erase block.\n\rEraseBlock: Could not erase block.\n\r"
                       "RawNandFlash_EraseBlock: Failed to erase block after 2 tries\n\r");
}

TEST_F(NandCalls, AProgramOfNeitherAreaSendsNothing) {
  ASSERT_EQ(attach("ECDA1015"), 0u);
  // Both buffers are zero: the call succeeds without a single command, not even a status read.
  EXPECT_EQ(call("RawNandFlash_WritePage", {record, 1, 0, 0, 0}), 0u);
  EXPECT_TRUE(log_since_mark().empty());
}

// The status register serves as ready wait; data output then needs 00 again.
TEST_F(NandCalls, WithoutAReadyBusyLineTheStatusIsPolledAndDataFollows00) {
  ASSERT_EQ(attach("ECDA1015", false), 0u);
  const Bytes content = random_bytes(2112, 3);
  nand().set_page(197, content);
  EXPECT_EQ(call("RawNandFlash_ReadPage", {record, 3, 5, data_at, spare_at}), 0u);
  // How many busy polls there are depends on timing, so entries of status 80 are taken out before
  // the comparison. The final C0 stays in and shows that the wait ended on ready.
  std::vector<std::string> log = log_since_mark();
  // Polls of a busy status merge into one entry.
  log.erase(std::remove_if(log.begin(), log.end(), [](const std::string& e) { return e.rfind("status 80", 0) == 0; }),
            log.end());
  // Both waits show up, after the page load and after the column change. Each is followed by 00,
  // because after 70 the part would go on giving its status in place of data.
  EXPECT_EQ(log, (std::vector<std::string>{"cmd 00", "addr 00", "addr 00", "addr C5", "addr 00", "addr 00", "cmd 30",
                                           "load page 197", "cmd 70", "status C0", "cmd 00", "read 2048", "cmd 05",
                                           "addr 00", "addr 08", "cmd E0", "cmd 70", "status C0", "cmd 00", "read 64"}));
  EXPECT_EQ(get(data_at, 2048), Bytes(content.begin(), content.begin() + 2048));
  EXPECT_EQ(get(spare_at, 64), Bytes(content.begin() + 2048, content.end()));
}

// 65536 pages are three bytes of page count: the third row cycle, which the part does not
// take, is sent all the same.
TEST_F(NandCalls, A65536PagePartGetsThreeRowCycles) {
  ASSERT_EQ(attach("51350000"), 0u);
  // This part has 32 pages per block: 18 * 32 + 52 = 628 = 0x0274, sent as 74, then 02. The single
  // 00 before them is the column of a small page.
  EXPECT_EQ(call("RawNandFlash_ReadPage", {record, 0x12, 0x34, data_at, 0}), 0u);
  const std::vector<std::string> log = log_since_mark();
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 6),
            (std::vector<std::string>{"cmd 00", "addr 00", "addr 74", "addr 02", "load page 628", "surplus addr 00"}));
}

// ---- ECC layer

TEST_F(NandCalls, AnEccWritePutsTheCodesAtTheirPositionsAndReadsCorrectOneBit) {
  ASSERT_EQ(attach("ECDA1015"), 0u);
  const Bytes data = random_bytes(2048, 4);
  put(data_at, data);
  EXPECT_EQ(call("EccNandFlash_WritePage", {record, 1, 3, data_at, 0}), 0u);
  Bytes codes(24);
  // The expected codes are computed on the host: 3 bytes for each 256-byte chunk, 24 for the page.
  // They belong in spare bytes 40 to 63, and the rest of the spare area stays FF.
  Hamming_Compute256x(data.data(), 2048, codes.data());
  Bytes spare(64, 0xFF);
  std::copy(codes.begin(), codes.end(), spare.begin() + 40);
  const std::uint32_t page = 64 + 3;
  ASSERT_EQ(nand().page(page), [&] { Bytes b = data; b.insert(b.end(), spare.begin(), spare.end()); return b; }());

  struct Case { const char* name; std::vector<std::uint32_t> flips; std::uint32_t result; };
  // The flips are bit numbers in the stored page. Byte 700 is in chunk 2; spare byte 41 is the
  // middle byte of chunk 0's code; bytes 300 and 500 share chunk 1, which is more than a code can
  // repair.
  const Case cases[] = {
      {"one data bit", {700 * 8 + 3}, 0},
      {"one code bit", {(2048 + 41) * 8 + 6}, 0},
      {"two data bits of one chunk", {300 * 8 + 1, 500 * 8 + 7}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stored = nand().page(page);
    for (std::uint32_t bit : c.flips) stored[bit / 8] ^= static_cast<std::uint8_t>(1u << bit % 8);
    nand().set_page(page, stored);
    // The pattern shows whether the read delivered anything: on success it must be gone, and on an
    // unrecoverable page it must still be there in full.
    put(data_at, Bytes(2048, 0x5A));
    mark();
    EXPECT_EQ(call("EccNandFlash_ReadPage", {record, 1, 3, data_at, 0}), c.result);
    EXPECT_EQ(get(data_at, 2048), c.result ? Bytes(2048, 0x5A) : data);
    EXPECT_EQ(printed(), c.result ? "EccNandFlash_ReadPage: Unrecoverable data\n\r" : "");
    // Flipping the same bits again restores the page, so that errors do not add up from one case
    // to the next.
    for (std::uint32_t bit : c.flips) stored[bit / 8] ^= static_cast<std::uint8_t>(1u << bit % 8);
    nand().set_page(page, stored);
  }
}

TEST_F(NandCalls, AnErasedPageReadsAsErased) {
  ASSERT_EQ(attach("ECDA1015"), 0u);
  // Zeros, so that the FF bytes checked below must have come from the page. An erased page also
  // has FF for its codes, and the read must accept the pair without an error.
  put(data_at, Bytes(2048, 0x00));
  EXPECT_EQ(call("EccNandFlash_ReadPage", {record, 7, 9, data_at, spare_at}), 0u);
  EXPECT_EQ(get(data_at, 2048), Bytes(2048, 0xFF));
  EXPECT_EQ(get(spare_at, 64), Bytes(64, 0xFF));
}

TEST_F(NandCalls, ASpareOnlyWriteKeepsTheCallersExtraBytesAndMarker) {
  ASSERT_EQ(attach("ECDA1015"), 0u);
  Bytes spare(64);
  for (unsigned i = 0; i < 64; i++) spare[i] = static_cast<std::uint8_t>(0x80 + i);
  put(spare_at, spare);
  EXPECT_EQ(call("EccNandFlash_WritePage", {record, 2, 4, 0, spare_at}), 0u);
  Bytes expected = spare;
  // Bytes 40 to 63 are the code positions. With no data to compute codes from they become FF,
  // while bytes 0 to 39, the marker among them, are programmed as the caller gave them.
  std::fill(expected.begin() + 40, expected.end(), 0xFF);
  EXPECT_EQ(get(spare_at, 64), expected) << "the caller's buffer took the codes of no data";
  const Bytes page = nand().page(2 * 64 + 4);
  EXPECT_EQ(Bytes(page.begin(), page.begin() + 2048), Bytes(2048, 0xFF));
  EXPECT_EQ(Bytes(page.begin() + 2048, page.end()), expected);
  const auto log = log_since_mark();
  // Column 0x0800 and row 2 * 64 + 4 = 132 = 0x84. One transfer of 64 bytes shows that the data
  // area is never sent.
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 9),
            (std::vector<std::string>{"cmd 80", "addr 00", "addr 08", "addr 84", "addr 00", "addr 00", "write 64",
                                      "cmd 10", "program page 132"}));
}

// ---- skip-block layer

TEST_F(NandCalls, ABlockWhosePage1MarkerIsSetIsRefusedUntilScrubbed) {
  ASSERT_EQ(attach("ECDA1015,bad=4:1"), 0u);
  struct Case { const char* function; std::vector<std::uint32_t> args; std::string message; };
  // The block functions work through the page functions, so they print the page's message first
  // and then their own, and give up at page 0.
  const Case cases[] = {
      {"SkipBlockNandFlash_ReadPage", {record, 4, 2, data_at, 0}, "SkipBlockNandFlash_ReadPage: Block is BAD.\n\r"},
      {"SkipBlockNandFlash_WritePage", {record, 4, 2, data_at, 0}, "SkipBlockNandFlash_WritePage: Block is BAD.\n\r"},
      {"SkipBlockNandFlash_ReadBlock", {record, 4, block_at},
       "SkipBlockNandFlash_ReadPage: Block is BAD.\n\rSkipBlockNandFlash_ReadBlock: Cannot read page 0 of block 4.\n\r"},
      {"SkipBlockNandFlash_WriteBlock", {record, 4, block_at},
       "SkipBlockNandFlash_WritePage: Block is BAD.\n\rSkipBlockNandFlash_WriteBlock: Cannot write page 0 of block 4.\n\r"},
      {"SkipBlockNandFlash_EraseBlock", {record, 4, 0}, "SkipBlockNandFlash_EraseBlock: Block is BAD\n\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    mark();
    EXPECT_EQ(call(c.function, c.args), 12u);
    EXPECT_EQ(printed(), c.message);
    // Reading the marker leaves entries in the log and is allowed; what must not appear is a
    // program or an erase.
    for (const std::string& e : log_since_mark()) {
      EXPECT_EQ(e.rfind("program", 0), std::string::npos) << e;
      EXPECT_EQ(e.rfind("erase", 0), std::string::npos) << e;
    }
  }
  // The last argument selects the kind of erase: with 0 the marker is respected, as in the table
  // above, and with 0xEA11 the block is erased in spite of it. The marker is then gone and the
  // block can be read.
  EXPECT_EQ(call("SkipBlockNandFlash_EraseBlock", {record, 4, 0xEA11}), 0u);
  EXPECT_EQ(call("SkipBlockNandFlash_ReadPage", {record, 4, 2, data_at, 0}), 0u);
}

struct MarkCase {
  const char* setup;
  std::uint32_t marker_at;  // in the page's bytes
  std::uint32_t pages_per_block;
  std::vector<std::string> marking;  // the program of the marker
};

// Adds a parameter to the NandCalls fixture, so that marking is checked on a small-page and a
// large-page part, whose spare areas are reached in different ways.
class MarkingCalls : public NandCalls, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(MarkingCalls, AnEraseFailingTwiceMarksPage0AndTheBlockChecksBad) {
  const MarkCase& m = GetParam();
  ASSERT_EQ(attach(m.setup), 0u);
  EXPECT_EQ(call("SkipBlockNandFlash_EraseBlock", {record, 3, 0}), 12u);
  EXPECT_EQ(printed(), "EraseBlock: Could not erase block.\n\rEraseBlock: Could not erase block.\n\r"
                       "RawNandFlash_EraseBlock: Failed to erase block after 2 tries\n\r"
                       "SkipBlockNandFlash_EraseBlock: Cannot erase block, try to mark it BAD\n\r");
  // The marker goes into the first page of block 3: page 48 with 16 pages per block, page 192 with
  // 64.
  const Bytes page0 = nand().page(3 * m.pages_per_block);
  EXPECT_EQ(page0[m.marker_at], 0xBA);
  // All bytes but one are still FF, so marking programs the marker and nothing else.
  EXPECT_EQ(std::count(page0.begin(), page0.end(), 0xFF), static_cast<long>(page0.size() - 1));
  const std::vector<std::string> log = log_since_mark();
  // The expected entries must appear one after the other somewhere in the log; the failed erases
  // before them are not compared.
  EXPECT_NE(std::search(log.begin(), log.end(), m.marking.begin(), m.marking.end()), log.end())
      << "the marker's program, as the part takes it";
  mark();
  // The mark is not just written but honoured: the next read finds the block bad.
  EXPECT_EQ(call("SkipBlockNandFlash_ReadPage", {record, 3, 0, data_at, 0}), 12u);
  EXPECT_EQ(printed(), "SkipBlockNandFlash_ReadPage: Block is BAD.\n\r");
}

// Each test is named by the eight characters of the part's id, because the rest of the setup has
// characters that GoogleTest does not allow in names.
INSTANTIATE_TEST_SUITE_P(
    Parts, MarkingCalls,
    ::testing::Values(
        // A small page's spare area is selected by 50, and 00 points back at the data area.
        MarkCase{"516E0000,erase-fail=3:always", 256 + 5, 16,
                 {"cmd 50", "cmd 80", "addr 00", "addr 30", "addr 00", "write 8", "cmd 10", "program page 48", "cmd 70",
                  "status C0", "cmd 00"}},
        MarkCase{"ECDA1015,erase-fail=3:always", 2048, 64,
                 {"cmd 80", "addr 00", "addr 08", "addr C0", "addr 00", "addr 00", "write 64", "cmd 10",
                  "program page 192", "cmd 70", "status C0"}}),
    [](const ::testing::TestParamInfo<MarkCase>& info) { return std::string(info.param.setup).substr(0, 8); });

TEST_F(NandCalls, ABlockReadEndsAtTheFirstUnreadablePageWithTheEarlierOnesInPlace) {
  ASSERT_EQ(attach("ECDA1015"), 0u);
  const Bytes block = random_bytes(64 * 2048, 5);
  put(block_at, block);
  EXPECT_EQ(call("SkipBlockNandFlash_WriteBlock", {record, 5, block_at}, 20), 0u);
  Bytes page7 = nand().page(5 * 64 + 7);
  // Bytes 10 and 200 are both in the first 256-byte chunk, so its code meets two wrong bits and
  // cannot correct them.
  page7[10] ^= 0x01, page7[200] ^= 0x80;
  nand().set_page(5 * 64 + 7, page7);
  // The buffer still holds the block that was written from it. Clearing it keeps those bytes from
  // passing as data read back.
  put(block_at, Bytes(64 * 2048, 0x00));
  mark();
  EXPECT_EQ(call("SkipBlockNandFlash_ReadBlock", {record, 5, block_at}, 20), 12u);
  EXPECT_EQ(printed(), "EccNandFlash_ReadPage: Unrecoverable data\n\r"
                       "SkipBlockNandFlash_ReadBlock: Cannot read page 7 of block 5.\n\r");
  const Bytes read = get(block_at, 64 * 2048);
  EXPECT_TRUE(std::equal(read.begin(), read.begin() + 7 * 2048, block.begin())) << "pages 0-6";
  // 64 - 7 = 57 pages are still zero. Page 7 is among them: its damaged data does not reach the
  // caller either.
  EXPECT_EQ(std::count(read.begin() + 7 * 2048, read.end(), 0), 57 * 2048) << "pages 7-63 untouched";
}

// ---- the Hamming code and the model table on the target, from the native tests' tables

class TargetTables : public NandCalls {
 public:
  // Copies data and code to the target, verifies there and brings the data back, since the target
  // function corrects it in place.
  std::uint32_t verify(const nand_cases::Block& data, const nand_cases::Code& code, nand_cases::Block* after) {
    put(data_at, Bytes(data.begin(), data.end()));
    put(code_at, Bytes(code.begin(), code.end()));
    const std::uint32_t result = call("Hamming_Verify256x", {data_at, 256, code_at});
    const Bytes back = get(data_at, 256);
    std::copy(back.begin(), back.end(), after->begin());
    return result;
  }
  nand_cases::Code compute(const nand_cases::Block& data) {
    put(data_at, Bytes(data.begin(), data.end()));
    call("Hamming_Compute256x", {data_at, 256, code_at});
    const Bytes c = get(code_at, 3);
    return {c[0], c[1], c[2]};
  }
};

TEST_F(TargetTables, HammingFixedBlocksAndEverySingleFlip) {
  using namespace nand_cases;
  for (const FixedBlock& c : fixed_blocks()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compute(c.data), c.code);
  }
  const Block original = random_block(11);
  const Code code = compute(original);
  // Runs through the data bits and then the code bits. Result 1 means that a data bit was
  // repaired, 2 that only the code was hit; in both cases the data must end up as the original.
  for (unsigned bit = 0; bit < all_bits; bit++) {
    Block data = original, after;
    Code stored = code;
    flip(data, stored, bit);
    ASSERT_EQ(verify(data, stored, &after), bit < data_bits ? 1u : 2u) << "bit " << bit;
    ASSERT_EQ(after, original) << "bit " << bit;
  }
}

TEST_F(TargetTables, HammingTenThousandDoubleFlips) {
  using namespace nand_cases;
  const Block original = random_block(12);
  const Code code = compute(original);
  for (const auto& [first, second] : sampled_pairs(10000, 13)) {
    Block data = original, after;
    Code stored = code;
    flip(data, stored, first);
    flip(data, stored, second);
    ASSERT_EQ(verify(data, stored, &after), 3u) << "bits " << first << " and " << second;
    // Compared with the damaged data and not with the original: on result 3 the function must not
    // attempt a correction, which could change a third bit.
    ASSERT_EQ(after, data) << "bits " << first << " and " << second;
  }
}

TEST_F(TargetTables, HammingTwoBlocksAndAnErasedPage) {
  Bytes data = random_bytes(512, 14);
  Bytes codes(6);
  Hamming_Compute256x(data.data(), 512, codes.data());
  put(code_at, codes);
  Bytes received = data;
  received[17] ^= 0x10;
  put(data_at, received);
  EXPECT_EQ(call("Hamming_Verify256x", {data_at, 512, code_at}), 1u);
  EXPECT_EQ(get(data_at, 512), data);
  // The host's copy still has the error in byte 17, as the correction took place on the target.
  // Block 0 now has one wrong bit and block 1 two, and the result is that of the worse block.
  received[256 + 3] ^= 0x01, received[256 + 90] ^= 0x04;
  put(data_at, received);
  EXPECT_EQ(call("Hamming_Verify256x", {data_at, 512, code_at}), 3u);
  EXPECT_EQ(get(data_at, 256), Bytes(data.begin(), data.begin() + 256)) << "block 0 corrected";
  // Eight erased chunks with erased codes: FF data must match an FF code, or each blank page would
  // be reported as damaged.
  put(data_at, Bytes(2048, 0xFF));
  put(code_at, Bytes(24, 0xFF));
  EXPECT_EQ(call("Hamming_Verify256x", {data_at, 2048, code_at}), 0u);
}

TEST_F(TargetTables, ModelTableRowsAndAccessors) {
  using namespace nand_cases;
  const std::uint32_t list = sim().symbol("nandFlashModelList").value();
  for (const ModelCase& m : model_cases()) {
    SCOPED_TRACE(m.name);
    // A known pattern, so that fields which Find leaves unset do not hold the values of the
    // previous row.
    put(model_at, Bytes(24, 0x5A));
    mark();
    ASSERT_EQ(call("NandFlashModel_Find", {list, 58, m.id, model_at}), 0u);
    EXPECT_EQ(printed(), format("Nandflash ID is 0x%08X\n\r", m.id));
    EXPECT_EQ(sim().read_word(model_at + 4), m.megabytes);
    EXPECT_EQ(call("NandFlashModel_GetBlockSizeInBytes", {model_at}), m.block_bytes);
    EXPECT_EQ(call("NandFlashModel_GetPageDataSize", {model_at}), m.page_bytes);
    EXPECT_EQ(call("NandFlashModel_GetDeviceSizeInBlocks", {model_at}), m.blocks);
    EXPECT_EQ(call("NandFlashModel_GetBlockSizeInPages", {model_at}), m.pages_per_block);
    EXPECT_EQ(call("NandFlashModel_GetDeviceSizeInPages", {model_at}), m.pages);
    EXPECT_EQ(call("NandFlashModel_GetPageSpareSize", {model_at}), m.spare);
    EXPECT_EQ(call("NandFlashModel_GetDataBusWidth", {model_at}), m.bus_width);
    EXPECT_EQ(call("NandFlashModel_HasSmallBlocks", {model_at}), m.small_pages ? 1u : 0u);
    // The word at offset 20 points to the spare scheme, so it is compared with the address of the
    // symbol whose name ends in the spare size of the scheme.
    EXPECT_EQ(sim().read_word(model_at + 20),
              sim().symbol("nandSpareScheme" + std::to_string(m.scheme)).value());
  }
  for (std::uint8_t code : unknown_codes()) {
    put(model_at, Bytes(24, 0x5A));
    const std::uint32_t id = nand_cases::chip_id(0xEC, code, 0x10, 0x15);
    mark();
    // An unknown id is printed too, but the result is 8 and the 24 bytes of the caller's record
    // keep their pattern.
    EXPECT_EQ(call("NandFlashModel_Find", {list, 58, id, model_at}), 8u);
    EXPECT_EQ(printed(), format("Nandflash ID is 0x%08X\n\r", id));
    EXPECT_EQ(get(model_at, 24), Bytes(24, 0x5A));
  }
}

TEST_F(TargetTables, SpareSchemeEccPositions) {
  Bytes spare(16);
  for (unsigned i = 0; i < 16; i++) spare[i] = static_cast<std::uint8_t>(0xA0 + i);
  put(spare_at, spare);
  put(code_at, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
  call("NandSpareScheme_WriteEcc", {sim().symbol("nandSpareScheme512").value(), spare_at, code_at});
  Bytes expected = spare;
  // The six code bytes go to positions 0 to 3, 6 and 7. Bytes 4 and 5 are skipped and, like 8 to
  // 15, keep what the caller had there.
  expected[0] = 0x11, expected[1] = 0x22, expected[2] = 0x33, expected[3] = 0x44, expected[6] = 0x55, expected[7] = 0x66;
  EXPECT_EQ(get(spare_at, 16), expected);
}

}  // namespace
}  // namespace qn48sim::rawnand
