// The NAND flash device on its own: geometry from the ID, command and address cycles of
// small- and large-page parts, the page register, programs by AND, erases, status, knobs and
// the operation log.
#include "board/nand_flash.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "fake_env.h"

namespace qn48sim {
namespace {

// In the fourth byte 0x15, bits 0-1 are 1, giving pages of 1024 << 1 = 2048 bytes, and bits 4-5
// are 1, giving blocks of 64 KiB << 1 = 128 KiB, hence 64 pages per block.
constexpr NandId large8 = {0xEC, 0xDA, 0x10, 0x15};   // 2048 + 64, 64 pages per block, 131072 pages
constexpr NandId large16 = {0xEC, 0xBA, 0x10, 0x15};  // the same on a 16-bit bus
constexpr NandId small512 = {0x51, 0x6B, 0, 0};       // 512 + 16, 16 pages per block, 8192 pages
constexpr NandId small256 = NandConfig::default_id;    // 256 + 8, 16 pages per block, 4096 pages

struct GeometryCase {
  NandId id;
  std::uint32_t page, spare, pages_per_block, blocks;
  bool bus16;
  unsigned column_cycles, row_cycles;
};

// Small-page parts are sized by the device code alone. Row cycles follow the page count: 2048
// blocks of 32 pages are 65536 rows, which fit in two bytes, while 4096 such blocks need a third.
TEST(NandGeometry, ComesFromTheDeviceCodeAndTheFourthByte) {
  const GeometryCase cases[] = {
      {small256, 256, 8, 16, 256, false, 1, 2},
      {small512, 512, 16, 16, 512, false, 1, 2},
      {{0, 0x49, 0, 0}, 512, 16, 16, 1024, true, 1, 2},     // first of two rows with 0x49
      {{0, 0x35, 0, 0}, 512, 16, 32, 2048, false, 1, 2},    // 65536 pages: still 2 row cycles
      {{0, 0x36, 0, 0}, 512, 16, 32, 4096, false, 1, 3},
      {large8, 2048, 64, 64, 2048, false, 2, 3},
      {{0, 0xDA, 0, 0x95}, 2048, 64, 64, 2048, false, 2, 3},  // only bits 0-1 and 4-5 count
      {large16, 2048, 64, 64, 2048, true, 2, 3},
      {{0, 0xC5, 0, 0x33}, 8192, 256, 64, 4096, true, 2, 3},
      {{0, 0xD5, 0, 0x15}, 512, 16, 16, 512, false, 1, 2},  // 0xD5 is the 4 MiB small-page part
  };
  for (const GeometryCase& c : cases) {
    // Cast to int so that the trace prints the device code as a number, not as a character.
    SCOPED_TRACE(static_cast<int>(c.id[1]));
    auto g = nand_geometry(c.id);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->page_bytes, c.page);
    EXPECT_EQ(g->spare_bytes, c.spare);
    EXPECT_EQ(g->pages_per_block, c.pages_per_block);
    EXPECT_EQ(g->blocks, c.blocks);
    EXPECT_EQ(g->bus16, c.bus16);
    EXPECT_EQ(g->column_cycles(), c.column_cycles);
    EXPECT_EQ(g->row_cycles(), c.row_cycles);
  }
  // A device code outside the table yields no geometry, not a default one.
  EXPECT_FALSE(nand_geometry({0x51, 0x00, 0, 0}));
  EXPECT_FALSE(nand_geometry({0x51, 0x11, 0, 0}));
}

// Drives the flash directly, cycle by cycle, without a bus. Operations take simulated time, so a
// test calls settle() before it uses the result, or leaves it out to look at the busy state. env
// and line_changes carry over when a test calls make() again.
class NandDevice : public ::testing::Test {
 public:
  void make(NandConfig config) {
    nand = std::make_unique<NandFlash>(env, std::move(config));
    // Registered before the part is used, so changes made by a test's commands are recorded. True
    // means the line went low, that is, busy.
    nand->on_line([this](bool low) { line_changes.push_back(low); });
    // Without this the part would only count the cycles as ignored.
    nand->chip_enable(true);
  }
  void make(NandId id) {
    NandConfig c;
    c.id = id;
    make(c);
  }
  void cmd(std::uint8_t c) { nand->command(c); }
  void addr(std::initializer_list<std::uint8_t> cycles) {
    for (std::uint8_t a : cycles) nand->address(a);
  }
  // One millisecond must outlast the default load, program, erase and reset times, or the tests
  // would find the part still busy.
  void settle() { env.run_for(0.001); }
  // n counts bytes, not cycles. A 16-bit part gives two bytes per cycle, low byte first, and the
  // extra i++ accounts for the second, so an odd n would return one byte more than asked.
  std::vector<std::uint8_t> read_bytes(std::size_t n) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < n; i++) {
      const std::uint16_t v = nand->read();
      out.push_back(static_cast<std::uint8_t>(v));
      if (nand->bus16()) out.push_back(static_cast<std::uint8_t>(v >> 8)), i++;
    }
    return out;
  }
  // On a 16-bit part two bytes go out per cycle, low byte first, so the length must be even there.
  void write_bytes(const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); i += nand->bus16() ? 2 : 1)
      nand->write(nand->bus16() ? static_cast<std::uint16_t>(bytes[i] | bytes[i + 1] << 8) : bytes[i]);
  }
  // Does not wait, so it can catch the part busy. It leaves the part giving status; a 00 command
  // is needed before data can be read on.
  std::uint8_t status() {
    cmd(0x70);
    return static_cast<std::uint8_t>(nand->read());
  }
  std::vector<std::string> log_text() const {
    std::vector<std::string> out;
    for (const NandLogEntry& e : nand->log()) out.push_back(e.text());
    return out;
  }
  // Values step by 7 and wrap at 256. As 7 is odd, all 256 values occur before the pattern
  // repeats; numbered(4) is 0, 7, 14, 21.
  static std::vector<std::uint8_t> numbered(std::size_t n, unsigned seed = 0) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; i++) v[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return v;
  }

  testing::FakeEnv env;
  std::unique_ptr<NandFlash> nand;
  std::vector<bool> line_changes;
};

