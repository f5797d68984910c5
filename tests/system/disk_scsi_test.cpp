// The block commands and the logical unit at their edges on diskgadget: zero-length and
// out-of-range transfers, the response records cut to the host's allocation, the sense
// a failure leaves, a busy medium, and commands the device does not know.
#include <gtest/gtest.h>

#include "disk_session.h"

namespace qn48sim {
namespace {

// Sends single commands at the limits of the logical unit and compares status, residue, bytes
// moved and the device's console trace with tables of expected values. The fixture attaches a
// fresh disk for each test, and sense() fetches the sense data that the last failure left. Each
// table loop notes the console's length before a command, so that only the text printed from there
// on is searched. Order matters around a failure: the sense has to be read before another command,
// and reading it clears it.
Bytes sense(DiskSession& s, std::uint8_t allocation) {
  BotResult r = s.wait([&](auto done) { s.disk->request_sense(allocation, done); });
  EXPECT_TRUE(r.passed());
  return r.data;
}

class DiskScsi : public ::testing::Test, public DiskSession {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests can take an attached
  // disk for granted.
  void SetUp() override { ASSERT_TRUE(attach("sdram")); }
  // Sense key, additional sense code and qualifier of an 18-byte REQUEST SENSE.
  std::vector<int> sense_codes() {
    // A response of another length gives an empty vector, which fails the caller's comparison
    // instead of indexing past the end. The key is the low four bits of byte 2; the upper bits are
    // flags and are masked off.
    Bytes d = sense(*this, 18);
    if (d.size() != 18) return {};
    return {d[2] & 0x0F, d[12], d[13]};
  }
};

TEST_F(DiskScsi, BlockCommandsAtTheEdgesOfTheUnit) {
  struct Case {
    const char* what;
    Bytes cdb;
    std::uint32_t host_length;
    bool in;
    std::uint8_t status;
    std::uint32_t residue;
    std::size_t moved;
    std::vector<std::string> tokens;
  };
  // The unit has blocks 0 to 2047, so 2047 is the last good address and 2048 the first bad one.
  // The WRITE(10) across that edge moves all 1024 bytes over the bus but stores only the first
  // block, hence a residue of 512 with 1024 moved. The three-block READ(10) lists its tokens block
  // by block to show that each is read, sent and followed by the next in turn.
  const Case cases[] = {
      {"READ(10) of 0 blocks", ScsiDisk::block10(scsi::read10, 0, 0), 0, true, 0, 0, 0, {"W: Case 1\n\r", "Read(10) ", "Cplt "}},
      {"WRITE(10) of 0 blocks", ScsiDisk::block10(scsi::write10, 0, 0), 0, false, 0, 0, 0, {"Write(10) ", "End ", "Cplt "}},
      {"READ(10) of the last block", ScsiDisk::block10(scsi::read10, 2047, 1), 512, true, 0, 0, 512, {"LUNRead(2047) ", "Next ", "Cplt "}},
      {"READ(10) of block 2048", ScsiDisk::block10(scsi::read10, 2048, 1), 512, true, 1, 512, 0,
       {"W: LUN_Read: Data too big\n\r", "W: RBC_Read10: Failed to start reading media\n\r",
        "W: MSD_ProcessCommand: Command failed\n\r", "Cplt ", "StaIN "}},
      {"READ(10) of block 0xFFFFFFFF", ScsiDisk::block10(scsi::read10, 0xFFFFFFFF, 1), 512, true, 1, 512, 0,
       {"W: LUN_Read: Data too big\n\r"}},
      {"WRITE(10) of blocks 2047 and 2048", ScsiDisk::block10(scsi::write10, 2047, 2), 1024, false, 1, 512, 1024,
       {"LUNWrite(2047) ", "LUNWrite(2048) ", "W: LUN_Write: Data too big\n\r", "StaOUT "}},
      {"READ(10) of 3 blocks", ScsiDisk::block10(scsi::read10, 0, 3), 1536, true, 0, 0, 1536,
       {"LUNRead(0) ", "Ok ", "Sending ", "Sent ", "Next ", "LUNRead(1) ", "Ok ", "Sending ", "Sent ", "Next ",
        "LUNRead(2) ", "Ok ", "Sending ", "Sent ", "Next ", "Cplt "}},
      {"VERIFY(10)", ScsiDisk::block10(scsi::verify10, 0, 16), 0, false, 0, 0, 0, {"Verify(10) ", "Cplt "}},
      {"PREVENT ALLOW MEDIUM REMOVAL", {0x1E, 0, 0, 0, 1, 0}, 0, false, 0, 0, 0, {"PrevAllowRem ", "Cplt "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t from = sim.console().size();
    // An OUT command sends exactly the announced number of bytes, all 0x5A, which is the value
    // looked for in block 2047 after the loop. An IN command sends none.
    BotResult r = scsi(c.cdb, c.host_length, c.in, Bytes(c.in ? 0 : c.host_length, 0x5A));
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.status(), c.status);
    EXPECT_EQ(r.residue(), c.residue);
    EXPECT_EQ(r.moved, c.moved);
    EXPECT_TRUE(in_order(main_loop(from), c.tokens));
    if (c.status == 1) {
      EXPECT_EQ(sense_codes(), (std::vector<int>{3, 0x24, 0})) << "MEDIUM ERROR after a failed command";
    }
  }
  // the block written in the failed WRITE(10) landed; nothing beyond the unit was touched
  EXPECT_EQ(window(2047 * block_bytes, block_bytes), Bytes(block_bytes, 0x5A));
}

TEST_F(DiskScsi, ResponsesCutToTheAllocationLength) {
  struct Case {
    const char* what;
    Bytes cdb;
    std::uint32_t host_length;
    std::size_t moved;
    std::uint32_t residue;
    bool stalled;
  };
  // When the host asks for more than the record holds, the rest is residue: INQUIRY has 96 bytes,
  // so 255 leaves 159; MODE SENSE(6) has 4, so 192 leaves 188; REQUEST SENSE has 20, so 252 leaves
  // 232. When the allocation is no larger than the record, the transfer ends without a halt.
  const Case cases[] = {
      {"INQUIRY 36", {0x12, 0, 0, 0, 36, 0}, 36, 36, 0, false},
      {"INQUIRY 255", {0x12, 0, 0, 0, 255, 0}, 255, 96, 159, true},
      {"INQUIRY 0", {0x12, 0, 0, 0, 0, 0}, 0, 0, 0, false},
      {"MODE SENSE(6) 0x3F 192", {0x1A, 0, 0x3F, 0, 192, 0}, 192, 4, 188, true},
      {"MODE SENSE(6) 0x3F 0", {0x1A, 0, 0x3F, 0, 0, 0}, 0, 0, 0, false},
      {"REQUEST SENSE 18", {0x03, 0, 0, 0, 18, 0}, 18, 18, 0, false},
      {"REQUEST SENSE 252", {0x03, 0, 0, 0, 252, 0}, 252, 20, 232, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t from = sim.console().size();
    BotResult r = scsi(c.cdb, c.host_length, true);
    EXPECT_TRUE(r.passed());
    EXPECT_EQ(r.moved, c.moved);
    EXPECT_EQ(r.residue(), c.residue);
    EXPECT_FALSE(r.data_stalled) << "a short packet ends the data stage";
    EXPECT_EQ(r.status_stalled, c.stalled) << "the IN halt of case 5 meets the status stage";
    if (c.stalled) {
      EXPECT_TRUE(in_order(main_loop(from), {"W: MSDDriver_PreProcessCommand: Case 5\n\r", "StallIn ", "SendCSW "}));
    }
    // The additional length counts the bytes after byte 4, so 36 bytes moved give 31 and 96 give
    // 91. The size check keeps the empty INQUIRY from being indexed.
    if (c.cdb[0] == 0x12 && c.moved > 4) {
      EXPECT_EQ(r.data[4], c.moved - 5) << "additional length matches";
    }
    if (c.cdb[0] == 0x1A && c.moved) {
      EXPECT_EQ(r.data, (Bytes{0x03, 0, 0, 0}));
    }
    // Byte 7 counts the bytes after the first eight of the full 20-byte record, 12 in all. It
    // stays 0x0C when only 18 bytes are asked for, so it is not reduced with the allocation.
    if (c.cdb[0] == 0x03) {
      EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 8), (Bytes{0xF0, 0, 0, 0, 0, 0, 0, 0x0C}));
    }
  }
}

TEST_F(DiskScsi, UnknownCommandsAndPagesFailWithIllegalRequest) {
  struct Case {
    const char* what;
    Bytes cdb;
    std::uint32_t host_length;
    bool in;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"opcode 0x55", {0x55, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, false,
       {"W: MSDDriver_ProcessCommand: Unknown command 0x55\n\r", "StaIN ", "Cplt "}},
      {"opcode 0x35 with data out", {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 512, false,
       {"W: MSDDriver_ProcessCommand: Unknown command 0x35\n\r", "StaOUT ", "Cplt "}},
      {"MODE SENSE(6) page 0x1C", {0x1A, 0, 0x1C, 0, 192, 0}, 192, true,
       {"W: SBC_GetCommandInformation: Page code not supported (0x1C)\n\r", "ModeSense(6) ",
        "W: MSDDriver_ProcessCommand: Unknown command 0x1A\n\r", "StaIN "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // the case the previous command left (here case 5, a halt and a residue) is not reused
    ASSERT_EQ(wait([&](auto done) { disk->read_capacity(done); }).status(), 0);
    // Asks for 40 bytes of an 8-byte answer on purpose, which leaves a residue of 32 behind. The
    // unknown command that follows must report 0, so a value carried over would show.
    ASSERT_EQ(scsi({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 40, true).residue(), 32u);
    std::size_t from = sim.console().size();
    BotResult r = scsi(c.cdb, c.host_length, c.in, Bytes(c.in ? 0 : c.host_length, 1));
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.status(), 1) << "failed, not a phase error";
    EXPECT_EQ(r.residue(), 0u);
    // Without a data stage there is no data endpoint for the host to find halted, so opcode 0x55
    // fails through its status alone.
    EXPECT_EQ(r.data_stalled, c.host_length > 0) << "the data endpoint halted";
    EXPECT_FALSE(r.recovered);
    EXPECT_TRUE(in_order(main_loop(from), c.tokens));
    EXPECT_EQ(sense_codes(), (std::vector<int>{5, 0x24, 0})) << "ILLEGAL REQUEST, INVALID FIELD IN CDB";
    EXPECT_EQ(sense_codes(), (std::vector<int>{0, 0, 0})) << "cleared by the successful REQUEST SENSE";
  }
}

TEST_F(DiskScsi, BusyMediumFailsTestUnitReady) {
  // This is the mangled name of medias in an unnamed namespace of the firmware; the test reaches
  // into the device's memory through it, as no command sets the state.
  auto medias = sim.symbol("_ZN12_GLOBAL__N_16mediasE");
  ASSERT_TRUE(medias);
  const std::uint32_t state = *medias + 48;  // Media::state
  // Only the low byte of the word is compared. The fallback of 99 makes a failed read fail the
  // check too, instead of passing for an idle medium.
  ASSERT_EQ(sim.read_word(state).value_or(99) & 0xFF, 0u);
  ASSERT_TRUE(sim.write_word(state, 1));
  std::size_t from = sim.console().size();
  BotResult r = wait([&](auto done) { disk->test_unit_ready(done); });
  EXPECT_EQ(r.status(), 1);
  EXPECT_TRUE(in_order(main_loop(from), {"TstUnitRdy ", "Bsy ", "W: MSD_ProcessCommand: Command failed\n\r"}));
  from = sim.console().size();
  // READ(10) meets the busy medium on another path than TEST UNIT READY, so it has its own
  // messages to check.
  r = wait([&](auto done) { disk->read(0, 1, done); });
  EXPECT_EQ(r.status(), 1);
  EXPECT_TRUE(in_order(main_loop(from), {"I: Media busy\n\r", "W: LUN_Read: Cannot read media\n\r"}));
  // Puts the idle state back, and the command after it shows that neither failure left the unit
  // stuck.
  ASSERT_TRUE(sim.write_word(state, 0));
  EXPECT_TRUE(wait([&](auto done) { disk->test_unit_ready(done); }).passed());
}

}  // namespace
}  // namespace qn48sim
