// The NOR flash driver called by symbol inside the parnor image, once parnor is done, with
// the device's bus cycles: the command sets' sequences and addresses, their results, and
// the tails shorter than a device word.
#include <gtest/gtest.h>

#include <regex>

#include "parnor_session.h"

namespace qn48sim::parnor {
namespace {

constexpr std::uint32_t info_offset = 4;  // NorFlash: the operations table, then the info

class Calls : public ::testing::Test {
 public:
  void start(const std::string& nor) {
    s = std::make_unique<Session>(nor);
    ASSERT_TRUE(s->run(10));
    s->bus().on_log([this](const NorCycle& c) { cycles.push_back(c); });
    info = *s->sim.symbol("norFlash") + info_offset;
    buffer = *s->sim.symbol("pBuffer");
  }
  std::uint32_t call(const char* function, const std::vector<std::uint32_t>& args) {
    cycles.clear();
    RunResult r;
    auto v = s->sim.call(function, args, 1.0, &r);
    EXPECT_TRUE(v) << function << ": " << r.message;
    return v.value_or(~0u);
  }
  // "W90 R WFF ...": the commands written (their low byte) and the reads.
  std::string commands() const {
    std::string out;
    char text[8];
    for (const NorCycle& c : cycles) {
      std::snprintf(text, sizeof text, c.write ? "W%02X " : "R ", c.value & 0xFF);
      out += text;
    }
    return out;
  }
  std::vector<std::uint32_t> addresses(bool write) const {
    std::vector<std::uint32_t> out;
    for (const NorCycle& c : cycles)
      if (c.write == write) out.push_back(c.address);
    return out;
  }
  void fill(std::uint32_t address, unsigned count, std::uint8_t value) {
    for (unsigned i = 0; i < count; i += 4) s->sim.write_word(address + i, value * 0x01010101u);
  }
  std::uint8_t byte_at(std::uint32_t address) { return static_cast<std::uint8_t>(*s->sim.read_word(address & ~3u) >> (8 * (address & 3))); }

