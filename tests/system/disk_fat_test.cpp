// Real data on diskgadget: a FAT file system made by mkfs.fat with files copied in by
// mcopy, written by the host and read back byte for byte, then checked by fsck.fat; and
// the front end's --usb-host disk with its disk jobs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "disk_session.h"

namespace qn48sim {
namespace {

namespace fs = std::filesystem;

// Pushes a real file system image and the front end's disk jobs through the simulated disk, and
// judges the result with outside tools and exact byte comparison. The small helpers run shell
// commands and move whole files in and out of byte vectors. Each test works in its own temporary
// directory, which the fixture creates before the body and removes after it. The first test drives
// the disk in this process through DiskSession; the second starts the front end as a separate
// process and sees only its exit code, its error text and the files it leaves.
bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Gives the command's exit code, or -1 when the shell did not exit normally, so a killed tool
// cannot pass a check for 0.
int shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened gives an empty vector, not an error, so callers compare the size or
// the content.
Bytes slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spill(const fs::path& p, const Bytes& data) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

class DiskFat : public ::testing::Test, public DiskSession {
 protected:
  // The process id and the test's name together keep tests that run at the same time out of each
  // other's files.
  fs::path dir = fs::temp_directory_path() / ("qn48sim-disk-" + std::to_string(getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
};

// 64 KiB per command, as a host moves a large request.
constexpr std::uint16_t blocks_per_command = 128;

TEST_F(DiskFat, FileSystemWrittenAndReadBackIsClean) {
  for (const char* tool : {"mkfs.fat", "mcopy", "fsck.fat"}) {
    if (!have(tool)) GTEST_SKIP() << tool << " not on the PATH (tools/bootstrap installs dosfstools and mtools)";
  }
  const fs::path image = dir / "fat.img", back = dir / "back.img";
  spill(dir / "hello.txt", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
  spill(dir / "data.bin", pattern(20000, 3));
  ASSERT_EQ(shell("mkfs.fat -C -n QN48DISK " + image.string() + " 128 >/dev/null"), 0);
  ASSERT_EQ(shell("mcopy -i " + image.string() + " " + (dir / "hello.txt").string() + " " +
                  (dir / "data.bin").string() + " ::/"), 0);
  const Bytes fat = slurp(image);
  // The loops below depend on this size: 131072 bytes are 256 blocks, exactly two commands of 128.
  // Each chunk is cut at full length, so an image that is no multiple of 64 KiB would be read past
  // its end.
  ASSERT_EQ(fat.size(), 128u * 1024);

  ASSERT_TRUE(attach("sdram"));
  const std::uint32_t blocks = static_cast<std::uint32_t>(fat.size() / block_bytes);
  for (std::uint32_t lba = 0; lba < blocks; lba += blocks_per_command) {
    auto from = fat.begin() + static_cast<std::ptrdiff_t>(lba) * block_bytes;
    Bytes chunk(from, from + blocks_per_command * block_bytes);
    ASSERT_TRUE(wait([&](auto done) { disk->write(lba, chunk, done); }, 20.0).passed()) << "block " << lba;
  }
  Bytes read;
  for (std::uint32_t lba = 0; lba < blocks; lba += blocks_per_command) {
    BotResult r = wait([&](auto done) { disk->read(lba, blocks_per_command, done); }, 20.0);
    ASSERT_TRUE(r.passed()) << "block " << lba;
    read.insert(read.end(), r.data.begin(), r.data.end());
  }
  EXPECT_TRUE(read == fat) << "the image read back differs";
  // Looks at the simulated memory directly, so a fault in READ(10) and one in WRITE(10) that
  // cancel out still show.
  EXPECT_TRUE(window(0, fat.size()) == fat) << "the SDRAM window differs";
  spill(back, read);
  // With -n fsck.fat only checks and changes nothing, so its verdict is on the bytes as they were
  // read back.
  EXPECT_EQ(shell("fsck.fat -n " + back.string() + " >/dev/null 2>&1"), 0) << "fsck.fat finds the image unclean";
  EXPECT_EQ(shell("mtype -i " + back.string() + " ::/hello.txt > " + (dir / "out.txt").string()), 0);
  EXPECT_EQ(slurp(dir / "out.txt"), (Bytes{'h', 'e', 'l', 'l', 'o', '\n'}));
}

// The front end beside this test's build tree: build/host/qn48sim.
fs::path front_end() { return fs::canonical("/proc/self/exe").parent_path() / "../../qn48sim"; }

TEST_F(DiskFat, FrontEndWritesAndReadsTheDisk) {
  const Bytes data = pattern(3 * block_bytes, 2);
  spill(dir / "in.bin", data);
  spill(dir / "odd.bin", Bytes(700, 1));
  const std::string sim = front_end().string() + " " + testing::image("diskgadget", "sdram");
  auto run = [&](const std::string& args) {
    return shell(sim + " --usb-host disk " + args + " >" + (dir / "out").string() + " 2>" + (dir / "err").string());
  };
  auto err = [&] {
    Bytes e = slurp(dir / "err");
    return std::string(e.begin(), e.end());
  };
  // The three blocks written are 7 to 9, while the read takes 6 to 10, one more on either side.
  // The data must therefore start 512 bytes into the file read back and end at byte 2048.
  ASSERT_EQ(run("--usb-disk-write " + (dir / "in.bin").string() + "@7 --usb-disk-read 6+5:" +
                (dir / "back.bin").string() + " --time 1.5"), 0) << err();
  EXPECT_NE(err().find("usb: bulk-only: vendor 'KYLOR', product 'Mass Storage MSD', revision '0.01', "
                       "2048 blocks of 512 bytes, removable"), std::string::npos) << err();
  const Bytes back = slurp(dir / "back.bin");
  ASSERT_EQ(back.size(), 5 * block_bytes);
  EXPECT_TRUE(Bytes(back.begin() + block_bytes, back.begin() + 4 * block_bytes) == data);

  struct Bad {
    std::string args, message;
  };
  // The first three fail on the argument or the input file. The others need a closer look: 700
  // bytes are one block and 188 bytes over, 2047+2 asks for block 2048 when 2047 is the last, and
  // 0.05 s is too short for the job to finish.
  const Bad bad[] = {
      {"--usb-disk-read 6:x --time 0.1", "--usb-disk-read wants LBA+COUNT:FILE, not '6:x'"},
      {"--usb-disk-write nowhere@0 --time 0.1", "cannot read 'nowhere'"},
      {"--usb-disk-write " + (dir / "in.bin").string() + "@x --time 0.1", "--usb-disk-write wants FILE@LBA"},
      {"--usb-disk-write " + (dir / "odd.bin").string() + "@0 --time 1", "is not a whole number of 512-byte blocks"},
      {"--usb-disk-read 2047+2:" + (dir / "x").string() + " --time 1", "lie beyond the disk's 2048"},
      {"--usb-disk-read 0+1:" + (dir / "x").string() + " --time 0.05", "not done by the end of the run"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.args);
    EXPECT_NE(run(b.args), 0);
    EXPECT_NE(err().find(b.message), std::string::npos) << err();
  }
  EXPECT_FALSE(fs::exists(dir / "x")) << "nothing written for a job that failed";
}

}  // namespace
}  // namespace qn48sim
