// rawnand through the front end: the part and its knobs from --nand, an image file of its
// contents, the log file of --nand-log, and one clear line for a wrong argument.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "front_end_run.h"

namespace {

using namespace qn48sim::testing;

std::string rawnand() { return std::string(QN48_IMAGE_DIR) + "/rawnand-sram.elf"; }

class RawnandCli : public FrontEndTest {
 protected:
  // The image path goes in front, so each test names nothing but the options it is about.
  Exit run(const std::string& args) { return run_front_end(rawnand() + " " + args); }
};

TEST_F(RawnandCli, AnUnknownPartIsLoggedOperationByOperation) {
  const fs::path log = dir / "nand.log";
  // The doubled backslashes hand the front end a literal \n\r inside the quotes, to be turned into
  // the two characters there.
  Exit r = run("--nand 51000000 --nand-log " + log.string() + " --until 'Device Unknown\\n\\r' --time 1");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Nandflash ID is 0x00000051\n\r"), std::string::npos) << r.out;
  // Reset, READ ID, its address and four bytes read: an unknown part sees no array command after
  // them.
  EXPECT_EQ(slurp(log), "cmd FF\ncmd 90\naddr 00\nid 4\n");
}

// Block 1's page 0 carries a marker in the image file: rawnand skips it.
TEST_F(RawnandCli, AnImageFileGivesThePartItsContents) {
  std::vector<char> image(4096 * 264, static_cast<char>(0xFF));
  // Page 16 is block 1's page 0, at 16 pages a block; past its 256 data bytes, spare byte 5 is the
  // marker, so the offset is 4224 + 261 = 4485.
  image[16 * 264 + 256 + 5] = 0x00;
  const fs::path file = dir / "nand.bin";
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // front end opens the file.
  std::ofstream(file, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
  Exit r = run("--nand 516E0000,image=" + file.string() + " --until 'Skip bad block      1: \\n\\r' --time 2");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("SkipBlockNandFlash_EraseBlock: Block is BAD\n\r"), std::string::npos) << r.out;
}

TEST_F(RawnandCli, WrongArgumentsGetOneLine) {
  std::ofstream(dir / "short.bin", std::ios::binary) << "abc";
  struct Case { std::string args, error; };
  const Case cases[] = {
      {"--nand 6E", "--nand: '6E' is not four READ ID bytes in hex (e.g. ECDA1015 or EC:DA:10:15)"},
      {"--nand 516E0000,flip=1", "--nand: unknown or malformed NAND knob 'flip=1'"},
      {"--nand 516E0000,image=" + (dir / "missing.bin").string(), (dir / "missing.bin").string() + ": cannot read"},
      {"--nand 516E0000,image=" + (dir / "short.bin").string(),
       (dir / "short.bin").string() + ": 3 bytes, the part holds 1081344 (4096 pages of 256 + 8 bytes)"},
      {"--nand-log " + (dir / "no" / "such" / "log").string(), (dir / "no" / "such" / "log").string() + ": cannot write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Exit r = run(c.args + " --time 0.1");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    // The first newline must be the last character, hence one line. An empty text would pass here
    // too (npos equals 0 - 1), so the check above is the one that demands a message.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

}  // namespace
