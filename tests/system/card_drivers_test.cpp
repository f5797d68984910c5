// The card-interface and SD/MMC drivers of the debug library, called by symbol in the
// carddriver image against the card-interface model and SD/MMC cards: the divider table,
// the sizes SD_Init computes from several CSDs, what each command arms in the model, and
// the commands the SD/MMC driver sends, read from the card's log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/qn48vx220_dev.h"
#include "card_run.h"

namespace qn48sim::testing {
namespace {

constexpr std::uint32_t mci_base = qn48vx220_dev::mci.base;
// MciCmd: status, cmd, arg, pData, blockSize, nbBlock, conTrans, isRead, pResp, resSize,
// callback, pArg (40 bytes); Mci: semaphore at 12; SdCard: the fields below.
constexpr std::uint32_t cmd_bytes = 40, semaphore_at = 12;
constexpr std::uint32_t sd_card_address = 44, sd_state = 68, sd_card_type = 69, sd_total = 72, sd_blocks = 76;

class CardDrivers : public ::testing::Test, protected CardRun {
 protected:
  ::testing::AssertionResult boot(const std::string& card) {
    auto started = start("carddriver", "sdram", card);
    if (!started) return started;
    auto shown = run_until("-- carddriver --\n\r", 1);
    if (!shown) return shown;
    sim->run_for(0.001);  // main has returned
    mci_rec = address("testMci");
    sd_rec = address("testSd");
    commands = address("testCommands");
    response = address("testResponse");
    data = address("testData");
    return ::testing::AssertionSuccess();
  }
  std::uint32_t address(const char* name) {
    auto a = sim->symbol(name);
    EXPECT_TRUE(a) << name;
    return a.value_or(0);
  }
  std::uint32_t word(std::uint32_t at) { return sim->read_word(at).value_or(0xDEADBEEF); }
  std::uint8_t byte(std::uint32_t at) { return static_cast<std::uint8_t>(word(at & ~3u) >> (8 * (at & 3))); }
  std::uint32_t reg(std::uint32_t offset) { return sim->peek(mci_base + offset).value_or(0xDEADBEEF); }
  std::uint32_t call(const char* function, const std::vector<std::uint32_t>& args, double seconds = 5) {
    RunResult r;
    auto result = sim->call(function, args, seconds, &r);
    EXPECT_TRUE(result) << function << ": " << r.message;
    return result.value_or(0xDEADBEEF);
  }
  // Command record `i`: a word, an argument, a data phase and a response word.
  std::uint32_t command(unsigned i, std::uint32_t cmd, std::uint32_t arg, std::uint16_t block_size = 0,
                        std::uint16_t blocks = 0, bool read = true, bool continuation = false, bool resp = false) {
    const std::uint32_t rec = commands + i * cmd_bytes;
    for (std::uint32_t k = 0; k < cmd_bytes; k += 4) sim->write_word(rec + k, 0);
    sim->write_word(rec + 4, cmd);
    sim->write_word(rec + 8, arg);
    sim->write_word(rec + 12, block_size ? data : 0);
    sim->write_word(rec + 16, block_size | std::uint32_t{blocks} << 16);
    sim->write_word(rec + 20, (continuation ? 1u : 0u) | (read ? 1u : 0u) << 8);
    if (resp) {
      sim->write_word(rec + 24, response);
      sim->write_word(rec + 28, 1);
    }
    return rec;
  }
  std::uint32_t send(std::uint32_t rec) { return call("MCI_SendCommand", {mci_rec, rec}); }
  // Runs until the command's status has left Pending; the status.
  std::uint8_t complete(std::uint32_t rec) {
    EXPECT_TRUE(ended(*sim, sim->run_until([&] { return byte(rec) != 1; }, 3), Outcome::Condition));
    sim->run_for(1e-4);  // the handler's return
    return byte(rec);
  }
  std::uint32_t sd_init() { return call("SD_Init", {sd_rec, mci_rec}); }

