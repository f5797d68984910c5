#include "core/simulation.h"

#include <array>

#include "core/loader.h"

namespace qn48sim {

namespace {

// The mode first: restoring it selects the banked SP and LR restored after it.
constexpr std::array<int, 17> context_regs = {
    UC_ARM_REG_CPSR, UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
    UC_ARM_REG_R5,   UC_ARM_REG_R6, UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10,
    UC_ARM_REG_R11,  UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_PC};
constexpr int register_args = 4;
constexpr int first_arg = 1;  // r0 in context_regs

// Seconds from now as a duration; beyond the range of Time it is forever.
Time span(double seconds) {
  if (!(seconds > 0)) return 0;
  return seconds >= to_seconds(forever) ? forever : from_seconds(seconds);
}

}  // namespace

Simulation::Simulation()
    : board_(std::make_unique<Board>()), keys_(std::make_unique<KeyFeeder>(*board_, board_->dbgu())) {}

bool Simulation::load(const std::string& path, std::optional<Layout> layout) {
  auto image = read_elf(path, error_);
  return image && load(std::move(*image), layout);
}

bool Simulation::load(ElfImage image, std::optional<Layout> layout) {
  image_ = std::move(image);
  if (!load_image(*board_, image_, layout, error_)) return false;
  layout_ = layout ? *layout : *layout_for_entry(image_.entry);
  return true;
}

RunResult Simulation::run_for(double seconds) { return run_until({}, seconds); }

RunResult Simulation::run_until(const std::function<bool()>& done, double seconds) {
  Time now = board_->now(), limit = span(seconds);
  return board_->run(limit > forever - now ? forever : now + limit, done);
}

RunResult Simulation::run_until_console(std::string_view text, double seconds) {
  return run_until(console_shows(std::string(text)), seconds);
}

std::function<bool()> Simulation::console_shows(std::string text) const {
  return [this, text = std::move(text), from = console().size()]() mutable {
    const std::string& c = console();
    if (c.size() == from) return false;
    std::size_t start = from + 1 > text.size() ? from + 1 - text.size() : 0;
    from = c.size();
    return c.find(text, start) != std::string::npos;
  };
}

void Simulation::type(const std::string& keys, double at_seconds) { keys_->type(keys, span(at_seconds)); }

std::optional<std::uint32_t> Simulation::peek(std::uint32_t address) const {
  const Peripheral* p = board_->peripheral_at(address);
  if (!p || !p->find(address - p->base())) return std::nullopt;
  return p->peek(address - p->base());
}

bool Simulation::poke(std::uint32_t address, std::uint32_t value) {
  Peripheral* p = board_->peripheral_at(address);
  if (!p) return false;
  p->bus_write(address - p->base(), value);
  return true;
}

std::optional<std::uint32_t> Simulation::read_word(std::uint32_t address) {
  std::uint32_t v = 0;
  if (!board_->read_memory(address, &v, sizeof v)) return std::nullopt;
  return v;
}

bool Simulation::write_word(std::uint32_t address, std::uint32_t value) {
  return board_->write_memory(address, &value, sizeof value);
}

std::optional<std::uint32_t> Simulation::symbol(std::string_view name) const {
  const Symbol* s = image_.symbols.find(name);
  return s ? std::optional<std::uint32_t>(s->value) : std::nullopt;
}

std::uint32_t Simulation::call_stack() {
  std::uint32_t sp = board_->cpu().reg(UC_ARM_REG_SP), below = sp - 4;
  if (sp >= 4 && board_->memory().ram(below, 4)) return sp;
  if (auto top = symbol("_sstack")) return *top;
  return Memory::sram1_base + Memory::sram1_size;
}

std::optional<std::uint32_t> Simulation::call(std::string_view function, const std::vector<std::uint32_t>& args,
                                              double seconds, RunResult* result) {
  RunResult local;
  RunResult& r = result ? *result : local;
  auto address = symbol(function);
  if (!address) {
    r = {Outcome::Faulted, "no function " + std::string(function) + " in the image"};
    return std::nullopt;
  }
  std::array<std::uint32_t, context_regs.size()> saved{};
  for (std::size_t i = 0; i < saved.size(); ++i) saved[i] = board_->cpu().reg(context_regs[i]);
  std::size_t stacked = args.size() > register_args ? args.size() - register_args : 0;
  std::uint32_t sp = (call_stack() - 4 * static_cast<std::uint32_t>(stacked)) & ~7u;
  for (std::size_t i = 0; i < stacked; ++i) write_word(sp + 4 * static_cast<std::uint32_t>(i), args[register_args + i]);
  Cpu& cpu = board_->cpu();
  for (std::size_t i = 0; i < args.size() && i < register_args; ++i) cpu.set_reg(context_regs[first_arg + i], args[i]);
  cpu.set_reg(UC_ARM_REG_SP, sp);
  cpu.set_reg(UC_ARM_REG_LR, Board::return_address);
  cpu.set_reg(UC_ARM_REG_PC, *address);
  r = run_for(seconds);
  if (r.outcome != Outcome::Returned) return std::nullopt;
  Cpu& after = board_->cpu();  // a system reset during the call makes a new core
  std::uint32_t r0 = after.reg(UC_ARM_REG_R0);
  for (std::size_t i = 0; i < saved.size(); ++i) after.set_reg(context_regs[i], saved[i]);
  return r0;
}

}  // namespace qn48sim
