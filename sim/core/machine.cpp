#include "core/machine.h"
#include "core/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <type_traits>

#include "core/cpu.h"

namespace qn48sim {

namespace {

constexpr std::uint32_t vector_table_end = 0x20, irq_vector = 0x18;

std::string seconds_text(Time t) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9f s", to_seconds(t));
  return text;
}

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
  const char* reg = a.owner ? a.owner->register_name(a.address - a.owner->base()) : nullptr;
  std::snprintf(text, sizeof text, "%.9f pc=0x%08X %c 0x%08X 0x%08X %s %s", to_seconds(a.time), a.pc,
                a.write ? 'W' : 'R', a.address, a.value, a.owner ? a.owner->name().c_str() : "-", reg ? reg : "-");
  return text;
}

Machine::Machine() : cpu_(std::make_unique<Cpu>(static_cast<CpuClient&>(*this))) {
  map_memory();
  power_on();
}

Machine::~Machine() = default;

// ---- parts

void Machine::no_part(std::string_view name) const {
  std::fprintf(stderr, "qn48sim: board: no part or a second part named '%.*s'\n", static_cast<int>(name.size()),
               name.data());
  std::abort();
}

void Machine::place(BusTarget& target) {
  std::string error;
  if (!bus_.attach(target, error)) {
    std::fprintf(stderr, "qn48sim: board: %s\n", error.c_str());
    std::abort();
  }
  if (BusMap::in_peripheral_window(target)) return;
  Switch* s = switch_of(&target);
  if (s) s->mapped_memory = s->memory;
  map_range(target, s && s->memory);
}

Peripheral* Machine::peripheral_at(std::uint32_t address) const {
  return dynamic_cast<Peripheral*>(bus_.owner(address));
}

void Machine::save_on_exit(std::string path, std::function<std::vector<std::uint8_t>()> contents) {
  kept_.push_back({std::move(path), std::move(contents)});
}

// Each file is written beside itself and then renamed over it, so that a failed write
// leaves the old contents.
bool Machine::save_files(std::string& error) {
  for (const KeptFile& f : kept_) {
    std::vector<std::uint8_t> bytes = f.contents();
    std::string temporary = f.path + ".saving";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      out.close();
      if (out) {
        if (std::rename(temporary.c_str(), f.path.c_str()) == 0) continue;
      }
    }
    std::remove(temporary.c_str());
    error = f.path + ": cannot write";
    return false;
  }
  return true;
}

// ---- memory

void Machine::map_memory() {
  memory_.map_into(*cpu_);
  cpu_->map_io(BusMap::peripheral_base, BusMap::peripheral_size, *this);
  for (BusTarget* t : bus_.all()) {
    if (BusMap::in_peripheral_window(*t)) continue;
    Switch* s = switch_of(t);
    if (s) s->mapped_memory = s->memory;
    map_range(*t, s && s->memory);
  }
}

// ---- ranges that switch between memory and their target

void Machine::map_range(const BusTarget& t, bool memory) {
  if (!memory) return cpu_->map_io(t.base(), t.size(), *this);
  const Switch* s = switch_of(&t);
  cpu_->map_ram(t.base(), t.size(), s->bytes, s->writable);
}

Machine::Switch* Machine::switch_of(const BusTarget* t) {
  for (Switch& s : switches_)
    if (s.target == t) return &s;
  return nullptr;
}

// A part may show memory from its constructor: the range is then mapped so when the
// part is placed.
void Machine::switch_to_memory(BusTarget& target, std::uint8_t* bytes, bool writable) {
  if (BusMap::in_peripheral_window(target)) {
    std::fprintf(stderr, "qn48sim: board: %s lies in the peripheral window, which cannot show memory\n",
                 target.name().c_str());
    std::abort();
  }
  Switch* s = switch_of(&target);
  if (!s) s = &switches_.emplace_back(Switch{&target});
  s->bytes = bytes;
  s->writable = writable;
  s->memory = true;
  if (running_) wake();
  else apply_switches();
}

