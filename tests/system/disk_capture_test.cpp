// A capture of the host's traffic with diskgadget opens in tshark without a malformed
// packet, and tshark decodes its wrappers and SCSI commands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "disk_session.h"

namespace qn48sim {
namespace {

// Records one short simulated disk session to a temporary pcap file, has tshark decode it as a
// summary and in full detail, and searches both texts for the commands in the order sent.
class DiskCapture : public ::testing::Test, public DiskSession {};

TEST_F(DiskCapture, OpensInTsharkWithItsCommandsDecoded) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark not on the PATH";
  const std::string path =
      (std::filesystem::temp_directory_path() / ("qn48sim-disk-" + std::to_string(getpid()) + ".pcap")).string();
  ASSERT_TRUE(load(testing::image("diskgadget", "sdram")));
  ASSERT_TRUE(host->capture(path));
  // The steps of attach() are spelled out here because it loads and plugs in one go, while the
  // capture has to start in between to hold the enumeration too.
  auto client = std::make_unique<BulkOnlyClient>();
  bot = client.get();
  host->add_client(std::move(client));
  disk = std::make_unique<ScsiDisk>(*bot);
  host->plug();
  ASSERT_TRUE(run_until([&] { return bot->ready(); }));
  EXPECT_TRUE(wait([&](auto done) { disk->inquiry(36, done); }).passed());
  EXPECT_TRUE(wait([&](auto done) { disk->read_capacity(done); }).passed());
  EXPECT_TRUE(wait([&](auto done) { disk->write(4, pattern(1024, 1), done); }).passed());
  EXPECT_TRUE(wait([&](auto done) { disk->read(4, 2, done); }).passed());
  EXPECT_TRUE(wait([&](auto done) { disk->test_unit_ready(done); }).passed());
  ASSERT_TRUE(host->capture(""));

  const std::string summary = command_output("tshark -r " + path + " 2>&1");
  const std::string detail = command_output("tshark -r " + path + " -V 2>&1");
  // Both outputs are in memory by now, so the file can go before a check fails.
  std::remove(path.c_str());
  EXPECT_EQ(detail.find("Malformed"), std::string::npos) << summary;
  EXPECT_TRUE(in_order(summary, {"USBMS", "SCSI: Inquiry LUN: 0x00", "SCSI: Read Capacity(10) LUN: 0x00",
                                 "SCSI: Write(10) LUN: 0x00", "SCSI: Read(10) LUN: 0x00",
                                 "SCSI: Test Unit Ready LUN: 0x00"}));
  // Read as little-endian words, the signatures are the bytes USBC of a command wrapper and USBS
  // of a status wrapper.
  EXPECT_NE(detail.find("Signature: 0x43425355"), std::string::npos) << "the command block wrappers decoded";
  EXPECT_NE(detail.find("Signature: 0x53425355"), std::string::npos) << "the status wrappers decoded";
}

}  // namespace
}  // namespace qn48sim
