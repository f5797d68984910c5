// The simulated machine: the core, the memories, the bus, one event queue and
// simulated time, with the board's parts added by the board file. It is the Env of
// every part, and it knows none of them: it reaches the interrupt controller, the
// clocks, the SDRAM controller, the console port and the PIO controllers through the
// interfaces of core/parts.h and core/model.h that the board file binds.
//
// Adding a part: give the model a configuration struct with at least `name` and a
// constructor (Env&, const Config&, wiring...), then add one line to the board file:
// `machine.add<Model>(config, wiring...)`. A part that is a BusTarget is mapped at its
// range. Tests and the front end find it by its name: `get<Model>("name")`.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "core/bus.h"
#include "core/elf.h"
#include "core/layout.h"
#include "core/memory.h"
#include "core/model.h"
#include "core/parts.h"
#include "core/poll.h"
#include "core/processor.h"
#include "core/scheduler.h"

namespace qn48sim {

class Cpu;

inline constexpr Time forever = ~Time{0};

// One bus access, as the trace shows it.
struct BusAccess {
  Time time;
  std::uint32_t pc, address, value;
  bool write;
  const BusTarget* owner;
};
std::string format_access(const BusAccess& a);

enum class Outcome {
  Condition,  // the caller's condition holds
  TimeUp,     // the time limit is reached
  Quiescent,  // the core idles and nothing is left to happen, ever
  Returned,   // a called function returned
  Stopped,    // the core is parked for good (default handler, fatal loop, vector)
  Faulted,    // emulator error or a model's fault report
};

struct RunResult {
  Outcome outcome;
  std::string message;  // what, where and when, for Stopped and Faulted
};

// A place where the core parks for good, reported by name.
struct StopPoint {
  std::string name;
  std::uint32_t begin, end;
};

class Machine : public Env, private CpuClient, private IoHandler {
 public:
  // Master-clock cycles of an access to internal SRAM or ROM and to a peripheral; the
  // external memories' come from their controllers (see core/cycle_cost.h).
  static constexpr BusCycle internal_bus{1, 1, 4}, peripheral_bus{2, 2, 4};
  // Where a function called from outside returns; nothing is mapped there.
  static constexpr std::uint32_t return_address = 0xEFFFFFF0;

  Machine();
  ~Machine() override;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // ---- parts

  // Makes the part T(env, config, wiring...) named config.name; a BusTarget is mapped.
  template <class T, class Config, class... Wiring>
  T& add(const Config& config, Wiring&&... wiring);
  // The same for a part whose configuration has no name (a device's settings).
  template <class T, class... Args>
  T& add_named(std::string_view name, Args&&... args);
  // The part named `name`, of exactly type T; nullptr (find) or a stop of the simulator
  // (get) when there is none.
  template <class T>
  T* find(std::string_view name);
  template <class T>
  T& get(std::string_view name);

  void bind(InterruptController& aic) { aic_ = &aic; }
  void bind(ClockControl& clocks) { clocks_ = &clocks; }
  void bind(SdramController& sdramc) {
    sdramc_ = &sdramc;
    timing_registers_[0] = dynamic_cast<const BusTarget*>(&sdramc);
  }
  void bind(StaticMemoryTiming& smc) {
    smc_ = &smc;
    timing_registers_[1] = dynamic_cast<const BusTarget*>(&smc);
  }
  void bind(ConsolePort& console) { console_port_ = &console; }
  void bind_pins(unsigned index, PinPort& pins) { pins_.at(index) = &pins; }
  ConsolePort& console_port() { return *console_port_; }
  ClockControl& clocks() { return *clocks_; }
  InterruptController& interrupts() { return *aic_; }

  // A part's configuration that cannot be met (a missing image file): the first such
  // error, reported when an image is loaded.
  void refuse(const std::string& error) {
    if (setup_error_.empty()) setup_error_ = error;
  }
  const std::string& setup_error() const { return setup_error_; }
  // Writes back every file a part asked to keep; false with the first error.
  bool save_files(std::string& error);

  // ---- running

  // The power-on state for an image of `layout` entered at `entry`, taken again at
  // each system reset: the boot memory (NOR flash) at 0 in every layout, and for
  // `sdram` the clocks and the SDRAM controller as a loader leaves them.
  void set_boot(Layout layout, std::uint32_t entry);
  void set_symbols(const SymbolTable* symbols) { symbols_ = symbols; }
  void set_stop_points(std::vector<StopPoint> points) { stop_points_ = std::move(points); }
  // The start-up's loop after main: reaching it records r0, main's return value, once.
  void set_main_return(std::optional<std::uint32_t> address) { main_return_ = address; }
  std::optional<std::int32_t> main_result() const { return main_result_; }
  void on_main_return(std::function<void(std::int32_t)> fn) { main_return_listener_ = std::move(fn); }