void Machine::switch_to_target(BusTarget& target) {
  Switch* s = switch_of(&target);
  if (!s || !s->memory) return;
  s->memory = false;
  if (running_) wake();
  else apply_switches();
}

// Between two slices: the core's view follows the wanted one, and code translated
// from the old view is dropped.
void Machine::apply_switches() {
  for (Switch& s : switches_) {
    if (s.memory == s.mapped_memory || bus_.owner(s.target->base()) != s.target) continue;
    const BusTarget& t = *s.target;
    cpu_->unmap(t.base(), t.size());
    map_range(t, s.memory);
    s.mapped_memory = s.memory;
    cpu_->flush_code(t.base(), t.base() + t.size());
  }
}

void Machine::set_remap(bool sram_at_zero) { memory_.set_remap(sram_at_zero); }

// The core's view switches between slices: the current access may be the SDRAM
// controller's own callback.
void Machine::set_sdram_ready(bool ready) {
  memory_.set_sdram_ready(ready);
  if (running_) wake();
  else memory_.apply();
}

bool Machine::write_memory(std::uint32_t address, const void* from, std::size_t count) {
  return memory_.write(address, from, count);
}

bool Machine::read_memory(std::uint32_t address, void* to, std::size_t count) {
  return memory_.read(address, to, count);
}

std::uint32_t Machine::code_word(std::uint32_t address) {
  std::uint32_t insn = 0;
  memory_.read(address, &insn, sizeof insn);
  return insn;
}

bool Machine::dma_read(std::uint32_t address, void* to, std::size_t count) {
  std::uint32_t at = address;
  return memory_.ram(at, count) && memory_.read(address, to, count);
}

bool Machine::dma_write(std::uint32_t address, const void* from, std::size_t count) {
  std::uint32_t at = address;
  return memory_.ram(at, count) && memory_.write(address, from, count);
}

