// Simulator speed: simulated instructions per host second on a compute loop (from SRAM and
// from NOR flash) and on an interrupt-heavy image, simulated seconds per host second for an image idling in a
// status poll.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "chip/pmc.h"
#include <unicorn/unicorn.h>

#include "core/simulation.h"

namespace {

using namespace qn48sim;

std::string image(const char* name) { return std::string(QN48_TEST_IMAGE_DIR) + "/" + name + ".elf"; }

Simulation& loaded(Simulation& sim, const char* name) {
  if (!sim.load(image(name))) {
    std::fprintf(stderr, "%s\n", sim.error().c_str());
    std::exit(1);
  }
  return sim;
}

// The expected outcome depends on the run: TimeUp where a program should still be going when its
// time is over, Returned where a called function should come back. Anything else ends the
// benchmark.
void check(const RunResult& r, Outcome expected) {
  if (r.outcome == expected) return;
  std::fprintf(stderr, "unexpected end of the run: %s\n", r.message.c_str());
  std::exit(1);
}

struct Figures {
  double host_s, simulated_s;
  std::uint64_t instructions;
};

// Takes differences around work, so start-up done earlier on the same simulation is left out. The
// returned values follow the order of the fields in Figures.
Figures measure(Simulation& sim, const std::function<void()>& work) {
  double t0 = sim.seconds();
  std::uint64_t n0 = sim.machine().instructions();
  auto start = std::chrono::steady_clock::now();
  work();
  double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {host, sim.seconds() - t0, sim.machine().instructions() - n0};
}

// The same loop on the emulator alone, with one block hook counting instructions as
// the simulator does: the machine's own speed, against which the simulator's holds.
double bare_compute(std::uint32_t iterations) {
  const std::uint32_t code[] = {0xE3A01000, 0xE3A02000, 0xE0822000, 0xE0223180,
                                0xE0831001, 0xE2500001, 0x1AFFFFFA, 0xEAFFFFFE};  // compute, then b .
  uc_engine* uc = nullptr;
  uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc);
  // The processor model has to be chosen before the calls that map memory or touch registers,
  // since those initialise the engine.
  uc_ctl_set_cpu_model(uc, UC_CPU_ARM_926);
  uc_mem_map(uc, 0, 0x1000, UC_PROT_ALL);
  uc_mem_write(uc, 0, code, sizeof code);
  std::uint64_t count = 0;
  uc_hook hook;
  // The unary plus turns the lambda into a plain function pointer, which the cast to void* below
  // needs. A block's size is in bytes and ARM instructions take four, so a 20-byte block adds 5.
  auto on_block = +[](uc_engine*, std::uint64_t, std::uint32_t size, void* n) { *static_cast<std::uint64_t*>(n) += size / 4; };
  // A range whose begin (1) is above its end (0) makes the hook apply to every address.
  uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), &count, 1, 0);
  uc_reg_write(uc, UC_ARM_REG_R0, &iterations);
  auto start = std::chrono::steady_clock::now();
  // Emulation stops on reaching address 28, the eighth word, so the closing branch to itself is
  // never run. The two zeros set no limit on time or instruction count.
  uc_emu_start(uc, 0, 7 * 4, 0, 0);
  double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  uc_close(uc);
  return count / host / 1e6;
}

void compute_loop() {
  Simulation sim;
  loaded(sim, "simcore-routines");
  sim.machine().get<Pmc>("pmc").preset_loader_clocks();
  check(sim.run_for(0.001), Outcome::TimeUp);
  sim.call("set_control_bits", {1u << 12});
  // 200 million iterations make 1000 million instructions, about 2 host seconds at the aim of 500
  // million per second.
  constexpr std::uint32_t iterations = 200'000'000;  // five instructions each
  Figures f = measure(sim, [&] {
    RunResult r;
    if (!sim.call("compute", {iterations}, 100, &r)) check(r, Outcome::Returned);
  });
  // The bare run gets the same iteration count, so the two speeds can be divided: 400 against 500
  // million would print 0.80.
  double simulated = f.instructions / f.host_s / 1e6, bare = bare_compute(iterations);
  std::printf("compute loop:     %6.0f million simulated instructions per host second (aim 500)\n", simulated);
  std::printf("  bare emulator:  %6.0f million instructions per host second; the simulator runs at %.2f of it\n", bare,
              simulated / bare);
}

// The compute loop copied into the NOR flash and run from there, the device in read-array
// mode: code in NOR runs at memory speed.
void compute_from_nor() {
  Simulation sim;
  loaded(sim, "simcore-routines");
  sim.machine().get<Pmc>("pmc").preset_loader_clocks();
  check(sim.run_for(0.001), Outcome::TimeUp);
  sim.call("set_control_bits", {1u << 12});
  // The symbol supplies the address and the length of the loop. Its bytes are copied without
  // relocation, so the routine must work at any address.
  const Symbol* compute = sim.image().symbols.find("compute");
  std::vector<std::uint8_t> code(compute->size);
  constexpr std::uint32_t nor = 0x10000000;
  if (!sim.machine().read_memory(compute->value, code.data(), code.size()) ||
      !sim.machine().write_memory(nor, code.data(), code.size())) {
    std::fprintf(stderr, "cannot copy the compute loop into the NOR flash\n");
    std::exit(1);
  }
  constexpr std::uint32_t iterations = 200'000'000;
  Machine& m = sim.machine();
  m.set_reg(Reg::r0, iterations);
  // The copy has no symbol to call, so the call is set up by hand: the argument in r0, the entry
  // in pc, and in lr the special address by which the run is reported as Returned.
  m.set_reg(Reg::lr, Machine::return_address);
  m.set_reg(Reg::pc, nor);
  Figures f = measure(sim, [&] { check(sim.run_for(100), Outcome::Returned); });
  std::printf("compute from NOR: %6.0f million simulated instructions per host second\n", f.instructions / f.host_s / 1e6);
}

void interrupt_heavy() {
  Simulation sim;
  loaded(sim, "simcore-console");
  // The variable is set after loading and before the first instruction runs, and it must exist in
  // the image because the lookup is dereferenced unchecked.
  sim.write_word(*sim.symbol("mode"), 1);
  constexpr double seconds = 4;
  Figures f = measure(sim, [&] { check(sim.run_for(seconds), Outcome::TimeUp); });
  // Nothing has run before the measured span, so the final count belongs to it entirely: 4000
  // ticks in 4 simulated seconds would give 1000 per second.
  std::uint32_t interrupts = *sim.read_word(*sim.symbol("ticks"));
  std::printf("interrupt-heavy:  %6.0f million simulated instructions per host second, "
              "%.0f interrupts per simulated second, %.2f simulated seconds per host second\n",
              f.instructions / f.host_s / 1e6, interrupts / f.simulated_s, f.simulated_s / f.host_s);
}

void idle_poll() {
  Simulation sim;
  loaded(sim, "simcore-console");
  sim.write_word(*sim.symbol("repeats"), 0);
  // At the aim of 10 simulated seconds per host second this run would take 20 host seconds.
  constexpr double seconds = 200;
  Figures f = measure(sim, [&] { check(sim.run_for(seconds), Outcome::TimeUp); });
  std::printf("idle status poll: %6.0f simulated seconds per host second, 1 ms timer ticking (aim 10)\n",
              f.simulated_s / f.host_s);
}

}  // namespace

// Each benchmark builds its own Simulation, so none depends on what another left behind; the first
// failure ends the program.
int main() {
  compute_loop();
  compute_from_nor();
  interrupt_heavy();
  idle_poll();
  return 0;
}
