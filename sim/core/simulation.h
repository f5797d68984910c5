// The board with an image loaded, for tests and the front end: build the board as its
// configuration asks, run until a condition or a time, type keys, read the console,
// pins, registers and memory, and call functions of the image by name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_config.h"
#include "core/elf.h"
#include "core/keys.h"
#include "core/layout.h"
#include "core/machine.h"

namespace qn48sim {

class Simulation {
 public:
  explicit Simulation(const BoardConfig& config = {});

  // Loads an ELF file (or an image already read); false with error() set to one line,
  // also when the board's configuration could not be met.
  bool load(const std::string& path, std::optional<Layout> layout = std::nullopt);
  bool load(ElfImage image, std::optional<Layout> layout = std::nullopt);
  const std::string& error() const { return error_; }

  // Each runs on from now for at most `seconds` of simulated time.
  RunResult run_for(double seconds);
  RunResult run_until(const std::function<bool()>& done, double seconds);
  // Until `text` appears in the console, ending in a character shown during this run.
  RunResult run_until_console(std::string_view text, double seconds);
  // A condition for run_until that holds once the console shows `text`, ending in a
  // character shown after this call; for a run made of several.
  std::function<bool()> console_shows(std::string text) const;

  // Keys at the console, the first not before simulated time `at_seconds`.
  void type(const std::string& keys, double at_seconds = 0);

  // Calls `function` with `args` (r0-r3, the rest on the stack) in the current processor
  // mode and runs until it returns, for at most `seconds`; its r0, or nothing (then
  // `result`, when given, says why). The registers are restored after the return. The
  // stack is the current one, or below `_sstack` (else the top of SRAM bank 1) while
  // the stack pointer is not in RAM.
  std::optional<std::uint32_t> call(std::string_view function, const std::vector<std::uint32_t>& args = {},
                                    double seconds = 1.0, RunResult* result = nullptr);

  const std::string& console() const { return machine_->console_text(); }
  const std::vector<Time>& console_times() const { return machine_->console_times(); }
  bool pin(unsigned controller, unsigned line) { return machine_->pio(controller).level(line); }
  // A model register by its address, without side effects; nothing when no model has it.
  std::optional<std::uint32_t> peek(std::uint32_t address) const;
  // A register write as the core makes it, between two instructions; false when no
  // model owns the address.
  bool poke(std::uint32_t address, std::uint32_t value);
  std::optional<std::uint32_t> read_word(std::uint32_t address);
  bool write_word(std::uint32_t address, std::uint32_t value);
  std::optional<std::uint32_t> symbol(std::string_view name) const;

  double seconds() const { return to_seconds(machine_->now()); }
  Machine& machine() { return *machine_; }
  const ElfImage& image() const { return image_; }
  Layout layout() const { return layout_; }

 private:
  std::uint32_t call_stack();

  std::unique_ptr<Machine> machine_;
  std::unique_ptr<KeyFeeder> keys_;
  ElfImage image_;
  Layout layout_ = Layout::Sram;
  std::string error_;
};

}  // namespace qn48sim
