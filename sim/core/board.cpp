/*
 * Builds the simulated board and runs it, with the processor emulator and the event scheduler
 * taking turns. run() works in slices: the core executes up to the next event, then the events
 * that are due run; resets, interrupts and changes of the memory view take effect between slices.
 * During a slice, accesses to peripherals and NAND flash come back through static callbacks, which
 * find the instruction, bring the time up to date with sync() and call the model. Code that needs
 * the loop's attention calls wake() to end the slice. The first failure is kept in failure_ and
 * ends the run.
 */
#include "core/board.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "board/buttons.h"
#include "board/dm9161.h"
#include "board/eeprom.h"
#include "board/leds.h"
#include "board/nand_bus.h"
#include "chip/aic.h"
#include "chip/dbgu.h"
#include "chip/emac.h"
#include "chip/matrix.h"
#include "chip/pio.h"
#include "chip/pit.h"
#include "chip/pmc.h"
#include "chip/rstc.h"
#include "chip/rtt.h"
#include "chip/sdramc.h"
#include "chip/smc.h"
#include "chip/spi.h"
#include "chip/tc.h"
#include "chip/twi.h"
#include "chip/udp.h"
#include "chip/usart.h"
#include "chip/wdt.h"
#include "host/eth_peer.h"
#include "host/eth_wire.h"
#include "host/serial_peer.h"
#include "host/tap_link.h"
#include "host/usb_host.h"

namespace qn48sim {

// map_memory() places the NAND window with the same base and size that the model gets, and the
// callbacks add this base to the emulator's offset, so a change here moves them all together.
constexpr NandWiring nand_wiring = {0x40000000, 0x10000000, 22, 21, 2, 14, 13};

// Every model of the board, in construction order: the interrupt controller first (the
// others take interrupt lines from it), board devices after the PIO controllers they
// are wired to. A peripheral maps at its base()/size(); add a model with one line here.
void Board::create_models() {
  aic_ = &add<Aic>();
  pmc_ = &add<Pmc>();
  add<Wdt>();
  add<Matrix>();
  sdramc_ = &add<Sdramc>();
  add<Smc>();
  for (unsigned i = 0; i < pio_.size(); ++i) pio_[i] = &add<Pio>(i);
  dbgu_ = &add<Dbgu>();
  add<Rstc>();
  add<Rtt>();
  add<Pit>();
  add<Tc>();
  add<Usart>();
  // The Usart must already be in the list for find() to return it; the UsbHost depends on the Udp
  // in the same way.
  add<SerialPeer>(*find<Usart>());
  add<Spi>();
  add<Udp>();
  add<UsbHost>(*find<Udp>());
  add<Leds>();
  add<Buttons>();
  Emac& emac = add<Emac>();
  Dm9161& phy = add<Dm9161>(Dm9161Config{}, static_cast<PinPort*>(pio_[0]));
  emac.attach_phy(&phy, &phy);
  find<Rstc>()->watch_nrst([&phy](bool high) { phy.set_nrst(high); });
  EthWire& wire = add<EthWire>(phy);
  add<EthPeer>(wire);
  add<TapLink>(wire);
  // NAND flash: chip select 3, CLE on A22, ALE on A21, chip enable PC14, ready/busy PC13.
  Matrix& matrix = *find<Matrix>();
  Smc& smc = *find<Smc>();
  // The chip-select assignment and the bus width are passed as functions, not as values, because
  // firmware can reprogram both controllers after the board is built.
  nand_bus_ = &add<NandBus>(add<NandFlash>(NandConfig{}), nand_wiring, [&matrix] { return matrix.nand_on_cs3(); },
                            [&smc] { return smc.bus_width(3) == 16 ? 16u : 8u; });
  // The "absent" setting of --eeprom detaches this same address, in sim/cli/twi_options.cpp, so
  // the two must agree.
  add<Twi>(TwiConfig{"TWI", 0xFFFAC000, 11, 0, 23, 24}).bus().attach(0x50, add<Eeprom>(EepromConfig{}));
}

namespace {

constexpr std::uint32_t vector_table_end = 0x20;

std::string hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

std::string seconds_text(Time t) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9f s", to_seconds(t));
  return text;
}

// Only the low 16 bits are compared, so the vectors at 0 and at 0xFFFF0000 share one table:
// 0x00000010 and 0xFFFF0010 both name the data abort. Reset (0x00) and IRQ (0x18) give nullptr.
// The caller checks that pc lies in a vector area first.
const char* vector_name(std::uint32_t pc) {
  switch (pc & 0xFFFF) {
    case 0x04: return "the undefined-instruction vector";
    case 0x08: return "the software-interrupt vector";
    case 0x0C: return "the prefetch-abort vector";
    case 0x10: return "the data-abort vector";
    case 0x14: return "the reserved vector";
    case 0x1C: return "the FIQ vector";
    default: return nullptr;
  }
}

}  // namespace

