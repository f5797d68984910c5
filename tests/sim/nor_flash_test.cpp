// The CFI NOR flash on chip select 0: its query table, the bus wiring at each bus width,
// the AMD and Intel command sets with their busy times, status bits and knobs, the
// window shown as memory in read-array mode, and the settings as --nor gives them.
#include "board/nor_bus.h"

#include <gtest/gtest.h>

#include <memory>

#include "board/qn48vx220_dev.h"
#include "fake_env.h"

namespace qn48sim {
namespace {

constexpr NorWiring wiring = qn48vx220_dev::nor_bus;

// A refused text fails the test but does not end it: the caller gets a default NorConfig and goes
// on.
NorConfig settings(const std::string& text) {
  std::string error;
  auto c = parse_nor_config(text, error);
  EXPECT_TRUE(c) << text << ": " << error;
  return c.value_or(NorConfig{});
}

// Holds one device and its bus over a shared window of bytes. make must run first, since flash and
// bus are null until then. Both work on the bytes at window.data(), so the vector must not be
// resized afterwards. Tests seed cells through window only after make, as a new device reads as
// erased.
class NorOnBus : public ::testing::Test {
 public:
  void make(const std::string& text, unsigned bus_width = 0) {
    NorConfig c = settings(text);
    flash = std::make_unique<NorFlash>(env, c, window.data());
    // The bus asks for its width through this callback, so a test can change width between cycles
    // without building a new bus.
    bus = std::make_unique<NorBus>(env, flash.get(), window.data(), wiring, [this] { return width; });
    bus->on_log([this](const NorCycle& cycle) { cycles.push_back(cycle); });
    width = bus_width ? bus_width : c.width;
  }
  // A write that the device must take.
  void put(std::uint32_t offset, unsigned size, std::uint32_t value) {
    bus->write(offset, size, value);
    // ASSERT_TRUE returns from put alone, so the calling test carries on after a failure. The
    // faults are not cleared here, so one fault also fails the puts that follow.
    ASSERT_TRUE(env.faults.empty()) << env.faults.front();
  }
  // Word W of the device as the command sets address it, on a bus as wide as the device.
  void command(std::uint32_t word, std::uint32_t value) { put(word * width / 8, width / 8, value); }
  std::uint32_t get(std::uint32_t offset) { return bus->read(offset, width / 8); }
  // On a 16-bit device these words are byte offsets 0xAAAA and 0x15554. In their low 11 bits they
  // equal 0x555 and 0x2AA, the other pair of unlock addresses used below.
  void amd_unlock() {
    command(0x5555, 0xAA);
    command(0xAAAA, 0x55);
  }

