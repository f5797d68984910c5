// The peripheral DMA channel that several peripherals of this chip carry at offset
// 0x100: a receive and a transmit direction, each with a current and a next slot
// (pointer and 16-bit count), and the transfer enable bits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "chip/chip_peripheral.h"
#include "core/model.h"

namespace qn48sim::pdc {

inline constexpr std::uint32_t RPR = 0x100, RCR = 0x104, TPR = 0x108, TCR = 0x10C;
inline constexpr std::uint32_t RNPR = 0x110, RNCR = 0x114, TNPR = 0x118, TNCR = 0x11C;
inline constexpr std::uint32_t PTCR = 0x120, PTSR = 0x124;
inline constexpr std::uint32_t RXTEN = 1u << 0, RXTDIS = 1u << 1, TXTEN = 1u << 8, TXTDIS = 1u << 9;
inline constexpr std::uint32_t count_mask = 0xFFFF;

// The channel's registers, named with the owner's prefix (e.g. "US_").
inline std::vector<Register> registers(const std::string& prefix) {
  constexpr std::uint32_t control = RXTEN | RXTDIS | TXTEN | TXTDIS;
  return {{RPR, prefix + "RPR", Access::ReadWrite},
          {RCR, prefix + "RCR", Access::ReadWrite, 0, count_mask},
          {TPR, prefix + "TPR", Access::ReadWrite},
          {TCR, prefix + "TCR", Access::ReadWrite, 0, count_mask},
          {RNPR, prefix + "RNPR", Access::ReadWrite},
          {RNCR, prefix + "RNCR", Access::ReadWrite, 0, count_mask},
          {TNPR, prefix + "TNPR", Access::ReadWrite},
          {TNCR, prefix + "TNCR", Access::ReadWrite, 0, count_mask},
          {PTCR, prefix + "PTCR", Access::WriteOnly, 0, control},
          {PTSR, prefix + "PTSR", Access::ReadOnly}};
}


// PTSR after a PTCR write: a disable bit wins over its enable bit.
inline std::uint32_t status_after(std::uint32_t ptsr, std::uint32_t ptcr) {
  ptsr |= ptcr & (RXTEN | TXTEN);
  if (ptcr & RXTDIS) ptsr &= ~RXTEN;
  if (ptcr & TXTDIS) ptsr &= ~TXTEN;
  return ptsr;
}

// One direction, as references into its owner's register values.
struct Direction {
  std::uint32_t& ptr;
  std::uint32_t& count;
  std::uint32_t& next_ptr;
  std::uint32_t& next_count;

  // The next slot moves up whenever the current one is used up.
  void promote() {
    if (count != 0 || next_count == 0) return;
    ptr = next_ptr;
    count = next_count;
    next_count = 0;
  }
  // One unit (a byte, or a word where the peripheral counts words) moved at the current
  // pointer.
  void step(std::uint32_t unit = 1) {
    ptr += unit;
    --count;
    promote();
  }
  bool ended() const { return count == 0; }                    // ENDRX / ENDTX
  bool empty() const { return count == 0 && next_count == 0; }  // RXBUFF / TXBUFE
  std::uint32_t remaining() const { return count + next_count; }

  // A whole run: `units` units of `unit` bytes through the current slot and then the next,
  // pointers and counts left as the channel leaves them. A byte outside RAM is a fault
  // reported for `who`; the run stops there, the pointer at the unit that failed.
  bool read(Env& env, const std::string& who, std::uint8_t* to, std::uint32_t units, std::uint32_t unit = 1) {
    return run(env, who, units, unit, [&](std::uint32_t n) {
      const bool ok = env.dma_read(ptr, to, n);
      to += n;
      return ok;
    });
  }
  bool write(Env& env, const std::string& who, const std::uint8_t* from, std::uint32_t units,
             std::uint32_t unit = 1) {
    return run(env, who, units, unit, [&](std::uint32_t n) {
      const bool ok = env.dma_write(ptr, from, n);
      from += n;
      return ok;
    });
  }

 private:
  template <typename Move>
  bool run(Env& env, const std::string& who, std::uint32_t units, std::uint32_t unit, Move move) {
    promote();
    while (units != 0 && count != 0) {
      const std::uint32_t n = std::min(units, count);
      if (!move(n * unit)) {
        env.fault(who + ": DMA transfer of " + std::to_string(n * unit) + " bytes at " + hex32(ptr) +
                  " reaches outside RAM");
        return false;
      }
      ptr += n * unit;
      count -= n;
      units -= n;
      promote();
    }
    return true;
  }
};

}  // namespace qn48sim::pdc
