// pingecho over a TAP interface in a namespace of the test's own, answering Linux's
// arping and ping; tshark checks the capture of the cable.
#include <gtest/gtest.h>

#include "eth_session.h"
#include "host/tap_link.h"
#include "net_namespace.h"
#include "usb_session.h"

namespace qn48sim {
namespace {

using namespace nettest;

class PingechoNet : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (auto why = unavailable()) GTEST_SKIP() << *why;
    if (!have("ping")) GTEST_SKIP() << "ping is not installed";
    std::string error;
    ASSERT_TRUE(enter_namespace(error)) << error;
    ASSERT_TRUE(s.load(std::string("pingecho-") + GetParam() + ".elf")) << s.sim.error();
    capture = "/tmp/qn48net-" + std::to_string(::getpid()) + ".pcap";
    ASSERT_TRUE(s.wire->capture(capture));
    ASSERT_TRUE(s.boot());
    ASSERT_TRUE(s.sim.board().find<TapLink>()->open(tap_name, error)) << error;
  }
  void TearDown() override {
    if (!capture.empty()) std::remove(capture.c_str());
  }
  // Runs `command` in the namespace while the board runs; its output.
  std::string run(const std::string& command, double seconds = 20, int* exit_code = nullptr) {
    Background tool(command);
    RunResult r = s.sim.run_until([&] { return tool.done(); }, seconds);
    EXPECT_EQ(r.outcome, Outcome::Condition) << command << ": " << r.message << "\n" << tool.output();
    if (exit_code) *exit_code = tool.exit_code();
    return tool.output();
  }
  // tshark on the capture, its notes on standard error left out.
  std::string tshark(const std::string& options) const {
    return "(tshark -r " + capture + " " + options + " 2>/dev/null)";
  }
  static std::string ping(const std::string& options) {
    return std::string("ping -n -c 3 -i 0.2 -W 1 ") + options + " " + board_address;
  }
  EthSession s;
  std::string capture;
};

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
  EXPECT_NE(arp.find("60\t00:45:56:78:9a:bc\t10.159.245.156\t10.159.245.1"), std::string::npos) << arp;
}

TEST_P(PingechoNet, PingsOfEverySizeAreAnswered) {
  for (const char* size : {"0", "9", "56", "1472"}) {
    std::string out = run(ping(std::string("-s ") + size));
    EXPECT_NE(out.find("3 packets transmitted, 3 received"), std::string::npos) << size << "\n" << out;
    EXPECT_EQ(out.find("wrong"), std::string::npos) << out;
    EXPECT_EQ(out.find("DUP"), std::string::npos) << out;
  }
  int code = 0;
  std::string out = run(ping("-s 1473"), 20, &code);
  EXPECT_NE(out.find("3 packets transmitted, 0 received"), std::string::npos) << out;
  if (!have("tshark")) GTEST_SKIP() << "tshark is not installed";
  std::string bad;
  shell(tshark("-o ip.check_checksum:TRUE -Y '_ws.malformed || ip.checksum.status == \"Bad\" || "
               "icmp.checksum.status == \"Bad\"' -T fields -e frame.number"),
        &bad);
  EXPECT_EQ(bad, "");
  std::string replies;
  shell(tshark("-Y 'icmp.type == 0' -T fields -e frame.len") + " | sort -n | uniq", &replies);
  EXPECT_NE(replies.find("60\n"), std::string::npos) << replies;
  EXPECT_NE(replies.find("1514\n"), std::string::npos) << replies;
}

// A flood of 10000 pings wraps both rings many times without loss; afterwards the MAC
// owns every receive descriptor, nothing waits to be sent, and the board still answers.
TEST_P(PingechoNet, FloodWithoutLoss) {
  std::string out = run(std::string("ping -n -f -c 10000 -W 1 ") + board_address, 120);
  EXPECT_NE(out.find("10000 packets transmitted, 10000 received"), std::string::npos) << out;
  s.sim.run_for(0.01);
  EXPECT_EQ(s.rx_free(), EthSession::rx_ring);
  EXPECT_EQ(s.tx_head(), s.tx_tail());
  out = run(ping("-s 56"));
  EXPECT_NE(out.find("3 packets transmitted, 3 received"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Layouts, PingechoNet, ::testing::Values("sram", "sdram", "norflash"));

}  // namespace
}  // namespace qn48sim
