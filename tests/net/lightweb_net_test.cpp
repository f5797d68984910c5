// lightweb over a TAP interface in a namespace of the test's own: curl, nc, ping and
// arping as its clients, tshark on the capture of the cable.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "eth_session.h"
#include "host/tap_link.h"
#include "lightweb_session.h"
#include "net_namespace.h"

namespace qn48sim {
namespace {

using namespace nettest;

// Boots the lightweb image on a simulated board for each test, joins its Ethernet to a TAP
// interface and checks what ordinary Linux clients get back. A client is a shell command started
// in the background, and the board moves on only while the fixture runs the simulator, so a
// command the board must answer goes through `run`. Response bytes land in numbered temporary
// files that are compared with the expected page. Where tshark is installed, some tests also query
// the packet capture. Each test has a fresh session, so page counts start again at 0.
class LightwebNet : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = unavailable()) GTEST_SKIP() << *why;
    for (const char* tool : {"curl", "nc", "ping"})
      if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
    std::string error;
    ASSERT_TRUE(enter_namespace(error)) << error;
    ASSERT_TRUE(s.load(lightweb_image)) << s.sim.error();
    prefix = "/tmp/qn48net-" + std::to_string(::getpid());
    capture = prefix + ".pcap";
    // The capture starts before the boot, and the TAP is opened only after it, so no tool can
    // reach the board until the boot step has succeeded.
    ASSERT_TRUE(s.wire->capture(capture));
    ASSERT_TRUE(s.boot("P: clock time initialize - TC0\n\r"));
    ASSERT_TRUE(s.sim.machine().find<TapLink>("tap_link")->open(tap_name, error)) << error;
  }
  void TearDown() override {
    // TearDown runs even when SetUp skipped or failed; an empty name means it stopped before any
    // file was named.
    if (capture.empty()) return;
    std::remove(capture.c_str());
    for (int i = 0; i < files; ++i) std::remove(file(i).c_str());
  }
  // Runs `command` in the namespace while the board runs; its output.
  std::string run(const std::string& command, double seconds = 20, int* exit_code = nullptr) {
    Background tool(command);
    RunResult r = s.sim.run_until([&] { return tool.done(); }, seconds);
    // EXPECT rather than ASSERT, which cannot be used in a function returning a value: a timeout
    // marks the test failed, yet the output so far is still returned.
    EXPECT_EQ(r.outcome, Outcome::Condition) << command << ": " << r.message << "\n" << tool.output();
    if (exit_code) *exit_code = tool.exit_code();
    return tool.output();
  }
  // A file for a tool's output, removed after the test.
  std::string file(int i) const { return prefix + "-" + std::to_string(i) + ".out"; }
  // TearDown removes numbers 0 to `files` - 1, so a name must be taken here to be cleaned up.
  std::string new_file() { return file(files++); }
  // A missing file reads as an empty string, the same as an empty response.
  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string curl(const std::string& out) const {
    // The 10 second limit is below the default 20 of `run`, leaving curl room to report its own
    // error.
    return "curl -s -S --max-time 10 -o " + out + " http://" + board_address + "/";
  }
  // The body of a page with `count`: the response without its 44-byte header.
  static std::string body(unsigned count) { return page_with(count).substr(44); }
  std::string tshark(const std::string& options) const {
    // The parentheses let a caller append a pipe, as the frame size query does.
    return "(tshark -r " + capture + " " + options + " 2>/dev/null)";
  }
  bool have_tshark() const { return have("tshark"); }

  EthSession s;
  std::string prefix, capture;
  int files = 0;
};

TEST_F(LightwebNet, CurlGetsThePageWithTheCountOfEachRequest) {
  for (unsigned count = 0; count < 3; ++count) {
    const std::string out = new_file();
    int code = -1;
    std::string log = run(curl(out), 20, &code);
    EXPECT_EQ(code, 0) << log;
    const std::string page = contents(out);
    // 149 bytes of response less the 44-byte header.
    EXPECT_EQ(page.size(), 105u);
    EXPECT_EQ(page, body(count));
    EXPECT_NE(page.find("# " + std::to_string(count) + " "), std::string::npos) << page;
  }
}

