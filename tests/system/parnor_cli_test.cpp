// parnor through the front end: the device from --nor, an image file that it reads and
// writes back, the bus cycles of --nor-log, and one clear line for a wrong argument.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "front_end_run.h"

namespace {

using namespace qn48sim::testing;

// Runs the front end from the command line with a parnor or skeleton image and judges it by its
// exit status, its two output streams and the files it leaves. Each test builds an argument
// string, run() puts the image's path before it, and the temporary files go in the fixture's dir.
// A run whose --until text appears exits with 0, even when that text reports a failed test; a
// rejected argument exits with 2.
std::string image(const char* name) { return std::string(QN48_IMAGE_DIR) + "/" + name + ".elf"; }

class ParnorCli : public FrontEndTest {
 protected:
  // The arguments are one string, so a value with a space, such as 'Test passed.', must bring its
  // own quotes.
  Exit run(const std::string& args, const char* program = "parnor-sdram") {
    return run_front_end(image(program) + " " + args);
  }
};

TEST_F(ParnorCli, TheDeviceAndItsLog) {
  const fs::path log = dir / "nor.log";
  Exit r = run("--nor intel,8,8x8K --nor-log " + log.string() + " --until 'Test passed.' --time 5");
  EXPECT_EQ(r.status, 0) << r.err;
  // The print-out follows the 8-bit try directly: an 8-bit device is found at the first width.
  EXPECT_NE(r.out.find("-I- \t Try bus width 8 bits\n\r\n\r-I- Common Flash"), std::string::npos) << r.out;
  const std::string cycles = slurp(log);
  // Skips the line's first field, so the comparison begins at the cycle itself.
  const std::size_t first = cycles.find(' ') + 1;
  EXPECT_EQ(cycles.substr(first, cycles.find('\n') + 1 - first), "W 0x10000055 0x98 8 read-array\n")
      << cycles.substr(0, 200);
  // 0x51 is the 'Q' that opens the CFI query string.
  EXPECT_NE(cycles.find(" R 0x10000010 0x51 8 query\n"), std::string::npos);
}

// Block 1 holds data and cannot be erased: parnor stops there, and the file keeps what
// the run left, block 0 with its pattern.
TEST_F(ParnorCli, AnImageFileIsReadAndWrittenBack) {
  std::vector<char> bytes(0x4000, static_cast<char>(0xFF));
  // The first byte of block 1; the same value is expected in the file after the failed erase.
  bytes[0x2000] = 0x12;
  const fs::path file = dir / "nor.bin";
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Exit r = run("--nor amd,16,2x8K,erase-fail=1,image=" + file.string() + " --until 'Test failed.' --time 5");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n-E- Could not erase block 1\n\r"), std::string::npos) << r.out;
  const std::string kept = slurp(file);
  ASSERT_EQ(kept.size(), 0x4000u);
  EXPECT_EQ(kept[0x3FF], char(0xFF));
  // Offset 0x412 is 0x12 into the second chunk, which starts at 0x400.
  EXPECT_EQ(kept[0x400 + 0x12], char(0x12)) << "chunks of 1 KiB";
  EXPECT_EQ(kept[0x2000], char(0x12));
}

// One device of each bus width, since here the program itself is fetched from the NOR flash.
TEST_F(ParnorCli, NorflashImagesBootFromEachDevice) {
  for (const char* nor : {"intel,8,64x64K", "amd,32,8x8K+63x64K", "intel,16,4x128K"}) {
    Exit r = run(std::string("--nor ") + nor + " --until 'Skeleton 1.4' --time 1", "skeleton-norflash");
    EXPECT_EQ(r.status, 0) << nor << ": " << r.err;
  }
}

TEST_F(ParnorCli, WrongArgumentsGetOneLine) {
  // 8193 bytes, one more than the 1x8K device holds.
  std::ofstream(dir / "big.bin", std::ios::binary) << std::string(0x2001, 'x');
  struct Case {
    std::string args, error;
    // Overridden by the last case, which needs an image that is loaded into the NOR flash.
    const char* program = "parnor-sdram";
  };
  const Case cases[] = {
      {"--nor amd,12,64x64K", "--nor: width '12' is not 8, 16 or 32"},
      {"--nor amd,16,3x64K", "--nor: the map '3x64K' totals 196608 bytes, not a power of two up to 8 MiB"},
      {"--nor intel,16,64x64K,protect=1", "--nor: unknown or bad knob 'protect=1'"},
      {"--nor amd,16,1x8K,image=" + (dir / "missing.bin").string(), (dir / "missing.bin").string() + ": cannot read"},
      {"--nor amd,16,1x8K,image=" + (dir / "big.bin").string(),
       (dir / "big.bin").string() + ": 8193 bytes, more than the device's 8192"},
      {"--nor-log " + (dir / "no" / "such" / "log").string(), (dir / "no" / "such" / "log").string() + ": cannot write"},
      {"--nor amd,16,1x4K", "reaches beyond the NOR flash's 4096 bytes", "skeleton-norflash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Exit r = run(c.args + " --time 0.1", c.program);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    // The first newline is also the last character, so the error is exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

}  // namespace