std::string format_access(const BusAccess& a) {
  char text[160];
  const Register* reg = a.owner ? a.owner->find(a.address - a.owner->base()) : nullptr;
  std::snprintf(text, sizeof text, "%.9f pc=0x%08X %c 0x%08X 0x%08X %s %s", to_seconds(a.time), a.pc,
                a.write ? 'W' : 'R', a.address, a.value, a.owner ? a.owner->name().c_str() : "-",
                reg ? reg->name.c_str() : "-");
  return text;
}

// Builds a model with the board as its Env, enters it in the address map if it is a Peripheral,
// and gives it to models_, which owns it. Only the owning pointer moves, not the model, so the
// returned reference and those held by other models stay valid.
template <class T, class... Args>
T& Board::add(Args&&... args) {
  auto model = std::make_unique<T>(static_cast<Env&>(*this), std::forward<Args>(args)...);
  T& ref = *model;
  if constexpr (std::is_base_of_v<Peripheral, T>) {
    std::string error;
    if (!map_.attach(ref, error)) {
      std::fprintf(stderr, "qn48sim: board: %s\n", error.c_str());
      std::abort();
    }
  }
  models_.push_back(std::make_unique<Owned<T>>(std::move(model)));
  return ref;
}

Board::Board() : cpu_(std::make_unique<Cpu>(static_cast<CpuClient&>(*this))) {
  // power_on() goes last because it may preset the clock and SDRAM controllers, which
  // create_models() has to make first.
  map_memory();
  create_models();
  power_on();
}

Board::~Board() = default;

// ---- memory

void Board::map_memory() {
  memory_.map_into(*cpu_);
  cpu_->map_io(PeripheralMap::base, PeripheralMap::size, &Board::io_read, &Board::io_write, this);
  cpu_->map_io(nand_wiring.base, nand_wiring.size, &Board::nand_read, &Board::nand_write, this);
}

std::uint64_t Board::nand_read(uc_engine*, std::uint64_t offset, unsigned size, void* self) {
  Board& b = *static_cast<Board*>(self);
  const std::uint32_t address = nand_wiring.base + static_cast<std::uint32_t>(offset);
  // While in_access_ is set, fault() reports access_pc_ as the place. It therefore stays set until
  // the model returns, so that a fault raised inside the model names the instruction that made the
  // access.
  b.in_access_ = true;
  b.access_pc_ = b.cpu_->locate(address, size, false);
  b.sync();
  b.poll_.other_access();
  std::uint32_t v = b.nand_bus_->read(static_cast<std::uint32_t>(offset), size);
  b.in_access_ = false;
  return v;
}

void Board::nand_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self) {
  Board& b = *static_cast<Board*>(self);
  const std::uint32_t address = nand_wiring.base + static_cast<std::uint32_t>(offset);
  b.in_access_ = true;
  b.access_pc_ = b.cpu_->locate(address, size, true);
  b.sync();
  b.poll_.other_access();
  b.nand_bus_->write(static_cast<std::uint32_t>(offset), size, static_cast<std::uint32_t>(value));
  b.in_access_ = false;
}

void Board::set_remap(bool sram_at_zero) { memory_.set_remap(sram_at_zero); }

// The core's view switches between slices: the current access may be the SDRAM
// controller's own callback.
void Board::set_sdram_ready(bool ready) {
  memory_.set_sdram_ready(ready);
  if (running_) wake();
  else memory_.apply();
}

bool Board::write_memory(std::uint32_t address, const void* from, std::size_t count) {
  return memory_.write(address, from, count);
}

bool Board::read_memory(std::uint32_t address, void* to, std::size_t count) {
  return memory_.read(address, to, count);
}

std::uint32_t Board::code_word(std::uint32_t address) {
  std::uint32_t insn = 0;
  memory_.read(address, &insn, sizeof insn);
  return insn;
}

bool Board::dma_read(std::uint32_t address, void* to, std::size_t count) {
  std::uint32_t at = address;
  return memory_.ram(at, count) && memory_.read(address, to, count);
}

