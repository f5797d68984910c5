// What a compliance tester checks of the Bulk-Only transport on diskgadget: the class
// requests and their fields, invalid wrappers and reset recovery, halts cleared on
// endpoints that are not halted, and a transport that answers the next command with its
// own tag after a reconfiguration, a class reset in the middle of a command (swept across
// it) and an unplug.
#include <gtest/gtest.h>

#include "disk_session.h"

namespace qn48sim {
namespace {

// Works below the SCSI layer: the tests send raw wrappers, partial data and control requests, and
// leave the device in the middle of a command or with halted endpoints. They then recover by the
// means under test and call works(), which runs a complete TEST UNIT READY to show that the
// transport is in step again. The fixture attaches the disk first, so each test starts from a
// configured device. Several tests also write and read blocks afterwards, since a transport can
// answer an empty command and still mishandle data.
constexpr std::uint8_t endpoint_recipient = 2;

class DiskTransport : public ::testing::Test, public DiskSession {
 protected:
  void SetUp() override { ASSERT_TRUE(attach("sdram")); }
  int halted(std::uint8_t endpoint) { return status(endpoint_recipient, endpoint); }
  // TEST UNIT READY passes with its own tag.
  ::testing::AssertionResult works() {
    // The tag is drawn here so it can be compared: a status wrapper left over from an abandoned
    // command would carry an older one. A pass that needed reset recovery does not count either.
    const std::uint32_t tag = bot->next_tag();
    BotResult r = command({tag, 0, false, 0, {0, 0, 0, 0, 0, 0}});
    if (r.passed() && r.csw->tag == tag && !r.recovered) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "TEST UNIT READY: status " << int(r.status()) << ", valid " << r.valid
                                         << ", recovered " << r.recovered << "\n" << tail(1500);
  }
  // Only builds the bytes, with a fresh tag and a length of 512 per block; the caller sends them
  // and as much of the data stage as it wants. Four blocks announce 2048 bytes.
  Bytes wrapper(std::uint8_t op, std::uint32_t lba, std::uint16_t blocks, bool in) {
    return BotCommand{bot->next_tag(), blocks * block_bytes, in, 0, ScsiDisk::block10(op, lba, blocks)}.wrapper();
  }
};

TEST_F(DiskTransport, ClassRequestsCheckTheirFields) {
  struct Case {
    const char* what;
    bool reset;
    std::uint16_t value, index, length;
    bool stalled;
    const char* text;
  };
  // Each bad row changes a single field of a valid request, so a stall can be put down to that
  // field alone. The message repeats value, index and length in that order.
  const Case cases[] = {
      {"Get Max LUN", false, 0, 0, 1, false, "NewReq gMaxLun "},
      {"Get Max LUN, wLength 2", false, 0, 0, 2, true, "W: MSDDriver_RequestHandler: GetMaxLUN(0,0,2)\n\r"},
      {"Get Max LUN, wIndex 1", false, 0, 1, 1, true, "W: MSDDriver_RequestHandler: GetMaxLUN(0,1,1)\n\r"},
      {"Get Max LUN, wValue 1", false, 1, 0, 1, true, "W: MSDDriver_RequestHandler: GetMaxLUN(1,0,1)\n\r"},
      {"reset", true, 0, 0, 0, false, "NewReq Rst MSDReset "},
      {"reset, wIndex 1", true, 0, 1, 0, true, "W: MSDDriver_RequestHandler: Reset(0,1,0)\n\r"},
      {"reset, wValue 3", true, 3, 0, 0, true, "W: MSDDriver_RequestHandler: Reset(3,0,0)\n\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t from = sim.console().size();
    auto t = c.reset ? finish(bot->class_reset({}, c.value, c.index, c.length))
                     : finish(bot->get_max_lun({}, c.value, c.index, c.length));
    run_for(0.005);
    EXPECT_EQ(t->status, c.stalled ? UsbStatus::Stall : UsbStatus::Ok);
    if (!c.reset && !c.stalled) {
      // The answer is the highest unit number, not a count, so 0 means one logical unit.
      EXPECT_EQ(t->data, Bytes{0});
    }
    // Searches the whole text with since(), because main_loop() would cut out the port interrupt's
    // traces.
    EXPECT_NE(since(from).find(c.text), std::string::npos) << since(from);
    EXPECT_TRUE(works());
  }
}

TEST_F(DiskTransport, InvalidWrappersHaltBothEndpointsUntilResetRecovery) {
  // A valid wrapper has 31 bytes. Dropping one gives 30 and adding two gives 33, so both sides of
  // the length check are tried, while the third case keeps the length and flips one bit of the
  // signature.
  Bytes good = BotCommand{7, 0, false, 0, {0, 0, 0, 0, 0, 0}}.wrapper();
  Bytes bad_signature = good;
  bad_signature[1] ^= 0x10;
  Bytes longer = good;
  longer.insert(longer.end(), {0xAA, 0xBB});
  struct Case {
    const char* what;
    Bytes wrapper;
    const char* message;
  };
  const Case cases[] = {
      {"30 bytes", Bytes(good.begin(), good.end() - 1),
       "W: MSDDriver_StateMachine: Invalid CBW (too short or too long)\n\r"},
      {"33 bytes", longer, "W: MSDDriver_StateMachine: Invalid CBW (too short or too long)\n\r"},
      {"signature off by one bit", bad_signature, "W: MSD_BOTStateMachine: Invalid CBW (Bad signature)\n\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t from = sim.console().size();
    EXPECT_TRUE(finish(bot->send(c.wrapper))->ok());
    EXPECT_EQ(finish(bot->receive(13))->status, UsbStatus::Stall) << "no status wrapper";
    EXPECT_NE(main_loop(from).find(c.message), std::string::npos) << main_loop(from);
    EXPECT_EQ(halted(bot->in_endpoint()), 1);
    EXPECT_EQ(halted(bot->out_endpoint()), 1);
    from = sim.console().size();
    // The requests themselves succeed, yet the endpoints stay halted. The Bulk-Only transport
    // wants this after an invalid wrapper: only a class reset followed by clearing both halts
    // brings it back.
    EXPECT_TRUE(finish(bot->clear_halt(true))->ok());
    EXPECT_TRUE(finish(bot->clear_halt(false))->ok());
    run_for(0.005);
    EXPECT_TRUE(in_order(since(from), {"ClrFeat ", "Hlt ", "No ", "ClrFeat ", "Hlt ", "No "}));
    EXPECT_EQ(halted(bot->in_endpoint()), 1) << "halts kept until the class reset";
    EXPECT_EQ(halted(bot->out_endpoint()), 1);
    // Even a valid wrapper is refused at this point, so the halt does not depend on what the host
    // sends next.
    EXPECT_EQ(finish(bot->send(good))->status, UsbStatus::Stall);
    EXPECT_TRUE(recover());
    EXPECT_EQ(halted(bot->in_endpoint()), 0);
    EXPECT_EQ(halted(bot->out_endpoint()), 0);
    EXPECT_TRUE(works());
  }
}

TEST_F(DiskTransport, HaltClearedOnEndpointsThatAreNotHalted) {
  EXPECT_TRUE(finish(bot->clear_halt(true))->ok());
  EXPECT_TRUE(finish(bot->clear_halt(false))->ok());
  EXPECT_TRUE(works());
  // Clearing a halt also sets the endpoint's data toggle back to DATA0, halted or not. Two blocks
  // in each direction show that host and device still agree on it, which TEST UNIT READY alone
  // does not for a longer data stage.
  const Bytes data = pattern(2 * block_bytes, 3);
  EXPECT_TRUE(wait([&](auto done) { disk->write(9, data, done); }).passed());
  EXPECT_EQ(wait([&](auto done) { disk->read(9, 2, done); }).data, data);
}

// The host gives up on a command part-way and resets the transport, or reconfigures or
// unplugs the device; the next command is answered with its own tag, and the disk holds
// what a completed command wrote.
TEST_F(DiskTransport, ReconfigurationDuringACommand) {
  for (bool read : {true, false}) {
    SCOPED_TRACE(read ? "READ(10)" : "WRITE(10)");
    // Announces 2048 bytes, of which one 64-byte packet moves before the configuration is set
    // again, so the device is left well inside the data stage.
    EXPECT_TRUE(finish(bot->send(wrapper(read ? scsi::read10 : scsi::write10, 0, 4, read)))->ok());
    if (read) {
      EXPECT_EQ(finish(bot->receive(64))->actual, 64u);
    } else {
      EXPECT_TRUE(finish(bot->send(Bytes(64, 0x11)))->ok());
    }
    EXPECT_TRUE(request({0, usb::SET_CONFIGURATION, 1, 0, 0})->ok());
    EXPECT_TRUE(works());
  }
}

TEST_F(DiskTransport, ClassResetInTheMiddleOfA128BlockWrite) {
  EXPECT_TRUE(finish(bot->send(wrapper(scsi::write10, 0, 128, false)))->ok());
  // Sends 1664 of the 65536 bytes announced: three whole blocks and a quarter of the fourth. The
  // reset thus meets a partly filled block as well as a large remaining count, and the
  // single-block write and read afterwards would show either one leaking into the next command.
  EXPECT_TRUE(finish(bot->send(pattern(3 * block_bytes + 128, 4)))->ok());
  EXPECT_TRUE(recover());
  EXPECT_TRUE(works());
  const Bytes data = pattern(block_bytes, 8);
  EXPECT_TRUE(wait([&](auto done) { disk->write(0, data, done); }).passed());
  EXPECT_EQ(wait([&](auto done) { disk->read(0, 1, done); }).data, data);
}

// The reset lands anywhere in the command, also while the main loop is starved by the
// port interrupt's traces in the middle of a step.
TEST_F(DiskTransport, ClassResetSweptAcrossACommand) {
  // The disk holds this data before the sweep and every cut WRITE(10) sends the start of the same
  // data, so the blocks must read back unchanged however many of them landed.
  const Bytes data = pattern(2 * block_bytes, 6);
  ASSERT_TRUE(wait([&](auto done) { disk->write(30, data, done); }).passed());
  // Even steps read and odd steps write, and each pair shares a delay, which gives 30 delays from
  // 0 to 11.6 ms.
  for (int step = 0; step < 60; ++step) {
    const bool read = step % 2 == 0;
    const double delay = 0.4e-3 * (step / 2);
    SCOPED_TRACE((read ? "READ(10), reset after " : "WRITE(10), reset after ") + std::to_string(delay * 1e3) + " ms");
    EXPECT_TRUE(finish(bot->send(wrapper(read ? scsi::read10 : scsi::write10, 30, 2, read)))->ok());
    // Runs from 0 to 15, so at most 960 of the 1024 bytes are sent and no WRITE(10) is complete
    // when the reset comes. Step 31, for example, sends 15 packets and waits 6 ms.
    const std::ptrdiff_t packets = step / 2 % 16;
    if (!read && packets) {
      EXPECT_TRUE(finish(bot->send(Bytes(data.begin(), data.begin() + 64 * packets)))->ok());
    }
    run_for(delay);
    EXPECT_TRUE(recover());
    ASSERT_TRUE(works());
    BotResult back = wait([&](auto done) { disk->read(30, 2, done); });
    EXPECT_TRUE(back.passed());
    EXPECT_EQ(back.data, data) << "a cut WRITE(10) moved only whole blocks of the host's data";
  }
}

TEST_F(DiskTransport, UnplugAndReplugDuringACommand) {
  EXPECT_TRUE(finish(bot->send(wrapper(scsi::write10, 5, 8, false)))->ok());
  // One block and 188 bytes of the second are sent, out of eight blocks announced, before the
  // cable is pulled.
  EXPECT_TRUE(finish(bot->send(Bytes(700, 0x22)))->ok());
  host->unplug();
  run_for(0.05);
  host->plug();
  ASSERT_TRUE(run_until([&] { return bot->ready(); }, 3.0));
  EXPECT_TRUE(works());
  // The whole console is searched, but the connect message of the first plug comes before the
  // disconnect and so cannot stand in for the second.
  EXPECT_TRUE(in_order(sim.console(), {"VBUS discon\n\r", "VBUS conn\n\r"}));
}

}  // namespace
}  // namespace qn48sim
