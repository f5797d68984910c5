// parnor on the 4 MiB bottom-boot AMD map (8 x 8 KiB + 63 x 64 KiB, 16 bits): simulated
// and host seconds of the whole run, and NOR bus cycles per host second.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/nor_bus.h"
#include "core/simulation.h"

int main() {
  using namespace qn48sim;
  Simulation sim(BoardConfig{.nor = "amd,16,8x8K+63x64K"});
  if (!sim.load(std::string(QN48_IMAGE_DIR) + "/parnor-sdram.elf")) {
    std::fprintf(stderr, "%s\n", sim.error().c_str());
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  RunResult r = sim.run_until_console("Test passed.", 600);
  double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (r.outcome != Outcome::Condition) {
    std::fprintf(stderr, "parnor did not pass: %s\n", r.message.c_str());
    return 1;
  }
  const std::uint64_t cycles = sim.machine().get<NorBus>("nor_bus").cycles();
  std::printf("parnor, 4 MiB AMD map: %.3f simulated s, %.1f host s, %llu NOR bus cycles, %.2f million per host second\n",
              sim.seconds(), host, static_cast<unsigned long long>(cycles), cycles / host / 1e6);
  return 0;
}