// Before the controller runs, the access is a step of its start-up sequence or a fault.
bool Machine::sdram_gate(std::uint32_t offset, unsigned size, bool write, std::uint32_t value) {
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

// Before the remap nothing takes a write at 0: the boot memory is the NOR flash.
void Machine::boot_write(std::uint32_t address, unsigned size, std::uint32_t value) {
  in_access_ = true;
  access_pc_ = cpu_->locate(address, size, true);
  fault("write " + hex(value) + " to " + hex(address) + " before the remap (MATRIX_MRCR): address 0 shows the boot memory, NOR flash");
  in_access_ = false;
}

// ---- bus

// The owner of an access of a size it takes, aligned to that size; nullptr after a
// fault report.
BusTarget* Machine::begin_access(std::uint32_t address, unsigned size, bool write, std::uint32_t value) {
  in_access_ = true;
  access_pc_ = cpu_->locate(address, size, write);
  sync();
  std::string what = write ? "write " + hex(value) + " to " : "read of ";
  BusTarget* owner = bus_.owner(address);
  if (!owner) fault(what + hex(address) + ": no peripheral model there");
  else if (!owner->takes(size)) fault(what + hex(address) + " (" + owner->name() + "): " + std::to_string(size * 8) + "-bit access");
  else if (address % size) fault(what + hex(address) + " (" + owner->name() + "): unaligned");
  else return owner;
  in_access_ = false;
  return nullptr;
}

void Machine::end_access(std::uint32_t address, std::uint32_t value, bool write, const BusTarget* owner) {
  if (trace_) trace_({now(), access_pc_, address, value, write, owner});
  if (write && std::find(timing_registers_.begin(), timing_registers_.end(), owner) != timing_registers_.end())
    ++timing_writes_;
  if (write) retime();
  in_access_ = false;
}

// A range whose switch to memory waits for the slice's end is memory already.
std::uint32_t Machine::io_read(std::uint32_t address, unsigned size) {
  BusTarget* t = begin_access(address, size, false, 0);
  if (!t) return 0;
  std::uint32_t offset = address - t->base(), v = 0;
  const Switch* s = switches_.empty() ? nullptr : switch_of(t);
  if (s && s->memory) std::memcpy(&v, s->bytes + offset, size);
  else v = t->load(offset, size);
  if (t->counts_time(offset)) {
    poll_.other_access();
  } else if (poll_.read({access_pc_, address, v, cpu_->executed()}, [this] { return state_digest(); })) {
    poll_idle_ = true;
    wake();
  }
  end_access(address, v, false, t);
  return v;
}

void Machine::io_write(std::uint32_t address, unsigned size, std::uint32_t value) {
  poll_.other_access();
  BusTarget* t = begin_access(address, size, true, value);
  if (!t) return;
  std::uint32_t offset = address - t->base();
  Switch* s = switches_.empty() ? nullptr : switch_of(t);
  if (s && s->memory && s->writable) {
    std::memcpy(s->bytes + offset, &value, size);
  } else {
    if (s) s->memory = false;  // a write to read-only memory goes to the target
    t->store(offset, size, value);
  }
  end_access(address, value, true, t);
}

// The registers and the words just above the stack pointer: a loop that counts in
// either is not a plain poll.
std::uint64_t Machine::state_digest() const {
  static constexpr Reg ids[] = {Reg::r0, Reg::r1, Reg::r2,  Reg::r3,  Reg::r4,  Reg::r5, Reg::r6, Reg::r7,
                                Reg::r8, Reg::r9, Reg::r10, Reg::r11, Reg::r12, Reg::sp, Reg::lr, Reg::cpsr};
  std::uint64_t h = 1469598103934665603ULL;
  auto mix = [&h](const void* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<const std::uint8_t*>(data)[i]) * 1099511628211ULL;
  };
  std::uint32_t sp = 0;
  for (Reg id : ids) {
    std::uint32_t v = cpu_->reg(id);
    if (id == Reg::sp) sp = v;
    mix(&v, sizeof v);
  }
  constexpr std::size_t frame = 64;
  std::uint32_t at = sp;
  if (MemoryBank* b = const_cast<Memory&>(memory_).ram(at, frame)) mix(b->bytes.data() + (at - b->base), frame);
  return h;
}

// A write to a range that shows read-only memory in place of its target: the range
// goes back to the target, and the instruction runs again.
bool Machine::invalid_access(std::uint32_t address, unsigned size, std::uint64_t value, bool write, bool fetch) {
  if (write && !fetch && !switches_.empty()) {
    Switch* s = switch_of(bus_.owner(address));
    if (s && s->mapped_memory && !s->writable) {
      s->memory = false;
      return true;
    }
  }
  std::uint32_t pc = fetch ? address : cpu_->locate(address, size, write);
  bool boot = fetch && address < memory_.low_size() && !memory_.remapped();
  MemoryBank* b = address < memory_.low_size() ? &memory_.low_bank() : memory_.bank(address, size);
  bool rom = b && !b->ram;
  const BusTarget* device = fetch ? bus_.owner(address) : nullptr;
  const char* vector = address == irq_vector ? "the IRQ vector" : address < vector_table_end ? vector_name(address) : nullptr;
  std::string what = boot ? "instruction fetch from " + hex(address) + (vector ? std::string(" (") + vector + ")" : "") +
                                " before the remap (MATRIX_MRCR): address 0 shows the boot memory, NOR flash, not SRAM bank 0"
                     : device ? "instruction fetch from " + hex(address) + ": " + device->name() +
                                  " answers as a device there, not as memory"
                     : fetch  ? "instruction fetch from unmapped address " + hex(address)
                     : !write ? "read of unmapped address " + hex(address)
                     : rom    ? "write " + hex(static_cast<std::uint32_t>(value)) + " to NOR flash at " + hex(address) +
                                 " (read-only)"
                              : "write " + hex(static_cast<std::uint32_t>(value)) + " to unmapped address " + hex(address);
  if (failure_.empty()) failure_ = report(what, pc);
  return false;
}

