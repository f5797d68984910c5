// The EEPROM device on its own: bus events in, acknowledges and contents out.
#include "board/eeprom.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qn48sim {
namespace {

constexpr Time ms = from_seconds(0.001);

// One write transaction: START, address high and low, data, STOP at `now`; the
// acknowledge of each byte after the address.
std::vector<bool> write_run(Eeprom& e, Time now, std::uint32_t address, const std::vector<std::uint8_t>& data,
                            bool stop = true) {
  // The first entry is the answer to START, then come two for the address bytes and one per data
  // byte, so the result has data.size() + 3 entries.
  std::vector<bool> acks{e.start(now, false)};
  acks.push_back(e.write(static_cast<std::uint8_t>(address >> 8)));
  acks.push_back(e.write(static_cast<std::uint8_t>(address)));
  for (std::uint8_t b : data) acks.push_back(e.write(b));
  // Without STOP the transaction stays open, which lets the caller follow with a repeated START.
  if (stop) e.stop(now);
  return acks;
}

std::vector<std::uint8_t> random_read(Eeprom& e, Time now, std::uint32_t address, unsigned count) {
  // A write with no data sets the pointer, and the repeated START then reads from there.
  write_run(e, now, address, {}, false);
  EXPECT_TRUE(e.start(now, true));
  std::vector<std::uint8_t> out;
  for (unsigned i = 0; i < count; i++) out.push_back(e.read());
  e.stop(now);
  return out;
}

std::vector<std::uint8_t> pattern(unsigned count) {
  std::vector<std::uint8_t> p(count);
  // 7 is odd, so 256 successive bytes are all different and one stored in the wrong place shows
  // up.
  for (unsigned i = 0; i < count; i++) p[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return p;
}

TEST(Eeprom, PowersOnErasedWithItsImageInFront) {
  Eeprom e({.image = {1, 2, 3}});
  ASSERT_EQ(e.contents().size(), 65536u);
  EXPECT_EQ(e.contents()[0], 1);
  EXPECT_EQ(e.contents()[2], 3);
  EXPECT_EQ(e.contents()[3], 0xFF);
  EXPECT_EQ(e.contents()[65535], 0xFF);
}

TEST(Eeprom, PageWriteLandsAtStopAndTheWriteCycleRefusesTheAddress) {
  Eeprom e({});
  const auto data = pattern(256);
  const std::vector<bool> acks = write_run(e, 10 * ms, 0x0100, data);
  // START, two address bytes and 256 data bytes give 259 acknowledges.
  EXPECT_EQ(acks, std::vector<bool>(259, true));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), e.contents().begin() + 0x100));
  EXPECT_EQ(e.contents()[0xFF], 0xFF);
  EXPECT_EQ(e.contents()[0x200], 0xFF);
  // The cycle starts at STOP, at 10 ms, and lasts up to but not including 15 ms: one tick earlier
  // is refused, for writing and reading alike.
  EXPECT_FALSE(e.start(15 * ms - 1, false)) << "inside the 5 ms write cycle";
  EXPECT_FALSE(e.start(15 * ms - 1, true));
  EXPECT_TRUE(e.start(15 * ms, true));
  // After 256 bytes from 0x100 the pointer has wrapped to the start of its page, so the first byte
  // written is read.
  EXPECT_EQ(e.read(), data[0]) << "the refused START left the pointer where the write ended";
}

TEST(Eeprom, WritesWrapInsideTheirPage) {
  struct Case { std::uint32_t page, address; };
  for (Case c : {Case{64, 0}, Case{128, 0}, Case{256, 0x10}, Case{64, 0x1F0}}) {
    SCOPED_TRACE(std::to_string(c.page) + "@" + std::to_string(c.address));
    Eeprom e({.page = c.page});
    const auto data = pattern(256);
    write_run(e, 0, c.address, data);
    // Rounds down to the page start, which works because the page size is a power of two: 0x1F0
    // with a page of 64 gives 0x1C0.
    const std::uint32_t start = c.address & ~(c.page - 1);
    for (std::uint32_t i = 0; i < 256; i++) {
      // The byte at page offset o holds the last byte of the run that fell on it.
      const std::uint32_t first = c.address - start;
      const std::uint32_t o = (first + i) % c.page;
      // Bytes with a whole page still to come after them were overwritten. For 64@0x1F0 the first
      // offset is 48, and i = 192 lands on (48 + 192) % 64 = 48 again, so 0x1F0 ends up with
      // data[192].
      if (i + c.page < 256) continue;
      EXPECT_EQ(e.contents()[start + o], data[i]) << i;
    }
    EXPECT_EQ(e.contents()[start + c.page], 0xFF) << "nothing beyond the page";
    if (start > 0) {
      EXPECT_EQ(e.contents()[start - 1], 0xFF);
    }
  }
}

