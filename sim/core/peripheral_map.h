// The peripheral address space: which model owns which register range.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/model.h"

namespace qn48sim {

class PeripheralMap {
 public:
  static constexpr std::uint32_t base = 0xFFFA0000;
  static constexpr std::uint32_t size = 0x00060000;  // up to the top of the address space

  // Adds `p` at its base()/size(); false with `error` when the range lies outside the
  // space or overlaps another model's.
  bool attach(Peripheral& p, std::string& error);
  Peripheral* owner(std::uint32_t address) const;
  const std::vector<Peripheral*>& all() const { return models_; }

 private:
  std::vector<Peripheral*> models_;  // sorted by base
};

}  // namespace qn48sim