void Machine::misaligned(std::uint32_t address, unsigned size, bool write) {
  if (!failure_.empty()) return;
  std::string what = "unaligned " + std::to_string(size * 8) + "-bit " + (write ? "store to " : "load from ") + hex(address);
  failure_ = report(what, cpu_->locate(address, size, write));
}

// ---- time

// The processor clock after every register write.
double Machine::cycle_ps() const {
  double hz = clocks_ ? clocks_->pck_hz() : 0;
  return static_cast<double>(ps_per_second) / (hz > 0 ? hz : slow_hz());
}

// The costs of bus accesses as the clocks and the memory controllers are set now; the
// cache bit as read at the slice start (the emulator does not report its change).
void Machine::update_costs() {
  double pck = pck_hz(), mck = mck_hz();
  CostInputs in{pck > 0 && mck > 0 ? static_cast<unsigned>(std::lround(pck / mck)) : 1, (sctlr_ & arm::sctlr_icache) != 0,
                memory_.low_bank().base, memory_.low_size(), timing_writes_};
  if (in == cost_inputs_) return;
  cost_inputs_ = in;
  AccessCosts costs;
  costs.set_divider(in.divider);
  costs.set(0, internal_bus);
  costs.set(0xF, peripheral_bus);
  for (unsigned cs = 0; cs < 8; ++cs) {
    BusCycle bus = cs == 1 && sdramc_ ? sdramc_->bus_cycle() : smc_ ? smc_->bus_cycle(cs) : internal_bus;
    costs.set(cs + 1, bus);
  }
  if (memory_.low_bank().base == Memory::nor_base && smc_) costs.set_boot_window(memory_.low_size(), smc_->bus_cycle(0));
  cpu_->set_costs(costs, !in.icache);
}

std::uint64_t Machine::budget(Time span) const {
  constexpr double most = 1e18;
  double n = std::ceil(static_cast<double>(span) / cycle_ps_);
  return n >= most ? static_cast<std::uint64_t>(most) : std::max<std::uint64_t>(1, static_cast<std::uint64_t>(n));
}

Time Machine::elapsed() const {
  return static_cast<Time>(static_cast<double>(cpu_->cycles() - base_count_) * cycle_ps_ + 0.5);
}

Time Machine::now() const { return running_ ? base_ + elapsed() : sched_.now(); }

void Machine::sync() {
  if (!running_) return;
  base_ += elapsed();
  base_count_ = cpu_->cycles();
}

// After an access that may have changed the processor clock: the rest of the slice
// counts at the new rate, and still ends at the next event.
void Machine::retime() {
  if (!running_) return;
  update_costs();
  double ps = cycle_ps();
  if (ps == cycle_ps_) return;
  cycle_ps_ = ps;
  Time t = now();
  cpu_->set_limit(cpu_->cycles() + (horizon_ > t ? budget(horizon_ - t) : 1));
}

EventId Machine::schedule(Time delay, std::function<void()> action) {
  Time t = now(), at = delay > forever - t ? forever : t + delay;
  EventId id = sched_.at(at, std::move(action));
  if (running_ && at < horizon_) {
    horizon_ = at;
    cpu_->set_limit(cpu_->cycles() + budget(at - t));
  }
  return id;
}

double Machine::mck_hz() const { return clocks_ ? clocks_->mck_hz() : 0; }
double Machine::pck_hz() const { return clocks_ ? clocks_->pck_hz() : 0; }
double Machine::pllb_hz() const { return clocks_ ? clocks_->usb_clock_hz() : 0; }  // after the USB divider
bool Machine::peripheral_clock(unsigned id) const { return clocks_ && clocks_->peripheral_enabled(id); }
bool Machine::system_clock(unsigned bit) const { return clocks_ && clocks_->system_clock_enabled(bit); }

