#include "core/cpu.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/arm_access.h"
#include "core/cycle_cost.h"

// The emulator keeps a per-page bitmap of translated code, made when code memory is
// written, that it does not free when an engine closes; sanitized builds are told.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:tb_invalidate_phys_page_fast\n"; }
#endif

namespace qn48sim {

namespace {

void check(uc_err e, const char* what) {
  if (e == UC_ERR_OK) return;
  std::fprintf(stderr, "qn48sim: emulator: %s: %s\n", what, uc_strerror(e));
  std::abort();
}

uc_arm_cp_reg sctlr_reg() { return uc_arm_cp_reg{15, 0, 0, 1, 0, 0, 0, 0}; }

// In the order of Reg.
constexpr std::array<int, 18> engine_regs = {
    UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC,  UC_ARM_REG_CPSR, UC_ARM_REG_SPSR};
int engine_reg(Reg r) { return engine_regs[static_cast<std::size_t>(r)]; }

// The instruction reads the program counter as a value (not as the base of a load),
// writes memory through it, or stores it: from the shadow it would see the shadow.
bool reads_pc(std::uint32_t insn) {
  auto field = [insn](unsigned at) { return ((insn >> at) & 0xF) == 0xF; };
  auto bit = [insn](unsigned at) { return ((insn >> at) & 1) != 0; };
  bool rn = field(16), rd = field(12), rm = field(0), load = bit(20), store_through = rn ? !load : !load && rd;
  bool moves = (insn & 0x01A00000) == 0x01A00000;  // MOV and MVN have no first operand
  if (insn >> 28 == 0xF) return true;
  switch ((insn >> 25) & 7) {
    case 0:
      if ((insn & 0x0FBF0FFF) == 0x010F0000) return false;  // MRS
      if ((insn & 0x90) == 0x90) {
        if (((insn >> 5) & 3) == 0) return rn || rd || field(8) || rm;  // multiplies
        return (!bit(22) && rm) || store_through;
      }
      return rm || (bit(4) && field(8)) || (rn && !moves);
    case 1: return rn && !moves;
    case 2: return store_through;
    case 3: return rm || store_through;
    case 4: return rn || (!load && bit(15));
    case 6: return rn;
    case 7: return ((insn >> 24) & 0xF) != 0xE;
    default: return true;
  }
}

}  // namespace

Cpu::Cpu(CpuClient& client) : client_(client) {
  check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "open");
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_926), "cpu model");
  uc_hook hook;
  check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Cpu::on_block), this, 1, 0), "block hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Cpu::on_step), this, shadow_offset,
                    shadow_offset + shadow_span - 1),
        "shadow hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Cpu::on_invalid), this, 1, 0),
        "invalid-access hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Cpu::on_access), this,
                    1, 0),
        "access hook");
  set_reg(Reg::cpsr, arm::power_on_cpsr);
}

Cpu::~Cpu() { uc_close(uc_); }

std::uint32_t Cpu::reg(Reg r) const {
  std::uint32_t v = 0;
  uc_reg_read(uc_, engine_reg(r), &v);
  return r == Reg::pc && in_shadow(v) ? v - shadow_offset : v;
}

void Cpu::set_reg(Reg r, std::uint32_t value) { check(uc_reg_write(uc_, engine_reg(r), &value), "register write"); }

std::uint32_t Cpu::sctlr() const {
  uc_arm_cp_reg r = sctlr_reg();
  uc_reg_read(uc_, UC_ARM_REG_CP_REG, &r);
  return static_cast<std::uint32_t>(r.val);
}

void Cpu::map_ram(std::uint32_t base, std::uint32_t size, void* host, bool writable) {
  std::uint32_t prot = UC_PROT_READ | UC_PROT_EXEC | (writable ? UC_PROT_WRITE : 0);
  check(uc_mem_map_ptr(uc_, base, size, prot, host), "map memory");
  bool shadowed = size <= shadow_span - base;
  if (shadowed) check(uc_mem_map_ptr(uc_, base + shadow_offset, size, prot, host), "map shadow");
  ram_.push_back({base, size, static_cast<const std::uint8_t*>(host), shadowed});
}

void Cpu::map_io(std::uint32_t base, std::uint32_t size, IoHandler& handler) {
  auto same = [&](const auto& r) { return r->handler == &handler && r->base == base; };
  auto it = std::find_if(io_.begin(), io_.end(), same);
  if (it == io_.end()) it = io_.insert(io_.end(), std::make_unique<IoRegion>(IoRegion{&handler, base}));
  void* region = it->get();
  check(uc_mmio_map(uc_, base, size, &Cpu::on_io_read, region, &Cpu::on_io_write, region), "map registers");
}

