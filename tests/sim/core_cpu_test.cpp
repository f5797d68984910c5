// The core: calls by symbol, interrupt entry and latency, emulator errors, stops by symbol.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "chip/pmc.h"
#include "core/cpu.h"

#include "sim_images.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

constexpr std::uint32_t aic = qn48vx220_dev::aic.base, aic_smr = aic + Aic::SMR, aic_iecr = aic + Aic::IECR;
constexpr unsigned source = 5;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::unique_ptr<Simulation> routines() {
  auto sim = testing::load_image("simcore-routines");
  EXPECT_EQ(sim->run_for(0.001).outcome, Outcome::TimeUp);
  return sim;
}

// A core on its own, with one page of RAM at 0 holding `code`; fetches cost nothing, so
// that a data-processing instruction takes one cycle.
class BareCore : private CpuClient {
 public:
  explicit BareCore(std::vector<std::uint32_t> code) : ram_(4096) {
    std::memcpy(ram_.data(), code.data(), 4 * code.size());
    cpu.map_ram(0, static_cast<std::uint32_t>(ram_.size()), ram_.data(), true);
    cpu.set_reg(Reg::pc, 0);
    cpu.set_costs(AccessCosts{}, false);
  }
  Cpu cpu{*this};

 private:
  bool invalid_access(std::uint32_t, unsigned, std::uint64_t, bool, bool) override { return false; }
  void misaligned(std::uint32_t, unsigned, bool) override {}
  std::uint32_t code_word(std::uint32_t address) override {
    std::uint32_t w = 0;
    if (address + 4 <= ram_.size()) std::memcpy(&w, ram_.data() + address, 4);
    return w;
  }
  std::vector<std::uint8_t> ram_;
};