bool Board::dma_write(std::uint32_t address, const void* from, std::size_t count) {
  std::uint32_t at = address;
  return memory_.ram(at, count) && memory_.write(address, from, count);
}

// Before the controller runs, the access is a step of its start-up sequence or a fault.
bool Board::sdram_gate(std::uint32_t offset, unsigned size, bool write, std::uint32_t value) {
  std::uint32_t address = Memory::sdram_base + offset;
  in_access_ = true;
  access_pc_ = cpu_->locate(address, size, write);
  sync();
  bool ok = sdramc_->memory_access(offset, write, value);
  if (!ok && failure_.empty())
    fault(std::string(write ? "write to " : "read of ") + "SDRAM at " + hex(address) + " before it was started");
  in_access_ = false;
  return ok;
}

// ---- peripheral space

std::uint64_t Board::io_read(uc_engine*, std::uint64_t offset, unsigned size, void* self) {
  return static_cast<Board*>(self)->bus_read(PeripheralMap::base + static_cast<std::uint32_t>(offset), size);
}

void Board::io_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self) {
  static_cast<Board*>(self)->bus_write(PeripheralMap::base + static_cast<std::uint32_t>(offset), size,
                                       static_cast<std::uint32_t>(value));
}

// The owner of a 32-bit aligned register access, or nullptr after a fault report.
Peripheral* Board::begin_access(std::uint32_t address, unsigned size, bool write, std::uint32_t value) {
  in_access_ = true;
  access_pc_ = cpu_->locate(address, size, write);
  sync();
  std::string what = write ? "write " + hex(value) + " to " : "read of ";
  // The faults are raised while in_access_ is still set, so that they carry access_pc_. When an
  // owner is returned the flag stays set, and end_access() must follow to clear it.
  Peripheral* owner = map_.owner(address);
  if (!owner) fault(what + hex(address) + ": no peripheral model there");
  else if (size != 4) fault(what + hex(address) + " (" + owner->name() + "): " + std::to_string(size * 8) + "-bit access");
  else if (address % 4) fault(what + hex(address) + " (" + owner->name() + "): unaligned");
  else return owner;
  in_access_ = false;
  return nullptr;
}

void Board::end_access(std::uint32_t address, std::uint32_t value, bool write, const Peripheral* owner) {
  if (trace_) trace_({now(), access_pc_, address, value, write, owner});
  // Only a write can change the processor clock. begin_access() has already called sync(), so the
  // instructions before the write stay counted at the old rate.
  if (write) retime();
  in_access_ = false;
}

std::uint32_t Board::bus_read(std::uint32_t address, unsigned size) {
  Peripheral* p = begin_access(address, size, false, 0);
  if (!p) return 0;
  std::uint32_t v = p->bus_read(address - p->base());
  const Register* reg = p->find(address - p->base());
  // A register marked counts_time restarts the poll detection, so waiting on it does not make the
  // core idle. For another register the detector gets the digest as a function, to be called when
  // it needs one; if it reports a poll, the slice ends and slice() moves time on to the horizon.
  if (reg && reg->counts_time) {
    poll_.other_access();
  } else if (poll_.read({access_pc_, address, v, cpu_->executed()}, [this] { return state_digest(); })) {
    poll_idle_ = true;
    wake();
  }
  end_access(address, v, false, p);
  return v;
}

void Board::bus_write(std::uint32_t address, unsigned size, std::uint32_t value) {
  poll_.other_access();
  Peripheral* p = begin_access(address, size, true, value);
  if (!p) return;
  p->bus_write(address - p->base(), value);
  end_access(address, value, true, p);
}

// The registers and the words just above the stack pointer: a loop that counts in
// either is not a plain poll.
std::uint64_t Board::state_digest() const {
  static constexpr int ids[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2, UC_ARM_REG_R3,  UC_ARM_REG_R4,
                                UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,
                                UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
                                UC_ARM_REG_CPSR};
  // In the manner of FNV-1a, each byte is xored in and the hash is then multiplied, so the order
  // of the values counts as well.
  std::uint64_t h = 1469598103934665603ULL;
  auto mix = [&h](const void* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<const std::uint8_t*>(data)[i]) * 1099511628211ULL;
  };
  std::uint32_t sp = 0;
  for (int id : ids) {
    std::uint32_t v = cpu_->reg(id);
    if (id == UC_ARM_REG_SP) sp = v;
    mix(&v, sizeof v);
  }
  constexpr std::size_t frame = 64;
  std::uint32_t at = sp;
  // The 64 bytes from the stack pointer up are mixed in only when ram() finds a bank for all of
  // them; otherwise the registers alone make the digest. The const_cast is there for ram(), and
  // the bank is only read.
  if (MemoryBank* b = const_cast<Memory&>(memory_).ram(at, frame)) mix(b->bytes.data() + (at - b->base), frame);
  return h;
}