std::uint64_t Cpu::on_io_read(uc_engine*, std::uint64_t offset, unsigned size, void* region) {
  auto& r = *static_cast<IoRegion*>(region);
  return r.handler->io_read(r.base + static_cast<std::uint32_t>(offset), size);
}

void Cpu::on_io_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* region) {
  auto& r = *static_cast<IoRegion*>(region);
  r.handler->io_write(r.base + static_cast<std::uint32_t>(offset), size, static_cast<std::uint32_t>(value));
}

void Cpu::unmap(std::uint32_t base, std::uint32_t size) {
  check(uc_mem_unmap(uc_, base, size), "unmap");
  for (const RamMap& m : ram_)
    if (m.base - base < size && m.shadowed) check(uc_mem_unmap(uc_, m.base + shadow_offset, m.size), "unmap shadow");
  std::erase_if(ram_, [&](const RamMap& m) { return m.base - base < size; });
}

void Cpu::flush_code(std::uint32_t begin, std::uint32_t end) {
  reprice_blocks();
  uc_ctl_remove_cache(uc_, begin, end);
  if (end <= shadow_span) uc_ctl_remove_cache(uc_, begin + shadow_offset, end + shadow_offset);
}

void Cpu::set_limit(std::uint64_t limit) {
  limit_ = limit;
  check_at_ = skip_waits_ ? std::min(limit, waits_.next_look()) : limit;
}

CpuEnd Cpu::run(std::uint64_t limit, std::uint32_t exit) {
  set_limit(limit);
  parked_ = stop_requested_ = retry_ = step_pending_ = false;
  block_ = block_end_ = 1;  // no block: the first one starts afresh
  running_ = true;
  uc_err e = uc_emu_start(uc_, pc(), exit, 0, 0);
  resume();
  if (e == UC_ERR_OK && step_pending_ && !retry_) e = step_to_limit(exit);
  running_ = false;
  if (waits_.drop()) watching_ = false;
  if (retry_) uncount_rest();
  else if (e != UC_ERR_OK) error_ = uc_strerror(e);
  return retry_ || e == UC_ERR_OK         ? CpuEnd::Ok
         : e == UC_ERR_INSN_INVALID ? CpuEnd::UndefinedInstruction
         : e == UC_ERR_EXCEPTION    ? CpuEnd::Exception
                                    : CpuEnd::Error;
}

// The engine stopped with the PC inside the block: the rest of it, counted at the
// block's start, has not run.
void Cpu::uncount_rest() {
  std::uint32_t at = pc();
  if (at < block_ || at >= block_end_) return;
  executed_ -= (block_end_ - at) / 4;
  cycles_ -= code_cost(at, block_end_);
  block_end_ = at;
}

// Cycles of the instructions in [from, to) of the current block, fetches included.
std::uint64_t Cpu::code_cost(std::uint32_t from, std::uint32_t to) const {
  const std::uint8_t* code = ram_at(from, to - from);
  if (!code) return 0;
  std::uint32_t before = 0;
  if (from > block_) std::memcpy(&before, code - 4, 4);
  return code_cycles(code, (to - from) / 4, before) + (to - from) / 4 * fetch_cost(from);
}

std::uint64_t Cpu::fetch_cost(std::uint32_t address) const {
  return fetches_charged_ ? costs_.access(address, 4, false) : 0;
}

std::uint64_t Cpu::price_block(std::uint32_t start, std::uint32_t size) {
  BlockCost& c = block_costs_[(start >> 2) % block_costs_.size()];
  const std::uint8_t* code = ram_at(start, size);
  c = {start, size, cost_generation_, (code ? code_cycles(code, size / 4) : size / 4) + size / 4 * fetch_cost(start)};
  return c.cycles;
}

void Cpu::reprice_blocks() {
  if (++cost_generation_ != 0) return;
  block_costs_.fill({});
  cost_generation_ = 1;
}

// The block that the budget ends inside runs from its shadow up to the limit, a stop,
// or its last instruction, which runs from the real code: a branch from the shadow
// would leave its address in the link register.
uc_err Cpu::step_to_limit(std::uint32_t exit) {
  stepping_ = true;
  uc_err e = uc_emu_start(uc_, step_from_ + shadow_offset, exit, 0, 0);
  stepping_ = false;
  resume();
  set_reg(Reg::pc, pc());
  uncount_rest();
  return e;
}

