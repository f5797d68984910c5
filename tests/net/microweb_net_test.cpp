// microweb over a TAP interface in a namespace of the test's own: Linux's arping, ping and
// nc against uIP, and tshark on the capture of the cable.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "eth_session.h"
#include "host/tap_link.h"
#include "net_namespace.h"

namespace qn48sim {
namespace {

using namespace nettest;

const std::string greeting = "Hello. What is your name?\n";

class MicrowebNet : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = unavailable()) GTEST_SKIP() << *why;
    for (const char* tool : {"ping", "nc"})
      if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
    std::string error;
    ASSERT_TRUE(enter_namespace(error)) << error;
    ASSERT_TRUE(s.load("microweb-sdram.elf")) << s.sim.error();
    capture = "/tmp/qn48net-" + std::to_string(::getpid()) + ".pcap";
    ASSERT_TRUE(s.wire->capture(capture));
    ASSERT_TRUE(s.boot("P: APP Init ... hello-world\n\r"));
    ASSERT_TRUE(s.sim.machine().find<TapLink>("tap_link")->open(tap_name, error)) << error;
  }
  void TearDown() override {
    if (!capture.empty()) std::remove(capture.c_str());
  }
  // Runs `command` in the namespace while the board runs; its output.
  std::string run(const std::string& command, double seconds = 30, int* exit_code = nullptr) {
    Background tool(command);
    RunResult r = s.sim.run_until([&] { return tool.done(); }, seconds);
    EXPECT_EQ(r.outcome, Outcome::Condition) << command << ": " << r.message << "\n" << tool.output();
    if (exit_code) *exit_code = tool.exit_code();
    return tool.output();
  }
  static std::string nc(const std::string& input, const std::string& options = "") {
    return "(" + input + ") | nc -w 10 " + options + " " + board_address + " 1000";
  }
  // tshark finds no malformed packet and no bad checksum in the capture.
  void capture_is_clean() {
    if (!have("tshark")) return;
    std::string bad;
    shell("(tshark -r " + capture +
              " -o ip.check_checksum:TRUE -o tcp.check_checksum:TRUE -Y '_ws.malformed || "
              "ip.checksum.status == \"Bad\" || icmp.checksum.status == \"Bad\" || tcp.checksum.status == \"Bad\"' "
              "-T fields -e frame.number 2>/dev/null)",
          &bad);
    EXPECT_EQ(bad, "");
  }
  EthSession s;
  std::string capture;
};

TEST_F(MicrowebNet, ArpingAndPingAreAnswered) {
  if (have("arping")) {
    std::string out = run(std::string("arping -c 2 -w 3 -I ") + tap_name + " " + board_address);
    EXPECT_NE(out.find("[00:45:56:78:9A:BC]"), std::string::npos) << out;
  }
  for (const char* size : {"0", "56", "1024"}) {
    std::string out = run(std::string("ping -n -c 3 -i 0.2 -W 1 -s ") + size + " " + board_address);
    EXPECT_NE(out.find("3 packets transmitted, 3 received"), std::string::npos) << size << "\n" << out;
    EXPECT_EQ(out.find("DUP"), std::string::npos) << out;
  }
  const std::size_t from = s.sim.console().size();
  std::string out = run(std::string("ping -n -c 1 -W 1 -s 1025 ") + board_address);
  EXPECT_NE(out.find("1 packets transmitted, 0 received"), std::string::npos) << out;
  EXPECT_EQ(s.since(from), "size req 1067 size allocated 1066\n\r");
  capture_is_clean();
}

TEST_F(MicrowebNet, NcGetsTheDialogue) {
  struct Case {
    const char* what;
    std::string input, answer;
  } cases[] = {
      {"name at once", "printf 'Bob\\n'", "Hello Bob\n"},
      {"name after the greeting", "sleep 1; printf 'Bob\\n'", "Hello Bob\n"},
      {"15 letters", "printf 'ABCDEFGHIJKLMNO\\n'", "Hello ABCDEFGHIJ"},
  };
  for (const Case& c : cases) {
    int code = -1;
    std::string out = run(nc(c.input), 30, &code);
    EXPECT_EQ(out, greeting + c.answer) << c.what;
    EXPECT_EQ(code, 0) << c.what << ": nc ends with the board's FIN";
  }
  capture_is_clean();
}

TEST_F(MicrowebNet, HalfCloseAfterTheName) {
  // nc -N sends its FIN in a segment of its own right behind the name. The board has no
  // CLOSE-WAIT: the FIN, once the greeting is acknowledged, ends the connection at once,
  // and only what was sent by then arrives: the greeting, and at most the answer.
  int code = -1;
  std::string out = run(nc("printf 'Bob\\n'", "-N"), 30, &code);
  EXPECT_EQ(out.substr(0, greeting.size()), greeting) << out;
  const std::string rest = out.substr(std::min(out.size(), greeting.size()));
  EXPECT_EQ(std::string("Hello Bob\n").substr(0, rest.size()), rest) << out;
  std::printf("nc -N received %zu bytes after the greeting: \"%s\"\n", rest.size(), rest.c_str());
  EXPECT_EQ(code, 0);
  capture_is_clean();
}

TEST_F(MicrowebNet, FortyClientsAtOnce) {
  std::string script = "for i in $(seq 1 40); do (printf \"N$i\\n\" | nc -w 20 " + std::string(board_address) +
                       " 1000 > /tmp/qn48mw-$$-$i) & done; wait; "
                       "for i in $(seq 1 40); do printf '%s|' \"$(cat /tmp/qn48mw-$$-$i | tr '\\n' '~')\"; "
                       "rm -f /tmp/qn48mw-$$-$i; done";
  std::string out = run(script, 60);
  std::string expected;
  for (int i = 1; i <= 40; ++i) expected += "Hello. What is your name?~Hello N" + std::to_string(i) + "~|";
  EXPECT_EQ(out, expected);
}

TEST_F(MicrowebNet, AnotherPortIsRefused) {
  int code = 0;
  std::string out = run(std::string("nc -z -v -w 3 ") + board_address + " 80", 10, &code);
  EXPECT_NE(code, 0);
  EXPECT_NE(out.find("refused"), std::string::npos) << out;
}

}  // namespace
}  // namespace qn48sim