void Board::invalid_access(std::uint32_t address, unsigned size, std::uint64_t value, bool write, bool fetch) {
  std::uint32_t pc = fetch ? address : cpu_->locate(address, size, write);
  // Below low_size() the address belongs to the bank currently shown at 0, so that one is taken
  // instead of a lookup. A bank that exists but is not RAM turns the report of a write into one
  // about flash.
  MemoryBank* b = address < memory_.low_size() ? &memory_.low_bank() : memory_.bank(address, size);
  bool rom = b && !b->ram;
  std::string what = fetch  ? "instruction fetch from unmapped address " + hex(address)
                     : !write ? "read of unmapped address " + hex(address)
                     : rom    ? "write " + hex(static_cast<std::uint32_t>(value)) + " to NOR flash at " + hex(address) +
                                 " (read-only)"
                              : "write " + hex(static_cast<std::uint32_t>(value)) + " to unmapped address " + hex(address);
  if (failure_.empty()) failure_ = report(what, pc);
}

// ---- time

// The cache bit is read at each slice start (the emulator does not report its change);
// the processor clock after every register write.
double Board::instruction_ps() const {
  // At 200 MHz with the cache on, an instruction takes 1e12 / 2e8 = 5000 ps; with the cache off
  // this is multiplied by the factor. A missing PMC or a clock of 0 falls back to the slow clock,
  // which keeps that 0 out of the division.
  double cpi = sctlr_ & Cpu::sctlr_icache ? 1.0 : icache_off_cycles_per_instruction;
  double hz = pmc_ ? pmc_->pck_hz() : 0;
  return cpi * static_cast<double>(ps_per_second) / (hz > 0 ? hz : slow_hz());
}

std::uint64_t Board::budget(Time span) const {
  // Rounded up so that the core reaches the event: 12000 ps at 5000 ps each is 2.4, so 3
  // instructions run. The minimum of 1 makes a slice of no length still progress, and the cap
  // keeps a far horizon within what the integer can hold.
  constexpr double most = 1e18;
  double n = std::ceil(static_cast<double>(span) / instr_ps_);
  return n >= most ? static_cast<std::uint64_t>(most) : std::max<std::uint64_t>(1, static_cast<std::uint64_t>(n));
}

Time Board::elapsed() const {
  return static_cast<Time>(static_cast<double>(cpu_->executed() - base_count_) * instr_ps_ + 0.5);
}

Time Board::now() const { return running_ ? base_ + elapsed() : sched_.now(); }

void Board::sync() {
  if (!running_) return;
  // Folds the time since base_count_ into base_. instr_ps_ may change during a slice only after
  // this, because elapsed() applies the current rate to every instruction since base_count_.
  base_ += elapsed();
  base_count_ = cpu_->executed();
}

// After an access that may have changed the processor clock: the rest of the slice
// counts at the new rate, and still ends at the next event.
void Board::retime() {
  if (!running_) return;
  double ps = instruction_ps();
  if (ps == instr_ps_) return;
  instr_ps_ = ps;
  Time t = now();
  // The old limit was counted at the old rate. With 10000 ps left, going from 5000 to 2500 ps per
  // instruction turns 2 remaining instructions into 4. At or past the horizon, one more
  // instruction is allowed.
  cpu_->set_limit(cpu_->executed() + (horizon_ > t ? budget(horizon_ - t) : 1));
}

EventId Board::schedule(Time delay, std::function<void()> action) {
  // The delay is compared with the room left before `forever`, so that the sum cannot overflow; a
  // longer delay ends at `forever`.
  Time t = now(), at = delay > forever - t ? forever : t + delay;
  EventId id = sched_.at(at, std::move(action));
  // A new event inside the current slice pulls the horizon in; the core would otherwise run on
  // past it to the old limit.
  if (running_ && at < horizon_) {
    horizon_ = at;
    cpu_->set_limit(cpu_->executed() + budget(at - t));
  }
  return id;
}