TEST_F(NandDevice, ReadIdGivesTheFourBytesOnD0To7AlsoOnA16BitPart) {
  for (NandId id : {small256, large16}) {
    make(id);
    cmd(0x90);
    addr({0x00});
    // The full 16-bit value is compared, so on the 16-bit part the upper data lines must read as
    // zero.
    for (std::uint8_t b : id) EXPECT_EQ(nand->read(), b);
    EXPECT_EQ(nand->read(), 0xFF) << "past the fourth byte";
    EXPECT_TRUE(env.faults.empty());
  }
}

TEST_F(NandDevice, LargePageReadAndItsSpareByChangeOfColumn) {
  make(large8);
  // 197, or 0xC5. After two column cycles the row goes out low byte first, as C5 00 00.
  const std::uint32_t row = 3 * 64 + 5;
  const std::vector<std::uint8_t> content = numbered(2112, 1);
  nand->set_page(row, content);
  cmd(0x00);
  addr({0x00, 0x00, 0xC5, 0x00, 0x00});
  EXPECT_FALSE(nand->line_low()) << "a large page loads at 30";
  cmd(0x30);
  EXPECT_TRUE(nand->line_low());
  settle();
  EXPECT_FALSE(nand->line_low());
  EXPECT_EQ(read_bytes(2048), std::vector<std::uint8_t>(content.begin(), content.begin() + 2048));
  cmd(0x05);
  // Column 0x0800 is 2048, the first spare byte, again low byte first.
  addr({0x00, 0x08});
  cmd(0xE0);
  EXPECT_EQ(read_bytes(64), std::vector<std::uint8_t>(content.begin() + 2048, content.end()));
  // A single low and high pair: changing the column moves within the loaded page and does not load
  // it again.
  EXPECT_EQ(line_changes, (std::vector<bool>{true, false}));
  // Data reads in a row merge into one entry with their count, and the load is logged by page
  // number right after the 30 that starts it.
  const std::vector<std::string> expected = {"cmd 00", "addr 00", "addr 00", "addr C5", "addr 00", "addr 00",
                                             "cmd 30", "load page 197", "read 2048", "cmd 05", "addr 00",
                                             "addr 08", "cmd E0", "read 64"};
  EXPECT_EQ(log_text(), expected);
}

