// Parallel I/O controller (A, B or C): 32 lines, each driven by the PIO or handed to
// peripheral A or B, with pull-ups, multi-drive, glitch filters (recorded only), input
// sampling under the controller's clock and change interrupts. As the board's PinPort
// it gives each pad's level to the board devices and takes their drives.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "chip/chip_peripheral.h"
#include "core/interrupt_group.h"

namespace qn48sim {

// Where one PIO controller sits: its block and its peripheral identifier (clock and
// interrupt source).
struct PioConfig {
  std::string_view name;
  std::uint32_t base;
  unsigned id;
};

class Pio : public ChipPeripheral, public PinPort {
 public:
  static constexpr std::uint32_t PER = 0x00, PDR = 0x04, PSR = 0x08, OER = 0x10, ODR = 0x14,
                                 OSR = 0x18, IFER = 0x20, IFDR = 0x24, IFSR = 0x28, SODR = 0x30,
                                 CODR = 0x34, ODSR = 0x38, PDSR = 0x3C, IER = 0x40, IDR = 0x44,
                                 IMR = 0x48, ISR = 0x4C, MDER = 0x50, MDDR = 0x54, MDSR = 0x58,
                                 PPUDR = 0x60, PPUER = 0x64, PPUSR = 0x68, ASR = 0x70, BSR = 0x74,
                                 ABSR = 0x78, OWER = 0xA0, OWDR = 0xA4, OWSR = 0xA8;
  static constexpr unsigned lines = 32;

  Pio(Env& env, const PioConfig& config);
  void reset() override;

  unsigned id() const { return id_; }
  std::uint32_t pads() const { return pads_; }  // every line's pad level
  bool irq() const { return irqs_.level(); }

  bool level(unsigned line) const override { return line < lines && (pads_ >> line) & 1; }
  void drive(unsigned line, std::optional<bool> level) override;
  void bias(unsigned line, bool high) override;
  void watch(unsigned line, std::function<void(bool level)> on_change) override;
  int function(unsigned line) const override;
  // Called after every write that may change a line's function, and at reset.
  void watch_functions(std::function<void()> on_change) { function_watchers_.push_back(std::move(on_change)); }

 protected:
  std::uint32_t read(const Register& reg) override;
  void write(const Register& reg, std::uint32_t value) override;

 private:
  std::uint32_t pad_levels() const;
  void update();
  void sample();

  unsigned id_;
  InterruptGroup irqs_;
  std::uint32_t pads_ = 0;
  std::uint32_t sampled_ = 0;  // the input levels as last sampled under the clock
  std::uint32_t driven_ = 0, driven_high_ = 0;  // board devices' drives
  std::uint32_t biased_ = 0, biased_high_ = 0;  // board devices' weak biases
  std::vector<std::pair<unsigned, std::function<void(bool)>>> watchers_;
  std::vector<std::function<void()>> function_watchers_;
};

}  // namespace qn48sim
