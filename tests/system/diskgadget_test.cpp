// diskgadget in both layouts against the simulated host's Bulk-Only client and SCSI layer:
// start-up, descriptors, what a host learns on attach, blocks written and read back with
// the SDRAM window behind them, and the per-command trace.
#include <gtest/gtest.h>

#include "disk_session.h"

namespace qn48sim {
namespace {

// The parameter is the layout name that SetUp hands to attach(). Because attach is asserted there,
// a failed start ends the test before its body uses host, disk or bot.
class Diskgadget : public ::testing::TestWithParam<const char*>, public DiskSession {
 protected:
  void SetUp() override { ASSERT_TRUE(attach(GetParam())); }
};

TEST_P(Diskgadget, StartsEnumeratesAndAttachesAsARemovableDisk) {
  EXPECT_TRUE(in_order(sim.console(), {"-- Diskgadget 1.4 --\n\r", "I: Sdram init\n\r", "I: LUN init\n\r",
                                       "1 medias defined\n\r", "I: MSD init\n\r", "MSDReset ", "USBD_Init\n\r",
                                       "VBus configuration\n\r", "conn\n\r"}));
  const UsbDeviceInfo& d = host->device();
  // Bytes 8 to 11, the vendor and product numbers, lie between these two slices and are not
  // compared. Fields are little-endian, so 0x00, 0x02 is USB 2.00; 64 is the packet size of
  // endpoint 0.
  EXPECT_EQ(Bytes(d.device.begin(), d.device.begin() + 8), (Bytes{18, 1, 0x00, 0x02, 0, 0, 0, 64}));
  EXPECT_EQ(Bytes(d.device.begin() + 12, d.device.end()), (Bytes{0x00, 0x01, 1, 2, 3, 1}));
  // The total length 32 is 9 + 9 + 7 + 7: configuration, interface and two endpoints. Class 8,
  // subclass 6 and protocol 0x50 mean SCSI over Bulk-Only; endpoint 0x01 is OUT and 0x82 is IN,
  // both bulk with packets of 0x40 = 64 bytes.
  EXPECT_EQ(d.configuration, (Bytes{9, 2, 32, 0, 1, 1, 0, 0xC0, 0x32, 9, 4, 0, 0, 2, 8, 6, 0x50, 0,
                                    7, 5, 0x01, 2, 0x40, 0, 0, 7, 5, 0x82, 2, 0x40, 0, 0}));
  EXPECT_EQ(d.string(1), "KYLOR");
  EXPECT_EQ(d.string(2), "KYLOR QN48 MSD");
  EXPECT_EQ(d.string(3), "0123456789AB");
  const ScsiIdentity& id = disk->identity();
  EXPECT_EQ(id.vendor, "KYLOR");
  EXPECT_EQ(id.product, "Mass Storage MSD");
  EXPECT_EQ(id.revision, "0.01");
  EXPECT_TRUE(id.removable);
  EXPECT_EQ(id.blocks, disk_blocks);
  EXPECT_EQ(id.block_size, block_bytes);

  BotResult capacity = wait([&](auto done) { disk->read_capacity(done); });
  // Both words are big-endian, and the first is the address of the last block, not the count:
  // 0x7FF = 2047 means 2048 blocks, here of 0x200 = 512 bytes.
  EXPECT_EQ(capacity.data, (Bytes{0x00, 0x00, 0x07, 0xFF, 0x00, 0x00, 0x02, 0x00}));
  BotResult inquiry = wait([&](auto done) { disk->inquiry(36, done); });
  ASSERT_EQ(inquiry.data.size(), 36u);
  // 0x80 in byte 1 is the removable bit. The raw vendor field below is padded with spaces to 8
  // characters, while the identity above holds it without them.
  EXPECT_EQ(Bytes(inquiry.data.begin(), inquiry.data.begin() + 4), (Bytes{0x00, 0x80, 0x06, 0x02}));
  EXPECT_EQ(std::string(inquiry.data.begin() + 8, inquiry.data.begin() + 16), "KYLOR   ");
  EXPECT_EQ(std::string(inquiry.data.begin() + 16, inquiry.data.begin() + 32), "Mass Storage MSD");
  EXPECT_EQ(std::string(inquiry.data.begin() + 32, inquiry.data.begin() + 36), "0.01");
}

TEST_P(Diskgadget, BlocksWrittenReadBackAndLieInTheSdramWindow) {
  // Three blocks make the firmware repeat its per-block step, which shows in the trace as LUNWrite
  // 100, 101 and 102.
  const Bytes data = pattern(3 * block_bytes, 5);
  std::size_t from = sim.console().size();
  BotResult w = wait([&](auto done) { disk->write(100, data, done); });
  EXPECT_TRUE(w.passed());
  EXPECT_EQ(w.moved, data.size());
  EXPECT_EQ(w.residue(), 0u);
  EXPECT_EQ(window(100 * block_bytes, data.size()), data);
  EXPECT_TRUE(in_order(main_loop(from), {"------------------------------\n\r",
                                     "W: MSDDriver_PreProcessCommand: Case 12\n\r", "Write(10) ", "Receive ",
                                     "Wait ", "LUNWrite(100) ", "Cbk ", "Wait ", "LUNWrite(101) ", "LUNWrite(102) ", "Cplt ", "SendCSW ",
                                     "ok"}));
  from = sim.console().size();
  BotResult r = wait([&](auto done) { disk->read(100, 3, done); });
  EXPECT_TRUE(r.passed());
  EXPECT_EQ(r.data, data);
  EXPECT_EQ(r.csw->tag, bot->next_tag() - 1) << "the status wrapper carries the command's tag";
  EXPECT_TRUE(in_order(main_loop(from), {"------------------------------\n\r", "Read(10) ", "LUNRead(100) ", "Cbk ",
                                     "Ok ", "Sending ", "Sent ", "Next ", "LUNRead(101) ", "LUNRead(102) ",
                                     "Next ", "Cplt ", "SendCSW ", "ok"}));
  EXPECT_EQ(since(from).find("W: MSDDriver_PreProcessCommand"), std::string::npos) << "case 6 prints no case line";
}

INSTANTIATE_TEST_SUITE_P(Layouts, Diskgadget, ::testing::Values("sdram", "norflash"));

}  // namespace
}  // namespace qn48sim