double Board::mck_hz() const { return pmc_ ? pmc_->mck_hz() : 0; }
double Board::pck_hz() const { return pmc_ ? pmc_->pck_hz() : 0; }
double Board::pllb_hz() const { return pmc_ ? pmc_->usb_clock_hz() : 0; }  // after the USB divider
bool Board::peripheral_clock(unsigned id) const { return pmc_ && pmc_->peripheral_enabled(id); }
bool Board::system_clock(unsigned bit) const { return pmc_ && pmc_->system_clock_enabled(bit); }

// ---- interrupts, console, faults, reset

unsigned Board::new_irq_driver(unsigned source) { return next_driver_.at(source)++; }

void Board::drive_irq(unsigned source, unsigned driver, bool level) {
  // One bit per driver makes a wired OR. With drivers 0 and 1 high the word is 3; when driver 0
  // drops it is 2, and the source stays active until driver 1 drops too.
  std::uint32_t& drivers = irq_drivers_.at(source);
  std::uint32_t mask = 1u << (driver % 32);
  drivers = level ? drivers | mask : drivers & ~mask;
  if (aic_) aic_->input(source, drivers != 0);
}

PinPort& Board::pio(unsigned index) { return *pio_.at(index); }

void Board::console(std::uint8_t c) {
  // Text and times grow together, so one index names the same character in both. Ending the slice
  // lets run() test its `done` condition soon after each character.
  console_text_.push_back(static_cast<char>(c));
  console_times_.push_back(now());
  if (console_sink_) console_sink_(c);
  wake();
}

void Board::fault(const std::string& what) {
  // Later faults do not replace the first one. The emulator's pc is not current inside a memory
  // callback, so the located access_pc_ is used there.
  if (failure_.empty()) failure_ = report(what, in_access_ ? access_pc_ : cpu_->pc());
  wake();
}

void Board::system_reset() {
  // Only a request: the core may be in the middle of the access that asked for it, and
  // apply_reset() destroys that core, so run() does the work between slices.
  reset_pending_ = true;
  wake();
}

std::string Board::where(std::uint32_t pc) const {
  std::string name = symbols_ ? symbols_->describe(pc) : "";
  return "pc " + hex(pc) + (name.empty() ? "" : " (" + name + ")");
}

std::string Board::report(const std::string& what, std::uint32_t pc) const {
  return what + ", at " + where(pc) + ", " + seconds_text(now());
}

void Board::set_boot(Layout layout, std::uint32_t entry) {
  layout_ = layout;
  entry_ = entry;
  memory_.set_nor_boot(layout == Layout::Norflash);
  power_on();
}

// The core at the image entry in supervisor mode with interrupts masked; for an SDRAM
// image the loader's work is done again.
void Board::power_on() {
  cpu_->set_reg(UC_ARM_REG_CPSR, Cpu::power_on_cpsr);
  cpu_->set_reg(UC_ARM_REG_PC, entry_);
  if (layout_ == Layout::Sdram) {
    pmc_->preset_loader_clocks();
    sdramc_->preset_started();
    set_sdram_ready(true);
  }
}

// Peripherals back to their reset values, RAM kept, a fresh core at the entry.
void Board::apply_reset() {
  reset_pending_ = false;
  ++resets_;
  for (Peripheral* p : map_.all()) p->reset();
  memory_.set_remap(false);
  memory_.set_sdram_ready(false);
  // The instruction count goes with the old core, so it is added up first. The fresh core needs
  // its mappings before power_on(), and the peripherals are reset before that too, because
  // power_on() may preset two of them and a later reset would undo it.
  retired_ += cpu_->executed();
  cpu_.reset();
  cpu_ = std::make_unique<Cpu>(static_cast<CpuClient&>(*this));
  cpu_->set_skip_waits(skip_waits_);
  map_memory();
  power_on();
  poll_ = PollDetector{};
}

// ---- run loop

RunResult Board::run(Time until, const std::function<bool()>& done) {
  for (;;) {
    // The order counts. The end conditions go first, so a fault in the last slice is not hidden by
    // TimeUp. The reset goes before memory_.apply(), which puts its changes to the memory view
    // into effect, and before the interrupt, which must enter the new core.
    if (auto r = finished(done)) return *r;
    if (sched_.now() >= until) return {Outcome::TimeUp, ""};
    if (reset_pending_) apply_reset();
    memory_.apply();
    take_interrupt();
    if (!slice(until)) return {Outcome::Quiescent, ""};
  }
}

std::optional<RunResult> Board::finished(const std::function<bool()>& done) {
  if (!failure_.empty()) return RunResult{Outcome::Faulted, failure_};
  if (!stop_.empty()) return RunResult{Outcome::Stopped, stop_};
  if (cpu_->pc() == return_address) return RunResult{Outcome::Returned, ""};
  if (done && done()) return RunResult{Outcome::Condition, ""};
  return std::nullopt;
}

