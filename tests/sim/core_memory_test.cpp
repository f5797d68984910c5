// The memory map: power-on contents, the remap window at 0, SDRAM behind its
// controller, NOR flash that takes no plain write, and reports of accesses that nothing answers.
#include <gtest/gtest.h>

#include "chip/pmc.h"
#include "sim_images.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

// Checks what the board's addresses answer, both from outside, through read_word and the DMA
// calls, and from code on the core, through small routines started with call. A call that faults
// returns no value and leaves its outcome and message in the RunResult, whose text is then
// searched with contains. Tests that call such routines first let the image run past its entry,
// and SDRAM answers them only once sdram_start has run.
constexpr std::uint32_t aic = qn48vx220_dev::aic.base, dbgu_thr = qn48vx220_dev::dbgu.base + Dbgu::THR;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The routines image idling after its entry, ready for calls.
std::unique_ptr<Simulation> routines() {
  auto sim = testing::load_image("simcore-routines");
  // TimeUp shows that the entry code ran for its millisecond without a fault. A failed EXPECT does
  // not end the function, so the simulation is returned either way.
  EXPECT_EQ(sim->run_for(0.001).outcome, Outcome::TimeUp);
  return sim;
}

TEST(Memory, PowerOnPatternAndErasedFlash) {
  auto sim = testing::load_image("simcore-norboot");
  // The first and last words of the two 16 KB SRAM banks.
  for (std::uint32_t a : {0x200000u, 0x203FFCu, 0x300000u, 0x303FFCu}) EXPECT_EQ(sim->read_word(a), Memory::power_on_pattern);
  EXPECT_EQ(sim->read_word(0x107FFFFC), 0xFFFFFFFFu);
  EXPECT_FALSE(sim->read_word(0x20000000)) << "SDRAM is not started";
}

// The NOR image records address 0 before and after the remap, and a write through it.
TEST(Memory, RemapShowsSramBank0AtZero) {
  auto sim = testing::load_image("simcore-norboot");
  // Read at the flash's own address, which the remap does not move, so it can serve as the
  // reference for address 0 and for the image's first record.
  std::uint32_t first_nor_word = *sim->read_word(0x10000000);
  EXPECT_EQ(sim->read_word(0), first_nor_word) << "boot memory";
  ASSERT_EQ(sim->run_for(0.01).outcome, Outcome::TimeUp);
  EXPECT_TRUE(sim->machine().remapped());
  EXPECT_EQ(sim->read_word(0x300000), first_nor_word);
  EXPECT_EQ(sim->read_word(0x300004), Memory::power_on_pattern) << "the remap takes effect at the next access";
  EXPECT_EQ(sim->read_word(0x300008), 0x5A5A1234u) << "the window at 0 is SRAM bank 0 itself";
  EXPECT_EQ(sim->read_word(0x10), 0x5A5A1234u);
}

// A plain write reaches the NOR flash, which does not take it as a command.
TEST(Memory, NorFlashTakesNoPlainWrite) {
  auto sim = routines();
  RunResult r;
  EXPECT_FALSE(sim->call("write_word", {0x10000100, 5}, 0.01, &r));
  EXPECT_EQ(r.outcome, Outcome::Faulted);
  EXPECT_TRUE(contains(r.message, "write 0x00000005 to NOR flash at 0x10000100")) << r.message;
  EXPECT_TRUE(contains(r.message, "(write_word)")) << r.message;
}

TEST(Memory, SdramAnswersOnlyAfterItsStartUp) {
  auto sim = routines();
  RunResult r;
  EXPECT_FALSE(sim->call("read_word", {0x20000000}, 0.01, &r));
  EXPECT_EQ(r.outcome, Outcome::Faulted);
  EXPECT_TRUE(contains(r.message, "SDRAM at 0x20000000")) << r.message;
  EXPECT_TRUE(contains(r.message, "(read_word)")) << r.message;
}

// Before the remap address 0 shows the boot memory, the erased NOR flash, in every
// layout; the console image remaps at its entry.
TEST(Memory, BootMemoryAtZeroUntilTheRemap) {
  // Neither image is stored in NOR flash, so address 0 shows erased words, all ones.
  for (const char* image : {"simcore-routines", "simcore-console"}) {
    auto sim = testing::load_image(image);
    EXPECT_FALSE(sim->machine().remapped()) << image;
    EXPECT_EQ(sim->read_word(0), 0xFFFFFFFFu) << image;
    EXPECT_EQ(sim->read_word(0x18), 0xFFFFFFFFu) << image;
  }
  auto sim = testing::load_image("simcore-console");
  ASSERT_EQ(sim->run_for(0.001).outcome, Outcome::TimeUp);
  EXPECT_TRUE(sim->machine().remapped());
  // 0x18 is the IRQ vector; after the remap it must be the same word as in SRAM bank 0.
  EXPECT_EQ(sim->read_word(0x18), sim->read_word(0x200018));
}

// An image that never remaps takes its first interrupt through the boot memory.
TEST(Memory, InterruptBeforeTheRemapIsAStop) {
  auto sim = testing::load_image("simcore-noremap");
  // 50 ms spans ten timer periods, so an interrupt is certain to come within the run.
  RunResult r = sim->run_for(0.05);  // the periodic timer interrupts every 5 ms
  EXPECT_EQ(r.outcome, Outcome::Faulted);
  EXPECT_TRUE(contains(r.message, "instruction fetch from 0x00000018 (the IRQ vector) before the remap (MATRIX_MRCR): "
                                  "address 0 shows the boot memory, NOR flash, not SRAM bank 0"))
      << r.message;
  EXPECT_EQ(r.message.find('\n'), std::string::npos) << r.message;
}