// With a budget that never runs out, a wait on memory parks the core at once, as a
// branch to itself does; a loop that counts runs on to the budget.
TEST(Cpu, EndlessWaitOnMemoryParks) {
  BareCore wait({0xE3A00C01,    // mov r0, #0x100
                 0xE5901000,    // 1: ldr r1, [r0]
                 0xE3510000,    //    cmp r1, #0
                 0x0AFFFFFC});  //    beq 1b
  EXPECT_EQ(wait.cpu.run(2 * Cpu::endless, 0xFFFFFFF0), CpuEnd::Ok);
  EXPECT_TRUE(wait.cpu.parked());
  EXPECT_EQ(wait.cpu.pc(), 4u);
  EXPECT_LT(wait.cpu.executed(), 1000u);

  BareCore count({0xE2800001,    // 1: add r0, r0, #1 (1 cycle)
                  0xEAFFFFFD});  //    b 1b (3 cycles)
  EXPECT_EQ(count.cpu.run(1'000'000, 0xFFFFFFF0), CpuEnd::Ok);
  EXPECT_FALSE(count.cpu.parked());
  EXPECT_EQ(count.cpu.reg(Reg::r0), 250'000u);
}

TEST(Cpu, CallPassesStackArgumentsAndRestoresTheCaller) {
  auto sim = routines();
  Machine& cpu = sim->machine();
  std::uint32_t pc = cpu.pc(), sp = cpu.reg(Reg::sp), r4 = cpu.reg(Reg::r4);
  RunResult r;
  EXPECT_EQ(sim->call("sum6", {1, 20, 300, 4000, 50000, 600000}, 0.01, &r), 654321u) << r.message;
  EXPECT_EQ(cpu.pc(), pc);
  EXPECT_EQ(cpu.reg(Reg::sp), sp);
  EXPECT_EQ(cpu.reg(Reg::r4), r4);
  EXPECT_FALSE(sim->call("no_such_function", {}, 0.01, &r));
  EXPECT_TRUE(contains(r.message, "no function no_such_function")) << r.message;
}

// Source `line` enabled in the controller and driven high, then the core unmasked.
RunResult interrupt(Simulation& sim, unsigned line) {
  sim.poke(aic_smr + 4 * line, 0);
  sim.poke(aic_iecr, 1u << line);
  sim.machine().irq_line(line).set(true);
  RunResult r;
  EXPECT_FALSE(sim.call("interruptible", {}, 0.1, &r));
  return r;
}

// `pc` at its own address or seen through the window at 0.
void expect_entry(Simulation& sim, std::uint32_t cpsr, std::uint32_t pc) {
  Machine& cpu = sim.machine();
  EXPECT_EQ(cpu.reg(Reg::cpsr) & 0xFF, cpsr);
  EXPECT_EQ(cpu.reg(Reg::spsr) & 0xFF, 0x13u) << "the interrupted mode, both interrupts unmasked";
  std::uint32_t count = *sim.symbol("count"), lr = cpu.reg(Reg::lr);
  EXPECT_TRUE(lr - 4 == count || lr - 4 == count + 4) << std::hex << lr << " return address + 4";
  EXPECT_EQ(cpu.pc() | Memory::sram0_base, pc | Memory::sram0_base);
}

TEST(Cpu, IrqEntry) {
  auto sim = routines();
  EXPECT_EQ(interrupt(*sim, source).outcome, Outcome::TimeUp);
  expect_entry(*sim, 0x92, *sim->symbol("irq_trap"));
}

TEST(Cpu, FiqEntryEndsInTheFiqVector) {
  auto sim = routines();
  RunResult r = interrupt(*sim, 0);
  EXPECT_EQ(r.outcome, Outcome::Stopped);
  EXPECT_TRUE(contains(r.message, "the FIQ vector")) << r.message;
  expect_entry(*sim, 0xD1, 0x1C);
}

TEST(Cpu, HighVectors) {
  auto sim = routines();
  ASSERT_TRUE(sim->call("set_control_bits", {1u << 13}));
  RunResult r = interrupt(*sim, source);
  EXPECT_EQ(r.outcome, Outcome::Faulted);
  EXPECT_TRUE(contains(r.message, "0xFFFF0018")) << r.message;
}

TEST(Cpu, MaskedInterruptWaits) {
  auto sim = routines();
  sim->poke(aic_iecr, 1u << source);
  sim->machine().irq_line(source).set(true);
  EXPECT_EQ(sim->run_for(0.01).outcome, Outcome::TimeUp);
  EXPECT_EQ(sim->machine().pc(), *sim->symbol("idle"));
}

// The latency image with the loader's clocks: 396 MHz core, 132 MHz master clock.
std::unique_ptr<Simulation> latency() {
  auto sim = testing::load_image("simcore-latency");
  sim->machine().get<Pmc>("pmc").preset_loader_clocks();
  EXPECT_EQ(sim->run_for(0.001).outcome, Outcome::TimeUp);
  return sim;
}

// An interrupt waiting behind the mask is taken right after the unmasking, in the middle
// of a straight run of a hundred additions.
TEST(Cpu, InterruptIsTakenSoonAfterTheUnmasking) {
  auto sim = latency();
  sim->poke(aic_iecr, 1u << source);
  sim->machine().irq_line(source).set(true);
  RunResult r;
  EXPECT_FALSE(sim->call("unmask_in_block", {}, 0.01, &r));
  EXPECT_EQ(r.outcome, Outcome::TimeUp) << r.message;
  Machine& m = sim->machine();
  EXPECT_EQ(m.pc(), *sim->symbol("irq_trap"));
  EXPECT_EQ(m.reg(Reg::r0), 50u) << "additions after the unmasking: " << m.reg(Reg::r0) - 50;
  EXPECT_EQ(m.reg(Reg::lr) - 4, *sim->symbol("unmasked"));
  EXPECT_EQ(m.reg(Reg::spsr) & 0xFF, 0x13u);
}

// main increments a word by load, add and store while the timer's handler increments it
// too: interrupts land between any two instructions, so some increments are lost, as
// on the board.
TEST(Cpu, ReadModifyWriteRacesWithAnInterrupt) {
  constexpr std::uint32_t increments = 30000, pit_mr = 22 | 1u << 24 | 1u << 25;  // PIV, PITEN, PITIEN
  for (bool icache : {false, true}) {
    auto sim = latency();
    if (icache) {
      ASSERT_TRUE(sim->call("set_control_bits", {arm::sctlr_icache}));
    }
    RunResult r;
    auto ticks = sim->call("race", {increments, pit_mr}, 1, &r);
    ASSERT_TRUE(ticks) << r.message;
    std::uint32_t lost = increments + *ticks - *sim->read_word(*sim->symbol("shared"));
    EXPECT_GT(*ticks, 100u) << "instruction cache " << icache;
    EXPECT_GT(lost, 0u) << *ticks << " ticks, instruction cache " << icache;
    EXPECT_LE(lost, *ticks) << "instruction cache " << icache;
  }
}

// A slice that ends inside a translated block ends at its instruction: a budget of
// k cycles into a straight run of additions leaves exactly k of them done.
TEST(Cpu, BudgetEndsInsideABlock) {
  std::vector<std::uint32_t> code(40, 0xE2800001);  // add r0, r0, #1
  code.push_back(0xEAFFFFFE);                        // b .
  for (std::uint64_t k : {1u, 2u, 17u, 39u}) {
    BareCore core(code);
    EXPECT_EQ(core.cpu.run(k, 0xFFFFFFF0), CpuEnd::Ok);
    EXPECT_EQ(core.cpu.reg(Reg::r0), k);
    EXPECT_EQ(core.cpu.pc(), 4 * k);
    EXPECT_EQ(core.cpu.executed(), k);
    EXPECT_EQ(core.cpu.run(41, 0xFFFFFFF0), CpuEnd::Ok);
    EXPECT_EQ(core.cpu.reg(Reg::r0), 40u) << "the rest of the block runs on";
  }
}

struct Misaligned {
  const char* routine;
  std::uint32_t address;
  const char* report;  // empty: the access is aligned and runs
};

// An ARM926 rotates an unaligned word load and aligns a store down; the emulator would
// do neither, so each is a stop naming the instruction and the address.
TEST(Cpu, UnalignedWordAndHalfwordAccessesStop) {
  const std::vector<Misaligned> cases = {
      {"read_word", 0x300101, "unaligned 32-bit load from 0x00300101"},
      {"read_word", 0x300102, "unaligned 32-bit load from 0x00300102"},
      {"write_word", 0x300109, "unaligned 32-bit store to 0x00300109"},
      {"read_half", 0x300103, "unaligned 16-bit load from 0x00300103"},
      {"write_half", 0x300105, "unaligned 16-bit store to 0x00300105"},
      {"read_half", 0x300106, ""},
      {"read_byte", 0x300107, ""},
      {"write_byte", 0x300109, ""},
  };
  for (const Misaligned& c : cases) {
    auto sim = routines();
    RunResult r;
    bool ran = sim->call(c.routine, {c.address, 0x11223344}, 0.01, &r).has_value();
    if (!*c.report) {
      EXPECT_TRUE(ran) << c.routine << ": " << r.message;
      continue;
    }
    EXPECT_FALSE(ran) << c.routine;
    EXPECT_EQ(r.outcome, Outcome::Faulted) << c.routine;
    EXPECT_TRUE(contains(r.message, c.report)) << r.message;
    EXPECT_TRUE(contains(r.message, std::string("(") + c.routine + ")")) << r.message;
  }
}

TEST(Cpu, UndefinedInstructionIsAFault) {
  auto sim = routines();
  RunResult r;
  EXPECT_FALSE(sim->call("run_unwritten", {}, 0.01, &r));
  EXPECT_EQ(r.outcome, Outcome::Faulted);
  EXPECT_TRUE(contains(r.message, "undefined instruction 0xE7FFDEFF")) << r.message;
  EXPECT_TRUE(contains(r.message, "pc 0x00300000")) << r.message;
}

// The watchdog runs from power-on (about 16 s) and resets the chip: the image starts
// again at its entry with RAM kept and the peripherals at their reset values.
TEST(Cpu, WatchdogResetRestartsTheImage) {
  auto sim = routines();
  const std::uint32_t aic_imr = aic + Aic::IMR, kept = 0x300100;
  ASSERT_TRUE(sim->write_word(kept, 0x12345678));
  sim->poke(aic_iecr, 1u << source);
  EXPECT_EQ(sim->run_for(20).outcome, Outcome::TimeUp);
  EXPECT_EQ(sim->machine().resets(), 1u);
  EXPECT_EQ(sim->peek(aic_imr), 0u);
  EXPECT_EQ(sim->read_word(kept), 0x12345678u);
  EXPECT_EQ(sim->machine().pc(), *sim->symbol("idle"));
  EXPECT_EQ(sim->machine().reg(Reg::sp), 0x303E00u);
}

// An SDRAM image finds the loader's work done again after the reset.
TEST(Cpu, ResetOfAnSdramImageKeepsTheLoaderState) {
  auto sim = testing::load_image("simcore-console");
  sim->type("#", 17);
  ASSERT_EQ(sim->run_until_console("#", 20).outcome, Outcome::Condition);
  EXPECT_EQ(sim->machine().resets(), 1u);
  EXPECT_TRUE(sim->machine().sdram_ready());
  EXPECT_DOUBLE_EQ(sim->machine().pck_hz(), 396288000.0);
}

// The skeleton returns from main into the start-up's endless loop: idle, not a stop.
std::unique_ptr<Simulation> skeleton() {
  auto sim = testing::load_image("skeleton-sram");
  EXPECT_EQ(sim->run_for(1).outcome, Outcome::TimeUp);
  EXPECT_EQ(sim->console(), "-- Skeleton 1.4 --\n\r");
  return sim;
}

TEST(Cpu, DefaultInterruptHandlerIsAStop) {
  auto sim = skeleton();
  sim->poke(aic_iecr, 1u << source);
  sim->machine().irq_line(source).set(true);
  RunResult r = sim->run_for(0.01);
  EXPECT_EQ(r.outcome, Outcome::Stopped);
  EXPECT_TRUE(contains(r.message, "stopped in defaultIrqHandler")) << r.message;
}

TEST(Cpu, FatalLoopIsAStop) {
  auto sim = skeleton();
  RunResult r;
  EXPECT_FALSE(sim->call("TRACE_Halt", {}, 0.01, &r));
  EXPECT_EQ(r.outcome, Outcome::Stopped);
  EXPECT_TRUE(contains(r.message, "stopped in TRACE_Halt")) << r.message;
}

}  // namespace
}  // namespace qn48sim