TEST_F(NandDevice, SixteenBitColumnsCountWords) {
  make(large16);
  const std::vector<std::uint8_t> content = numbered(2112, 3);
  nand->set_page(197, content);
  cmd(0x00);
  addr({0x00, 0x00, 0xC5, 0x00, 0x00});
  cmd(0x30);
  settle();
  EXPECT_EQ(read_bytes(2048), std::vector<std::uint8_t>(content.begin(), content.begin() + 2048));
  cmd(0x05);
  // The column 0x0400 counts words, so it stands for byte 2048.
  addr({0x00, 0x04});  // word 1024
  cmd(0xE0);
  EXPECT_EQ(read_bytes(64), std::vector<std::uint8_t>(content.begin() + 2048, content.end()));
  // Entries 0 to 7 are the 00, five address cycles, the 30 and the load. The 2048 bytes took 1024
  // cycles, and x16 marks the width.
  EXPECT_EQ(log_text()[8], "read 1024x16");
}

TEST_F(NandDevice, SmallPageAreasAreChosenByCommand) {
  make(small512);
  const std::vector<std::uint8_t> content = numbered(528, 5);
  nand->set_page(21, content);
  cmd(0x00);
  // One column cycle and two row cycles. There is no 30 command on a small page.
  addr({0x00, 21, 0});
  EXPECT_TRUE(nand->line_low()) << "a small page loads at its last address cycle";
  settle();
  EXPECT_EQ(read_bytes(512), std::vector<std::uint8_t>(content.begin(), content.begin() + 512));
  cmd(0x50);
  addr({0x00, 21, 0});
  settle();
  // Status poll, then a lone 00 resumes where output stood: in the spare area.
  EXPECT_EQ(status(), 0xC0);
  cmd(0x00);
  EXPECT_EQ(read_bytes(16), std::vector<std::uint8_t>(content.begin() + 512, content.end()));
  // Reading beyond the spare area gives FF and is counted, but is not reported as a fault.
  EXPECT_EQ(read_bytes(2), (std::vector<std::uint8_t>{0xFF, 0xFF}));
  EXPECT_EQ(nand->past_end_cycles(), 2u);
  // The message after << is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(env.faults.empty()) << env.faults.front();
}

// 50 before 80 programs the spare area; the data area is the next area only after 00 or FF.
TEST_F(NandDevice, SmallPageSpareProgramAndTheAreaThatFollows) {
  // data_at is the offset within page 8 where the second program's byte is expected.
  struct Case { const char* name; std::vector<std::uint8_t> between; std::uint32_t data_at; };
  const Case cases[] = {
      {"00 in between", {0x00}, 0},
      {"FF in between", {0xFF}, 0},
      {"nothing in between", {}, 512},  // the next program lands in the spare area again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(small512);
    // 50 only moves the area pointer. The 80 that follows then takes column 0 as byte 512 of the
    // page.
    cmd(0x50);
    cmd(0x80);
    addr({0x00, 7, 0});
    write_bytes({0x11, 0x22, 0x33, 0x44, 0x55, 0xBA});
    cmd(0x10);
    settle();
    for (std::uint8_t b : c.between) {
      cmd(b);
      // A reset makes the part busy, and the 80 below would be reported if it came before the
      // reset had ended.
      settle();
    }
    cmd(0x80);
    addr({0x00, 8, 0});
    write_bytes({0x0F});
    cmd(0x10);
    settle();
    const std::vector<std::uint8_t> page7 = nand->page(7), page8 = nand->page(8);
    EXPECT_EQ(std::vector<std::uint8_t>(page7.begin() + 512, page7.begin() + 518),
              (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0xBA}));
    EXPECT_EQ(page7[0], 0xFF);
    EXPECT_EQ(page8[c.data_at], 0x0F);
    // One byte of the 528 was programmed, so the other 527 must still be erased. This catches data
    // landing in both areas.
    EXPECT_EQ(std::count(page8.begin(), page8.end(), 0xFF), 527);
  }
}