  std::unique_ptr<Session> s;
  std::vector<NorCycle> cycles;
  std::uint32_t info = 0, buffer = 0;
};

// Part of the table parnor printed; detection again, on the 16-bit bus it found.
TEST_F(Calls, AmdIdentifiersUnlockAtTheWordAddressesOfA16BitBus) {
  start("amd,16,4x4K");
  EXPECT_EQ(call("amd_ReadIdentification", {info, 1}), NorFlash::amd_device_code);
  EXPECT_EQ(addresses(true), (std::vector<std::uint32_t>{0x1000AAAA, 0x10015554, 0x1000AAAA, 0x1000AAAA, 0x10015554,
                                                         0x1000AAAA}));
  EXPECT_EQ(addresses(false), (std::vector<std::uint32_t>{0x10000002}));
  EXPECT_EQ(commands(), "WAA W55 W90 R WAA W55 WF0 ");
  EXPECT_EQ(call("amd_ReadIdentification", {info, 0}), NorFlash::maker_code);
  EXPECT_EQ(addresses(false), (std::vector<std::uint32_t>{0x10000000}));
}

// Program time 0: the first status read shows the data; one more read verifies it.
TEST_F(Calls, AmdProgramEndsAtTheFirstStatusRead) {
  start("amd,16,4x4K,timing=instant");
  s->sim.call("AMD_EraseSector", {info, 0x1000});
  EXPECT_EQ(call("amd_Program", {info, 0x1000, 0x1234}), 0u);
  EXPECT_EQ(commands(), "WAA W55 WA0 W34 R R ");
  EXPECT_EQ(cycles[4].value, 0x1234u);
  EXPECT_EQ(s->flash().byte(0x1000), 0x34);
}

TEST_F(Calls, IntelProgramThatWouldSetABitSendsNoCommand) {
  start("intel,16,4x4K");
  s->sim.call("INTEL_EraseSector", {info, 0x1000});
  ASSERT_EQ(call("intel_Program", {info, 0x1000, 0x00F0}), 0u);
  EXPECT_EQ(call("intel_Program", {info, 0x1000, 0x00FF}), 3u);
  EXPECT_EQ(commands(), "WFF R ");
}

TEST_F(Calls, IntelEraseOfALockedBlock) {
  start("intel,16,4x4K");
  call("WriteCommand", {16, 0x10002000, 0x60});
  call("WriteCommand", {16, 0x10002000, 0x01});
  call("INTEL_Reset", {info, 0});
  ASSERT_TRUE(s->flash().locked(2));
  EXPECT_EQ(call("INTEL_EraseSector", {info, 0x2000}), 0u);
  EXPECT_TRUE(std::regex_match(commands(), std::regex("W90 R WFF W60 WD0 WFF W50 W20 WD0 (W70 R )+WFF ")))
      << commands();
  EXPECT_EQ(addresses(false).front(), 0x10002004u) << "the lock word, word 2 of the block";
  EXPECT_FALSE(s->flash().locked(2));
}

TEST_F(Calls, IntelEraseErrorIsResult4) {
  start("intel,16,4x4K,erase-fail=3");
  EXPECT_EQ(call("INTEL_EraseSector", {info, 0x3000}), 4u);
  EXPECT_EQ(cycles.back().value, 0xA0u) << "SR7 and SR5";
  EXPECT_EQ(s->flash().mode(), NorMode::Status);
}

// A tail shorter than a word: programmed as one more word holding the device's other
// byte, and read with one more word read.
TEST_F(Calls, TailsShorterThanAWordAreProgrammedAndRead) {
  for (const char* nor : {"amd,16,4x4K", "intel,16,4x4K", "amd,32,4x4K"}) {
    start(nor);
    s->sim.call("NORFLASH_EraseSector", {info - info_offset, 0x1000});
    s->sim.write_word(buffer, 0xEE332211);
    EXPECT_EQ(call("NORFLASH_WriteData", {info - info_offset, 0x1000, buffer, 3}), 0u) << nor;
    EXPECT_EQ(s->flash().byte(0x1000), 0x11) << nor;
    EXPECT_EQ(s->flash().byte(0x1002), 0x33) << nor;
    EXPECT_EQ(s->flash().byte(0x1003), 0xFF) << nor << ": the word's other byte as it was";
    fill(buffer, 8, 0xEE);
    EXPECT_EQ(call("NORFLASH_ReadData", {info - info_offset, 0x1000, buffer, 3}), 0u);
    EXPECT_EQ(*s->sim.read_word(buffer), 0xEE332211u) << nor << ": three bytes read, the fourth left";
  }
}

// 5 bytes on a 16-bit bus: two whole words and the tail.
TEST_F(Calls, ReadDataOfFiveBytesOnA16BitBus) {
  start("amd,16,4x4K");
  fill(buffer, 8, 0xEE);
  EXPECT_EQ(call("NORFLASH_ReadData", {info - info_offset, 0x10, buffer, 5}), 0u);
  EXPECT_EQ(*s->sim.read_word(buffer), 0x13121110u);
  EXPECT_EQ(*s->sim.read_word(buffer + 4), 0xEEEEEE14u);
}

TEST_F(Calls, ArrayDataRightAfterAnIdentifierRead) {
  for (const char* nor : {"amd,16,4x4K", "intel,16,4x4K"}) {
    start(nor);
    call("NORFLASH_ReadDeviceID", {info - info_offset});
    fill(buffer, 4, 0xEE);
    call("NORFLASH_ReadData", {info - info_offset, 0x20, buffer, 4});
    EXPECT_EQ(*s->sim.read_word(buffer), 0x23222120u) << nor;
  }
}

TEST_F(Calls, DetectionWithCommandSet3IsRefusedAfterThePrintOut) {
  start("amd,16,8x8K+7x64K,command-set=3");
  call("BOARD_ConfigureNorFlash48MHz", {16});
  const std::size_t before = s->sim.console().size();
  EXPECT_EQ(call("NorFlash_CFI_Detect", {info - info_offset, 2}), 1u);
  EXPECT_EQ(byte_at(info + 5), 0) << "cfiCompatible";
  ASSERT_TRUE(s->sim.run_for(0.3).outcome == Outcome::TimeUp);
  EXPECT_EQ(s->sim.console().substr(before), print_out(s->config));
  EXPECT_EQ(cycles[0].address, 0x100000AAu);
  EXPECT_EQ(cycles[1].address, 0x10000020u);
}

}  // namespace
}  // namespace qn48sim::parnor