  // Runs until `done` holds (checked between slices), simulated time `until`, a stop,
  // a fault or a return to return_address.
  RunResult run(Time until, const std::function<bool()>& done = {});

  // Memory as a loader or debugger sees it: every memory at its own address (NOR flash
  // too, SDRAM once started) and, after the remap, SRAM bank 0 at 0.
  bool write_memory(std::uint32_t address, const void* from, std::size_t count);
  bool read_memory(std::uint32_t address, void* to, std::size_t count);

  BusTarget* target_at(std::uint32_t address) const { return bus_.owner(address); }
  Peripheral* peripheral_at(std::uint32_t address) const;

  // The core's registers between two slices.
  std::uint32_t reg(Reg r) const;
  void set_reg(Reg r, std::uint32_t value);
  std::uint32_t pc() const { return reg(Reg::pc); }
  std::uint32_t sctlr() const;  // CP15 control register
  // The last slice ended with the core in a branch to itself or an endless wait.
  bool parked() const;

  // Waits on memory skipped up to the next event (the default), or run in full.
  void set_skip_waits(bool on);
  std::uint64_t waits_skipped() const;  // by the current core
  Memory& memory() { return memory_; }
  std::uint64_t instructions() const;
  unsigned resets() const { return resets_; }  // system resets since power-on
  bool remapped() const { return memory_.remapped(); }
  bool sdram_ready() const { return memory_.sdram_ready(); }
  // "pc 0x00200010 (main+0x10)"
  std::string where(std::uint32_t pc) const;

  void on_console(std::function<void(std::uint8_t)> sink) { console_sink_ = std::move(sink); }
  void on_access(std::function<void(const BusAccess&)> trace) { trace_ = std::move(trace); }
  const std::string& console_text() const { return console_text_; }
  const std::vector<Time>& console_times() const { return console_times_; }

  // Env
  Time now() const override;
  EventId schedule(Time delay, std::function<void()> action) override;
  void cancel(EventId id) override { sched_.cancel(id); }
  double mck_hz() const override;
  double pck_hz() const override;
  bool peripheral_clock(unsigned id) const override;
  bool system_clock(unsigned bit) const override;
  double pllb_hz() const override;
  void drive_irq(unsigned source, unsigned driver, bool level) override;
  void wake() override;
  bool dma_read(std::uint32_t address, void* to, std::size_t count) override;
  bool dma_write(std::uint32_t address, const void* from, std::size_t count) override;
  void fault(const std::string& what) override;
  PinPort& pio(unsigned index) override { return *pins_.at(index); }
  void console(std::uint8_t c) override;
  void set_remap(bool sram_at_zero) override;
  void set_sdram_ready(bool ready) override;
  void system_reset() override;
  void switch_to_memory(BusTarget& target, std::uint8_t* bytes, bool writable) override;
  void switch_to_target(BusTarget& target) override;
  void save_on_exit(std::string path, std::function<std::vector<std::uint8_t>()> contents) override;

 protected:
  unsigned new_irq_driver(unsigned source) override;

 private:
  struct Part {
    std::string name;
    const std::type_info* type;
    std::shared_ptr<void> model;
  };
  // A target's range that can show plain memory instead.
  struct Switch {
    BusTarget* target;
    std::uint8_t* bytes = nullptr;
    bool writable = false;
    bool memory = false, mapped_memory = false;  // wanted, and as the core sees it
  };
  struct KeptFile {
    std::string path;
    std::function<std::vector<std::uint8_t>()> contents;
  };
  void place(BusTarget& target);
  void no_part(std::string_view name) const;

  // The SDRAM controller's view of SDRAM accesses before it runs.
  bool sdram_gate(std::uint32_t offset, unsigned size, bool write, std::uint32_t value);
  void boot_write(std::uint32_t address, unsigned size, std::uint32_t value);
  void map_memory();
  void map_range(const BusTarget& t, bool memory);
  void apply_switches();
  Switch* switch_of(const BusTarget* t);