TEST_F(NandDevice, ProgramsClearBitsOnlyAndEraseSetsTheBlockBack) {
  make(small256);
  // The second program goes onto the first without an erase: 0xF0 & 0x3C = 0x30.
  for (std::uint8_t value : {0xF0, 0x3C}) {
    cmd(0x80);
    addr({0x00, 17, 0});
    write_bytes({value});
    cmd(0x10);
    // No settle() before this, so bit 0x40, the ready bit, is still clear.
    EXPECT_EQ(status() & 0x40, 0) << "busy while programming";
    settle();
    EXPECT_EQ(status(), 0xC0);
  }
  EXPECT_EQ(nand->page(17)[0], 0x30);
  cmd(0x60);
  // An erase takes row cycles only, with no column. Row 16 is the first page of block 1, and page
  // 17 is erased with it.
  addr({16, 0});  // block 1
  cmd(0xD0);
  settle();
  EXPECT_EQ(status(), 0xC0);
  EXPECT_EQ(nand->page(17), std::vector<std::uint8_t>(264, 0xFF));
}

struct KnobCase {
  const char* name;
  NandConfig config;
  bool erase;  // else a program of page 0
  // 0xC0 is ready and writable, bit 0x01 added means the operation failed, and 0x40 alone is ready
  // but write-protected.
  std::vector<std::uint8_t> statuses;  // after each of three attempts
  bool changed_at_end;
};

// Leaves the ID at its default, the 256 + 8 byte part, which is why the test below fills 264
// bytes.
NandConfig knobs(std::vector<NandFailure> erase, std::vector<NandFailure> program, bool protect = false) {
  NandConfig c;
  c.erase_failures = std::move(erase);
  c.program_failures = std::move(program);
  c.write_protected = protect;
  return c;
}

// A failure that is not marked always is used up by the first attempt, so the second one succeeds
// and changes the page.
TEST_F(NandDevice, FailingAndProtectedOperations) {
  const KnobCase cases[] = {
      {"erase fails once", knobs({{0, false}}, {}), true, {0xC1, 0xC0, 0xC0}, true},
      {"erase always fails", knobs({{0, true}}, {}), true, {0xC1, 0xC1, 0xC1}, false},
      {"program fails once", knobs({}, {{0, false}}), false, {0xC1, 0xC0, 0xC0}, true},
      {"program always fails", knobs({}, {{0, true}}), false, {0xC1, 0xC1, 0xC1}, false},
      {"write-protected erase", knobs({}, {}, true), true, {0x40, 0x40, 0x40}, false},
      {"write-protected program", knobs({}, {}, true), false, {0x40, 0x40, 0x40}, false},
  };
  for (const KnobCase& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.config);
    // 0x5A differs both from FF, left by an erase, and from 00, left by the program, so any
    // success shows. set_page() writes even when the part is write-protected.
    nand->set_page(0, std::vector<std::uint8_t>(264, 0x5A));
    for (std::uint8_t expected : c.statuses) {
      if (c.erase) {
        cmd(0x60);
        addr({0, 0});
        cmd(0xD0);
      } else {
        cmd(0x80);
        addr({0, 0, 0});
        write_bytes({0x00});
        cmd(0x10);
      }
      settle();
      EXPECT_EQ(status(), expected);
    }
    const std::uint8_t first = nand->page(0)[0];
    EXPECT_EQ(first != 0x5A, c.changed_at_end) << static_cast<int>(first);
    // Failed and refused operations show in the status only; faults are for misuse of the
    // protocol.
    EXPECT_TRUE(env.faults.empty());
  }
}

