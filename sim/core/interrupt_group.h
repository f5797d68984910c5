// A peripheral's interrupt enable, disable and mask registers (IER, IDR, IMR) and its
// interrupt line: the line is high while a status bit is set whose mask bit is set.
#pragma once

#include <cstdint>

#include "core/model.h"

namespace qn48sim {

class InterruptGroup {
 public:
  struct Registers {
    std::uint32_t ier, idr;
  };

  // `imr` is the model's stored IMR value (so that reads and resets of IMR need nothing
  // more); `unmaskable` bits interrupt whatever the mask says and read as set in IMR.
  InterruptGroup(Env& env, unsigned source, std::uint32_t& imr, Registers regs, std::uint32_t unmaskable = 0)
      : line_(env.irq_line(source)), imr_(imr), regs_(regs), unmaskable_(unmaskable) {}

  // Applies a write of IER (1s enable) or IDR (1s disable); false for other registers.
  bool write(std::uint32_t offset, std::uint32_t v) {
    if (offset == regs_.ier) imr_ |= v;
    else if (offset == regs_.idr) imr_ &= ~v;
    else return false;
    return true;
  }

  std::uint32_t mask() const { return imr_ | unmaskable_; }

  // Drives the line from `status`; true when its level changed.
  bool update(std::uint32_t status) {
    bool level = (status & mask()) != 0;
    if (level == line_.level()) return false;
    line_.set(level);
    return true;
  }
  bool level() const { return line_.level(); }

 private:
  IrqLine line_;
  std::uint32_t& imr_;
  Registers regs_;
  std::uint32_t unmaskable_;
};

}  // namespace qn48sim
