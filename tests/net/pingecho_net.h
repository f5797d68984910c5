// pingecho on a TAP interface in a network namespace of the test's own: the board up,
// the cable captured, Linux tools run while the board runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "eth_session.h"
#include "host/tap_link.h"
#include "net_namespace.h"

namespace qn48sim {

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
    ASSERT_TRUE(s.sim.machine().find<TapLink>("tap_link")->open(tap_name, error)) << error;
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

}  // namespace qn48sim
