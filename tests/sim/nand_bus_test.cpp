// The NAND flash on its chip-select window: latches by address line, bus width, chip
// enable and ready/busy lines, and the window's assignment; and the knobs as a command line
// gives them.
#include "board/nand_bus.h"

#include <gtest/gtest.h>

#include <memory>

#include "board/nand_config.h"
#include "fake_env.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

// Taken from the board definition, while the two latch masks below are written out by hand. They
// must agree with this wiring: offset bit 22 is the command latch and bit 21 the address latch.
constexpr NandWiring wiring = qn48vx220_dev::nand_bus;
constexpr std::uint32_t cle = 1u << 22, ale = 1u << 21;

// Members are destroyed in reverse order, so the bus goes before the flash it was built on, and
// both go before env.
class NandOnBus : public ::testing::Test {
 public:
  void make(NandId id) {
    NandConfig c;
    c.id = id;
    nand = std::make_unique<NandFlash>(env, c);
    // The two callbacks capture the fixture and read its members when called, so a test may set
    // open or width after make() and still affect the next access.
    bus = std::make_unique<NandBus>(env, *nand, wiring, [this] { return open; }, [this] { return width; });
    // Pin 14 of this bank is chip enable, active low. Left high, the part would ignore the cycles
    // and count them.
    env.pins[2].drive(14, false);  // selected
  }
  std::vector<std::string> log() const {
    std::vector<std::string> out;
    for (const NandLogEntry& e : nand->log()) out.push_back(e.text());
    return out;
  }
  // High means ready. The pin is in the same bank as chip enable.
  bool ready_line() const { return env.pins[2].level(13); }

  testing::FakeEnv env;
  std::unique_ptr<NandFlash> nand;
  std::unique_ptr<NandBus> bus;
  bool open = true;
  unsigned width = 8;
};

// The two ID reads merge into one log entry, "id 2", while accesses() counts them singly: two
// writes and two reads make 4.
TEST_F(NandOnBus, AddressLinesChooseTheLatch) {
  make(NandConfig::default_id);
  bus->write(cle, 1, 0x90);
  bus->write(ale, 1, 0x00);
  EXPECT_EQ(bus->read(0, 1), 0x51u);
  // 0x1234 has neither bit 21 nor bit 22 set, so it reads the next ID byte just as offset 0 does.
  EXPECT_EQ(bus->read(0x1234, 1), 0x6Eu) << "any address without a latch line is data";
  EXPECT_EQ(log(), (std::vector<std::string>{"cmd 90", "addr 00", "id 2"}));
  EXPECT_EQ(bus->accesses(), 4u);
}

TEST_F(NandOnBus, WideAccessesOnANarrowBusTakeOneCyclePerByte) {
  make(NandConfig::default_id);
  bus->write(cle, 1, 0x90);
  bus->write(ale, 1, 0x00);
  // The first cycle fills the low byte: 0x51, then 0x6E, gives 0x6E51. The next read takes ID
  // bytes three and four, so two accesses end up as "id 4".
  EXPECT_EQ(bus->read(0, 2), 0x6E51u);
  EXPECT_EQ(bus->read(0, 2), 0x0000u);
  EXPECT_EQ(log().back(), "id 4");
}

TEST_F(NandOnBus, ByteAccessesOnA16BitBusUseTheLowDataLines) {
  make({0xEC, 0xBA, 0x10, 0x15});
  // Must match the part: the ID chosen above is a 16-bit one.
  width = 16;
  std::vector<std::uint8_t> content(2112);
  // Byte i holds i modulo 256, so a value read back shows its own offset. 2112 is the 2048 data
  // bytes plus 64 spare.
  for (std::size_t i = 0; i < content.size(); i++) content[i] = static_cast<std::uint8_t>(i);
  nand->set_page(0, content);
  bus->write(cle, 1, 0x90);
  bus->write(ale, 1, 0x00);
  EXPECT_EQ(bus->read(0, 1), 0xECu);
  EXPECT_EQ(bus->read(0, 1), 0xBAu);
  bus->write(cle, 1, 0x00);
  // Two column cycles and three row cycles, all zero: page 0 from its start.
  for (int i = 0; i < 5; i++) bus->write(ale, 1, 0);
  bus->write(cle, 1, 0x30);
  // The load started by 30 takes simulated time, so the line stays low until the environment runs.
  EXPECT_FALSE(ready_line());
  env.run_for(0.001);
  EXPECT_TRUE(ready_line());
  // Bytes 00 and 01 arrive as one word, low byte first. The next access takes words 0x0302 and
  // 0x0504 and puts the earlier one in the low half.
  EXPECT_EQ(bus->read(0, 2), 0x0100u);
  EXPECT_EQ(bus->read(0, 4), 0x05040302u) << "two 16-bit cycles";
  EXPECT_TRUE(env.faults.empty());
}

TEST_F(NandOnBus, ReadyBusyFollowsThePartAndChipEnableGatesIt) {
  make(NandConfig::default_id);
  EXPECT_TRUE(ready_line());
  bus->write(cle, 1, 0xFF);
  EXPECT_FALSE(ready_line());
  env.run_for(0.001);
  EXPECT_TRUE(ready_line());
  env.pins[2].drive(14, true);  // deselected: ignored
  // The same reset that pulled the line low above now has no effect except on the count of ignored
  // cycles.
  bus->write(cle, 1, 0xFF);
  EXPECT_TRUE(ready_line());
  EXPECT_EQ(nand->ignored_cycles(), 1u);
}

