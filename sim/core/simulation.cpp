/*
 * Ties a machine, its key feeder and one image together. The constructor builds the board, load()
 * puts an image into it, and the run functions all go through run_until(), which turns seconds
 * into an absolute end time for the machine. call() borrows the processor for one function of the
 * image: it saves the registers, sets up arguments and a return address, runs, and puts the
 * registers back.
 */
#include "core/simulation.h"

#include <array>

#include "core/loader.h"

namespace qn48sim {

namespace {

// The mode first: restoring it selects the banked SP and LR restored after it.
constexpr std::array<Reg, 17> context_regs = {Reg::cpsr, Reg::r0, Reg::r1, Reg::r2,  Reg::r3,  Reg::r4,
                                               Reg::r5,   Reg::r6, Reg::r7, Reg::r8,  Reg::r9,  Reg::r10,
                                               Reg::r11,  Reg::r12, Reg::sp, Reg::lr, Reg::pc};
constexpr int register_args = 4;
constexpr int first_arg = 1;  // r0 in context_regs

// Seconds from now as a duration; beyond the range of Time it is forever.
Time span(double seconds) {
  // Written as a negated test so that NaN, like zero and negative values, gives 0.
  if (!(seconds > 0)) return 0;
  return seconds >= to_seconds(forever) ? forever : from_seconds(seconds);
}

}  // namespace

Simulation::Simulation(const BoardConfig& config) : machine_(std::make_unique<Machine>()) {
  build_board(*machine_, config);
  keys_ = std::make_unique<KeyFeeder>(*machine_, machine_->console_port());
}

bool Simulation::load(const std::string& path, std::optional<Layout> layout) {
  auto image = read_elf(path, error_);
  return image && load(std::move(*image), layout);
}

bool Simulation::load(ElfImage image, std::optional<Layout> layout) {
  // The constructor cannot return a failure, so a configuration error of the board is reported by
  // the first load.
  if (!machine_->setup_error().empty()) {
    error_ = machine_->setup_error();
    return false;
  }
  image_ = std::move(image);
  if (!load_image(*machine_, image_, layout, error_)) return false;
  layout_ = layout ? *layout : *layout_for_entry(image_.entry);
  return true;
}

RunResult Simulation::run_for(double seconds) { return run_until({}, seconds); }

RunResult Simulation::run_until(const std::function<bool()>& done, double seconds) {
  Time now = machine_->now(), limit = span(seconds);
  // Compares with the room left before forever, because now + limit would overflow when limit is
  // forever itself.
  return machine_->run(limit > forever - now ? forever : now + limit, done);
}

RunResult Simulation::run_until_console(std::string_view text, double seconds) {
  return run_until(console_shows(std::string(text)), seconds);
}

std::function<bool()> Simulation::console_shows(std::string text) const {
  return [this, text = std::move(text), from = console().size()]() mutable {
    const std::string& c = console();
    if (c.size() == from) return false;
    // A match must end in a character not seen before. With 10 characters seen and a text of 3,
    // the search starts at 8, so the earliest match covers 8 to 10, and 10 is new.
    std::size_t start = from + 1 > text.size() ? from + 1 - text.size() : 0;
    from = c.size();
    return c.find(text, start) != std::string::npos;
  };
}

void Simulation::type(const std::string& keys, double at_seconds) { keys_->type(keys, span(at_seconds)); }

std::optional<std::uint32_t> Simulation::peek(std::uint32_t address) const {
  const Peripheral* p = machine_->peripheral_at(address);
  // An address within a model's range still gives nothing when the model has no register there.
  if (!p || !p->find(address - p->base())) return std::nullopt;
  return p->peek(address - p->base());
}

bool Simulation::poke(std::uint32_t address, std::uint32_t value) {
  Peripheral* p = machine_->peripheral_at(address);
  if (!p) return false;
  p->bus_write(address - p->base(), value);
  return true;
}

std::optional<std::uint32_t> Simulation::read_word(std::uint32_t address) {
  std::uint32_t v = 0;
  if (!machine_->read_memory(address, &v, sizeof v)) return std::nullopt;
  return v;
}

bool Simulation::write_word(std::uint32_t address, std::uint32_t value) {
  return machine_->write_memory(address, &value, sizeof value);
}

std::optional<std::uint32_t> Simulation::symbol(std::string_view name) const {
  const Symbol* s = image_.symbols.find(name);
  return s ? std::optional<std::uint32_t>(s->value) : std::nullopt;
}

std::uint32_t Simulation::call_stack() {
  std::uint32_t sp = machine_->reg(Reg::sp), below = sp - 4;
  // The stack grows down, so the word under sp is the one tested: sp itself may point just past
  // the end of RAM. The check for 4 keeps a wrapped address out.
  if (sp >= 4 && machine_->memory().ram(below, 4)) return sp;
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
  Machine& m = *machine_;
  for (std::size_t i = 0; i < saved.size(); ++i) saved[i] = m.reg(context_regs[i]);
  std::size_t stacked = args.size() > register_args ? args.size() - register_args : 0;
  // Rounded down to the 8-byte alignment that the ARM calling convention asks for at a call. Six
  // arguments leave two for the stack: from 0x1000, sp becomes 0xFF8, with args[4] there and
  // args[5] at 0xFFC.
  std::uint32_t sp = (call_stack() - 4 * static_cast<std::uint32_t>(stacked)) & ~7u;
  for (std::size_t i = 0; i < stacked; ++i) write_word(sp + 4 * static_cast<std::uint32_t>(i), args[register_args + i]);
  for (std::size_t i = 0; i < args.size() && i < register_args; ++i) m.set_reg(context_regs[first_arg + i], args[i]);
  m.set_reg(Reg::sp, sp);
  m.set_reg(Reg::lr, Machine::return_address);
  m.set_reg(Reg::pc, *address);
  r = run_for(seconds);
  // The registers are put back only after a return; with another outcome they stay where the run
  // ended.
  if (r.outcome != Outcome::Returned) return std::nullopt;
  std::uint32_t r0 = m.reg(Reg::r0);  // also after a system reset made a new core
  for (std::size_t i = 0; i < saved.size(); ++i) m.set_reg(context_regs[i], saved[i]);
  return r0;
}

}  // namespace qn48sim
