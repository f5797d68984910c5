// cpubench's Dhrystone 2.1 loop in the simulator: Dhrystones per second at the four clock
// settings with the instruction cache on, and at the first with it off, as DMIPS (1757
// Dhrystones per second each) and DMIPS per MHz of the processor clock; the compiler and
// flags recorded in the image; simulated instructions per host second. Every figure but
// the host rate is simulated, not measured on the board: the cycle costs of
// core/cycle_cost.h are an estimate, shown beside the figure published for this core.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "../system/cpubench_dialogue.h"
#include "core/simulation.h"

namespace {

using namespace qn48sim;

constexpr double dhrystones_per_dmips = 1757;
constexpr double published_dmips_per_mhz = 1.1;  // both caches on
const std::string image = std::string(QN48_IMAGE_DIR) + "/cpubench-sram.elf";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "cpubench_bench: %s\n", what.c_str());
  std::exit(1);
}

void press(Simulation& sim, char key, const std::string& until, double seconds = 1) {
  RunResult r = cpubench::press(sim, key, until, seconds);
  if (r.outcome != Outcome::Condition) fail(std::string("key ") + key + ": " + r.message);
}

bool icache_on(Simulation& sim) { return sim.machine().sctlr() & arm::sctlr_icache; }

void set_icache(Simulation& sim, bool on) {
  if (icache_on(sim) == on) return;
  press(sim, 'i', ".\n\r");
  sim.run_until([&] { return icache_on(sim) == on; }, 0.01);
}

// The producer strings the compiler left in the image's debug information and comment
// section: its version and, for each flag set, the options of the compilation.
std::set<std::string> producers() {
  std::ifstream in(image, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> out;
  for (const char* prefix : {"GCC: (", "GNU C"}) {
    for (std::size_t at = bytes.find(prefix); at != std::string::npos; at = bytes.find(prefix, at + 1))
      out.insert(bytes.substr(at, bytes.find('\0', at) - at));
  }
  return out;
}

struct Row {
  char key;
  bool icache;
  double pck_hz, rate, host_s;
  std::uint64_t instructions;
};

Row measure(Simulation& sim, const cpubench::Setting& s, bool icache) {
  press(sim, s.key, "done.\n\r");
  set_icache(sim, icache);
  std::size_t from = sim.console().size();
  std::uint64_t n0 = sim.machine().instructions();
  auto start = std::chrono::steady_clock::now();
  press(sim, 'm', "Finished\n\r", cpubench::measurement_seconds);
  double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto counts = cpubench::measurement(sim.console().substr(from));
  if (!counts) fail("unexpected measurement output: " + sim.console().substr(from));
  return {s.key, icache, s.pck_hz, cpubench::mean(*counts), host, sim.machine().instructions() - n0};
}

}  // namespace

int main() {
  Simulation sim;
  if (!sim.load(image)) fail(sim.error());
  if (sim.run_until_console(cpubench::menu, 2).outcome != Outcome::Condition) fail("no menu");

  std::vector<Row> rows;
  for (const cpubench::Setting& s : cpubench::settings) rows.push_back(measure(sim, s, true));
  rows.push_back(measure(sim, cpubench::settings[0], false));

  std::printf("cpubench, Dhrystone 2.1, simulated (%s)\n", image.c_str());
  for (const std::string& p : producers()) std::printf("  built with: %s\n", p.c_str());
  std::printf("  simulated timing: cycles per instruction class, loads, stores and (cache off) fetches at the\n"
              "  memory's cost at the master clock; data cache off. Published: about %.1f DMIPS/MHz, both caches on\n\n",
              published_dmips_per_mhz);
  std::printf("  setting  PCK MHz  I-cache  Dhrystones/s    DMIPS  DMIPS/MHz  host s  M instr/host s\n");
  for (const Row& r : rows) {
    double dmips = r.rate / dhrystones_per_dmips;
    std::printf("  %7c  %7.3f  %7s  %12.0f  %7.1f  %9.3f  %6.1f  %14.0f\n", r.key, r.pck_hz / 1e6,
                r.icache ? "on" : "off", r.rate, dmips, dmips / (r.pck_hz / 1e6), r.host_s,
                static_cast<double>(r.instructions) / r.host_s / 1e6);
  }
  return 0;
}