void Board::take_interrupt() {
  std::uint32_t cpsr = cpu_->cpsr();
  // The FIQ goes first, as on the real core, and at most one exception is entered per round.
  if (aic_->nfiq() && !(cpsr & Cpu::cpsr_f)) cpu_->enter(Exception::Fiq);
  else if (aic_->nirq() && !(cpsr & Cpu::cpsr_i)) cpu_->enter(Exception::Irq);
}

// An interrupt waiting behind the core's mask bit (true), or one it takes now (false).
bool Board::interrupt_waits(bool masked) const {
  std::uint32_t cpsr = cpu_->cpsr();
  auto waits = [&](bool line, std::uint32_t bit) { return line && ((cpsr & bit) != 0) == masked; };
  return waits(aic_->nirq(), Cpu::cpsr_i) || waits(aic_->nfiq(), Cpu::cpsr_f);
}

// One emulation slice up to the next event, then the events that are due. A core that
// idles (a branch to itself, a status poll) moves time on to the next event at once.
// False when the core idles and nothing will ever happen.
bool Board::slice(Time until) {
  Time start = sched_.now();
  std::optional<Time> next = sched_.next_time();
  // The slice ends at the earlier of `until` and the next event; with neither in sight the horizon
  // is `forever`.
  horizon_ = std::min(until, next.value_or(forever));
  base_ = start;
  base_count_ = cpu_->executed();
  sctlr_ = cpu_->sctlr();
  instr_ps_ = instruction_ps();
  poll_idle_ = false;
  running_ = true;
  std::uint64_t n = budget(horizon_ - start);
  // Interrupts are entered only between slices. While one waits behind the mask bit, the slice is
  // kept short, so that it is taken soon after the program clears the bit and not just at the next
  // event.
  if (interrupt_waits(true)) n = std::min(n, masked_interrupt_slice);
  uc_err e = cpu_->run(cpu_->executed() + n, return_address);
  Time end = now();
  running_ = false;
  if (e != UC_ERR_OK) emulator_error(e);
  if (cpu_->parked()) check_stop_point();
  // An interrupt that the core can take now means that it is not idle: run() enters it in the next
  // round, and jumping to the horizon first would deliver it late.
  bool idle = (cpu_->parked() || poll_idle_) && !interrupt_waits(false);
  if (idle && failure_.empty() && stop_.empty()) {
    if (horizon_ == forever) {
      sched_.advance(end);
      return false;
    }
    // The idle core skips the rest of the slice. If it parked at 3 us with the next event at 10
    // us, the scheduler is run to 10 us at once.
    end = std::max(end, horizon_);
  }
  sched_.run_until(end);
  return true;
}

void Board::emulator_error(uc_err e) {
  // A failure recorded during the slice stays, as it tells more than the emulator's own error
  // code.
  if (!failure_.empty()) return;
  std::uint32_t pc = cpu_->pc(), insn = code_word(pc);
  if (e == UC_ERR_INSN_INVALID) failure_ = report("undefined instruction " + hex(insn), pc);
  else if (e == UC_ERR_EXCEPTION) failure_ = report("processor exception (instruction " + hex(insn) + ")", pc);
  else failure_ = report(std::string("emulator error: ") + uc_strerror(e), pc);
}

void Board::check_stop_point() {
  std::uint32_t pc = cpu_->pc();
  std::string where_text = where(pc) + ", " + seconds_text(now());
  // A core parked in a named vector has most likely met an exception without a handler, so this
  // stops the run before the stop points are looked at.
  if (const char* vector = pc < vector_table_end || pc >= 0xFFFF0000 ? vector_name(pc) : nullptr) {
    stop_ = std::string("stopped in ") + vector + ", at " + where_text;
    return;
  }
  for (const StopPoint& s : stop_points_)
    if (pc >= s.begin && pc < s.end) stop_ = "stopped in " + s.name + ", at " + where_text;
  // The result is taken from r0 once. The core may stay parked here over many slices, and testing
  // main_result_ keeps the listener from being called again.
  if (pc == main_return_ && !main_result_) {
    main_result_ = static_cast<std::int32_t>(cpu_->reg(UC_ARM_REG_R0));
    if (main_return_listener_) main_return_listener_(*main_result_);
  }
}

}  // namespace qn48sim
