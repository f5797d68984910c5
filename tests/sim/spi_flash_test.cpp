// The two serial flash models on their own: command sessions as a controller clocks them,
// busy times, the injected faults, and the option text that configures them.
#include "board/spi_flash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <vector>

#include "board/pg61_flash.h"
#include "board/sr33_flash.h"
#include "fake_env.h"

namespace qn48sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Answers = std::vector<std::optional<std::uint8_t>>;
constexpr Time us = 1'000'000;  // picoseconds

SpiFlashConfig parse(const std::string& text) {
  std::string error;
  auto c = parse_spi_flash(text, error);
  EXPECT_TRUE(c) << text << ": " << error;
  return c.value_or(SpiFlashConfig{});
}

// One chip-select session at time `at`: each byte's answer.
Answers session(SpiDevice& d, const Bytes& mosi, Time at) {
  // The clock stands still for the whole session, so an operation begun at chip-select rise starts
  // exactly at `at` and busy times can be checked to the picosecond.
  Answers out;
  d.select(at);
  for (std::uint8_t b : mosi) out.push_back(d.exchange(b, at));
  d.deselect(at);
  return out;
}

// The answers from byte `from` on, undriven ones as 0xFF.
Bytes tail(const Answers& a, std::size_t from) {
  // An undriven byte and a real 0xFF look the same here; tests that must tell them apart compare
  // the Answers.
  Bytes out;
  for (std::size_t i = from; i < a.size(); ++i) out.push_back(a[i].value_or(0xFF));
  return out;
}

Bytes with_data(Bytes header, std::size_t n, std::uint8_t fill = 0) {
  header.insert(header.end(), n, fill);
  return header;
}

class Flash : public ::testing::Test {
 protected:
  std::unique_ptr<SpiFlash> make(const std::string& text) {
    std::string error;
    auto f = make_spi_flash(env, parse(text), error);
    EXPECT_TRUE(f) << error;
    return f;
  }
  testing::FakeEnv env;
};

// ---- option text ----

TEST(SpiFlashOption, ParsesPartAndKnobs) {
  SpiFlashConfig c = parse("M25P05,image=a.bin,timing=datasheet,noerase=0x311:0xF0,stuck=5:0x80,"
                           "busy=forever,error=300,protect=0x0C,lock=fixed");
  EXPECT_EQ(c.part, "M25P05");
  EXPECT_EQ(c.image, "a.bin");
  EXPECT_EQ(c.timing, FlashTiming::Datasheet);
  ASSERT_EQ(c.no_erase.size(), 1u);
  EXPECT_EQ(c.no_erase[0].address, 0x311u);
  EXPECT_EQ(c.no_erase[0].value, 0xF0);
  ASSERT_EQ(c.stuck.size(), 1u);
  EXPECT_EQ(c.stuck[0].value, 0x80);
  EXPECT_TRUE(c.busy_forever);
  EXPECT_EQ(c.error_at, 300u);
  EXPECT_EQ(c.protect, 0x0C);
  EXPECT_EQ(c.lock, SpiFlashConfig::Lock::Fixed);
  EXPECT_EQ(parse("PG61QK,density=0x28").density, 0x28);
  // A bare lock can be cleared later by a status write; lock=fixed cannot.
  EXPECT_EQ(parse("M25P05,lock").lock, SpiFlashConfig::Lock::On);
  EXPECT_EQ(parse("PG61QA").timing, FlashTiming::Fast);
}