  std::uint32_t mci_rec = 0, sd_rec = 0, commands = 0, response = 0, data = 0;
};

struct SpeedRow {
  std::uint32_t hz, divider, clock;
};

TEST_F(CardDrivers, SetSpeedKeepsTheDividerInItsField) {
  ASSERT_TRUE(boot("sdhc"));
  const std::uint32_t rec = command(0, 0x0, 0);  // CMD0: the interface clock on
  ASSERT_EQ(send(rec), 0u);
  ASSERT_EQ(complete(rec), 0);
  for (const SpeedRow& row : {SpeedRow{400000, 164, 400290}, SpeedRow{1000000, 65, 1000727},
                              SpeedRow{10000000, 5, 11008000}, SpeedRow{0, 0, 66048000}, SpeedRow{200000, 255, 258000}}) {
    call("MCI_SetSpeed", {mci_rec, row.hz});
    EXPECT_EQ(reg(Mci::MR), 0x700 | row.divider) << row.hz;
    EXPECT_EQ(static_cast<std::uint32_t>(mci->card_clock_hz()), row.clock) << row.hz;
  }
}

struct SizeRow {
  const char* card;
  std::uint32_t blocks, bytes;
  std::uint8_t type;
};

// READ_BL_LEN 10 with C_SIZE 511 and C_SIZE_MULT 0: 2048 native blocks of 1024 bytes.
TEST_F(CardDrivers, InitComputesTheSizeFromTheCsd) {
  for (const SizeRow& row : {SizeRow{"sdv1,csize=511,read_bl_len=9,c_size_mult=0", 2048, 1048576, 1},
                             SizeRow{"sdv1,csize=511,read_bl_len=10,c_size_mult=0", 2048, 2097152, 1},
                             SizeRow{"sdv2,csize=255,c_size_mult=3", 8192, 4194304, 1},
                             SizeRow{"mmc,csize=7", 32, 16384, 3},
                             SizeRow{"sdhc,csize=7579", 7761920, 3974103040u, 2},
                             SizeRow{"sdhc,csize=15159", 15523840, 3653238784u, 2}}) {
    ASSERT_TRUE(boot(row.card));
    EXPECT_EQ(sd_init(), 0u) << row.card;
    EXPECT_EQ(word(sd_rec + sd_blocks), row.blocks) << row.card;
    EXPECT_EQ(word(sd_rec + sd_total), row.bytes) << row.card;
    EXPECT_EQ(byte(sd_rec + sd_card_type), row.type) << row.card;
  }
}

TEST_F(CardDrivers, ACommandWithoutDataStoresOneWordAndLeavesNoSourceEnabled) {
  ASSERT_TRUE(boot("sdv2"));
  sim->write_word(response + 4, 0x12345678);
  const std::uint32_t rec = command(0, 0x1077, 0, 0, 0, true, false, true);  // CMD55
  ASSERT_EQ(send(rec), 0u);
  EXPECT_EQ(reg(Mci::IMR), 0x001F0001u);
  EXPECT_EQ(complete(rec), 0);
  EXPECT_EQ(word(response), 0x120u);  // idle, ready for data, application command
  EXPECT_EQ(word(response + 4), 0x12345678u);
  EXPECT_EQ(reg(Mci::IMR), 0u);
  EXPECT_EQ(byte(mci_rec + semaphore_at), 1);
}

// Slot B's card is idle: a read command is not answered, and ends with status 3.
TEST_F(CardDrivers, AReadArmsItsWordCountWithTheDataErrors) {
  ASSERT_TRUE(boot("sdv2"));
  for (const auto& [size, count] : {std::pair<std::uint16_t, std::uint32_t>{512, 128}, {6, 2}}) {
    const std::uint32_t rec = command(0, 0xD1052, 0, size, 1);
    ASSERT_EQ(send(rec), 0u);
    EXPECT_EQ(reg(pdc::RCR), count) << size;
    EXPECT_EQ(reg(Mci::MR) >> 16, size);
    EXPECT_EQ(reg(Mci::IMR), 0xC07F0040u);
    EXPECT_EQ(complete(rec), 3);
    EXPECT_EQ(reg(Mci::IMR), 0u);
  }
}

TEST_F(CardDrivers, ResponseErrorsGiveTheirStatus) {
  ASSERT_TRUE(boot("sdv1"));
  std::uint32_t rec = command(0, 0x1048, 0x1AA);  // CMD8: an SD v1 card does not answer
  ASSERT_EQ(send(rec), 0u);
  EXPECT_EQ(complete(rec), 3);
  rec = command(0, 0x1077, 0);
  ASSERT_EQ(send(rec), 0u);
  EXPECT_EQ(complete(rec), 0);
  rec = command(0, 0x69, 0x1F8000);  // ACMD41: its R3 raises RCRCE
  ASSERT_EQ(send(rec), 0u);
  EXPECT_EQ(complete(rec), 0);
  EXPECT_EQ(mci->sr() & 0xC07F0000, Mci::RCRCE);
  rec = command(0, 0x1077, 0);
  ASSERT_EQ(send(rec), 0u);
  EXPECT_EQ(complete(rec), 0);
  rec = command(0, 0x1069, 0x1F8000);  // the same answer to another command word is an error
  ASSERT_EQ(send(rec), 0u);
  EXPECT_EQ(complete(rec), 2);
  EXPECT_EQ(sd->log().back().command, 41u);
  EXPECT_TRUE(sd->log().back().app);
}

TEST_F(CardDrivers, ASendWhilePendingIsRefused) {
  ASSERT_TRUE(boot("sdv2"));
  const std::uint32_t first = command(0, 0x1077, 0);
  const std::uint32_t second = command(1, 0x0, 0);
  ASSERT_EQ(send(first), 0u);
  EXPECT_EQ(send(second), 1u);
  EXPECT_EQ(word(mci_rec + 8), first);
  EXPECT_EQ(byte(second), 0);
  EXPECT_EQ(complete(first), 0);
  EXPECT_EQ(sd->log().back().command, 55u);
}

// After a one-block CMD18 at block 0, a continuation re-arms the DMA and enables the
// interface: block 1 arrives, and neither MR nor ARGR nor CMDR is written.
TEST_F(CardDrivers, AContinuationWritesNoCommand) {
  ASSERT_TRUE(boot("sdv2,csize=7"));
  sd->set_block(1, std::vector<std::uint8_t>(512, 0x11));
  ASSERT_EQ(sd_init(), 0u);
  ASSERT_EQ(call("SD_ReadBlock", {sd_rec, 0, 1, data}), 0u);
  const std::size_t logged = sd->log().size();
  std::vector<std::uint32_t> written;
  sim->machine().on_access([&](const BusAccess& a) {
    if (a.write && a.address >= mci_base && a.address < mci_base + 0x200) written.push_back(a.address - mci_base);
  });
  const std::uint32_t rec = command(0, 0, 0, 512, 1, true, true);
  ASSERT_EQ(send(rec), 0u);
  sim->machine().on_access({});
  for (std::uint32_t offset : written) {
    EXPECT_NE(offset, Mci::MR);
    EXPECT_NE(offset, Mci::ARGR);
    EXPECT_NE(offset, Mci::CMDR);
  }
  EXPECT_NE(std::find(written.begin(), written.end(), pdc::RCR), written.end());
  EXPECT_EQ(complete(rec), 0);
  EXPECT_EQ(word(data), 0x11111111u);
  EXPECT_EQ(trail(logged), "R");
}

TEST_F(CardDrivers, AStandardCapacityCardGetsItsBlockLengthAndByteAddresses) {
  ASSERT_TRUE(boot("sdv1"));
  ASSERT_EQ(sd_init(), 0u);
  const auto& log = sd->log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.back().command, 16u);
  EXPECT_EQ(log.back().argument, 512u);
  ASSERT_EQ(call("SD_ReadBlock", {sd_rec, 3, 1, data}), 0u);
  EXPECT_EQ(log[log.size() - 2].command, 18u);
  EXPECT_EQ(log[log.size() - 2].argument, 3u * 512);
}

TEST_F(CardDrivers, AWrongEchoFailsTheInitialisation) {
  ASSERT_TRUE(boot("sdv2,bad-echo"));
  EXPECT_EQ(sd_init(), 1u);
  EXPECT_NE(sim->console().find("-D- Cmd8()\n\r-E- Error during initialization (1)\n\r"), std::string::npos);
  EXPECT_EQ(trail(), "I 0 8");
}

TEST_F(CardDrivers, AnMmcCardGetsAddressOneAndAOneBitBus) {
  ASSERT_TRUE(boot("mmc"));
  ASSERT_EQ(sd_init(), 0u);
  EXPECT_EQ(trail(), "I 0 8- 8- 8- 55- 0 1 1 2 3 9 13 7");
  const auto& log = sd->log();
  EXPECT_EQ(log[log.size() - 4].argument, 0x10000u);  // CMD3 with address 1
  EXPECT_EQ(word(sd_rec + sd_card_address) & 0xFFFF, 1u);
  EXPECT_EQ(reg(Mci::SDCR), 0x01u);
  ASSERT_EQ(call("SD_ReadBlock", {sd_rec, 2, 1, data}), 0u);
  EXPECT_EQ(log.back().width, 1u);
  EXPECT_FALSE(log.back().bad);
}

// One CMD18 for 10-14 and 15-16, a DMA re-arm between; 20 stops it and starts anew; a
// write after the read stops it first; SD_Stop stops what is open, and only that.
TEST_F(CardDrivers, ConsecutiveBlocksContinueTheOpenTransfer) {
  ASSERT_TRUE(boot("sdhc"));
  ASSERT_EQ(sd_init(), 0u);
  std::size_t from = sd->log().size();
  ASSERT_EQ(call("SD_ReadBlock", {sd_rec, 10, 5, data}), 0u);
  ASSERT_EQ(call("SD_ReadBlock", {sd_rec, 15, 2, data}), 0u);
  EXPECT_EQ(trail(from), "13 18 R R R R R R R");
  EXPECT_EQ(byte(sd_rec + sd_state), 1);
  from = sd->log().size();
  ASSERT_EQ(call("SD_ReadBlock", {sd_rec, 20, 1, data}), 0u);
  EXPECT_EQ(trail(from), "12 13 18 R");
  EXPECT_EQ(sd->log()[from + 2].argument, 20u);  // a block address
  from = sd->log().size();
  ASSERT_EQ(call("SD_WriteBlock", {sd_rec, 21, 1, data}), 0u);
  EXPECT_EQ(trail(from), "12 13 25 W");
  EXPECT_EQ(byte(sd_rec + sd_state), 2);
  from = sd->log().size();
  ASSERT_EQ(call("SD_Stop", {sd_rec, mci_rec}), 0u);
  EXPECT_EQ(trail(from), "12");
  EXPECT_EQ(byte(sd_rec + sd_state), 0);
  EXPECT_EQ(sim->peek(qn48vx220_dev::pmc.base + Pmc::PCSR).value_or(0) & (1u << 9), 0u);
  const std::string& c = sim->console();
  EXPECT_EQ(c.substr(c.size() - 27), "-D- SD_StopTransmission()\n\r");
  from = sd->log().size();
  ASSERT_EQ(call("SD_Stop", {sd_rec, mci_rec}), 0u);
  EXPECT_EQ(trail(from), "");
  EXPECT_EQ(sim->console(), c);
}

// 512 blocks are 65536 words, beyond the DMA count: a stop in the debug flavour.
TEST_F(CardDrivers, ADataPhaseBeyondTheDmaCountStops) {
  ASSERT_TRUE(boot("sdhc"));
  ASSERT_EQ(sd_init(), 0u);
  const std::size_t logged = sd->log().size();
  RunResult r;
  EXPECT_FALSE(sim->call("SD_ReadBlock", {sd_rec, 0, 512, data}, 1, &r));
  EXPECT_EQ(r.outcome, Outcome::Stopped) << r.message;
  EXPECT_NE(sim->console().find("Sanity check failed at ../qn48lib/peripherals/mci/mci:"), std::string::npos);
  EXPECT_EQ(trail(logged), "13");  // the status poll, no CMD18
}

}  // namespace
}  // namespace qn48sim::testing
