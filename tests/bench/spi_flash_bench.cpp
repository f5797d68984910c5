// Serial flash programs: simulated seconds per host second for pagestore's whole test of a
// PG61QA and spistore's of an M25P05, both in the sram layout with the fast busy times.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/spi_flash.h"
#include "chip/spi.h"
#include "core/simulation.h"

namespace {

using namespace qn48sim;

void run(const char* program, const char* flash, const char* last_line) {
  Simulation sim;
  if (!sim.load(std::string(QN48_IMAGE_DIR) + "/" + program + "-sram.elf")) {
    std::fprintf(stderr, "%s\n", sim.error().c_str());
    std::exit(1);
  }
  std::string error;
  auto device = make_spi_flash(sim.machine(), *parse_spi_flash(flash, error), error);
  sim.machine().find<Spi>("spi0")->attach(0, device.get());
  auto start = std::chrono::steady_clock::now();
  RunResult r = sim.run_until_console(last_line, 60);
  const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (r.outcome != Outcome::Condition) {
    std::fprintf(stderr, "%s did not finish: %s\n", program, r.message.c_str());
    std::exit(1);
  }
  std::printf("%-9s on %-6s %6.3f simulated s in %6.3f host s: %5.2f simulated s per host s, %zu SPI sessions\n",
              program, flash, sim.seconds(), host, sim.seconds() / host, sim.machine().find<Spi>("spi0")->log().size());
}

}  // namespace

int main() {
  run("pagestore", "PG61QA", "-I- Test passed.\n\r");
  run("spistore", "M25P05", "-I- Walking 1 test successful.\n\r");
  return 0;
}
