// The front end's two-wire options: the EEPROM settings as parsed, and a run with the
// EEPROM taken off the board and the bus log written to a file.
#include "cli/twi_options.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim_images.h"

namespace qn48sim {
namespace {

namespace fs = std::filesystem;

TEST(EepromOption, SettingsAndKnobs) {
  cli::EepromSetting s;
  std::string error;
  // Gives every kind of setting in one argument: numbers in decimal and hex, bare switches, and a
  // flipped bit written as address and bit number.
  ASSERT_TRUE(cli::parse_eeprom("size=0x800,page=64,cycle=12,protect,flip=0x105:7,nack-data,hold-clock", s, error))
      << error;
  EXPECT_FALSE(s.absent);
  EXPECT_EQ(s.config.size, 0x800u);
  EXPECT_EQ(s.config.page, 64u);
  // The cycle is given in milliseconds, so 12 becomes 0.012 s.
  EXPECT_EQ(s.config.write_cycle, from_seconds(0.012));
  EXPECT_TRUE(s.config.write_protected && s.config.nack_data && s.config.hold_clock);
  // flip is optional and must hold a value before the next lines look into it.
  ASSERT_TRUE(s.config.flip);
  EXPECT_EQ(s.config.flip->address, 0x105u);
  EXPECT_EQ(s.config.flip->bit, 7u);
  ASSERT_TRUE(cli::parse_eeprom("absent", s, error));
  EXPECT_TRUE(s.absent);
  // The same object is parsed into again. Page reads 256 and not the earlier 64, so each parse
  // starts from the defaults. A flip without a bit number means bit 0.
  ASSERT_TRUE(cli::parse_eeprom("flip=3", s, error));
  EXPECT_EQ(s.config.flip->bit, 0u);
  EXPECT_EQ(s.config.page, 256u) << "defaults for what is not given";
}

TEST(EepromOption, ImageFromAFile) {
  // The process number in the name keeps test runs that go on at the same time from sharing the
  // file.
  const fs::path file = fs::temp_directory_path() / ("qn48sim-eeprom-" + std::to_string(getpid()));
  // The stream is a temporary, so the file is closed and its bytes written out by the end of this
  // statement, before the parser opens it.
  std::ofstream(file, std::ios::binary) << "\x01\x02\x03";
  cli::EepromSetting s;
  std::string error;
  ASSERT_TRUE(cli::parse_eeprom("image=" + file.string(), s, error)) << error;
  EXPECT_EQ(s.config.image, (std::vector<std::uint8_t>{1, 2, 3}));
  // Three bytes do not fit in two. The page is set as well because the default of 256 would exceed
  // the size and could bring up the page error instead.
  EXPECT_FALSE(cli::parse_eeprom("size=2,page=2,image=" + file.string(), s, error));
  EXPECT_EQ(error, "EEPROM image is larger than the EEPROM");
  fs::remove(file);
}

TEST(EepromOption, WrongSettingsGetOneLine) {
  struct Case { const char* argument; const char* error; };
  // Each argument is paired with the exact line the user would see. The last row shows that absent
  // is understood only as the whole argument, not within a list.
  const Case cases[] = {
      {"size=3000", "EEPROM size must be a power of two up to 65536 bytes"},
      {"page=100", "EEPROM page must be a power of two up to its size"},
      {"page=-64", "EEPROM page '-64' is not a number up to 4294967295"},
      {"cycle=soon", "EEPROM cycle 'soon' is not a number up to 60000"},
      {"flip=1:8", "EEPROM flip '1:8' is not ADDRESS[:BIT]"},
      {"flip=0x10000", "EEPROM flipped bit lies outside it"},
      {"image=/nonexistent/eeprom", "cannot read EEPROM image '/nonexistent/eeprom'"},
      {"wp", "unknown EEPROM setting 'wp'"},
      {"colour=red", "unknown EEPROM setting 'colour'"},
      {"", "unknown EEPROM setting ''"},
      {"absent,page=64", "unknown EEPROM setting 'absent'"},
  };
  for (const Case& c : cases) {
    // A fresh setting and error text for each row, so that a message left by the row before cannot
    // satisfy this one.
    cli::EepromSetting s;
    std::string error;
    EXPECT_FALSE(cli::parse_eeprom(c.argument, s, error)) << c.argument;
    EXPECT_EQ(error, c.error) << c.argument;
  }
}

TEST(TwiLogOption, AbsentEepromIsNotAcknowledgedOnTheLog) {
  // The simulator is found relative to the test binary, two directories above it, so the working
  // directory does not matter.
  const fs::path exe = fs::canonical("/proc/self/exe").parent_path() / "../../qn48sim";
  const fs::path log = fs::temp_directory_path() / ("qn48sim-twi-" + std::to_string(getpid()) + ".log");
  // The expected console text goes in single quotes, since the shell would otherwise act on its
  // spaces and parentheses. The time option bounds the run if the text never comes.
  const std::string cmd = exe.string() + " " + testing::image_path("i2cmem-sram") +
                          " --eeprom absent --twi-log " + log.string() +
                          " --until '-I- 256 comparison error(s) found' --time 2 >/dev/null 2>&1 </dev/null";
  const int status = std::system(cmd.c_str());
  // std::system returns a wait status, whose exit code means something only after a normal exit.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(log);
  std::vector<std::string> lines;
  // Cuts each line after the closing bracket and the space behind it, leaving only the bus event.
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(']') + 2));
  // The lines are indexed below, so there must be at least three.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "START");
  EXPECT_EQ(lines[1], "ADDRESS 0x50 W NACK");
  EXPECT_EQ(lines[2], "STOP");
  // A refused address gives exactly START, ADDRESS and STOP, so a whole number of such triples
  // means that no data byte got onto the bus.
  EXPECT_EQ(lines.size() % 3, 0u) << "every transfer ends at its address";
  fs::remove(log);
}

}  // namespace
}  // namespace qn48sim
