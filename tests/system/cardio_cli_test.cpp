// cardio through the front end: the card from --sd-card, an image file written back with
// what the run left on the card, the command log of --sd-log, a clock above the card's
// limit reported as a warning, and one clear line for a wrong argument.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "front_end_run.h"

namespace {

using namespace qn48sim::testing;

std::string cardio() { return std::string(QN48_IMAGE_DIR) + "/cardio-sdram.elf"; }

class CardioCli : public FrontEndTest {
 protected:
  Exit run(const std::string& args) { return run_front_end(cardio() + " " + args); }
};

// A 16 KiB SD v1 card: blocks 0-29 are rewritten by pass 2, 30 by pass 1 only, 31 keeps
// the image's.
TEST_F(CardioCli, TheImageFileGetsTheCardsContentsBack) {
  const fs::path file = dir / "card.img";
  {
    std::ofstream out(file, std::ios::binary);
    const std::string image(32 * 512, 'x');
    out << image;
  }
  const fs::path log = dir / "sd.log";
  Exit r = run("--sd-card sdv1,csize=7,image=" + file.string() + " --sd-log " + log.string() +
               " --until '-D- SD_StopTransmission()\\n\\r' --time 20");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string after = slurp(file);
  ASSERT_EQ(after.size(), 32u * 512);
  for (unsigned b = 0; b < 30; ++b) EXPECT_EQ(after[b * 512 + 7], static_cast<char>(b)) << b;
  EXPECT_EQ(after[30 * 512 + 7], 0x02);  // pass 1's pattern: 7 & 0xAA
  EXPECT_EQ(after.substr(31 * 512), std::string(512, 'x'));
  const std::string lines = slurp(log);
  std::istringstream in(lines);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(first.substr(first.find(' ') + 1), "INIT 400290 Hz 4-bit");
  EXPECT_EQ(second.substr(second.find(' ') + 1), "CMD0 0x00000000 400290 Hz 4-bit");
  EXPECT_NE(lines.find(" CMD16 0x00000200 -> 0x00000900 400290 Hz 4-bit\n"), std::string::npos);
  EXPECT_NE(lines.find(" WRITE block 0 11008000 Hz 4-bit\n"), std::string::npos);
  EXPECT_NE(lines.find(" READ block 29 1000727 Hz 4-bit\n"), std::string::npos);
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
}

TEST_F(CardioCli, AnEmptySlotFailsTheRun) {
  Exit r = run("--sd-card none --time 5");
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.out.find("-E- SD/MMC card initialization failed\n\r"), std::string::npos);
  EXPECT_NE(r.err.find("TRACE_Halt"), std::string::npos) << r.err;
}

// A card left in identification when the program raises the clock is warned about.
TEST_F(CardioCli, AClockAboveTheCardsLimitIsAWarning) {
  Exit r = run("--sd-card sdhc,csize=0,never-ready --time 5");
  EXPECT_NE(r.err.find("qn48sim: warning: SD card clock 11008000 Hz is above the card's 400000 Hz in identification\n"),
            std::string::npos)
      << r.err;
}

TEST_F(CardioCli, AWrongCardIsOneLine) {
  for (const char* arg : {"sdv3", "sdhc,csize=0x400000", "sdv1,read_bl_len=12", "sdhc,c_size_mult=2", "sdv1,knob",
                          "mmc,no-answer=0", "sdv2,busy=1", "sdv2,csize=x"}) {
    Exit r = run(std::string("--sd-card ") + arg);
    EXPECT_EQ(r.status, 2) << arg;
    EXPECT_EQ(r.err.rfind("qn48sim: ", 0), 0u) << arg << ": " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << arg << ": " << r.err;
  }
  Exit r = run("--sd-card sdv1,image=" + (dir / "none.img").string() + " --time 1");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("none.img: cannot read"), std::string::npos) << r.err;
}

}  // namespace
