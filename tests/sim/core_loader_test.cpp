// The loader: what it refuses, where it places segments, which layout it picks.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/elf.h"
#include "core/loader.h"
#include "sim_images.h"

namespace qn48sim {
namespace {

// Builds small ELF files in memory, or takes prepared images, and checks how they are parsed and
// loaded. make_elf turns a list of segments into file bytes, which parse_elf reads into an image
// for the loader. The refusal cases pass one error string through both stages, so either may
// reject the file. The accepted cases look at placement, start state, clocks and symbols through
// the Simulation.
struct TestSegment {
  std::uint32_t paddr, vaddr;
  std::vector<std::uint8_t> bytes;
};

// Stores the low byte first, so 0x1234 becomes 34 12. The vector must already reach at + 1,
// because indexing does not grow it.
void put16(std::vector<std::uint8_t>& f, std::size_t at, std::uint16_t v) {
  f[at] = static_cast<std::uint8_t>(v);
  f[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
  put16(f, at, static_cast<std::uint16_t>(v));
  put16(f, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// A minimal executable: ELF header, program headers, segment bytes; no sections.
std::vector<std::uint8_t> make_elf(std::uint32_t entry, const std::vector<TestSegment>& segments,
                                   std::uint16_t machine = 40) {
  constexpr std::size_t header = 52, phent = 32;
  // The new bytes are zero, so header fields not set below, such as the section count, stay 0.
  std::vector<std::uint8_t> f(header + phent * segments.size());
  const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  std::copy(std::begin(ident), std::end(ident), f.begin());
  put16(f, 16, 2);
  put16(f, 18, machine);
  put32(f, 20, 1);
  put32(f, 24, entry);
  put32(f, 28, header);
  put16(f, 40, header);
  put16(f, 42, phent);
  put16(f, 44, static_cast<std::uint16_t>(segments.size()));
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // The offset is taken before the bytes are appended, so it is where they will begin: 84 for a
    // single segment, or 116 and 120 for two segments of 4 bytes.
    std::size_t ph = header + i * phent, offset = f.size();
    const TestSegment& s = segments[i];
    put32(f, ph, 1);
    put32(f, ph + 4, static_cast<std::uint32_t>(offset));
    put32(f, ph + 8, s.vaddr);
    put32(f, ph + 12, s.paddr);
    put32(f, ph + 16, static_cast<std::uint32_t>(s.bytes.size()));
    // The memory size equals the file size, so no segment asks for zero-filled space after its
    // bytes.
    put32(f, ph + 20, static_cast<std::uint32_t>(s.bytes.size()));
    f.insert(f.end(), s.bytes.begin(), s.bytes.end());
  }
  return f;
}

const std::vector<std::uint8_t> code = {0xFE, 0xFF, 0xFF, 0xEA};  // B .

struct Refusal {
  const char* what;
  std::vector<std::uint8_t> file;
  const char* error;
};

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, WithOneLine) {
  std::string error;
  auto image = parse_elf(GetParam().file, error);
  Simulation sim;
  Machine& board = sim.machine();
  // A file that fails to parse has already set error, so loading is tried only on those that
  // parse.
  if (image) {
    EXPECT_FALSE(load_image(board, *image, std::nullopt, error));
  }
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

// Removes two of the four code bytes but leaves the program header alone: the segment still claims
// to end at 88 in a file of 86 bytes.
std::vector<std::uint8_t> truncated() {
  auto f = make_elf(0x200000, {{0x200000, 0x200000, code}});
  f.erase(f.end() - 2, f.end());
  return f;
}

// Each file has a single defect, so the expected error can only come from that. In "outside" the
// first segment is good and the second must be named; in "beyond SRAM" the segment starts inside
// the bank but its last two bytes do not fit.
INSTANTIATE_TEST_SUITE_P(
    Loader, Refused,
    ::testing::Values(
        Refusal{"text", {'h', 'e', 'l', 'l', 'o'}, "not an ELF file"},
        Refusal{"x86", make_elf(0x200000, {{0x200000, 0x200000, code}}, 3), "not an ARM executable"},
        Refusal{"truncated", truncated(), "past the end of the file"},
        Refusal{"outside", make_elf(0x200000, {{0x200000, 0x200000, code}, {0x80000000, 0x80000000, code}}),
                "segment at 0x80000000 (4 bytes) lies outside every memory"},
        Refusal{"beyond SRAM", make_elf(0x200000, {{0x203FFE, 0x203FFE, code}}), "lies outside every memory"},
        Refusal{"SDRAM stopped", make_elf(0x200000, {{0x20000000, 0x20000000, code}}), "SDRAM, which is not started"},
        Refusal{"entry nowhere", make_elf(0x80000000, {{0x200000, 0x200000, code}}), "entry 0x80000000"}),
    [](const auto& info) {
      std::string name = info.param.what;
      // GoogleTest accepts only letters, digits and underscores in these names, so "beyond SRAM"
      // becomes "beyond_SRAM". The cast is needed because isalnum is undefined for negative char
      // values.
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

TEST(Loader, MissingFile) {
  Simulation sim;
  EXPECT_FALSE(sim.load("/nonexistent/image.elf"));
  EXPECT_EQ(sim.error(), "/nonexistent/image.elf: cannot open");
}

// A loader writes where the bytes are stored (p_paddr), not where they run.
TEST(Loader, PlacesSegmentsAtTheirLoadAddress) {
  std::string error;
  auto image = parse_elf(make_elf(0x200000, {{0x200100, 0x300000, {1, 2, 3, 4}}}), error);
  ASSERT_TRUE(image) << error;
  Simulation sim;
  ASSERT_TRUE(sim.load(*image)) << sim.error();
  EXPECT_EQ(sim.read_word(0x200100), 0x04030201u);
  // The virtual address still holds the power-on pattern, which proves that nothing was copied
  // there as well.
  EXPECT_EQ(sim.read_word(0x300000), Memory::power_on_pattern);
}

struct LayoutCase {
  const char* image;
  Layout layout;
  std::uint32_t entry;
};

class LayoutFromEntry : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutFromEntry, StartsThereMaskedInSupervisorMode) {
  auto sim = testing::load_image(GetParam().image);
  EXPECT_EQ(sim->layout(), GetParam().layout);
  EXPECT_EQ(sim->machine().pc(), GetParam().entry);
  EXPECT_EQ(sim->machine().reg(Reg::cpsr) & 0xFF, 0xD3u);
  // Only the SDRAM layout starts with the memory already running; the other two must find it
  // stopped.
  EXPECT_EQ(sim->machine().sdram_ready(), GetParam().layout == Layout::Sdram);
  EXPECT_EQ(sim->symbol("entry"), GetParam().entry);
}

INSTANTIATE_TEST_SUITE_P(Loader, LayoutFromEntry,
                         ::testing::Values(LayoutCase{"simcore-routines", Layout::Sram, 0x200020},
                                           LayoutCase{"simcore-console", Layout::Sdram, 0x20000000},
                                           LayoutCase{"simcore-norboot", Layout::Norflash, 0x10000000}));

TEST(Loader, SdramImageFindsTheLoaderClocks) {
  auto sim = testing::load_image("simcore-console");
  // The processor clock is three times the master clock.
  EXPECT_DOUBLE_EQ(sim->machine().mck_hz(), 132096000.0);
  EXPECT_DOUBLE_EQ(sim->machine().pck_hz(), 396288000.0);
}

TEST(Loader, KeepsTheSymbolTable) {
  auto sim = testing::load_image("simcore-routines");
  const Symbol* sum = sim->image().symbols.find("sum6");
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ(sum->size, 32u);
  // An address inside a symbol is described as its name plus a hex offset; 8 lies within the 32
  // bytes of sum6.
  EXPECT_EQ(sim->image().symbols.describe(sum->value + 8), "sum6+0x8");
}

}  // namespace
}  // namespace qn48sim
