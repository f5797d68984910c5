// The SD/MMC card model on its own: the --sd-card settings, clock limits reported as
// warnings, states and card status through the transfer commands, and the log's lines.
#include "board/sd_card.h"

#include <gtest/gtest.h>

#include "fake_env.h"

namespace qn48sim {
namespace {

// Drives SdCard directly, without a host controller, using FakeEnv as the only source of time.
// Each case parses a setting string into a configuration, walks a fresh card through the
// identification commands in protocol order, and then checks responses, states, warnings or stored
// blocks. A card keeps its state between commands, so a skipped or reordered step changes every
// later expected status word. The log test stands apart and only formats hand-built entries.
std::unique_ptr<SdCard> make(testing::FakeEnv& env, const std::string& setting) {
  std::string error;
  auto s = parse_sd_card(setting, error);
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
  // the next line therefore falls back to a default configuration.
  EXPECT_TRUE(s && s->card) << setting << ": " << error;
  return std::make_unique<SdCard>(env, s ? s->card.value_or(SdCardConfig{}) : SdCardConfig{});
}

TEST(SdCardSetting, TypesAndFields) {
  std::string error;
  // "none" parses successfully but holds no card, unlike the bad settings below, for which the
  // parse result itself is empty.
  EXPECT_FALSE(parse_sd_card("none", error)->card);
  const auto sdhc = parse_sd_card("sdhc", error)->card;
  EXPECT_EQ(sdhc->c_size, 1u);
  const auto v1 = parse_sd_card("sdv1,read_bl_len=10,c_size_mult=3,data-crc=4,no-answer=2,busy=forever", error)->card;
  EXPECT_EQ(v1->c_size, 511u);
  EXPECT_EQ(v1->read_bl_len, 10u);
  EXPECT_EQ(v1->c_size_mult, 3u);
  EXPECT_EQ(v1->data_crc, 4u);
  EXPECT_EQ(v1->no_answer, 2u);
  EXPECT_TRUE(v1->busy_forever);
  // Some of these are range limits: csize is a 12-bit field here (at most 4095) and c_size_mult
  // has 3 bits (at most 7). read_bl_len is accepted for sdv1 above but refused for sdhc.
  for (const char* bad : {"", "sdv3", "sdhc,read_bl_len=10", "sdv1,csize=4096", "sdv1,c_size_mult=8", "sdv1,csize=",
                          "mmc,response-crc=0", "sdv2,image=", "sdv2,bad-echo=1"}) {
    // Cleared so that a message left by the previous setting cannot satisfy the check below.
    error.clear();
    EXPECT_FALSE(parse_sd_card(bad, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
    EXPECT_EQ(error.find('\n'), std::string::npos) << bad;
  }
}

TEST(SdCardClock, MoreThanOnePercentAboveTheLimitIsAWarning) {
  testing::FakeEnv env;
  for (const auto& [setting, hz, warned] : {std::tuple{"sdv2", 404000.0, false}, std::tuple{"sdv2", 404100.0, true},
                                            std::tuple{"mmc", 404100.0, true}}) {
    auto card = make(env, setting);
    card->command(0, 0, {hz, 1}, env.now());
    EXPECT_EQ(card->warnings().size(), warned ? 1u : 0u) << setting << " " << hz;
  }
  // In the transfer state: 25 MHz for an SD card, 20 MHz for an MMC card.
  for (const auto& [setting, hz, warned] : {std::tuple{"sdv2", 25200000.0, false}, std::tuple{"sdv2", 25300000.0, true},
                                            std::tuple{"mmc", 20150000.0, false}, std::tuple{"mmc", 20300000.0, true}}) {
    // A new card per case, so the warning count starts at zero.
    auto card = make(env, setting);
    const CardBus slow{400000, 1};
    const bool mmc = std::string(setting) == "mmc";
    card->command(0, 0, slow, env.now());
    if (!mmc) card->command(8, 0x1AA, slow, env.now());
    // Two rounds, since the card still reports busy on the first and is ready on the second.
    for (int i = 0; i < 2; ++i) {
      if (!mmc) card->command(55, 0, slow, env.now());
      card->command(mmc ? 1 : 41, 0x1F8000, slow, env.now());
    }
    card->command(2, 0, slow, env.now());
    card->command(3, 0x10000, slow, env.now());
    // An MMC card takes the address the host gave in CMD3 (0x10000 >> 16 = 1), while an SD card
    // picks its own.
    const std::uint32_t rca = (mmc ? 1u : SdCard::sd_rca) << 16;
    card->command(7, rca, slow, env.now());
    ASSERT_EQ(card->state(env.now()), SdCard::State::Tran) << setting;
    // Only this command runs at the tested clock, so a warning must come from it. With the 1%
    // margin the limits are 25.25 MHz and 20.2 MHz.
    card->command(13, rca, {hz, 1}, env.now());
    EXPECT_EQ(card->warnings().size(), warned ? 1u : 0u) << setting << " " << hz;
  }
}

// Status through a write: READY_FOR_DATA low while programming, CMD12 into the
// programming state, then transfer again.
TEST(SdCardStatus, FollowsAWriteThroughProgramming) {
  testing::FakeEnv env;
  auto card = make(env, "sdhc,csize=0");
  const CardBus bus{400000, 1};
  card->command(0, 0, bus, env.now());
  EXPECT_FALSE(card->command(13, 0, bus, env.now()));  // not in idle
  card->command(8, 0x1AA, bus, env.now());
  for (int i = 0; i < 2; ++i) {
    card->command(55, 0, bus, env.now());
    const auto ocr = card->command(41, 0x401F8000, bus, env.now());
    // Bit 31 marks power-up as finished and bit 30 high capacity; both appear only in the second
    // answer.
    EXPECT_EQ(ocr->words[0], i == 0 ? 0x00FF8000u : 0xC0FF8000u);
  }
  card->command(2, 0, bus, env.now());
  card->command(3, 0, bus, env.now());
  const std::uint32_t rca = std::uint32_t{SdCard::sd_rca} << 16;
  EXPECT_EQ(card->command(13, rca, bus, env.now())->words[0], 0x700u);  // stand-by; the illegal CMD13 told to CMD55
  card->command(7, rca, bus, env.now());
  // The state sits in bits 9-12 and READY_FOR_DATA is 0x100: transfer is 4, so 4 << 9 | 0x100 =
  // 0x900.
  EXPECT_EQ(card->command(25, 7, bus, env.now())->words[0], 0x900u);
  EXPECT_TRUE(card->receives(env.now()));
  EXPECT_TRUE(card->write_block(std::vector<std::uint8_t>(512, 0x42), bus, env.now()));
  EXPECT_EQ(card->command(13, rca, bus, env.now())->words[0], 0xC00u);  // receiving, not ready
  // The response carries the state in which CMD12 arrived, receive (6 << 9 = 0xC00); the card
  // enters programming afterwards.
  EXPECT_EQ(card->command(12, 0, bus, env.now())->words[0], 0xC00u);
  EXPECT_EQ(card->state(env.now()), SdCard::State::Prg);
  env.run_for(0.001);
  EXPECT_EQ(card->command(13, rca, bus, env.now())->words[0], 0x900u);
  // A high-capacity card is addressed in blocks, so argument 7 meant block 7; its neighbour keeps
  // the 0xE5 fill.
  EXPECT_EQ(card->block(7), std::vector<std::uint8_t>(512, 0x42));
  EXPECT_EQ(card->block(8), std::vector<std::uint8_t>(512, 0xE5));
  // Beyond the card: OUT_OF_RANGE in the response, no transfer.
  EXPECT_EQ(card->command(18, 1024, bus, env.now())->words[0], 0x80000900u);
  EXPECT_EQ(card->state(env.now()), SdCard::State::Tran);
}

TEST(SdLog, LinesShowCommandsAndBlocks) {
  // The fractional clock shows that the log cuts off the decimals: 400290.9 prints as 400290.
  SdLogEntry command{.time = from_seconds(0.5), .kind = SdLogEntry::Kind::Command, .command = 41, .app = true,
                     .argument = 0x401F8000, .response = CardResponse{.words = {0x80FF8000}, .crc_error = true},
                     .clock_hz = 400290.9, .width = 4};
  EXPECT_EQ(format_sd_log(command), "0.500000000 ACMD41 0x401F8000 -> 0x80FF8000 (CRC mismatch) 400290 Hz 4-bit");
  command.response.reset();
  command.app = false;
  command.command = 8;
  EXPECT_EQ(format_sd_log(command), "0.500000000 CMD8 0x401F8000 no answer 400290 Hz 4-bit");
  const SdLogEntry block{.time = 0, .kind = SdLogEntry::Kind::Read, .block = 12, .bad = true, .clock_hz = 1e6, .width = 1};
  EXPECT_EQ(format_sd_log(block), "0.000000000 READ block 12 (bad CRC) 1000000 Hz 1-bit");
}

}  // namespace
}  // namespace qn48sim