TEST(Memory, WriteAtZeroBeforeTheRemapIsAStop) {
  auto sim = routines();
  RunResult r;
  EXPECT_EQ(sim->read_word(0x10), 0xFFFFFFFFu);
  EXPECT_FALSE(sim->call("write_word", {0x10, 5}, 0.01, &r));
  EXPECT_EQ(r.outcome, Outcome::Faulted);
  EXPECT_TRUE(contains(r.message, "write 0x00000005 to 0x00000010 before the remap (MATRIX_MRCR)")) << r.message;
  EXPECT_TRUE(contains(r.message, "(write_word)")) << r.message;
}

TEST(Memory, SdramAfterTheStartUpSequence) {
  auto sim = routines();
  // The clocks must be set before sdram_start, because its refresh count fits the loader's master
  // clock.
  sim->machine().get<Pmc>("pmc").preset_loader_clocks();
  RunResult r;
  ASSERT_TRUE(sim->call("sdram_start", {}, 0.01, &r)) << r.message;
  EXPECT_TRUE(sim->machine().sdram_ready());
  // The first word, one in the middle and the last word of 64 MB. The value depends on the
  // address, 0x7A5A5A5A for the first, so a read that gave back a constant could not pass for all
  // three.
  for (std::uint32_t a : {0x20000000u, 0x21234568u, 0x23FFFFFCu}) {
    ASSERT_TRUE(sim->call("write_word", {a, a ^ 0x5A5A5A5A}, 0.01, &r)) << r.message;
    EXPECT_EQ(sim->call("read_word", {a}, 0.01, &r), a ^ 0x5A5A5A5A) << std::hex << a;
  }
}

TEST(Memory, WordsOutsideTheStartUpSequenceAreFaults) {
  auto sim = routines();
  RunResult r;
  EXPECT_FALSE(sim->call("write_word", {0x20000000, 1}, 0.01, &r));
  EXPECT_EQ(r.outcome, Outcome::Faulted);
  EXPECT_TRUE(contains(r.message, "SDRAMC")) << r.message;
}

// The first stretch of the peripheral space that no model claims.
std::uint32_t unowned(Machine& board) {
  // Looks only at the start of each 16 KB step, so a model that begins later within a step does
  // not count.
  for (std::uint32_t a = BusMap::peripheral_base; a < 0xFFFFE000; a += 0x4000)
    if (!board.peripheral_at(a)) return a;
  ADD_FAILURE() << "no free address in the peripheral space";
  return 0;
}

struct BadAccess {
  const char* what;
  const char* routine;
  std::uint32_t address;  // 0: a free address
  std::uint32_t value;
  const char* report;
};

class RegisterAccess : public ::testing::TestWithParam<BadAccess> {};

TEST_P(RegisterAccess, StopsWithPcAndAddress) {
  auto sim = routines();
  const BadAccess& c = GetParam();
  // A free address depends on which models the board has, so it is looked up at run time and
  // cannot stand in the table.
  std::uint32_t address = c.address ? c.address : unowned(sim->machine());
  RunResult r;
  EXPECT_FALSE(sim->call(c.routine, {address, c.value}, 0.01, &r));
  EXPECT_EQ(r.outcome, Outcome::Faulted);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", address);
  EXPECT_TRUE(contains(r.message, c.report)) << r.message;
  EXPECT_TRUE(contains(r.message, hex)) << r.message;
  char pc[32];
  // The expected pc is the routine's own symbol, so each routine must make its access in its very
  // first instruction. Adding an instruction before it would break these cases.
  std::snprintf(pc, sizeof pc, "pc 0x%08X (%s)", *sim->symbol(c.routine), c.routine);
  EXPECT_TRUE(contains(r.message, pc)) << r.message;
}

// The what strings become test names unchanged, unlike in the loader's table, so they may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Memory, RegisterAccess,
    ::testing::Values(BadAccess{"nobody", "read_word", 0, 0, "no peripheral model there"},
                      BadAccess{"unlisted", "read_word", aic + 0x1F0, 0, "unmodelled register"},
                      BadAccess{"halfword", "write_half", dbgu_thr, 0x41, "16-bit access"},
                      BadAccess{"byte", "read_byte", aic + 0x110, 0, "8-bit access"},
                      BadAccess{"unmapped", "read_word", 0x80000000, 0, "read of unmapped address"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Memory, DmaReachesRamOnly) {
  // No image is loaded, so SDRAM has not been started when the DMA write to it is tried.
  Simulation sim;
  Machine& board = sim.machine();
  std::uint32_t word = 0x11223344, back = 0;
  EXPECT_TRUE(board.dma_write(0x303FFC, &word, 4));
  EXPECT_TRUE(board.dma_read(0x303FFC, &back, 4));
  EXPECT_EQ(back, word);
  // Four bytes from 0x303FFE would run two bytes past the bank, so the whole transfer is refused
  // although it starts inside.
  EXPECT_FALSE(board.dma_write(0x303FFE, &word, 4)) << "past the end of bank 1";
  EXPECT_FALSE(board.dma_write(0x20000000, &word, 4)) << "SDRAM not started";
  EXPECT_FALSE(board.dma_write(0x10000000, &word, 4)) << "NOR flash";
}

}  // namespace
}  // namespace qn48sim
