// parnor on the simulated board with a CFI NOR flash of given settings: the dialogue it
// must print for that device, and the device's contents.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "board/cfi_table.h"
#include "board/nor_bus.h"
#include "board/nor_flash.h"
#include "core/simulation.h"
#include "program_run.h"

namespace qn48sim::parnor {

// Predicts what parnor prints for a NOR flash setting and runs the program on a board with that
// device. The text functions return pieces that a test joins in print order: head() for the
// detection, progress_lines() for the blocks, then passed or an error ending in failed. Session
// takes one setting string for both the simulated device and the expectations, so the two cannot
// drift apart. A test runs it first, then compares the console and looks for the chunk pattern in
// the flash.
inline const std::string banner = "-- Parnor 1.4 --\n\r-I- \t Common Flash Interface detecting...\n\r";
inline const std::string unknown = "-E- \tDevice Unknown\n\r-E- Test failed.\n\r";
inline const std::string failed = "-E- Test failed.\n\r";
inline const std::string passed = "\n\r-I- Test passed.\n\r";

// Takes numbers only; callers append text with +. Values the format doesn't use are ignored, and
// output beyond 159 characters is cut.
inline std::string format(const char* fmt, unsigned a, unsigned b = 0, unsigned c = 0) {
  char text[160];
  std::snprintf(text, sizeof text, fmt, a, b, c);
  return text;
}

inline std::string try_line(unsigned bits) { return format("-I- \t Try bus width %d bits\n\r", bits); }
// Widths double from 8 up to and including the limit: tries(16) gives the 8 and 16 lines,
// tries(32) all three.
inline std::string tries(unsigned up_to_bits) {
  std::string out;
  for (unsigned bits = 8; bits <= up_to_bits; bits *= 2) out += try_line(bits);
  return out;
}
inline std::string progress(unsigned block) { return format("-I- Test in progress on block: %6d\r", block); }

// The CFI print-out of the model's table.
inline std::string print_out(const NorConfig& c) {
  const CfiTable t = cfi_table(c);
  // Two-byte fields are stored low byte first: 0x40 then 0x00 is printed as 0040h.
  auto u16 = [&t](unsigned at) { return unsigned(t[at] | t[at + 1] << 8); };
  auto line = [](unsigned at, unsigned v, const char* what) {
    return format("-I- 0x%02X  %04Xh  ", at, v) + what + "\n\r";
  };
  std::string out = "\n\r-I- Common Flash Interface Definition Table\n\r-I- Addr. Data   Description \n\r";
  out += line(0x10, t[0x10], "Query Unique ASCII string") + line(0x11, t[0x11], "") + line(0x12, t[0x12], "");
  out += line(0x13, u16(0x13), "Primary OEM Command Set") + line(0x15, u16(0x15), "Address for Primary Extended Table") +
         line(0x17, u16(0x17), "Alternate OEM Command Set") +
         line(0x19, u16(0x19), "Address for Alternate OEM Extended Table");
  out += line(0x1B, t[0x1B], "VCC min write/erase") + line(0x1C, t[0x1C], "VCC max write/erase") +
         line(0x1D, t[0x1D], "VPP min voltage") + line(0x1E, t[0x1E], "VPP max voltage");
  const char* times[] = {"Typical timeout per single word write", "Typical timeout for Min. size buffer write",
                         "Typical timeout per individual block erase", "Typical timeout for full chip erase",
                         "Max. timeout for word write", "Max. timeout for buffer write",
                         "Max. timeout per individual block erase", "Max. timeout for full chip erase"};
  // Eight one-byte fields, at 0x1F to 0x26, in the order of the names above.
  for (unsigned i = 0; i < 8; ++i) out += line(0x1F + i, t[0x1F + i], times[i]);
  out += line(0x27, t[0x27], "Device Size = 2N byte") + line(0x28, u16(0x28), "Flash Device Interface description") +
         line(0x2A, u16(0x2A), "Max. number of byte in multi-byte write") +
         line(0x2C, t[0x2C], "Number of Erase Block Regions within device");
  // Each region takes four bytes from 0x2D, a block count and then a size: region 1 is at 0x31 and
  // 0x33. No more than four regions are printed, and the values appear as the table holds them.
  for (unsigned r = 0; r < t[0x2C] && r < 4; ++r) {
    out += format("-I- 0x%2X  %04Xh  Number of Erase Blocks of identical size within region %x \n\r", 0x2D + 4 * r,
                  u16(0x2D + 4 * r), r);
    out += format("-I- 0x%2X  %04Xh  (z) times 256 bytes within region %x \n\r", 0x2F + 4 * r, u16(0x2F + 4 * r), r);
  }
  return out;
}

// Everything up to the first progress line, for a device that is found.
inline std::string head(const NorConfig& c) {
  // An 8-bit device gives the low byte of its code.
  const unsigned device = (c.set == NorSet::Amd ? NorFlash::amd_device_code : NorFlash::intel_device_code) &
                          (c.width == 8 ? 0xFFu : 0xFFFFu);
  // The tries stop at the device's own width, because detection succeeds there. A device that is
  // refused never gets these last two lines, so its tests join the pieces themselves.
  return banner + tries(c.width) + print_out(c) + "-I- \t CFI detected and driver initialized\n\r" +
         format("-I- \t manufactureID : 0x%08x, deviceID : 0x%08x\n\r", NorFlash::maker_code, device);
}

// Takes a count, not a last block: a run that fails at block 9 needs progress_lines(10).
inline std::string progress_lines(unsigned blocks) {
  std::string out;
  for (unsigned b = 0; b < blocks; ++b) out += progress(b);
  return out;
}

// The pattern's length: the smallest block of the device, but at most 1024. 8 KiB and 64 KiB
// blocks give 1024; a map with 128-byte blocks gives 128 for its large blocks too.
inline std::uint32_t chunk_of(const NorConfig& c) {
  std::uint32_t smallest = ~0u;
  for (const NorRegion& r : c.regions) smallest = std::min(smallest, r.block_bytes);
  return std::min<std::uint32_t>(smallest, 1024);
}

// A bad setting fails the test here but still returns a default config, since a function with a
// result cannot use ASSERT.
inline NorConfig settings(const std::string& text) {
  std::string error;
  auto c = parse_nor_config(text, error);
  EXPECT_TRUE(c) << text << ": " << error;
  return c.value_or(NorConfig{});
}

class Session {
 public:
  // A constructor cannot use ASSERT, so a failed load is recorded and the object is still built.
  explicit Session(const std::string& nor) : sim(BoardConfig{.nor = nor}), config(settings(nor)) {
    EXPECT_TRUE(sim.load(testing::image("parnor", "sdram"))) << sim.error();
  }
  NorFlash& flash() { return sim.machine().get<NorFlash>("nor"); }
  NorBus& bus() { return sim.machine().get<NorBus>("nor_bus"); }
  // Runs to the return of main.
  ::testing::AssertionResult run(double seconds) {
    // Reaching the time limit before main returns counts as a failure.
    auto r = sim.run_until([this] { return sim.machine().main_result().has_value(); }, seconds);
    return testing::ended(sim, r, Outcome::Condition);
  }
  // The first block (from `first`) whose bytes are not the chunk pattern, or -1.
  int first_unpatterned(unsigned first, unsigned count) {
    const std::uint32_t chunk = chunk_of(config);
    for (unsigned b = first; b < first + count; ++b) {
      const std::uint32_t start = config.block_start(b);
      // Offsets count from the block's start, so every block begins at 0x00. With a chunk of 1024,
      // byte 1023 is 0xFF and byte 1024 is 0x00 again. The bytes come from the device model, not
      // through bus reads, so the mode a failed run leaves it in does not matter.
      for (std::uint32_t i = 0; i < config.block_bytes(b); ++i)
        if (flash().byte(start + i) != static_cast<std::uint8_t>(i % chunk)) return static_cast<int>(b);
    }
    return -1;
  }

  Simulation sim;
  NorConfig config;
};

}  // namespace qn48sim::parnor
