// pingecho's cost of one ping round trip in each layout: simulated instructions and
// simulated microseconds from the request's first bit on the cable to the reply's end,
// for 56 and 1472 data bytes. The time includes the driver's per-frame console line,
// which the firmware prints at 115200 baud before it answers.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/simulation.h"
#include "host/eth_peer.h"
#include "host/net_packet.h"

namespace {

using namespace qn48sim;

const net::Mac board_mac{0x00, 0x45, 0x56, 0x78, 0x9a, 0xbc}, peer_mac{0x02, 0, 0, 0, 0, 1};
const net::Ip4 board_ip{10, 159, 245, 156}, peer_ip{10, 159, 245, 1};
constexpr unsigned rounds = 50;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "pingecho_bench: %s\n", what.c_str());
  std::exit(1);
}

void measure(const char* layout, std::size_t data_bytes) {
  Simulation sim;
  if (!sim.load(std::string(QN48_IMAGE_DIR) + "/pingecho-" + layout + ".elf")) fail(sim.error());
  Dm9161* phy = sim.machine().find<Dm9161>("phy");
  Dm9161Config config = phy->config();
  config.aneg_delay = 0.1;
  phy->configure(config);
  EthPeer* peer = sim.machine().find<EthPeer>("eth_peer");
  if (sim.run_until_console("Press a key for statistics\n\r", 4).outcome != Outcome::Condition) fail("no start-up");
  std::uint64_t instructions = 0;
  Time elapsed = 0;
  for (unsigned i = 0; i < rounds; ++i) {
    const std::size_t before = peer->received().size();
    const std::uint64_t start_count = sim.machine().instructions();
    const Time start = sim.machine().now();
    peer->send(net::echo_request(peer_mac, board_mac, peer_ip, board_ip, 1, static_cast<std::uint16_t>(i),
                                 net::Bytes(data_bytes, 0x33)));
    if (sim.run_until([&] { return peer->received().size() > before; }, 0.1).outcome != Outcome::Condition)
      fail(std::string(layout) + ": no reply");
    instructions += sim.machine().instructions() - start_count;
    elapsed += peer->received().back().time - start;
    sim.run_for(0.002);  // the reply's completion and the idle loop between pings
  }
  std::printf("pingecho-%-8s -s %-4zu %8.0f instructions %8.1f us per round trip\n", layout, data_bytes,
              static_cast<double>(instructions) / rounds, to_seconds(elapsed) * 1e6 / rounds);
}

}  // namespace

int main() {
  for (const char* layout : {"sram", "sdram", "norflash"})
    for (std::size_t size : {56u, 1472u}) measure(layout, size);
  return 0;
}
