// The board file's parts in the machine: found by name and type, a second part of one
// type beside the first, and device contents kept in files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "board/qn48vx220_dev.h"
#include "core/simulation.h"

namespace qn48sim {
namespace {

// The lookup key is the part's lower-case name, while name() gives the display name. find returns
// null both for an unknown name and for a known name asked for with the wrong type.
TEST(Board, PartsAreFoundByNameAndType) {
  Simulation sim;
  Machine& m = sim.machine();
  Usart& usart0 = m.get<Usart>("usart0");
  EXPECT_EQ(usart0.base(), qn48vx220_dev::usart0.base);
  EXPECT_EQ(usart0.name(), "USART0");
  EXPECT_EQ(m.peripheral_at(qn48vx220_dev::usart0.base), &usart0);
  EXPECT_EQ(m.find<Usart>("usart1"), nullptr);
  EXPECT_EQ(m.find<Pit>("usart0"), nullptr) << "a part of another type";
  EXPECT_NE(m.find<SerialPeer>("serial_peer"), nullptr);
  EXPECT_NE(m.find<UsbHost>("usb_host"), nullptr);
}

// A second USART on its own block and lines; each is reached by its name and answers
// at its own address.
TEST(Board, ASecondPartOfOneTypeIsFoundByItsName) {
  Simulation sim;
  Machine& m = sim.machine();
  // Starts from a copy of the first USART's configuration, so the settings not changed below are
  // shared. Name, base address and peripheral number must differ for the two to be told apart.
  UsartConfig second = qn48vx220_dev::usart0;
  second.name = "usart1";
  second.base = qn48vx220_dev::usart0.base + 0x4000;
  second.id = qn48vx220_dev::usart0.id + 1;
  Usart& usart1 = m.add<Usart>(second);
  Usart& usart0 = m.get<Usart>("usart0");
  EXPECT_NE(&usart0, &usart1);
  EXPECT_EQ(&m.get<Usart>("usart1"), &usart1);
  EXPECT_EQ(usart1.config().id, second.id);
  // The address lies inside the block, not at its start, so the lookup has to go by range.
  EXPECT_EQ(m.peripheral_at(second.base + Usart::US_MR), &usart1);
  // The clock enable uses the new peripheral number, the bit after that of usart0.
  ASSERT_TRUE(sim.poke(qn48vx220_dev::pmc.base + Pmc::PCER, 1u << second.id));
  ASSERT_TRUE(sim.poke(second.base + Usart::US_MR, 0x8C0));
  EXPECT_EQ(*sim.peek(second.base + Usart::US_MR), 0x8C0u);
  // The first USART's mode register still reads 0, so the write reached only the block it was
  // addressed to.
  EXPECT_EQ(*sim.peek(qn48vx220_dev::usart0.base + Usart::US_MR), 0u);
}

TEST(Board, AttachmentsFollowTheConfiguration) {
  BoardConfig bare;
  // Only the parts attached to the board go away; the chip's own USART must still be there.
  bare.serial_peer = bare.usb_host = false;
  Simulation sim(bare);
  EXPECT_EQ(sim.machine().find<SerialPeer>("serial_peer"), nullptr);
  EXPECT_EQ(sim.machine().find<UsbHost>("usb_host"), nullptr);
  EXPECT_NE(sim.machine().find<Usart>("usart0"), nullptr);
}

class ContentsFile : public ::testing::Test {
 protected:
  // The folder carries the running test's name, so the tests of this fixture don't see each
  // other's files.
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("qn48sim-contents-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // The stream is a temporary that closes at the end of its statement, so the bytes are in the
  // file before its path is returned. Binary mode keeps them unchanged.
  std::string write(const std::string& name, const std::string& bytes) {
    std::ofstream((dir / name).string(), std::ios::binary) << bytes;
    return (dir / name).string();
  }
  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::filesystem::path dir;
};

TEST_F(ContentsFile, IsPaddedWithTheErasedValueOrRefused) {
  std::string error;
  // Two bytes for a device of four: the rest is filled with 0xFF, the erased value passed in. Five
  // bytes are refused, not cut short.
  auto bytes = read_contents(write("short", "ab"), 4, 0xFF, error);
  ASSERT_TRUE(bytes) << error;
  EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{'a', 'b', 0xFF, 0xFF}));
  EXPECT_FALSE(read_contents(write("long", "abcde"), 4, 0xFF, error));
  EXPECT_NE(error.find("5 bytes, more than the device's 4"), std::string::npos) << error;
  // A folder can be opened as a file on Linux and fails only when read, so it is tried beside a
  // missing path; both must give the same message.
  for (std::string path : {(dir / "missing").string(), dir.string()}) {
    error.clear();
    EXPECT_FALSE(read_contents(path, 4, 0xFF, error)) << path;
    EXPECT_EQ(error, path + ": cannot read");
  }
}

// A device that keeps its contents registers them; the machine writes them back, and a
// file that cannot be written keeps what it held.
TEST_F(ContentsFile, IsWrittenBackWhereADeviceAsks) {
  Simulation sim;
  // The second path can't be created because its parent folder "nodir" doesn't exist.
  std::string kept = write("kept", "old"), blocked = (dir / "nodir" / "file").string();
  std::vector<std::uint8_t> contents{'n', 'e', 'w', '!'};
  // The callback refers to the local vector, which therefore has to outlive the save calls below.
  sim.machine().save_on_exit(kept, [&] { return contents; });
  std::string error;
  EXPECT_TRUE(sim.machine().save_files(error)) << error;
  EXPECT_EQ(slurp(kept), "new!");
  // The first file stays registered, so the next save covers both, and the error must name the one
  // that failed.
  sim.machine().save_on_exit(blocked, [&] { return contents; });
  EXPECT_FALSE(sim.machine().save_files(error));
  EXPECT_EQ(error, blocked + ": cannot write");
}

}  // namespace
}  // namespace qn48sim
