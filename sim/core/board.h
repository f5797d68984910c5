// The simulated board: the core, the memories, the peripheral space and every model,
// one event queue and simulated time. It is the Env of all models.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/cpu.h"
#include "core/elf.h"
#include "core/layout.h"
#include "core/memory.h"
#include "core/model.h"
#include "core/peripheral_map.h"
#include "core/poll.h"
#include "core/scheduler.h"

namespace qn48sim {

class Aic;
class Dbgu;
class NandBus;
class Pio;
class Pmc;
class Sdramc;

inline constexpr Time forever = ~Time{0};

// One register access, as the trace shows it.
struct BusAccess {
  Time time;
  std::uint32_t pc, address, value;
  bool write;
  const Peripheral* owner;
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

class Board : public Env, private CpuClient {
 public:
  // Cycles per instruction with the instruction cache off (CP15 c1 bit 12 clear): every
  // fetch goes to memory. An estimate, one cycle per instruction with the cache on.
  static constexpr double icache_off_cycles_per_instruction = 3.0;
  // While an interrupt waits behind the core's mask bit, slices are this short: the
  // emulator does not report the unmasking, so the interrupt is taken within this many
  // instructions of it.
  static constexpr std::uint64_t masked_interrupt_slice = 64;
  // Where a function called from outside returns; nothing is mapped there.
  static constexpr std::uint32_t return_address = 0xEFFFFFF0;

  Board();
  ~Board() override;
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // The power-on state for an image of `layout` entered at `entry`, taken again at
  // each system reset: boot memory at 0, and for `sdram` the clocks and the SDRAM
  // controller as a loader leaves them.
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

  Aic& aic() { return *aic_; }
  Pmc& pmc() { return *pmc_; }
  Sdramc& sdramc() { return *sdramc_; }
  Dbgu& dbgu() { return *dbgu_; }
  Pio& pio_controller(unsigned index) { return *pio_.at(index); }
  template <class T>
  T* find();  // the first model of type T
  Peripheral* peripheral_at(std::uint32_t address) const { return map_.owner(address); }
  const std::vector<Peripheral*>& peripherals() const { return map_.all(); }

  Cpu& cpu() { return *cpu_; }
  // Waits on memory skipped up to the next event (the default), or run in full.
  void set_skip_waits(bool on) {
    skip_waits_ = on;
    cpu_->set_skip_waits(on);
  }
  Memory& memory() { return memory_; }
  std::uint64_t instructions() const { return retired_ + cpu_->executed(); }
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
  void wake() override { cpu_->stop(); }
  bool dma_read(std::uint32_t address, void* to, std::size_t count) override;
  bool dma_write(std::uint32_t address, const void* from, std::size_t count) override;
  void fault(const std::string& what) override;
  PinPort& pio(unsigned index) override;
  void console(std::uint8_t c) override;
  void set_remap(bool sram_at_zero) override;
  void set_sdram_ready(bool ready) override;
  void system_reset() override;

 protected:
  unsigned new_irq_driver(unsigned source) override;

 private:
  struct Model {
    virtual ~Model() = default;
  };
  template <class T>
  struct Owned : Model {
    explicit Owned(std::unique_ptr<T> m) : model(std::move(m)) {}
    std::unique_ptr<T> model;
  };
  template <class T, class... Args>
  T& add(Args&&... args);
  void create_models();

  // The SDRAM controller's view of SDRAM accesses before it runs.
  bool sdram_gate(std::uint32_t offset, unsigned size, bool write, std::uint32_t value);
  static std::uint64_t nand_read(uc_engine*, std::uint64_t offset, unsigned size, void* self);
  static void nand_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self);
  static std::uint64_t io_read(uc_engine*, std::uint64_t offset, unsigned size, void* self);
  static void io_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self);
  void map_memory();

  // Peripheral accesses
  std::uint32_t bus_read(std::uint32_t address, unsigned size);
  void bus_write(std::uint32_t address, unsigned size, std::uint32_t value);
  Peripheral* begin_access(std::uint32_t address, unsigned size, bool write, std::uint32_t value);
  void end_access(std::uint32_t address, std::uint32_t value, bool write, const Peripheral* owner);
  std::uint64_t state_digest() const;
  void invalid_access(std::uint32_t address, unsigned size, std::uint64_t value, bool write, bool fetch) override;
  std::uint32_t code_word(std::uint32_t address) override;

  // Time
  double instruction_ps() const;
  std::uint64_t budget(Time span) const;
  Time elapsed() const;
  void sync();
  void retime();

  // Run loop
  std::optional<RunResult> finished(const std::function<bool()>& done);
  bool slice(Time until);
  void take_interrupt();
  bool interrupt_waits(bool masked) const;
  void emulator_error(uc_err e);
  void check_stop_point();
  void apply_reset();
  void power_on();
  std::string report(const std::string& what, std::uint32_t pc) const;

  Memory memory_{[this](std::uint32_t offset, unsigned size, bool write, std::uint32_t value) {
    return sdram_gate(offset, size, write, value);
  }};
  std::unique_ptr<Cpu> cpu_;
  Scheduler sched_;
  PeripheralMap map_;
  std::vector<std::unique_ptr<Model>> models_;
  Aic* aic_ = nullptr;
  Pmc* pmc_ = nullptr;
  Sdramc* sdramc_ = nullptr;
  Dbgu* dbgu_ = nullptr;
  std::array<Pio*, 3> pio_{};
  NandBus* nand_bus_ = nullptr;

  Layout layout_ = Layout::Sram;
  std::uint32_t entry_ = Memory::sram0_base;
  const SymbolTable* symbols_ = nullptr;
  std::vector<StopPoint> stop_points_;
  std::optional<std::uint32_t> main_return_;
  std::optional<std::int32_t> main_result_;
  std::function<void(std::int32_t)> main_return_listener_;

  bool reset_pending_ = false;
  unsigned resets_ = 0;

  // Time inside a slice: `base_` at instruction count `base_count_`, then instr_ps_ each.
  bool running_ = false;
  Time base_ = 0, horizon_ = 0;
  std::uint64_t base_count_ = 0, retired_ = 0;
  double instr_ps_ = 1;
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

template <class T>
T* Board::find() {
  for (auto& m : models_)
    if (auto* owned = dynamic_cast<Owned<T>*>(m.get())) return owned->model.get();
  return nullptr;
}

}  // namespace qn48sim