// ---- interrupts, console, faults, reset

unsigned Machine::new_irq_driver(unsigned source) { return next_driver_.at(source)++; }

void Machine::drive_irq(unsigned source, unsigned driver, bool level) {
  std::uint32_t& drivers = irq_drivers_.at(source);
  std::uint32_t mask = 1u << (driver % 32);
  drivers = level ? drivers | mask : drivers & ~mask;
  if (aic_) aic_->input(source, drivers != 0);
}

void Machine::wake() { cpu_->stop(); }

void Machine::console(std::uint8_t c) {
  console_text_.push_back(static_cast<char>(c));
  console_times_.push_back(now());
  if (console_sink_) console_sink_(c);
  wake();
}

void Machine::fault(const std::string& what) {
  if (failure_.empty()) failure_ = report(what, in_access_ ? access_pc_ : cpu_->pc());
  wake();
}

void Machine::system_reset() {
  reset_pending_ = true;
  wake();
}

std::string Machine::where(std::uint32_t pc) const {
  std::string name = symbols_ ? symbols_->describe(pc) : "";
  return "pc " + hex(pc) + (name.empty() ? "" : " (" + name + ")");
}

std::string Machine::report(const std::string& what, std::uint32_t pc) const {
  return what + ", at " + where(pc) + ", " + seconds_text(now());
}

void Machine::set_boot(Layout layout, std::uint32_t entry) {
  layout_ = layout;
  entry_ = entry;
  power_on();
}

// The core at the image entry in supervisor mode with interrupts masked; for an SDRAM
// image the loader's work is done again.
void Machine::power_on() {
  cost_inputs_ = {};  // the core's costs are worked out afresh
  cpu_->set_reg(Reg::cpsr, arm::power_on_cpsr);
  cpu_->set_reg(Reg::pc, entry_);
  if (layout_ == Layout::Sdram) {
    clocks_->preset_loader_clocks();
    sdramc_->preset_started();
    set_sdram_ready(true);
  }
}

// Peripherals back to their reset values, RAM kept, a fresh core at the entry.
void Machine::apply_reset() {
  reset_pending_ = false;
  ++resets_;
  for (BusTarget* t : bus_.all())
    if (auto* p = dynamic_cast<Peripheral*>(t)) p->reset();
  memory_.set_remap(false);
  memory_.set_sdram_ready(false);
  retired_ += cpu_->executed();
  cpu_.reset();
  cpu_ = std::make_unique<Cpu>(static_cast<CpuClient&>(*this));
  cpu_->set_skip_waits(skip_waits_);
  map_memory();
  power_on();
  poll_ = PollDetector{};
}

// ---- run loop

RunResult Machine::run(Time until, const std::function<bool()>& done) {
  for (;;) {
    if (auto r = finished(done)) return *r;
    if (sched_.now() >= until) return {Outcome::TimeUp, ""};
    if (reset_pending_) apply_reset();
    memory_.apply();
    apply_switches();
    take_interrupt();
    if (!slice(until)) return {Outcome::Quiescent, ""};
  }
}

std::optional<RunResult> Machine::finished(const std::function<bool()>& done) {
  if (!failure_.empty()) return RunResult{Outcome::Faulted, failure_};
  if (!stop_.empty()) return RunResult{Outcome::Stopped, stop_};
  if (cpu_->pc() == return_address) return RunResult{Outcome::Returned, ""};
  if (done && done()) return RunResult{Outcome::Condition, ""};
  return std::nullopt;
}

void Machine::take_interrupt() {
  std::uint32_t cpsr = cpu_->cpsr();
  if (aic_->nfiq() && !(cpsr & arm::cpsr_f)) cpu_->enter(Exception::Fiq);
  else if (aic_->nirq() && !(cpsr & arm::cpsr_i)) cpu_->enter(Exception::Irq);
}

