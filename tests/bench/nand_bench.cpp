// NAND flash figures: the Hamming code's cost in simulated instructions per 256 bytes in
// the debug and release libraries, and a full rawnand run on the 1 MiB part (simulated and
// host seconds, NAND bus accesses per host second).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board/nand_bus.h"
#include "board/nand_flash.h"
#include "core/simulation.h"

namespace {

using namespace qn48sim;

std::string image(const char* name) { return std::string(QN48_IMAGE_DIR) + "/" + name + ".elf"; }
std::string test_image(const char* name) { return std::string(QN48_TEST_IMAGE_DIR) + "/" + name + ".elf"; }

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "nand_bench: %s\n", what.c_str());
  std::exit(1);
}

// The compiler that built an image, from its .comment section.
std::string compiler_of(const std::string& path) {
  // The file is read whole and parsed as a 32-bit ELF, whose header is 0x34 bytes long. The two
  // readers below return 0 for an offset beyond the end, and copy bytes as they stand, so they
  // expect the host to share the image's byte order.
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (elf.size() < 0x34) return "unknown compiler";
  auto u32 = [&](std::size_t at) { std::uint32_t v = 0; if (at + 4 <= elf.size()) std::memcpy(&v, &elf[at], 4); return v; };
  auto u16 = [&](std::size_t at) { std::uint16_t v = 0; if (at + 2 <= elf.size()) std::memcpy(&v, &elf[at], 2); return v; };
  const std::uint32_t shoff = u32(0x20);
  const unsigned shentsize = u16(0x2E), shnum = u16(0x30), shstrndx = u16(0x32);
  // Offset 16 in a section header holds the section's place in the file. Here it is read from the
  // header of the section-name table, against which each section's name offset is resolved.
  const std::uint32_t names = u32(shoff + shstrndx * shentsize + 16);
  for (unsigned i = 0; i < shnum; i++) {
    const std::size_t h = shoff + i * shentsize;
    const std::size_t name = names + u32(h), at = u32(h + 16);
    // Both offsets are checked before use, and the comparison is limited to the bytes left in the
    // file. Only the first string of the section is returned, even if several follow it.
    if (name < elf.size() && at < elf.size() && std::strncmp(&elf[name], ".comment", elf.size() - name) == 0)
      return std::string(&elf[at], strnlen(&elf[at], elf.size() - at));
  }
  return "unknown compiler";
}

// Addresses in simulated memory, not host pointers: a 2048-byte page and the codes computed for
// it.
struct Buffers {
  std::uint32_t data, code;
};

// Instructions of one call (the function's own: the call enters it and returns from it).
std::uint64_t instructions(Simulation& sim, const char* function, const std::vector<std::uint32_t>& args) {
  RunResult r;
  const std::uint64_t before = sim.machine().instructions();
  if (!sim.call(function, args, 5, &r)) fail(std::string(function) + ": " + r.message);
  return sim.machine().instructions() - before;
}

// The order of the three calls matters: compute leaves the codes at b.code, and both verify runs
// check against them. The page holds 2048 / 256 = 8 chunks, so each total is divided by 8.
void hamming(const char* flavour, Simulation& sim, Buffers b) {
  constexpr std::uint32_t page = 2048, chunks = page / 256;
  std::vector<std::uint8_t> data(page);
  // 37 * 256 is a multiple of 256, so the pattern repeats in every chunk and the average is taken
  // over equal data.
  for (std::uint32_t i = 0; i < page; i++) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  sim.machine().write_memory(b.data, data.data(), page);
  const double compute = double(instructions(sim, "Hamming_Compute256x", {b.data, page, b.code})) / chunks;
  const double clean = double(instructions(sim, "Hamming_Verify256x", {b.data, page, b.code})) / chunks;
  // One wrong bit in every chunk.
  for (std::uint32_t c = 0; c < chunks; c++) data[c * 256 + 77] ^= 0x08;
  // Only the page is rewritten. The codes still belong to the unchanged data, so each chunk now
  // differs from its code by the one flipped bit, 0x08 in byte 77.
  sim.machine().write_memory(b.data, data.data(), page);
  const double corrected = double(instructions(sim, "Hamming_Verify256x", {b.data, page, b.code})) / chunks;
  std::printf("Hamming, %-7s: %7.0f compute, %7.0f verify clean, %7.0f verify with a correction "
              "(simulated instructions per 256 bytes)\n", flavour, compute, clean, corrected);
}

void hamming_debug() {
  Simulation sim;
  if (!sim.load(test_image("nandecc-sram"))) fail(sim.error());
  if (sim.run_until_console("-- nandecc --\n\r", 1).outcome != Outcome::Condition) fail("nandecc did not start");
  // The banner is printed before main returns, so the program gets another millisecond to finish
  // before its functions are called from outside.
  sim.run_for(0.001);
  const Buffers b{sim.symbol("eccPage").value(), sim.symbol("eccCodes").value()};
  hamming("debug", sim, b);
}

// Borrows the rawnand image for its release library. The flash is given an unknown identifier
// before the first run, so the program gives up at identification instead of going through its
// whole test, and the functions can then be called.
void hamming_release() {
  Simulation sim;
  if (!sim.load(image("rawnand-sram"))) fail(sim.error());
  NandConfig unknown;  // main stops at once
  unknown.id = {0x51, 0x00, 0x00, 0x00};
  sim.machine().find<NandFlash>("nand")->configure(unknown);
  if (sim.run_until_console("-E- \tDevice Unknown\n\r", 2).outcome != Outcome::Condition) fail("rawnand did not stop");
  sim.run_for(0.01);
  // The codes lie 0x1000 bytes above the page, clear of its 0x800 bytes.
  const Buffers b{0x23000000, 0x23001000};  // SDRAM, started by rawnand
  hamming("release", sim, b);
}

// Uses a fresh simulation with the flash configuration left at its default, unlike the release
// Hamming run. The instruction and access totals are read without a starting value, so they cover
// everything since the simulation was created.
void full_run() {
  Simulation sim;
  if (!sim.load(image("rawnand-sram"))) fail(sim.error());
  const auto start = std::chrono::steady_clock::now();
  RunResult r = sim.run_until_console("\n\r-I- Test passed.\n\r", 30);
  const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (r.outcome != Outcome::Condition) fail("rawnand did not pass: " + r.message);
  const std::uint64_t accesses = sim.machine().find<NandBus>("nand_bus")->accesses();
  std::printf("rawnand, 1 MiB part, sram layout: %.3f simulated s, %.2f host s, %.1f million instructions, "
              "%llu NAND bus accesses (%.2f million per host second)\n",
              sim.seconds(), host, sim.machine().instructions() / 1e6, static_cast<unsigned long long>(accesses),
              accesses / host / 1e6);
}

}  // namespace

int main() {
  // Only the compiler's name is read from an image, and from rawnand alone. The options are fixed
  // text that has to be kept in step with the firmware build by hand.
  std::printf("firmware compiler: %s; -mcpu=arm926ej-s -marm; debug -O0 -g, release -O2 -g\n",
              compiler_of(image("rawnand-sram")).c_str());
  hamming_debug();
  hamming_release();
  full_run();
  return 0;
}
