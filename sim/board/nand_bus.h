// How the NAND flash hangs on the external bus: a static-memory chip-select window whose
// address lines latch commands (CLE) and addresses (ALE), the data lines 8 or 16 bits wide as
// the controller's mode register sets them, chip enable and ready/busy on PIO lines.
#pragma once

#include <cstdint>
#include <functional>

#include "board/nand_flash.h"
#include "core/bus.h"
#include "core/model.h"

namespace qn48sim {

struct NandWiring {
  std::string_view name;
  std::uint32_t base;       // the chip-select window
  std::uint32_t size;
  unsigned cle_line;        // address line that latches a command
  unsigned ale_line;        // address line that latches an address cycle
  unsigned pio;             // controller of both lines below
  unsigned chip_enable_line;
  unsigned ready_busy_line;
};

// A bus target of any access width: the window. Its reads follow the part, which moves
// on with time, so a loop polling them is run through.
class NandBus : public BusTarget {
 public:
  // `window_open`: the chip select is assigned to the NAND; `bus_width`: 8 or 16.
  NandBus(Env& env, NandFlash& nand, const NandWiring& wiring, std::function<bool()> window_open,
          std::function<unsigned()> bus_width);

  // One access of `size` bytes at `offset` in the window.
  std::uint32_t read(std::uint32_t offset, unsigned size);
  void write(std::uint32_t offset, unsigned size, std::uint32_t value);

  // BusTarget
  bool takes(unsigned) const override { return true; }
  std::uint32_t load(std::uint32_t offset, unsigned size) override { return read(offset, size); }
  void store(std::uint32_t offset, unsigned size, std::uint32_t value) override { write(offset, size, value); }
  bool counts_time(std::uint32_t) const override { return true; }

  const NandWiring& wiring() const { return wiring_; }
  NandFlash& nand() { return nand_; }
  std::uint64_t accesses() const { return accesses_; }

 private:
  enum class Latch { Command, Address, Data };
  bool begin(std::uint32_t offset, bool write, Latch& latch);
  void drive_ready_busy(bool low);

  Env& env_;
  NandFlash& nand_;
  NandWiring wiring_;
  std::function<bool()> window_open_;
  std::function<unsigned()> bus_width_;
  std::uint64_t accesses_ = 0;
};

}  // namespace qn48sim