TEST(Eeprom, AddressOnlyWriteMovesThePointerWithoutAWriteCycle) {
  Eeprom e({.image = {0x11, 0x22, 0x33}});
  write_run(e, 0, 0x0001, {});
  // No data byte was sent, so STOP has nothing to store and the device is free at once.
  EXPECT_FALSE(e.busy(0));
  EXPECT_TRUE(e.start(0, true));
  EXPECT_EQ(e.read(), 0x22);
  EXPECT_EQ(e.read(), 0x33);
  e.stop(0);
  EXPECT_TRUE(e.start(0, true)) << "a current-address read goes on";
  // The pointer outlives STOP: it stood at 3 after two reads, just past the three image bytes,
  // where the memory is erased.
  EXPECT_EQ(e.read(), 0xFF);
  EXPECT_EQ(e.pointer(), 4u);
}

TEST(Eeprom, SequentialReadsWrapAtTheEnd) {
  struct Case { std::uint32_t size; };
  for (Case c : {Case{65536}, Case{2048}}) {
    std::vector<std::uint8_t> image(c.size, 0);
    image[0] = 0xA0;
    image[c.size - 1] = 0xAF;
    Eeprom e({.size = c.size, .page = 64, .image = image});
    // The read starts at the last byte and goes on at address 0, for the smaller size too, where
    // the wrap comes at 2048 and not at the end of the 16-bit address.
    EXPECT_EQ(random_read(e, 0, c.size - 1, 2), (std::vector<std::uint8_t>{0xAF, 0xA0}));
  }
}

TEST(Eeprom, ARepeatedStartDropsTheBufferedBytes) {
  Eeprom e({});
  write_run(e, 0, 0x40, {1, 2, 3}, false);
  // The three bytes were only buffered: a START in place of STOP discards them, so the memory
  // stays erased and no write cycle begins.
  EXPECT_TRUE(e.start(0, true));
  EXPECT_EQ(e.read(), 0xFF);
  e.stop(0);
  EXPECT_EQ(e.contents()[0x40], 0xFF);
  EXPECT_FALSE(e.busy(0));
}

TEST(Eeprom, KnobsForFaultyParts) {
  {
    Eeprom e({.write_protected = true});
    // Write protection does not show on the bus: all five bytes are acknowledged, and just the
    // contents tell that nothing was stored.
    EXPECT_EQ(write_run(e, 0, 0, {1, 2}), std::vector<bool>(5, true));
    EXPECT_EQ(e.contents()[0], 0xFF);
    EXPECT_FALSE(e.busy(0)) << "nothing written, nothing to wait for";
  }
  {
    Eeprom e({.flip = EepromConfig::Flip{0x101, 3}, .image = std::vector<std::uint8_t>(0x200, 0x5A)});
    // Bit 3 of 0x5A is 1, so the flip reads as 0x52 at 0x101 while its neighbours are intact.
    EXPECT_EQ(random_read(e, 0, 0x100, 3), (std::vector<std::uint8_t>{0x5A, 0x52, 0x5A}));
    EXPECT_EQ(e.contents()[0x101], 0x5A) << "only the read is wrong";
  }
  {
    Eeprom e({.nack_data = true});
    const std::vector<bool> acks = write_run(e, 0, 0, {1});
    // START is still acknowledged; the refusal covers the two address bytes as well as the data.
    EXPECT_EQ(acks, (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(e.contents()[0], 0xFF);
  }
  {
    Eeprom e({.write_cycle = 100 * ms});
    write_run(e, 0, 0, {1});
    EXPECT_FALSE(e.start(99 * ms, false));
    EXPECT_TRUE(e.start(100 * ms, false));
  }
  EXPECT_TRUE(Eeprom({.hold_clock = true}).holds_clock());
  EXPECT_FALSE(Eeprom({}).holds_clock());
}

TEST(Eeprom, CheckNamesTheWrongSetting) {
  struct Case { EepromConfig config; std::string error; };
  const Case cases[] = {
      {{}, ""},
      {{.size = 2048, .page = 64}, ""},
      {{.size = 3000}, "EEPROM size must be a power of two up to 65536 bytes"},
      {{.size = 131072}, "EEPROM size must be a power of two up to 65536 bytes"},
      {{.page = 100}, "EEPROM page must be a power of two up to its size"},
      {{.size = 128, .page = 256}, "EEPROM page must be a power of two up to its size"},
      {{.size = 128, .page = 64, .image = std::vector<std::uint8_t>(129)}, "EEPROM image is larger than the EEPROM"},
      {{.flip = EepromConfig::Flip{65536, 0}}, "EEPROM flipped bit lies outside it"},
      {{.flip = EepromConfig::Flip{0, 8}}, "EEPROM flipped bit lies outside it"},
  };
  // An empty string means that the configuration is accepted. The flip rows sit just outside the
  // limits: address 65536 in a part of 65536 bytes, and bit 8 where 0 to 7 exist.
  for (const Case& c : cases) EXPECT_EQ(check(c.config), c.error);
}

}  // namespace
}  // namespace qn48sim
