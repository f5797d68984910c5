// The bus: which target answers which address range, at which access sizes.
//
// Adding a bus target: derive from BusTarget (or from Peripheral, the strict 32-bit
// register-table kind), give it its range and the sizes it takes, and add it as a part
// in the board file; the machine maps it. A target outside the peripheral window
// covers whole 4 KiB pages. A range that is read at memory speed most of the time (NOR
// flash in read-array mode) calls Env::switch_to_memory and Env::switch_to_target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qn48sim {

class BusTarget {
 public:
  BusTarget(std::string name, std::uint32_t base, std::uint32_t size)
      : name_(std::move(name)), base_(base), size_(size) {}
  virtual ~BusTarget() = default;
  BusTarget(const BusTarget&) = delete;
  BusTarget& operator=(const BusTarget&) = delete;

  const std::string& name() const { return name_; }
  std::uint32_t base() const { return base_; }
  std::uint32_t size() const { return size_; }

  // Whether an access of `bytes` (1, 2 or 4) is answered; any other stops the run.
  virtual bool takes(unsigned bytes) const = 0;
  // An access at `offset` into the range, aligned to its size.
  virtual std::uint32_t load(std::uint32_t offset, unsigned bytes) = 0;
  virtual void store(std::uint32_t offset, unsigned bytes, std::uint32_t value) = 0;

  // The register's name at `offset`, for traces; nullptr where there is none.
  virtual const char* register_name(std::uint32_t) const { return nullptr; }
  // The value at `offset` moves with time between events (a running counter): a loop
  // polling it is run through, never skipped to the next event.
  virtual bool counts_time(std::uint32_t) const { return false; }

 private:
  std::string name_;
  std::uint32_t base_;
  std::uint32_t size_;
};

class BusMap {
 public:
  // The chip's peripheral window, mapped as one range; the rest of the map holds the
  // external targets, each mapped on its own pages.
  static constexpr std::uint32_t peripheral_base = 0xFFFA0000;
  static constexpr std::uint32_t peripheral_size = 0x00060000;  // up to the top of the address space
  static constexpr std::uint32_t page = 0x1000;

  static bool in_peripheral_window(const BusTarget& t);

  // Adds `t` at its base()/size(); false with `error` when its range is empty, wraps,
  // overlaps another target's, or lies outside the peripheral window without starting
  // and ending on a page boundary.
  bool attach(BusTarget& t, std::string& error);
  BusTarget* owner(std::uint32_t address) const;
  const std::vector<BusTarget*>& all() const { return targets_; }

 private:
  std::vector<BusTarget*> targets_;  // sorted by base
};

}  // namespace qn48sim