// An interrupt that the core takes now.
bool Machine::interrupt_due() const {
  std::uint32_t cpsr = cpu_->cpsr();
  return (aic_->nirq() && !(cpsr & arm::cpsr_i)) || (aic_->nfiq() && !(cpsr & arm::cpsr_f));
}

// The status register's mask bits that keep a waiting interrupt out.
std::uint32_t Machine::masks_in_the_way() const {
  std::uint32_t cpsr = cpu_->cpsr(), bits = 0;
  if (aic_->nirq()) bits |= cpsr & arm::cpsr_i;
  if (aic_->nfiq()) bits |= cpsr & arm::cpsr_f;
  return bits;
}

// One emulation slice up to the next event, then the events that are due. A core that
// idles (a branch to itself, a status poll) moves time on to the next event at once.
// False when the core idles and nothing will ever happen.
bool Machine::slice(Time until) {
  Time start = sched_.now();
  std::optional<Time> next = sched_.next_time();
  horizon_ = std::min(until, next.value_or(forever));
  base_ = start;
  base_count_ = cpu_->cycles();
  sctlr_ = cpu_->sctlr();
  cycle_ps_ = cycle_ps();
  update_costs();
  poll_idle_ = false;
  running_ = true;
  std::uint64_t n = budget(horizon_ - start);
  cpu_->watch_unmask(masks_in_the_way());
  CpuEnd e = cpu_->run(cpu_->cycles() + n, return_address);
  Time end = now();
  running_ = false;
  if (e != CpuEnd::Ok) emulator_error(e);
  if (cpu_->parked()) check_stop_point();
  bool idle = (cpu_->parked() || poll_idle_) && !interrupt_due();
  if (idle && failure_.empty() && stop_.empty()) {
    if (horizon_ == forever) {
      sched_.advance(end);
      return false;
    }
    end = std::max(end, horizon_);
  }
  sched_.run_until(end);
  return true;
}

void Machine::emulator_error(CpuEnd e) {
  if (!failure_.empty()) return;
  std::uint32_t pc = cpu_->pc(), insn = code_word(pc);
  if (e == CpuEnd::UndefinedInstruction) failure_ = report("undefined instruction " + hex(insn), pc);
  else if (e == CpuEnd::Exception) failure_ = report("processor exception (instruction " + hex(insn) + ")", pc);
  else failure_ = report(std::string("emulator error: ") + cpu_->error(), pc);
}

std::uint32_t Machine::reg(Reg r) const { return cpu_->reg(r); }
void Machine::set_reg(Reg r, std::uint32_t value) { cpu_->set_reg(r, value); }
std::uint32_t Machine::sctlr() const { return cpu_->sctlr(); }
bool Machine::parked() const { return cpu_->parked(); }
std::uint64_t Machine::instructions() const { return retired_ + cpu_->executed(); }

void Machine::set_skip_waits(bool on) {
  skip_waits_ = on;
  cpu_->set_skip_waits(on);
}

std::uint64_t Machine::waits_skipped() const { return cpu_->waits_skipped(); }

void Machine::check_stop_point() {
  std::uint32_t pc = cpu_->pc();
  std::string where_text = where(pc) + ", " + seconds_text(now());
  if (const char* vector = pc < vector_table_end || pc >= 0xFFFF0000 ? vector_name(pc) : nullptr) {
    stop_ = std::string("stopped in ") + vector + ", at " + where_text;
    return;
  }
  for (const StopPoint& s : stop_points_)
    if (pc >= s.begin && pc < s.end) stop_ = "stopped in " + s.name + ", at " + where_text;
  if (pc == main_return_ && !main_result_) {
    main_result_ = static_cast<std::int32_t>(cpu_->reg(Reg::r0));
    if (main_return_listener_) main_return_listener_(*main_result_);
  }
}

}  // namespace qn48sim
