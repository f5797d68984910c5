// A capture of the host's traffic with cardreader opens in tshark without a malformed
// packet, and tshark decodes its class descriptor and its messages as CCID.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "cardreader_session.h"

namespace qn48sim {
namespace {

// Records a card session to a pcap file and has tshark read it back twice, once as summary lines
// and once in full detail. Capturing starts before the host plugs in, because the class descriptor
// checked at the end travels during enumeration. The commands then run one at a time to their
// responses, so the summary must show them in the order sent. Without tshark the test is skipped.
TEST(CardreaderCapture, OpensInTsharkDecodedAsCcid) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark not on the PATH";
  const std::string path =
      (std::filesystem::temp_directory_path() / ("qn48sim-ccid-" + std::to_string(getpid()) + ".pcap")).string();
  CardreaderSession s;
  ASSERT_TRUE(s.load(testing::image("cardreader", "sdram")));
  ASSERT_TRUE(s.host->capture(path));
  auto client = std::make_unique<CcidClient>();
  // The host takes ownership of the client on the next line, so the session's plain pointer has to
  // be taken before the move.
  s.ccid = client.get();
  s.host->add_client(std::move(client));
  s.host->plug();
  ASSERT_TRUE(s.run_until([&] { return s.ccid->ready() && !s.ccid->notifications().empty(); }, 3.0));
  EXPECT_TRUE(s.command(ccid::GetSlotStatus).ok());
  EXPECT_TRUE(s.command(ccid::IccPowerOn, {}, {1, 0, 0}).ok());
  EXPECT_TRUE(s.command(ccid::GetParameters).ok());
  EXPECT_TRUE(s.command(ccid::XfrBlock, {0x00, 0x84, 0x00, 0x00, 0x08}).ok());
  // 54 data bytes and the 10-byte header fill one 64-byte packet exactly, so the capture also
  // holds a message that ends on a packet boundary.
  EXPECT_TRUE(s.command(ccid::Escape, Bytes(54, 7)).ok());
  EXPECT_TRUE(s.command(ccid::IccPowerOff).ok());
  ASSERT_TRUE(s.host->capture(""));

  const std::string summary = command_output("tshark -r " + path + " -T fields -e _ws.col.Info 2>&1");
  const std::string detail = command_output("tshark -r " + path + " -V 2>&1");
  std::remove(path.c_str());
  EXPECT_EQ(detail.find("Malformed"), std::string::npos) << summary;
  EXPECT_TRUE(in_order(summary, {"PC to Reader: Get Slot Status", "Reader to PC: Slot Status",
                                 "PC to Reader: ICC Power On", "Reader to PC: Data Block",
                                 "PC to Reader: Get Parameters", "Reader to PC: Parameters",
                                 "PC to Reader: Transfer Block", "Reader to PC: Data Block", "PC to Reader: Escape",
                                 "Reader to PC: Escape", "PC to Reader: ICC Power Off", "Reader to PC: Slot Status"}));
  EXPECT_TRUE(in_order(detail, {"bcdCCID: 0x0110", "maximum CCID message length: 271"})) << "the class descriptor";
}

}  // namespace
}  // namespace qn48sim