TEST_F(LightwebNet, RawRequestGetsExactly149BytesThenTheBoardsFin) {
  const std::string out = new_file();
  run("printf 'GET /\\r\\n' | nc -w 5 " + std::string(board_address) + " 80 > " + out);
  const std::string page = contents(out);
  EXPECT_EQ(page, page_with(0));
  EXPECT_EQ(page.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  if (!have_tshark()) GTEST_SKIP() << "tshark is not installed";
  std::string synack, data, resets;
  shell(tshark("-Y 'tcp.srcport == 80 && tcp.flags.syn == 1' -T fields -e tcp.options.mss_val -e tcp.window_size_value"),
        &synack);
  // A single line also proves that the SYN-ACK was sent once: segment size 128, window 1024.
  EXPECT_EQ(synack, "128\t1024\n");
  shell(tshark("-Y 'tcp.srcport == 80 && tcp.len > 0' -T fields -e tcp.len -e tcp.flags.fin"), &data);
  // 128 + 21 = 149, with the FIN carried by the last data segment. tshark prints flags as 0/1 or
  // False/True depending on its version.
  EXPECT_TRUE(data == "128\t0\n21\t1\n" || data == "128\tFalse\n21\tTrue\n") << data;
  shell(tshark("-Y 'tcp.srcport == 80 && tcp.flags.reset == 1' -T fields -e frame.number"), &resets);
  EXPECT_EQ(resets, "");
}

TEST_F(LightwebNet, RequestTable) {
  struct Case {
    const char* request;
    bool page;
  } cases[] = {
      {"GET /\\r\\n", true},
      {"GET / HTTP/1.0\\r\\n\\r\\n", true},
      {"GET /index.htm\\r\\n", true},
      {"GET /index.html HTTP/1.0\\r\\n\\r\\n", false},
      {"POST / HTTP/1.0\\r\\n\\r\\n", false},
  };
  unsigned count = 0;
  for (const Case& k : cases) {
    const std::string out = new_file();
    int code = -1;
    run("printf '" + std::string(k.request) + "' | nc -w 5 " + board_address + " 80 > " + out, 20, &code);
    EXPECT_EQ(code, 0) << k.request;
    // `count` advances only for requests that earn a page, so the third case expects count 2 and a
    // refused request must draw no bytes at all.
    EXPECT_EQ(contents(out), k.page ? page_with(count++) : std::string()) << k.request;
  }
}

TEST_F(LightwebNet, TwoClientsAtOnceAreBothServed) {
  const std::string a = new_file(), b = new_file();
  // `wait` keeps the shell alive until both transfers end; without it `run` could return with the
  // files unfinished.
  run(curl(a) + " & " + curl(b) + " & wait");
  const std::string pa = contents(a), pb = contents(b);
  EXPECT_TRUE((pa == body(0) && pb == body(1)) || (pa == body(1) && pb == body(0))) << pa << "\n" << pb;
}

TEST_F(LightwebNet, ArpingAndPingAreAnsweredBroadcastPingsAreNot) {
  if (have("arping")) {
    std::string out = run(std::string("arping -c 2 -w 3 -I ") + tap_name + " " + board_address);
    EXPECT_NE(out.find("[00:45:56:78:9A:BC]"), std::string::npos) << out;
  }
  // 1472 bytes of data + 8 ICMP + 20 IP fill the 1500-byte MTU, giving the 1514-byte frame looked
  // for below.
  for (const char* size : {"0", "56", "1472"}) {
    std::string out = run(std::string("ping -n -c 3 -i 0.2 -W 1 -s ") + size + " " + board_address);
    EXPECT_NE(out.find("3 packets transmitted, 3 received"), std::string::npos) << size << "\n" << out;
    EXPECT_NE(out.find("ttl=64"), std::string::npos) << out;
    // ping prints "wrong data byte" when the echoed payload differs from what it sent.
    EXPECT_EQ(out.find("wrong"), std::string::npos) << out;
  }
  std::string out = run("ping -n -b -c 2 -i 0.2 -W 1 10.159.245.255");
  EXPECT_NE(out.find("2 packets transmitted, 0 received"), std::string::npos) << out;
  if (!have_tshark()) GTEST_SKIP() << "tshark is not installed";
  std::string bad, sizes;
  shell(tshark("-o ip.check_checksum:TRUE -Y '_ws.malformed || ip.checksum.status == \"Bad\" || "
               "icmp.checksum.status == \"Bad\"' -T fields -e frame.number"),
        &bad);
  EXPECT_EQ(bad, "");
  shell(tshark("-Y 'icmp.type == 0' -T fields -e frame.len") + " | sort -n | uniq", &sizes);
  EXPECT_NE(sizes.find("1514\n"), std::string::npos) << sizes;
}

TEST_F(LightwebNet, UdpDrawsProtocolUnreachableAndFragmentsLeaveThePageServed) {
  run(std::string("printf 'hello' | nc -u -w 1 ") + board_address + " 7");
  // 2008 bytes of ICMP exceed the 1480 that fit one packet, so each ping leaves in two fragments.
  // Its result is ignored; what counts is that the page and the full-size pings still work
  // afterwards.
  run(std::string("ping -n -c 2 -i 0.5 -W 1 -s 2000 ") + board_address);
  const std::string out = new_file();
  run(curl(out));
  EXPECT_EQ(contents(out), body(0));
  std::string pings = run(std::string("ping -n -c 2 -i 0.2 -W 1 -s 1472 ") + board_address);
  EXPECT_NE(pings.find("2 packets transmitted, 2 received"), std::string::npos) << pings;
  if (!have_tshark()) GTEST_SKIP() << "tshark is not installed";
  std::string unreachable, fragments;
  shell(tshark("-Y 'icmp.type == 3 && icmp.code == 2 && ip.src == 10.159.245.156' -T fields -e frame.number"),
        &unreachable);
  EXPECT_NE(unreachable, "");
  shell(tshark("-Y 'ip.src == 10.159.245.156 && icmp.type == 0 && icmp.seq <= 2 && frame.len > 1514' "
               "-T fields -e frame.number"),
        &fragments);
  EXPECT_EQ(fragments, "");
}

TEST_F(LightwebNet, TwoSilentClientsAreDroppedAndCurlIsServed) {
  // `sleep` writes nothing but holds nc's input open, so the client connects and stays silent.
  Background silent1(std::string("sleep 40 | nc ") + board_address + " 80");
  Background silent2(std::string("sleep 40 | nc ") + board_address + " 80");
  // Gives both silent clients time to connect before curl competes with them.
  s.sim.run_for(1.0);
  const std::string out = new_file();
  // The limits are longer than in `curl()` because the connection may have to wait for a silent
  // client to be dropped.
  run("curl -s -S --connect-timeout 30 --max-time 35 -o " + out + " http://" + board_address + "/", 40);
  EXPECT_EQ(contents(out), body(0));
}

}  // namespace
}  // namespace qn48sim