TEST_F(NandDevice, FlipsOnEveryReadOrAfterSomeReads) {
  NandConfig c;
  c.id = small256;
  // Fields are page, byte, bit and the number of loads before the flip starts. Bit 2 cleared in FF
  // gives FB, and bit 7 gives 7F.
  c.flips = {{3, 10, 2, 0}, {3, 256 + 1, 7, 2}};  // a data bit always, a code bit after two loads
  make(c);
  for (unsigned read = 1; read <= 3; read++) {
    SCOPED_TRACE(read);
    cmd(0x00);
    addr({0, 3, 0});
    settle();
    const std::vector<std::uint8_t> data = read_bytes(256);
    EXPECT_EQ(data[10], 0xFB);
    cmd(0x50);
    addr({0, 3, 0});
    settle();
    // Each round loads page 3 twice, once for data and once for spare. Round 1 reads the spare on
    // load 2, still unflipped; round 2 reads it on load 4. Three rounds make the six loads checked
    // below.
    EXPECT_EQ(read_bytes(8)[1], read >= 2 ? 0x7F : 0xFF) << "from the page's third load";
  }
  EXPECT_EQ(nand->reads_of(3), 6u);
  EXPECT_EQ(nand->page(3), std::vector<std::uint8_t>(264, 0xFF)) << "the array keeps its bits";
}

TEST_F(NandDevice, FactoryBadBlocksCarryAMarkerAtTheSchemePosition) {
  for (NandId id : {small256, large8}) {
    NandConfig c;
    c.id = id;
    // Block, page within the block, and marker, which is 00 when left out.
    c.bad_blocks = {{2, 0}, {5, 1, 0xF0}};
    make(c);
    const NandGeometry g = *nand->geometry();
    // Large pages carry the marker in the first spare byte, 2048 here, and small pages in the
    // sixth, 256 + 5 = 261.
    const std::uint32_t at = g.page_bytes + (g.large_pages() ? 0 : 5);
    EXPECT_EQ(nand->page(2 * g.pages_per_block)[at], 0x00);
    const std::vector<std::uint8_t> marked = nand->page(5 * g.pages_per_block + 1);
    EXPECT_EQ(marked[at], 0xF0);
    // Everything but the marker itself stays erased.
    EXPECT_EQ(std::count(marked.begin(), marked.end(), 0xFF), static_cast<long>(g.raw_page_bytes() - 1));
  }
}

TEST_F(NandDevice, CyclesWhileDeselectedAndSurplusAddressCyclesAreCounted) {
  make(NandId{0, 0x35, 0, 0});  // 65536 pages: two row cycles, the driver sends three
  nand->set_page(0x1234, numbered(528));
  cmd(0x00);
  // The load starts at the third cycle, so the fourth arrives while the part is busy. It is
  // counted and logged as surplus, neither changing the row nor raising a fault.
  addr({0x00, 0x34, 0x12, 0x00});
  settle();
  EXPECT_EQ(read_bytes(4), numbered(4));
  EXPECT_EQ(nand->surplus_cycles(), 1u);
  nand->chip_enable(false);
  cmd(0xFF);
  EXPECT_EQ(nand->read(), 0xFFFF);
  EXPECT_FALSE(nand->line_low()) << "the reset was not taken";
  // The FF command and the read. Both appear in the log as the single entry "ignored 2".
  EXPECT_EQ(nand->ignored_cycles(), 2u);
  const std::vector<std::string> log = log_text();
  EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
            (std::vector<std::string>{"surplus addr 00", "read 4", "ignored 2"}));
}

