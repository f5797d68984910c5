// The thirteen cases of the Bulk-Only transport on diskgadget: TEST UNIT READY, READ
// CAPACITY(10), READ(10) and WRITE(10) with the host's length none, below, equal to and
// above the device's, in each direction; per case the case line, the bytes moved, the
// endpoint that halts, the residue, the status and the disk afterwards.
#include <gtest/gtest.h>

#include "disk_session.h"

namespace qn48sim {
namespace {

using scsi::read10, scsi::write10;

const Bytes tur = {0x00, 0, 0, 0, 0, 0};
const Bytes capacity = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
Bytes rw(std::uint8_t op, std::uint16_t blocks) { return ScsiDisk::block10(op, 40, blocks); }

struct Case {
  int number;
  Bytes cdb;
  std::uint32_t host_length;
  bool in;
  std::size_t out_bytes;  // OUT data the host sends
  std::size_t moved;      // OUT: what the device took, two banks of it into a halted endpoint
  const char* halted;  // the data endpoint that stalled the host: "IN", "OUT" or ""
  std::uint32_t residue;
  std::uint8_t status;
  std::size_t written;  // bytes of block 40 on that the disk holds from the host afterwards
};

class DiskCases : public ::testing::Test, public DiskSession {};

TEST_F(DiskCases, ThirteenCases) {
  ASSERT_TRUE(attach("sdram"));
  const Case cases[] = {
      {1, tur, 0, false, 0, 0, "", 0, 0, 0},
      {2, capacity, 0, false, 0, 0, "", 0, 2, 0},
      {3, rw(write10, 1), 0, false, 0, 0, "", 0, 2, 0},
      {4, tur, 64, true, 0, 0, "IN", 64, 0, 0},
      {5, capacity, 40, true, 0, 8, "IN", 32, 0, 0},
      {5, rw(read10, 1), 1024, true, 0, 512, "IN", 512, 0, 0},
      {6, capacity, 8, true, 0, 8, "", 0, 0, 0},
      {7, capacity, 4, true, 0, 4, "", 0, 2, 0},
      {8, rw(write10, 1), 512, true, 0, 0, "IN", 0, 2, 0},
      {9, tur, 1024, false, 1024, 128, "OUT", 1024, 0, 0},
      {10, capacity, 1024, false, 1024, 128, "OUT", 0, 2, 0},
      {11, rw(write10, 1), 1024, false, 1024, 640, "OUT", 512, 0, 512},
      {12, rw(write10, 1), 512, false, 512, 512, "", 0, 0, 512},
      {13, rw(write10, 2), 512, false, 512, 512, "", 0, 2, 512},
  };
  const Bytes before = pattern(2 * block_bytes, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(c.number) + " opcode " + std::to_string(c.cdb[0]));
    ASSERT_TRUE(wait([&](auto done) { disk->write(40, before, done); }).passed());
    const Bytes data = pattern(c.out_bytes, 9);
    std::size_t from = sim.console().size();
    BotResult r = scsi(c.cdb, c.host_length, c.in, data);
    const std::string text = main_loop(from);
    const std::string line = c.number == 1   ? "W: Case 1\n\r"
                             : c.number == 6 ? ""
                                             : "W: MSDDriver_PreProcessCommand: Case " + std::to_string(c.number) + "\n\r";
    if (line.empty()) {
      EXPECT_EQ(text.find("Case "), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find(line), std::string::npos) << text;
    }
    EXPECT_EQ(r.transport, UsbStatus::Ok);
    EXPECT_TRUE(r.valid) << "a status wrapper with the command's tag";
    EXPECT_EQ(r.moved, c.moved);
    // a halt that cut the data stage, or (after a short data stage) stalled the status
    const std::string halted = r.data_stalled ? (c.in ? "IN" : "OUT") : r.status_stalled ? "IN" : "";
    EXPECT_EQ(halted, c.halted);
    EXPECT_EQ(r.residue(), c.residue);
    EXPECT_EQ(r.status(), c.status);
    EXPECT_EQ(r.recovered, c.status == 2) << "reset recovery after a phase error only";
    Bytes expected = before;
    std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.written), expected.begin());
    EXPECT_EQ(window(40 * block_bytes, expected.size()), expected);
    ASSERT_TRUE(wait([&](auto done) { disk->test_unit_ready(done); }).passed()) << "the transport works on";
  }
}

}  // namespace
}  // namespace qn48sim