// Before each instruction from the shadow: counted as it comes, up to the limit.
void Cpu::on_step(uc_engine* uc, std::uint64_t address, std::uint32_t, void* self) {
  Cpu& cpu = *static_cast<Cpu*>(self);
  auto at = static_cast<std::uint32_t>(address) - shadow_offset;
  if (cpu.cycles_ >= cpu.limit_ || cpu.stop_requested_ || at + 4 >= cpu.step_end_) {
    uc_emu_stop(uc);
    return;
  }
  cpu.cycles_ += cpu.code_cost(at, at + 4);
  cpu.executed_ += 1;
  cpu.block_end_ = at + 4;
}

// A block start with a waiting interrupt unmasked: the emulator ends a block at every
// instruction that writes the status register's mask bits (MSR, and the exception
// returns, which branch), so the interrupt is taken right after the unmasking.
bool Cpu::unmasked() const { return watch_bits_ && (cpsr() & watch_bits_) != watch_bits_; }

// A run stopped at a block start resumes there. The emulator would restore the program
// counter itself, but not while it holds a code hook, as it does for the shadow.
void Cpu::stop_at_block(uc_engine* uc, std::uint32_t start) {
  resume_at_ = start;
  resume_ = true;
  uc_emu_stop(uc);
}

void Cpu::resume() {
  if (resume_) set_reg(Reg::pc, resume_at_);
  resume_ = false;
}

// A block can run from the shadow when its memory has one, the MMU is off (the shadow
// has no page tables) and no instruction before its last sees the program counter.
bool Cpu::steps_through(std::uint32_t start, std::uint32_t size) {
  if (size < 8 || start + size > shadow_span) return false;
  const std::uint8_t* code = ram_at(start, size);
  if (!code || (sctlr() & arm::sctlr_mmu)) return false;
  for (std::uint32_t i = 0; i + 4 < size; i += 4) {
    std::uint32_t insn;
    std::memcpy(&insn, code + i, 4);
    if (reads_pc(insn)) return false;
  }
  return true;
}

// A stop takes effect at the next block start: stopping inside a memory callback would
// abandon the block with a stale program counter, to be run again from its start.
void Cpu::stop() {
  if (running_) stop_requested_ = true;
}

// Called before each translated block runs. A block stopped here does not run, so it
// is not counted.
void Cpu::on_block(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* self) {
  Cpu& cpu = *static_cast<Cpu*>(self);
  auto start = static_cast<std::uint32_t>(address);
  if (cpu.stepping_) {
    start -= shadow_offset;
    if (start != cpu.step_from_) return cpu.stop_at_block(uc, start);
    cpu.block_ = cpu.block_end_ = start;  // each instruction counts as it comes
    cpu.step_end_ = start + size;
    cpu.searched_ = 0;
    return;
  }
  bool again = size == 4 && start == cpu.block_;
  if ((cpu.cycles_ >= cpu.check_at_ || cpu.stop_requested_ || again) && cpu.stops_at(start, again))
    return cpu.stop_at_block(uc, start);
  if (cpu.unmasked()) return cpu.stop_at_block(uc, start);
  std::uint64_t cost = cpu.block_cost(start, size);
  if (cpu.cycles_ + cost > cpu.limit_ && cpu.steps_through(start, size)) {
    cpu.step_from_ = start;
    cpu.step_pending_ = true;
    return cpu.stop_at_block(uc, start);
  }
  cpu.executed_ += size / 4;
  cpu.cycles_ += cost;
  cpu.block_ = start;
  cpu.block_end_ = start + size;
  cpu.searched_ = 0;
}

// The rare case of a block start: the limit, a stop, a self-branch, or a look for waits.
bool Cpu::stops_at(std::uint32_t start, bool again) {
  bool endless_wait = skip_waits_ && watch_waits(waits_.block(start, cycles_));
  set_limit(limit_);
  bool due = stop_requested_ || cycles_ >= limit_;
  if (!due && !endless_wait && !(again && client_.code_word(start) == arm::self_branch)) return false;
  parked_ = !due;
  return true;
}