  testing::FakeEnv env;
  std::vector<std::uint8_t> window = std::vector<std::uint8_t>(nor_window);
  std::unique_ptr<NorFlash> flash;
  std::unique_ptr<NorBus> bus;
  std::vector<NorCycle> cycles;
  unsigned width = 16;
};

TEST(CfiTable, FromTheSettings) {
  // The regions add up to 2K + 2K + 60K + 192K = 256 KiB = 2^18, hence the 18 at 0x27.
  CfiTable t = cfi_table(settings("intel,16,16x128+8x256+15x4K+3x64K,timing=datasheet"));
  EXPECT_EQ(std::string(t.begin() + 0x10, t.begin() + 0x13), "QRY");
  EXPECT_EQ(t[0x13] | t[0x14] << 8, 1);
  EXPECT_EQ(t[0x15], cfi_extended_table);
  // Times are stored as powers of two, rounded up: 9 us becomes 16 us, 700 ms becomes 1024 ms and
  // 25000 ms becomes 32768 ms.
  EXPECT_EQ(t[0x1F], 4) << "9 us word program: 2^4 us";
  EXPECT_EQ(t[0x21], 10) << "0.7 s block erase: 2^10 ms";
  EXPECT_EQ(t[0x22], 15) << "25 s chip erase: 2^15 ms";
  EXPECT_EQ(t[0x27], 18) << "256 KiB";
  EXPECT_EQ(t[0x28], 1) << "x16";
  EXPECT_EQ(t[0x2C], 4);
  // Four bytes a region, low byte first: the block count less one, then the block size in units of
  // 256 bytes. 15 blocks of 4K give 14, 0, 16, 0 and 3 blocks of 64K give 2, 0, 0, 1, since 0x100
  // * 256 = 64K.
  const std::uint8_t regions[] = {15, 0, 0, 0, 7, 0, 1, 0, 14, 0, 16, 0, 2, 0, 0, 1};
  EXPECT_TRUE(std::equal(std::begin(regions), std::end(regions), t.begin() + 0x2D)) << "Z = 0 for 128 bytes";
  // Four regions of 4 bytes from 0x2D end just before 0x3D; the gap up to the extended table must
  // hold zeros.
  for (unsigned at = 0x3D; at < cfi_extended_table; ++at) EXPECT_EQ(t[at], 0) << std::hex << at;
  EXPECT_EQ(std::string(t.begin() + 0x40, t.begin() + 0x43), "PRI");
  CfiTable amd = cfi_table(settings("amd,8,64x64K,command-set=3"));
  EXPECT_EQ(amd[0x13], 3);
  EXPECT_EQ(amd[0x28], 0) << "x8";
  EXPECT_EQ(amd[0x1F], 0) << "0.1 us: 2^0 us";
}

// A 16-bit device probed with the 8-bit set-up sees the query at word 0x2A and answers
// with the low bytes of other words; at 16 bits the table is where it belongs; at 32
// bits its undriven upper lines read 0.
TEST_F(NorOnBus, QueryAtEachBusWidth) {
  // The device does not see the lowest address bit, so byte offset 0x55 is word 0x2A. For the same
  // reason 0x20 and 0x21 both select word 0x10, whose low byte 'Q' is 0x51, hence 0x5151 for the
  // 2-byte read.
  make("amd,16,8x8K+7x64K", 8);
  put(0x55, 1, 0x98);
  EXPECT_EQ(cycles.back().address, 0x10000055u);
  EXPECT_EQ(flash->mode(), NorMode::Query);
  EXPECT_EQ(bus->read(0x10, 1), 0u) << "word 8: low byte";
  EXPECT_EQ(bus->read(0x20, 2), 0x5151u) << "two 8-bit cycles at word 0x10";
  width = 16;
  put(0xAA, 1, 0x98);
  EXPECT_EQ(bus->read(0x20, 1), 'Q');
  EXPECT_EQ(bus->read(0x22, 2), 'R');
  // The wiring still drops only one address bit: 0x20 selects word 0x10 here too, and 0x40 selects
  // word 0x20, although 0x40 / 4 is 0x10.
  width = 32;
  put(0x154, 1, 0x98);
  EXPECT_EQ(bus->read(0x20, 4), 0x51u) << "32-bit cycle at word 0x10";
  EXPECT_EQ(bus->read(0x40, 4), 0u) << "CFI offset 0x20 where the 32-bit set-up expects 0x10";
  EXPECT_EQ(cycles.back().width, 32u);
}

TEST_F(NorOnBus, AmdIdentifiersUnlockDecodeAndReset) {
  make("amd,16,8x8K+7x64K,protect=2");
  amd_unlock();
  command(0x5555, 0x90);
  EXPECT_EQ(get(0), NorFlash::maker_code);
  EXPECT_EQ(get(2), NorFlash::amd_device_code);
  // Word 2 of a sector, at byte offset 4, gives its protection. Sector 2 starts at 2 * 8K =
  // 0x4000.
  EXPECT_EQ(get(0x4000 + 4), 1u) << "sector 2 protected";
  EXPECT_EQ(get(0x2000 + 4), 0u);
  command(0x555, 0xAA);  // low 11 bits decoded
  command(0x2AA, 0x55);
  command(0x555, 0xF0);
  EXPECT_EQ(flash->mode(), NorMode::ReadArray);
  EXPECT_EQ(get(0), 0xFFFFu);
}

TEST_F(NorOnBus, AmdProgramPollsAndCannotSetBits) {
  make("amd,16,8x8K+7x64K");
  // The cell holds 0xFFF0, low byte first, so programming 0x1230 only has to clear bits.
  window[0x100] = 0xF0, window[0x101] = 0xFF;
  amd_unlock();
  command(0x5555, 0xA0);
  put(0x100, 2, 0x1230);
  ASSERT_EQ(flash->mode(), NorMode::Busy);
  // DQ6 is judged by its change from one read to the next, so two reads are needed. Bit 7 of
  // 0x1230 is 0, so DQ7 reads 1 while the program runs.
  std::uint32_t a = get(0x100), b = get(0x100);
  EXPECT_EQ(a & 0x80, 0x80u) << "DQ7: complement of the data's bit 7";
  EXPECT_NE(a & 0x40, b & 0x40) << "DQ6 toggles";
  EXPECT_EQ(a & 0x20, 0u);
  env.run_for(1e-6);
  EXPECT_EQ(flash->mode(), NorMode::ReadArray);
  EXPECT_EQ(get(0x100), 0x1230u);
  // The device is 8 * 8K + 7 * 64K = 512 KiB, so this is window offset 0x80100.
  EXPECT_EQ(window[0x100 + flash->size()], 0x30) << "the window repeats the device";
  amd_unlock();
  command(0x5555, 0xA0);
  put(0x100, 2, 0x1234);
  env.run_for(1e-6);
  EXPECT_EQ(get(0x100) & 0x20, 0x20u) << "a 0 bit cannot become 1: time limit exceeded";
}

TEST_F(NorOnBus, AmdFailuresShowDq5UntilReset) {
  // Block 9 starts at 8 * 8K + 64K = 0x20000, where the erase below is aimed.
  make("amd,16,8x8K+7x64K,program-fail=0x200,erase-fail=9");
  amd_unlock();
  command(0x5555, 0xA0);
  put(0x200, 2, 0x0000);
  env.run_for(1e-6);
  EXPECT_EQ(get(0x200) & 0xA0, 0xA0u) << "DQ7 still wrong, DQ5 set";
  EXPECT_EQ(get(0x200) & 0x20, 0x20u) << "and it stays";
  command(0, 0xF0);
  EXPECT_EQ(get(0x200), 0xFFFFu);
  // Erase takes six writes: unlock, 0x80, unlock again, then 0x30 at an address inside the sector.
  amd_unlock();
  command(0x5555, 0x80);
  amd_unlock();
  put(0x20000, 2, 0x30);
  // Erased cells hold 1 in bit 7, so its complement on DQ7 is 0 during the erase.
  EXPECT_EQ(get(0x20000) & 0x88, 0x08u) << "erasing: DQ7 0, DQ3 1";
  env.run_for(1e-3);
  EXPECT_EQ(get(0x20000) & 0x20, 0x20u);
  EXPECT_EQ(flash->erases(), 0u);
}

TEST_F(NorOnBus, AmdProtectedSectorIgnoresEraseAfterABriefBusy) {
  make("amd,16,8x8K+7x64K,protect=1");
  // A marker in sector 1, which starts at 0x2000: an erase would turn it into 0xFF.
  window[0x2000] = 0x12;
  amd_unlock();
  command(0x5555, 0x80);
  amd_unlock();
  put(0x2000, 2, 0x30);
  EXPECT_EQ(flash->mode(), NorMode::Busy);
  env.run_for(1e-6);
  EXPECT_EQ(flash->mode(), NorMode::ReadArray);
  EXPECT_EQ(window[0x2000], 0x12);
}

TEST_F(NorOnBus, IntelStatusLocksAndErase) {
  make("intel,16,8x8K+7x64K,lock=1,lock-fixed=2,timing=instant");
  command(0, 0x90);
  EXPECT_EQ(get(0), NorFlash::maker_code);
  EXPECT_EQ(get(2), NorFlash::intel_device_code);
  EXPECT_EQ(get(0x2000 + 4), 1u) << "lock word of block 1";
  EXPECT_EQ(get(0 + 4), 0u);
  // The set-up write comes first, then the data. The refusal shows on the next read, with no
  // simulated time run in between.
  put(0x2000, 2, 0x10);
  put(0x2000, 2, 0x00);
  EXPECT_EQ(get(0x2000), 0x80u | 0x10 | 0x02) << "locked: SR1 and SR4";
  command(0, 0x50);
  put(0x4000, 2, 0x20);
  put(0x4000, 2, 0xD0);
  EXPECT_EQ(get(0x4000), 0x80u | 0x20 | 0x02) << "locked: SR1 and SR5";
  // 0x60 then 0xD0 unlocks the addressed block. Block 2 refuses, and no 0x50 has followed its
  // failed erase, so 0xA2 = 0x80 | 0x20 | 0x02 still stands below.
  put(0x4000, 2, 0x60);
  put(0x4000, 2, 0xD0);
  put(0x2000, 2, 0x60);
  put(0x2000, 2, 0xD0);
  EXPECT_FALSE(flash->locked(1));
  EXPECT_TRUE(flash->locked(2)) << "cannot be unlocked";
  command(0, 0x70);
  EXPECT_EQ(get(0), 0xA2u) << "errors stay until 0x50";
  command(0, 0x50);
  // Gives the erase of block 1 a word to bring back to 0xFFFF.
  window[0x2002] = 0;
  put(0x2000, 2, 0x20);
  put(0x2000, 2, 0xD0);
  EXPECT_EQ(get(0x2000), 0x00u) << "erasing";
  env.run_for(1e-3);
  EXPECT_EQ(get(0x2000), 0x80u) << "then ready, in status mode";
  command(0, 0xFF);
  EXPECT_EQ(get(0x2002), 0xFFFFu);
}

TEST_F(NorOnBus, IntelBusyReadsStatusUntilReady) {
  make("intel,8,64x64K");
  put(0x10, 1, 0x40);
  put(0x10, 1, 0x5A);
  // A command written while the program runs is taken without a fault, and the status still reads
  // not ready.
  put(0x10, 1, 0x70);
  EXPECT_EQ(get(0x10), 0x00u);
  env.run_for(1e-6);
  EXPECT_EQ(get(0x10), 0x80u);
  put(0x10, 1, 0xFF);
  EXPECT_EQ(get(0x10), 0x5Au);
}

TEST_F(NorOnBus, NeverReadyStaysBusy) {
  make("intel,16,64x64K,never-ready");
  put(0, 2, 0x10);
  put(0, 2, 0x00);
  env.run_for(1.0);
  EXPECT_EQ(get(0), 0x00u);
}

TEST_F(NorOnBus, AWriteThatIsNoCommandIsAFault) {
  make("amd,16,8x8K+7x64K");
  // Goes to the bus directly, since put asserts that no fault was recorded.
  bus->write(0x100, 4, 5);
  ASSERT_EQ(env.faults.size(), 1u);
  EXPECT_NE(env.faults[0].find("write 0x00000005 to NOR flash at 0x10000100"), std::string::npos) << env.faults[0];
  EXPECT_NE(env.faults[0].find("read-array"), std::string::npos) << env.faults[0];
}

// env.memory_ranges gains an entry when the window is shown as memory. After a command it takes
// reads_before_memory reads in read-array mode to bring that back: the byte read is the first and
// the loop makes the rest, checking before each one that it has not happened yet.
TEST_F(NorOnBus, ReadArrayBecomesMemoryAgainAfterARunOfReads) {
  make("amd,16,8x8K+7x64K");
  EXPECT_EQ(env.memory_ranges.size(), 1u) << "from power-on";
  env.memory_ranges.clear();
  put(0xAA, 1, 0x98);
  EXPECT_TRUE(env.memory_ranges.empty());
  command(0, 0xF0);
  window[6] = 0x42;
  EXPECT_EQ(bus->read(6, 1), 0x42u) << "at any width";
  for (unsigned i = 1; i < NorBus::reads_before_memory; ++i) {
    EXPECT_TRUE(env.memory_ranges.empty()) << "a command may follow soon";
    bus->read(0, 2);
  }
  EXPECT_EQ(env.memory_ranges.size(), 1u);
}

TEST_F(NorOnBus, NoCfiIgnoresTheQuery) {
  make("intel,16,64x64K,no-cfi");
  put(0xAA, 1, 0x98);
  EXPECT_EQ(get(0x20), 0xFFFFu);
}

TEST(NorSettings, Refused) {
  // Blocks count from 0, so erase-fail=64 is one past the last of 64. 3x64K is 192 KiB, not a
  // power of two. The five-region text adds up to 512 KiB, a size accepted above, so it is the
  // division into regions that is refused.
  for (const char* bad : {"amd", "arm,16,64x64K", "amd,12,64x64K", "amd,16,64x64", "amd,16,3x64K",
                          "amd,16,1x64K+1x64K+1x64K+1x64K+4x64K", "amd,16,64x300", "amd,16,256x256K",
                          "amd,16,64x64K,lock=1", "intel,16,64x64K,protect=1", "amd,16,64x64K,erase-fail=64",
                          "amd,16,64x64K,bogus", "amd,16,64x64K,timing=slow", "amd,8,16x128"}) {
    std::string error;
    EXPECT_FALSE(parse_nor_config(bad, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
    EXPECT_EQ(error.find('\n'), std::string::npos) << bad;
  }
  // The 8 + 63 blocks are numbered 0 to 70, so erase-fail=70 names the last one. Block 9 lies
  // after eight 8K blocks and one of 64K, at 0x10000 + 0x10000.
  NorConfig c = settings("intel,32,8x8K+63x64K,lock=0-3,erase-fail=70,image=x.bin");
  EXPECT_EQ(c.size(), 4u << 20);
  EXPECT_EQ(c.locked, (std::vector<unsigned>{0, 1, 2, 3}));
  EXPECT_EQ(c.block_start(9), 0x20000u);
  EXPECT_FALSE(settings("none").present);
}

}  // namespace
}  // namespace qn48sim