  // Bus accesses
  std::uint32_t io_read(std::uint32_t address, unsigned size) override;
  void io_write(std::uint32_t address, unsigned size, std::uint32_t value) override;
  BusTarget* begin_access(std::uint32_t address, unsigned size, bool write, std::uint32_t value);
  void end_access(std::uint32_t address, std::uint32_t value, bool write, const BusTarget* owner);
  std::uint64_t state_digest() const;
  bool invalid_access(std::uint32_t address, unsigned size, std::uint64_t value, bool write, bool fetch) override;
  void misaligned(std::uint32_t address, unsigned size, bool write) override;
  std::uint32_t code_word(std::uint32_t address) override;

  // Time
  double cycle_ps() const;
  void update_costs();
  std::uint64_t budget(Time span) const;
  Time elapsed() const;
  void sync();
  void retime();

  // Run loop
  std::optional<RunResult> finished(const std::function<bool()>& done);
  bool slice(Time until);
  void take_interrupt();
  bool interrupt_due() const;
  std::uint32_t masks_in_the_way() const;
  void emulator_error(CpuEnd e);
  void check_stop_point();
  void apply_reset();
  void power_on();
  std::string report(const std::string& what, std::uint32_t pc) const;

  Memory memory_{[this](std::uint32_t offset, unsigned size, bool write,
                        std::uint32_t value) { return sdram_gate(offset, size, write, value); },
                 [this](std::uint32_t address, unsigned size, std::uint32_t value) { boot_write(address, size, value); }};
  std::unique_ptr<Cpu> cpu_;
  Scheduler sched_;
  BusMap bus_;
  std::vector<Switch> switches_;
  std::vector<KeptFile> kept_;
  std::string setup_error_;
  std::vector<Part> parts_;
  InterruptController* aic_ = nullptr;
  ClockControl* clocks_ = nullptr;
  SdramController* sdramc_ = nullptr;
  StaticMemoryTiming* smc_ = nullptr;
  ConsolePort* console_port_ = nullptr;
  std::array<PinPort*, 3> pins_{};

  Layout layout_ = Layout::Sram;
  std::uint32_t entry_ = Memory::sram0_base;
  const SymbolTable* symbols_ = nullptr;
  std::vector<StopPoint> stop_points_;
  std::optional<std::uint32_t> main_return_;
  std::optional<std::int32_t> main_result_;
  std::function<void(std::int32_t)> main_return_listener_;

  bool reset_pending_ = false;
  unsigned resets_ = 0;

  // Time inside a slice: `base_` at cycle count `base_count_`, then cycle_ps_ each.
  bool running_ = false;
  Time base_ = 0, horizon_ = 0;
  std::uint64_t base_count_ = 0, retired_ = 0;
  double cycle_ps_ = 1;
  // What the bus access costs follow: they are worked out again only when it changes.
  struct CostInputs {
    unsigned divider = 0;
    bool icache = false;
    std::uint32_t boot_base = 0, boot_size = 0;
    std::uint64_t timing_writes = ~0ull;
    bool operator==(const CostInputs&) const = default;
  };
  CostInputs cost_inputs_;
  std::array<const BusTarget*, 2> timing_registers_{};  // the SDRAM and static-memory controllers
  std::uint64_t timing_writes_ = 0;                      // writes to them
  std::uint32_t sctlr_ = 0;  // CP15 control register at the slice start

  PollDetector poll_;
  bool poll_idle_ = false, skip_waits_ = true;
  bool in_access_ = false;
  std::uint32_t access_pc_ = 0;

  std::array<std::uint32_t, 32> irq_drivers_{};
  std::array<unsigned, 32> next_driver_{};

  std::string failure_, stop_;
  std::string console_text_;
  std::vector<Time> console_times_;
  std::function<void(std::uint8_t)> console_sink_;
  std::function<void(const BusAccess&)> trace_;
};

template <class T, class Config, class... Wiring>
T& Machine::add(const Config& config, Wiring&&... wiring) {
  return add_named<T>(config.name, config, std::forward<Wiring>(wiring)...);
}

template <class T, class... Args>
T& Machine::add_named(std::string_view name, Args&&... args) {
  if (find<T>(name)) no_part(name);
  auto model = std::make_shared<T>(static_cast<Env&>(*this), std::forward<Args>(args)...);
  if constexpr (std::is_base_of_v<BusTarget, T>) place(*model);
  parts_.push_back({std::string(name), &typeid(T), model});
  return *model;
}

template <class T>
T* Machine::find(std::string_view name) {
  for (Part& p : parts_)
    if (p.name == name && *p.type == typeid(T)) return static_cast<T*>(p.model.get());
  return nullptr;
}

template <class T>
T& Machine::get(std::string_view name) {
  T* part = find<T>(name);
  if (!part) no_part(name);
  return *part;
}

}  // namespace qn48sim
