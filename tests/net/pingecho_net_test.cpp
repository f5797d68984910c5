// pingecho over a TAP interface in a namespace of the test's own, answering Linux's
// arping and ping; tshark checks the capture of the cable.
#include <gtest/gtest.h>

#include "pingecho_net.h"
#include "usb_session.h"

namespace qn48sim {
namespace {

// arping prints the address in capitals and tshark in small letters, so the two checks spell the
// same MAC differently.
TEST_P(PingechoNet, ArpingIsAnsweredByTheBoardsAddress) {
  if (!have("arping")) GTEST_SKIP() << "arping is not installed";
  std::string out = run(std::string("arping -c 2 -w 3 -I ") + tap_name + " " + board_address);
  EXPECT_NE(out.find("[00:45:56:78:9A:BC]"), std::string::npos) << out;
  if (!have("tshark")) GTEST_SKIP() << "tshark is not installed";
  std::string arp;
  ASSERT_EQ(shell(tshark("-Y 'arp.opcode == 2' -T fields -e frame.len -e arp.src.hw_mac "
                         "-e arp.src.proto_ipv4 -e arp.dst.proto_ipv4"),
                  &arp),
            0)
      << arp;
  // tshark separates the fields with tabs. An ARP reply is 14 + 28 = 42 bytes, and 60 shows that
  // it was padded to the shortest Ethernet frame, checksum not counted.
  EXPECT_NE(arp.find("60\t00:45:56:78:9a:bc\t10.159.245.156\t10.159.245.1"), std::string::npos) << arp;
}

TEST_P(PingechoNet, PingsOfEverySizeAreAnswered) {
  // With 20 bytes of IP header and 8 of ICMP, 1472 bytes fill the MTU of 1500 exactly; 0 and 9
  // give frames that need padding, and 9 is also an odd length for the checksum.
  for (const char* size : {"0", "9", "56", "1472"}) {
    std::string out = run(ping(std::string("-s ") + size));
    EXPECT_NE(out.find("3 packets transmitted, 3 received"), std::string::npos) << size << "\n" << out;
    EXPECT_EQ(out.find("wrong"), std::string::npos) << out;
    EXPECT_EQ(out.find("DUP"), std::string::npos) << out;
  }
  int code = 0;
  // One byte more makes 1501, so Linux sends the request in fragments, and no reply is expected.
  std::string out = run(ping("-s 1473"), 20, &code);
  EXPECT_NE(out.find("3 packets transmitted, 0 received"), std::string::npos) << out;
  if (!have("tshark")) GTEST_SKIP() << "tshark is not installed";
  std::string bad;
  shell(tshark("-o ip.check_checksum:TRUE -Y '_ws.malformed || ip.checksum.status == \"Bad\" || "
               "icmp.checksum.status == \"Bad\"' -T fields -e frame.number"),
        &bad);
  EXPECT_EQ(bad, "");
  std::string replies;
  // Sizes 0 and 9 both come back as 60 bytes, and 1472 as 14 + 1500 = 1514.
  shell(tshark("-Y 'icmp.type == 0' -T fields -e frame.len") + " | sort -n | uniq", &replies);
  EXPECT_NE(replies.find("60\n"), std::string::npos) << replies;
  EXPECT_NE(replies.find("1514\n"), std::string::npos) << replies;
}

INSTANTIATE_TEST_SUITE_P(Layouts, PingechoNet, ::testing::Values("sram", "sdram", "norflash"));

}  // namespace
}  // namespace qn48sim