TEST_F(NandOnBus, AccessesTheWindowCannotTakeAreReported) {
  // The fault text is matched as a substring, so it needs to hold only the telling part of the
  // message.
  struct Case { const char* name; bool open; std::uint32_t offset; bool write; const char* fault; };
  const Case cases[] = {
      {"window not assigned", false, 0, false, "not assigned to the NAND flash"},
      {"both latch lines", true, cle | ale, true, "command and address latch at once"},
      {"read at the command latch", true, cle, false, "a read with a latch line high"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // env outlives each make(), so faults of the previous case would otherwise be counted here.
    env.faults.clear();
    make(NandConfig::default_id);
    open = c.open;
    if (c.write) bus->write(c.offset, 1, 0x70); else bus->read(c.offset, 1);
    // Stops the test if there is no entry, since the next line indexes the first one. The empty
    // log then shows that the access never reached the part.
    ASSERT_EQ(env.faults.size(), 1u);
    EXPECT_NE(env.faults[0].find(c.fault), std::string::npos) << env.faults[0];
    EXPECT_TRUE(nand->log().empty());
  }
}

TEST(NandSetup, ParsesTheIdAndEveryKnob) {
  std::string error;
  // The ID comes first, then knobs split by commas. A bare bad=3 means page 0 and marker 00, while
  // bad=4:1:F0 gives page and hex marker. flip is page:byte:bit, with @1 setting after_reads.
  // Times are in microseconds, so tr=25 is 25e-6 s.
  auto setup = parse_nand_setup(
      "EC:DA:10:15,image=a.bin,bad=3,bad=4:1:F0,erase-fail=2,program-fail=70:always,flip=5:10:3,"
      "flip=5:2088:0@1,protect,stuck-busy,tr=25,tprog=200,tbers=1500",
      error);
  ASSERT_TRUE(setup) << error;
  // Refers into setup, so the checks through it come before setup is assigned again.
  const NandConfig& c = setup->config;
  EXPECT_EQ(c.id, (NandId{0xEC, 0xDA, 0x10, 0x15}));
  EXPECT_EQ(setup->image, "a.bin");
  ASSERT_EQ(c.bad_blocks.size(), 2u);
  EXPECT_EQ(c.bad_blocks[0].block, 3u);
  EXPECT_EQ(c.bad_blocks[0].page, 0u);
  EXPECT_EQ(c.bad_blocks[0].marker, 0x00);
  EXPECT_EQ(c.bad_blocks[1].page, 1u);
  EXPECT_EQ(c.bad_blocks[1].marker, 0xF0);
  ASSERT_EQ(c.erase_failures.size(), 1u);
  EXPECT_FALSE(c.erase_failures[0].always);
  ASSERT_EQ(c.program_failures.size(), 1u);
  EXPECT_EQ(c.program_failures[0].at, 70u);
  EXPECT_TRUE(c.program_failures[0].always);
  ASSERT_EQ(c.flips.size(), 2u);
  EXPECT_EQ(c.flips[1].byte, 2088u);
  EXPECT_EQ(c.flips[1].after_reads, 1u);
  EXPECT_TRUE(c.write_protected);
  EXPECT_TRUE(c.stuck_busy);
  EXPECT_EQ(c.read_time, from_seconds(25e-6));
  EXPECT_EQ(c.program_time, from_seconds(200e-6));
  EXPECT_EQ(c.erase_time, from_seconds(1500e-6));
  // The ID is also accepted without colons, and without any knobs.
  setup = parse_nand_setup("516B0000", error);
  ASSERT_TRUE(setup) << error;
  EXPECT_EQ(setup->config.id, (NandId{0x51, 0x6B, 0x00, 0x00}));
}

TEST(NandSetup, RefusesMalformedTextWithOneLine) {
  struct Case { const char* text; const char* error; };
  // The message quotes just the piece that failed, not the whole text. The ID cases are too short,
  // one byte short and a non-hex digit; among the knobs, flip=1:2:8 asks for bit 8 of a byte whose
  // bits run 0 to 7, and protect takes no value.
  const Case cases[] = {
      {"6E", "'6E' is not four READ ID bytes in hex (e.g. ECDA1015 or EC:DA:10:15)"},
      {"EC:DA:10", "'EC:DA:10' is not four READ ID bytes in hex (e.g. ECDA1015 or EC:DA:10:15)"},
      {"ECDA10G5", "'ECDA10G5' is not four READ ID bytes in hex (e.g. ECDA1015 or EC:DA:10:15)"},
      {"516E0000,bad=3:2", "unknown or malformed NAND knob 'bad=3:2'"},
      {"516E0000,flip=1:2:8", "unknown or malformed NAND knob 'flip=1:2:8'"},
      {"516E0000,erase-fail=2:twice", "unknown or malformed NAND knob 'erase-fail=2:twice'"},
      {"516E0000,image=", "unknown or malformed NAND knob 'image='"},
      {"516E0000,tr=-1", "unknown or malformed NAND knob 'tr=-1'"},
      {"516E0000,colour=red", "unknown or malformed NAND knob 'colour=red'"},
      {"516E0000,protect=1", "unknown or malformed NAND knob 'protect=1'"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_nand_setup(c.text, error)) << c.text;
    // Compared whole, so any rewording of a message must be made here too.
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace qn48sim
