// cardio on the default card (1 MiB, high capacity) in both layouts: simulated seconds
// per host second, with the run's simulated length, its card commands and blocks.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/sd_card.h"
#include "core/simulation.h"

namespace {

using namespace qn48sim;

// Each call builds its own Simulation, so the second layout starts with nothing left from the
// first. A failure exits the whole program with status 1, skipping any layout still to come.
void run(const char* layout) {
  Simulation sim;
  const std::string path = std::string(QN48_IMAGE_DIR) + "/cardio-" + layout + ".elf";
  if (!sim.load(path)) {
    std::fprintf(stderr, "cardio_bench: %s\n", sim.error().c_str());
    std::exit(1);
  }
  // Started after the load, so that reading the image does not count as host time.
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = sim.run_until_console("-D- SD_StopTransmission()\n\r", 120);
  const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (r.outcome != Outcome::Condition) {
    std::fprintf(stderr, "cardio_bench: the run did not end: %s\n", r.message.c_str());
    std::exit(1);
  }
  unsigned commands = 0, blocks = 0;
  for (const SdLogEntry& e : sim.machine().get<SdCard>("sd_card").log())
    (e.kind == SdLogEntry::Kind::Command ? commands : blocks) += 1;
  // The ratio is simulated over host time: 10 s simulated in 4 s gives 2.50, and above 1 runs
  // faster than real time.
  std::printf("cardio-%-8s: %6.2f simulated s in %6.2f host s: %5.2f simulated s per host s "
              "(%u card commands, %u blocks, %.0f M instructions)\n",
              layout, sim.seconds(), host, sim.seconds() / host, commands, blocks,
              static_cast<double>(sim.machine().instructions()) / 1e6);
}

}  // namespace

int main() {
  run("sdram");
  run("norflash");
  return 0;
}