TEST_F(NandDevice, ProtocolErrorsAreReported) {
  // The actions reach the helpers through a NandDevice reference from a derived test class, which
  // works only because the fixture's members are public.
  struct Case { const char* name; std::function<void(NandDevice&)> act; const char* fault; };
  // Each action must raise exactly one fault. Row 0x1000 is 4096, one past the last page, and the
  // busy cases leave out settle() on purpose.
  const Case cases[] = {
      {"unknown command", [](NandDevice& t) { t.cmd(0x31); }, "unknown command 31"},
      {"data with no output", [](NandDevice& t) { t.nand->read(); }, "no output selected"},
      {"read while busy", [](NandDevice& t) { t.cmd(0x00); t.addr({0, 0, 0}); t.nand->read(); }, "while busy"},
      {"write outside a program", [](NandDevice& t) { t.nand->write(1); }, "outside a program"},
      {"command while busy", [](NandDevice& t) { t.cmd(0x60); t.addr({0, 0}); t.cmd(0xD0); t.cmd(0x80); }, "80 while busy"},
      {"row beyond the part", [](NandDevice& t) { t.cmd(0x60); t.addr({0, 0x10}); t.cmd(0xD0); }, "beyond the last page"},
      {"05 on small pages", [](NandDevice& t) { t.cmd(0x05); }, "05 on a small-page part"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.faults.clear();
    make(small256);
    c.act(*this);
    ASSERT_EQ(env.faults.size(), 1u);
    EXPECT_NE(env.faults[0].find(c.fault), std::string::npos) << env.faults[0];
  }
}

// With no geometry there is no array to address, so a reset, READ ID and status work, and the
// first read command is a fault.
TEST_F(NandDevice, UnknownPartsAnswerIdAndStatusOnly) {
  make(NandId{0x51, 0x00, 0, 0});
  cmd(0xFF);
  settle();
  cmd(0x90);
  addr({0});
  EXPECT_EQ(read_bytes(2), (std::vector<std::uint8_t>{0x51, 0x00}));
  EXPECT_EQ(status(), 0xC0);
  EXPECT_TRUE(env.faults.empty());
  cmd(0x00);
  EXPECT_EQ(env.faults.size(), 1u);
}

TEST_F(NandDevice, StuckReadyBusyLineStaysLowWhileStatusWorks) {
  NandConfig c;
  c.stuck_busy = true;
  make(c);
  EXPECT_TRUE(nand->line_low());
  cmd(0xFF);
  settle();
  EXPECT_TRUE(nand->line_low());
  EXPECT_EQ(status(), 0xC0);
  // The line is low from the start and never moves, so the callback is not called, even across a
  // reset. Status does not depend on the line.
  EXPECT_TRUE(line_changes.empty());
}

TEST_F(NandDevice, ImagesHoldEachPageWithItsSpare) {
  make(small256);
  // Pages follow one another with no header, each with its 8 spare bytes, so page n starts at n *
  // 264.
  std::vector<std::uint8_t> image(4096 * 264, 0xFF);
  for (std::uint32_t i = 0; i < 264; i++) image[5 * 264 + i] = static_cast<std::uint8_t>(i);
  std::string error;
  ASSERT_TRUE(nand->load_image(image, &error)) << error;
  EXPECT_EQ(nand->page(5), std::vector<std::uint8_t>(image.begin() + 5 * 264, image.begin() + 6 * 264));
  EXPECT_EQ(nand->page(6), std::vector<std::uint8_t>(264, 0xFF));
  // One byte short is enough for the image to be refused; the size must match exactly.
  image.pop_back();
  EXPECT_FALSE(nand->load_image(image, &error));
  EXPECT_EQ(error, "1081343 bytes, the part holds 1081344 (4096 pages of 256 + 8 bytes)");
}

TEST_F(NandDevice, StatusRepeatsMergeInTheLog) {
  make(small256);
  cmd(0x60);
  addr({0, 0});
  cmd(0xD0);
  cmd(0x70);
  while ((nand->read() & 0x40) == 0) env.run_for(5e-6);
  const std::vector<std::string> log = log_text();
  EXPECT_EQ(log[log.size() - 3], "cmd 70");
  // Polls at 0, 5, 10 and 15 us find the part busy, and the one at 20 us finds it ready. The count
  // therefore depends on the default erase time and on the 5 us step. A changed value starts a new
  // entry.
  EXPECT_EQ(log[log.size() - 2], "status 80 x4");
  EXPECT_EQ(log.back(), "status C0");
}

}  // namespace
}  // namespace qn48sim
