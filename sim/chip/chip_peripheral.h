// Helpers shared by the system-peripheral models: enable/disable register pairs
// acting on a status register, and hexadecimal text for fault reports.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "core/model.h"

namespace qn48sim {

inline std::string hex32(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// A write-only register whose 1-bits set bits of `status`, and its partner that clears them.
struct SetClear {
  std::uint32_t set, clear, status;
};

class ChipPeripheral : public Peripheral {
 protected:
  using Peripheral::Peripheral;

  // Applies a write to the set or clear register of one of `pairs`; false when
  // `offset` is neither.
  bool set_clear(std::initializer_list<SetClear> pairs, std::uint32_t offset, std::uint32_t v) {
    for (const SetClear& p : pairs) {
      if (offset == p.set) value(p.status) |= v;
      else if (offset == p.clear) value(p.status) &= ~v;
      else continue;
      return true;
    }
    return false;
  }
};

}  // namespace qn48sim