TEST(SpiFlashOption, RefusesWhatItCannotMean) {
  // Besides plain nonsense, the list holds knobs of the other family (density is for PG61 parts;
  // protect, lock and error are for the others), values that do not fit a byte such as 256, and a
  // part name in the wrong case.
  for (const char* bad : {"", "M25P06", "pg61qa", "PG61QA,", "PG61QA,density=0x03", "PG61QA,density=0x100",
                          "PG61QA,protect=0x0C", "PG61QA,lock", "PG61QA,error=1", "M25P05,density=0x0C",
                          "M25P05,noerase=12", "M25P05,noerase=1:256", "M25P05,stuck=-1:1", "M25P05,busy=1",
                          "M25P05,protect=0x10", "M25P05,lock=maybe", "M25P05,timing=slow", "M25P05,image=",
                          "M25P05,colour=red"}) {
    std::string error;
    EXPECT_FALSE(parse_spi_flash(bad, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

TEST_F(Flash, KnobAddressesBeyondThePartAndOversizedImagesAreRefused) {
  std::string error;
  // The text itself parses; only making the flash compares the address with the part's size. 65536
  // is the first address past the end.
  EXPECT_FALSE(make_spi_flash(env, parse("M25P05,noerase=65536:0"), error));
  EXPECT_NE(error.find("beyond the 65536 bytes of M25P05"), std::string::npos) << error;
  const std::string path = ::testing::TempDir() + "spi_flash_big.bin";
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // flash reads it.
  std::ofstream(path, std::ios::binary) << std::string(65537, 'x');
  EXPECT_FALSE(make_spi_flash(env, parse("M25P05,image=" + path), error));
  EXPECT_NE(error.find("65537 bytes"), std::string::npos) << error;
  EXPECT_FALSE(make_spi_flash(env, parse("M25P05,image=/nonexistent/flash.bin"), error));
  EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
  std::remove(path.c_str());
}

TEST_F(Flash, AnImageFillsTheStartAndIsSavedWhole) {
  const std::string path = ::testing::TempDir() + "spi_flash_image.bin";
  std::ofstream(path, std::ios::binary) << "\x12\x34";
  auto f = make("MX25L512,image=" + path);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->contents()[0], 0x12);
  EXPECT_EQ(f->contents()[1], 0x34);
  EXPECT_EQ(f->contents()[2], 0xFF);
  f->contents()[65535] = 0x5A;
  std::string error;
  ASSERT_TRUE(f->save(path, error)) << error;
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being read as a function declaration.
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(saved.size(), 65536u);
  EXPECT_EQ(saved[0], '\x12');
  EXPECT_EQ(saved[65535], '\x5A');
  std::remove(path.c_str());
}

// ---- paged flash ----

TEST_F(Flash, EveryPagedGeometryAnswersStatusAndIdentifier) {
  // Counts from 1 in table order and goes into the identifier's second byte, 0x41 for the first
  // part, so the order of the table matters.
  unsigned row = 0;
  for (const Pg61Part& p : pg61_parts()) {
    SCOPED_TRACE(p.name);
    ++row;
    auto f = make(p.name);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->contents().size(), std::size_t{p.pages} * p.page_size);
    const Answers status = session(*f, {0xD7, 0, 0, 0}, 0);
    EXPECT_FALSE(status[0]);
    EXPECT_EQ(tail(status, 1), Bytes(3, 0x80 | p.density));  // repeated while selected
    EXPECT_EQ(tail(session(*f, {0x9F, 0, 0, 0, 0, 0}, 0), 1),
              (Bytes{0x6B, static_cast<std::uint8_t>(0x40 + row), 0x01, 0x00, 0xFF}));
    EXPECT_EQ(session(*f, {0x55, 0, 0}, 0), Answers(3));  // unknown opcode: undriven
  }
}

// Address bytes of page `page`, offset `offset` of part `p`.
Bytes address_of(const Pg61Flash& f, std::uint32_t page, std::uint32_t offset) {
  // The offset has a bit field of its own: 264-byte pages need 9 bits, so page 1 starts at device
  // address 0x200 although its first byte is contents()[264].
  const std::uint32_t device = page << f.geometry().page_offset | offset;
  Bytes out;
  // Highest byte first. i is unsigned, so it is tested before it is lowered and the loop ends
  // after byte 0.
  for (unsigned i = f.address_bytes(); i-- > 0;) out.push_back(static_cast<std::uint8_t>(device >> (8 * i)));
  return out;
}

Bytes command(std::uint8_t opcode, const Bytes& address, std::size_t dummies = 0) {
  Bytes out{opcode};
  out.insert(out.end(), address.begin(), address.end());
  out.insert(out.end(), dummies, 0);
  return out;
}

TEST_F(Flash, ProgramThroughTheBufferErasesAndProgramsAtChipSelectRise) {
  for (const char* name : {"PG61QA", "PG61QF", "PG61QK"}) {
    SCOPED_TRACE(name);
    auto made = make(name);
    auto& f = static_cast<Pg61Flash&>(*made);
    const std::uint32_t ps = f.geometry().page_size;
    // The last page, so that the read at the end also runs past the end of the device.
    const std::uint32_t last = f.geometry().pages - 1;
    f.contents()[last * ps] = 0x00;  // the erase restores it
    Bytes program = command(0x82, address_of(f, last, ps - 2));
    for (std::uint8_t b : {0x11, 0x22, 0x33}) program.push_back(b);  // wraps inside the page
    Time t = 10 * us;
    session(f, program, t);
    EXPECT_EQ(f.contents()[last * ps + ps - 2], 0x11);
    EXPECT_EQ(f.contents()[last * ps + ps - 1], 0x22);
    // The third byte lands at the page's start. That cell held 0x00, and programming only clears
    // bits, so 0x33 shows that the erase came first.
    EXPECT_EQ(f.contents()[last * ps], 0x33);
    EXPECT_EQ(f.contents()[last * ps + 1], 0xFF);
    // Busy for the fast profile's 140 us: status only, everything else undriven.
    EXPECT_EQ(f.status(t + 139 * us) & 0x80, 0);
    const Bytes read = command(0xE8, address_of(f, last, ps - 2), 4);
    EXPECT_EQ(tail(session(f, with_data(read, 2), t + 100 * us), read.size()), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(f.status(t + 140 * us) & 0x80, 0x80);
    // Continuous read runs across the end of the device into page 0.
    EXPECT_EQ(tail(session(f, with_data(read, 4), t + 141 * us), read.size()), (Bytes{0x11, 0x22, 0xFF, 0xFF}));
  }
}

TEST_F(Flash, ContinuousReadRunsAcrossPages) {
  auto made = make("PG61QA");
  auto& f = static_cast<Pg61Flash&>(*made);
  f.contents()[263] = 0xA1;
  f.contents()[264] = 0xB2;
  // Device addresses jump from 0x107 to 0x200 between these two bytes, so the read must step by
  // pages rather than count addresses up.
  const Bytes read = command(0xE8, address_of(f, 0, 263), 4);
  EXPECT_EQ(read, (Bytes{0xE8, 0x00, 0x01, 0x07, 0, 0, 0, 0}));
  const Answers a = session(f, with_data(read, 2), 0);
  EXPECT_EQ(Answers(a.begin(), a.begin() + 8), Answers(8));  // header and don't-care bytes
  EXPECT_EQ(tail(a, 8), (Bytes{0xA1, 0xB2}));
}

TEST_F(Flash, PageEraseTakesItsOwnTime) {
  auto made = make("PG61QC,timing=datasheet");
  auto& f = static_cast<Pg61Flash&>(*made);
  // All zeros, so the erased page stands out: page 3 is bytes 792 to 1055, and its neighbours on
  // both sides must stay 0.
  std::fill(f.contents().begin(), f.contents().end(), 0);
  session(f, command(0x81, address_of(f, 3, 0)), 0);
  EXPECT_EQ(f.contents()[3 * 264 - 1], 0x00);
  EXPECT_EQ(f.contents()[3 * 264], 0xFF);
  EXPECT_EQ(f.contents()[4 * 264 - 1], 0xFF);
  EXPECT_EQ(f.contents()[4 * 264], 0x00);
  EXPECT_TRUE(f.busy(from_seconds(7.9e-3)));
  EXPECT_FALSE(f.busy(from_seconds(8e-3)));
  // A command while busy is ignored, also at chip-select rise.
  session(f, command(0x81, address_of(f, 5, 0)), from_seconds(1e-3));
  EXPECT_EQ(f.contents()[5 * 264], 0x00);
}

TEST_F(Flash, AnOffsetBeyondThePageIsAFault) {
  auto made = make("PG61QA");
  auto& f = static_cast<Pg61Flash&>(*made);
  // 264 fits the 9-bit offset field, but a page ends at 263. The model reports it and starts
  // nothing, so it is not busy.
  session(f, command(0x82, address_of(f, 1, 264), 0), 0);
  ASSERT_EQ(env.faults.size(), 1u);
  EXPECT_NE(env.faults[0].find("offset 264 lies beyond its 264-byte page"), std::string::npos);
  EXPECT_EQ(f.contents()[264], 0xFF);
  EXPECT_FALSE(f.busy(0));
}

TEST_F(Flash, PagedKnobs) {
  auto made = make("PG61QB,density=0x28,noerase=300:0xF7,stuck=301:0x01,busy=forever");
  auto& f = static_cast<Pg61Flash&>(*made);
  // The ready bit 0x80 with the density code 0x28 from the knob.
  EXPECT_EQ(f.status(0), 0xA8);
  // Page 1 holds bytes 264 to 527, so both 300 and 301 are programmed. The erase leaves 0xF7 at
  // 300, and programming 0x00 clears that too, while bit 0 of 301 cannot be cleared.
  Bytes program = with_data(command(0x82, address_of(f, 1, 0)), 264, 0x00);
  session(f, program, 0);
  EXPECT_EQ(f.contents()[300 - 264 + 264], 0x00);  // programmed over the stuck erase value
  EXPECT_EQ(f.contents()[301], 0x01);                // a stuck bit stays 1
  EXPECT_TRUE(f.busy(from_seconds(1e6)));             // the first program never ends
  // A second flash, because the first stays busy and would ignore the erase. Erasing alone leaves
  // the odd value visible.
  auto again = make("PG61QB,noerase=300:0xF7");
  auto& g = static_cast<Pg61Flash&>(*again);
  session(g, command(0x81, address_of(g, 1, 0)), 0);
  EXPECT_EQ(g.contents()[300], 0xF7);
  EXPECT_EQ(g.contents()[299], 0xFF);
}

// ---- JEDEC flash ----

class Jedec : public Flash {
 protected:
  // Replaces the flash, so a reference from an earlier call is no longer valid.
  Sr33Flash& use(const std::string& text) {
    made = make(text);
    return static_cast<Sr33Flash&>(*made);
  }
  // A session at `t`, which then moves past the session's own length.
  Answers at(const Bytes& mosi) {
    // t already lies past the session on return; a test that measures busy time saves t first.
    Answers a = session(*made, mosi, t);
    t += 10 * us;
    return a;
  }
  void wait_ready() {
    // With busy=forever this loop would find no end; such a test asks busy() instead.
    auto& f = static_cast<Sr33Flash&>(*made);
    while (f.busy(t)) t += 10 * us;
  }
  std::unique_ptr<SpiFlash> made;
  Time t = 0;
};

TEST_F(Jedec, EveryRowAnswersItsIdentifierMakerFirst) {
  for (const Sr33Part& p : sr33_parts()) {
    SCOPED_TRACE(p.name);
    use(p.name);
    EXPECT_EQ(made->contents().size(), p.size);
    const Bytes id = tail(at({0x9F, 0, 0, 0, 0}), 1);
    // The table keeps the maker's byte lowest, so the three bytes are put together from the low
    // end. The cast matches the int that the shifts give.
    EXPECT_EQ(id[0] | id[1] << 8 | id[2] << 16, static_cast<int>(p.id));
    EXPECT_EQ(id[3], 0xFF);  // undriven after the three bytes
    EXPECT_EQ(tail(at({0x05, 0, 0}), 1), (Bytes{0, 0}));
    EXPECT_EQ(at({0xD7, 0}), Answers(2));  // not a JEDEC command
  }
}

TEST_F(Jedec, WritesNeedTheLatchAndClearIt) {
  Sr33Flash& f = use("M25P05");
  at({0x02, 0x00, 0x01, 0x00, 0x12});  // no latch: ignored
  EXPECT_EQ(f.contents()[0x100], 0xFF);
  at({0x06});
  EXPECT_EQ(f.status(t), Sr33Flash::WEL);
  const Time programmed = t;
  at({0x02, 0x00, 0x01, 0xFE, 0x12, 0x34, 0x56, 0x78});  // wraps inside its page
  EXPECT_EQ(f.status(programmed), Sr33Flash::BUSY | Sr33Flash::WEL);
  EXPECT_EQ(f.contents()[0x1FE], 0x12);
  EXPECT_EQ(f.contents()[0x1FF], 0x34);
  EXPECT_EQ(f.contents()[0x100], 0x56);
  EXPECT_EQ(f.contents()[0x101], 0x78);
  EXPECT_EQ(f.contents()[0x200], 0xFF);
  EXPECT_EQ(f.status(programmed + 14 * us), 0);  // fast profile: 14 us, latch cleared at the end
  // at() moved t on by only 10 us; before 14 us the next write enable would be ignored.
  t = programmed + 14 * us;
  at({0x06});
  // The cell holds 0x56, and 0x56 & 0x0F is 0x06.
  at({0x02, 0x00, 0x01, 0x00, 0x0F});  // programming only clears bits
  wait_ready();
  EXPECT_EQ(f.contents()[0x100], 0x06);
  EXPECT_EQ(tail(at({0x03, 0x00, 0x01, 0x00, 0, 0}), 4), (Bytes{0x06, 0x78}));
  EXPECT_EQ(tail(at({0x03, 0x00, 0x01, 0xFF, 0, 0}), 4), (Bytes{0x34, 0xFF}));  // across pages
  EXPECT_EQ(tail(at({0x03, 0x00, 0xFF, 0xFF, 0, 0}), 4), (Bytes{0xFF, 0xFF}));  // wraps at the end
}

TEST_F(Jedec, WhileBusyOnlyTheStatusIsAnswered) {
  Sr33Flash& f = use("M25P10,timing=datasheet");
  at({0x06});
  const Time erased = t;
  at({0xC7});
  EXPECT_EQ(tail(at({0x05, 0}), 1), (Bytes{Sr33Flash::BUSY | Sr33Flash::WEL}));
  EXPECT_EQ(at({0x9F, 0, 0, 0}), Answers(4));
  at({0x06});  // ignored
  // One picosecond before the second is over; the latch goes together with the busy bit.
  EXPECT_EQ(f.status(erased + from_seconds(1) - 1), Sr33Flash::BUSY | Sr33Flash::WEL);
  EXPECT_EQ(f.status(erased + from_seconds(1)), 0);
}

TEST_F(Jedec, ProtectionRefusesEraseAndCoveredPrograms) {
  Sr33Flash& f = use("M25P05,protect=0x08");  // upper half
  // Zeros would show an erase that ran in spite of the protection.
  std::fill(f.contents().begin(), f.contents().end(), 0x00);
  at({0x06});
  at({0xC7});
  EXPECT_EQ(f.status(t), 0x08);  // refused; the latch is gone
  EXPECT_EQ(f.contents()[0], 0x00);
  at({0x06});
  at({0x02, 0x00, 0x80, 0x00, 0x00});
  EXPECT_FALSE(f.busy(t));
  // Programming 0x00 shows only over set bits, so the array goes back to 0xFF.
  std::fill(f.contents().begin(), f.contents().end(), 0xFF);
  at({0x06});
  // The last byte below the protected half, which starts at 0x8000.
  at({0x02, 0x00, 0x7F, 0xFF, 0x00});
  EXPECT_EQ(f.contents()[0x7FFF], 0x00);
  // While the program runs a write enable is ignored, and the refusal below would then prove
  // nothing about protection.
  wait_ready();
  at({0x06});
  at({0x02, 0x00, 0x80, 0x00, 0x00});
  EXPECT_EQ(f.contents()[0x8000], 0xFF);
}

TEST_F(Jedec, ALockedStatusWriteOnlyClearsTheLock) {
  Sr33Flash& f = use("M25P05,protect=0x0C,lock,timing=datasheet");
  EXPECT_EQ(f.status(t), 0x8C);
  at({0x06});
  // Writes 0x00 to a register at 0x8C. Only bit 7, the lock, goes; the protection bits 0x0C stay
  // until a later write finds the lock open.
  at({0x01, 0x00});
  EXPECT_EQ(f.status(t), 0x0C | Sr33Flash::BUSY | Sr33Flash::WEL);
  at({0x06});  // too early: the status write takes 5 ms
  t += from_seconds(5e-3);
  EXPECT_EQ(f.status(t), 0x0C);
  at({0x01, 0x00});  // the early write enable was ignored
  EXPECT_EQ(f.status(t), 0x0C);
  at({0x06});
  at({0x01, 0x00});
  t += from_seconds(5e-3);
  EXPECT_EQ(f.status(t), 0x00);
}

TEST_F(Jedec, AFixedLockStaysSet) {
  Sr33Flash& f = use("M25P05,protect=0x04,lock=fixed");
  // More than the two writes that open an ordinary lock and then clear the protection.
  for (int i = 0; i < 3; ++i) {
    at({0x06});
    at({0x01, 0x00});
    wait_ready();
  }
  EXPECT_EQ(f.status(t), 0x84);
}

TEST_F(Jedec, AnInjectedProgramErrorSetsBit5AndStoresWrongData) {
  Sr33Flash& f = use("W25X10,error=0x211");
  at({0x06});
  // The page from 0x200 to 0x2FF covers the error address. There the data is stored inverted: 0x02
  // becomes 0xFD.
  at(with_data({0x02, 0x00, 0x02, 0x00}, 256, 0x02));
  wait_ready();
  EXPECT_EQ(f.status(t), Sr33Flash::ERROR);
  EXPECT_EQ(f.contents()[0x211], 0xFD);
  EXPECT_EQ(f.contents()[0x210], 0x02);
  at({0x06});
  at(with_data({0x02, 0x00, 0x03, 0x00}, 1, 0x02));  // the next program clears the flag
  wait_ready();
  EXPECT_EQ(f.status(t), 0);
}

TEST_F(Jedec, EraseKnobsAndBusyForever) {
  Sr33Flash& f = use("SST25VF512,noerase=0x311:0x7E,busy=forever");
  std::fill(f.contents().begin(), f.contents().end(), 0x00);
  at({0x06});
  at({0xC7});
  EXPECT_EQ(f.contents()[0x311], 0x7E);
  EXPECT_EQ(f.contents()[0x310], 0xFF);
  EXPECT_TRUE(f.busy(from_seconds(1e6)));
}

TEST_F(Jedec, FastTimesStayAboveTheGapBetweenCommands) {
  // The next command arrives a few microseconds after a chip-select rise.
  Sr33Flash& f = use("M25P05");
  at({0x06});
  // Taken before the session, since at() moves t; the fast status write is timed from here and is
  // over by 50 us.
  const Time written = t;
  at({0x01, 0x00});
  EXPECT_TRUE(f.busy(written + 40 * us));
  EXPECT_FALSE(f.busy(written + 50 * us));
}

}  // namespace
}  // namespace qn48sim