// A turn of a loop that repeats for ever is skipped with all the whole turns that fit in
// the budget: the core is then where and as it would be after running them. True when
// the budget is endless.
bool Cpu::watch_waits(WaitDetector::Step step) {
  switch (step) {
    case WaitDetector::Step::None: return false;
    case WaitDetector::Step::Drop: watching_ = false; return false;
    case WaitDetector::Step::Watch:
      waits_.begin(wait_registers());
      watch_executed_ = executed_;
      watching_ = true;
      return false;
    case WaitDetector::Step::Judge: break;
  }
  watching_ = false;
  std::uint64_t turn = waits_.judge(wait_registers());
  if (!turn || stop_requested_ || cycles_ >= limit_) return false;
  ++waits_skipped_;
  if (limit_ - cycles_ >= endless) return true;
  std::uint64_t turns = (limit_ - cycles_) / turn;
  executed_ += turns * (executed_ - watch_executed_);
  cycles_ += turns * turn;
  return false;
}

WaitDetector::Registers Cpu::wait_registers() const {
  static constexpr std::array<int, 16> ids = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                              UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                              UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                                              UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,  UC_ARM_REG_CPSR};
  WaitDetector::Registers regs{};
  std::array<void*, 16> out;
  for (std::size_t i = 0; i < regs.size(); ++i) out[i] = &regs[i];
  uc_reg_read_batch(uc_, const_cast<int*>(ids.data()), out.data(), static_cast<int>(ids.size()));
  return regs;
}

// Every load and store: the engine gives ARMv6 semantics to unaligned ones, which the
// ARM926 does not have, so each is reported. While a turn is watched, a load from
// anything but RAM is a register access and a store must leave RAM as it was.
void Cpu::on_access(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t value, void* self) {
  Cpu& cpu = *static_cast<Cpu*>(self);
  auto at = static_cast<std::uint32_t>(address);
  auto n = static_cast<unsigned>(size);
  if (at & (n - 1)) {
    cpu.client_.misaligned(at, n, type == UC_MEM_WRITE);
    cpu.stop();
  }
  cpu.cycles_ += cpu.costs_.access(at, n, type == UC_MEM_WRITE);
  if (cpu.watching_) cpu.watched(type, at, n, value);
}

void Cpu::watched(uc_mem_type type, std::uint32_t address, std::size_t size, std::int64_t value) {
  const std::uint8_t* ram = ram_at(address, size);
  if (!ram || (type == UC_MEM_WRITE && std::memcmp(ram, &value, size) != 0)) waits_.spoil();
}

const std::uint8_t* Cpu::ram_at(std::uint32_t address, std::size_t count) const {
  for (const RamMap& m : ram_)
    if (address - m.base < m.size && count <= m.size - (address - m.base)) return m.host + (address - m.base);
  return nullptr;
}

bool Cpu::on_invalid(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                     void* self) {
  bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
  bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
  Cpu& cpu = *static_cast<Cpu*>(self);
  cpu.retry_ = cpu.client_.invalid_access(static_cast<std::uint32_t>(address), static_cast<unsigned>(size),
                                          static_cast<std::uint64_t>(value), write, fetch);
  return false;
}

void Cpu::enter(Exception kind) {
  bool fiq = kind == Exception::Fiq;
  std::uint32_t old = cpsr(), from = pc();
  std::uint32_t vector = (fiq ? 0x1C : 0x18) | (sctlr() & arm::sctlr_high_vectors ? 0xFFFF0000 : 0);
  set_reg(Reg::cpsr, (old & ~0xBFu) | (fiq ? 0xD1 : 0x92));
  set_reg(Reg::spsr, old);
  set_reg(Reg::lr, from + 4);
  set_reg(Reg::pc, vector);
}

std::uint32_t Cpu::locate(std::uint32_t address, unsigned size, bool write) {
  static constexpr std::array<int, 15> ids = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                              UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                              UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                              UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR};
  std::array<std::uint32_t, 15> regs{};
  std::array<void*, 15> out;
  for (std::size_t i = 0; i < regs.size(); ++i) out[i] = &regs[i];
  uc_reg_read_batch(uc_, const_cast<int*>(ids.data()), out.data(), static_cast<int>(ids.size()));
  std::uint32_t flags = cpsr();
  for (std::uint32_t at = block_ + 4 * searched_; at < block_end_; at += 4) {
    auto access = data_access(client_.code_word(at), at, regs, flags);
    if (access && (write ? access->store : access->load) && address - access->first < access->bytes) {
      // The next access belongs to a later instruction, unless this one moves more.
      bool more = address + size < access->first + access->bytes || (access->store && !write);
      searched_ = (at - block_) / 4 + (more ? 0 : 1);
      return at;
    }
  }
  return block_;
}

}  // namespace qn48sim
