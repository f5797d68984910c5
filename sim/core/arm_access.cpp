/*
 * Decodes a single ARM load, store or swap and works out the addresses it touches, without
 * executing it. data_access() checks the condition first, gathers the inputs in an Operands and
 * picks single(), halfword() or block() by bits 27 to 25; the first two get their address from
 * indexed(). The registers must hold their values from before the instruction, because a base
 * already written back would shift the result.
 */
#include "core/arm_access.h"

#include <bit>

namespace qn48sim {

namespace {

// Bits hi to lo, moved down to bit 0: for 7 and 4 the mask is (2 << 3) - 1 = 15.
std::uint32_t bits(std::uint32_t v, unsigned hi, unsigned lo) { return (v >> lo) & ((2u << (hi - lo)) - 1); }
bool bit(std::uint32_t v, unsigned n) { return (v >> n) & 1; }

bool passes(std::uint32_t cond, std::uint32_t cpsr) {
  bool n = bit(cpsr, 31), z = bit(cpsr, 30), c = bit(cpsr, 29), v = bit(cpsr, 28);
  bool result;
  // Conditions come in pairs that differ in bit 0: EQ (0) tests Z, and NE (1) takes the same
  // result inverted. 14 leaves through the default, before the inversion.
  switch (cond >> 1) {
    case 0: result = z; break;
    case 1: result = c; break;
    case 2: result = n; break;
    case 3: result = v; break;
    case 4: result = c && !z; break;
    case 5: result = n == v; break;
    case 6: result = !z && n == v; break;
    default: return true;  // AL
  }
  return cond & 1 ? !result : result;
}

struct Operands {
  std::uint32_t insn, pc;
  const std::array<std::uint32_t, 15>& regs;
  bool carry;
  // In ARM state r15 reads as the instruction's own address plus 8; regs has no entry for it.
  std::uint32_t reg(unsigned n) const { return n == 15 ? pc + 8 : regs[n]; }
};

// Register offset with an immediate shift (LSL, LSR, ASR, ROR, RRX).
std::uint32_t shifted(const Operands& o) {
  std::uint32_t rm = o.reg(bits(o.insn, 3, 0)), amount = bits(o.insn, 11, 7);
  switch (bits(o.insn, 6, 5)) {
    case 0: return rm << amount;
    // An amount of 0 encodes a shift by 32, which C++ leaves undefined for a 32-bit value. LSR
    // then gives 0, and ASR fills the word with the sign bit, just as a shift by 31 does.
    case 1: return amount ? rm >> amount : 0;
    case 2: return static_cast<std::uint32_t>(static_cast<std::int32_t>(rm) >> (amount ? amount : 31));
    default: return amount ? std::rotr(rm, static_cast<int>(amount)) : (rm >> 1) | (std::uint32_t{o.carry} << 31);
  }
}

// Pre-indexed accesses use base +/- offset, post-indexed ones the base itself.
std::uint32_t indexed(const Operands& o, std::uint32_t offset) {
  std::uint32_t base = o.reg(bits(o.insn, 19, 16));
  if (!bit(o.insn, 24)) return base;
  return bit(o.insn, 23) ? base + offset : base - offset;
}

DataAccess transfer(std::uint32_t address, std::uint32_t bytes, bool load) { return {address, bytes, load, !load}; }

std::optional<DataAccess> single(const Operands& o) {
  if (bit(o.insn, 25) && bit(o.insn, 4)) return std::nullopt;  // media instructions
  std::uint32_t offset = bit(o.insn, 25) ? shifted(o) : bits(o.insn, 11, 0);
  return transfer(indexed(o, offset), bit(o.insn, 22) ? 1 : 4, bit(o.insn, 20));
}

std::optional<DataAccess> halfword(const Operands& o) {
  unsigned sh = bits(o.insn, 6, 5);
  bool load = bit(o.insn, 20);
  std::uint32_t offset = bit(o.insn, 22) ? bits(o.insn, 11, 8) << 4 | bits(o.insn, 3, 0) : o.reg(bits(o.insn, 3, 0));
  std::uint32_t address = indexed(o, offset);
  if (sh == 1) return transfer(address, 2, load);                     // LDRH, STRH
  if (load) return transfer(address, sh == 2 ? 1 : 2, true);          // LDRSB, LDRSH
  // Bit 20 is clear for both, so sh gives the direction: 2 loads, 3 stores.
  return transfer(address, 8, sh == 2);                               // LDRD, STRD
}

std::optional<DataAccess> block(const Operands& o) {
  std::uint32_t n = static_cast<std::uint32_t>(std::popcount(bits(o.insn, 15, 0)));
  std::uint32_t base = o.reg(bits(o.insn, 19, 16)), size = 4 * n;
  bool pre = bit(o.insn, 24), up = bit(o.insn, 23);
  // The transfer covers ascending addresses whichever way the base moves, so only its lowest one
  // is needed. Two registers from base 0x1000 start at 0xFF8 with decrement-before and at 0xFFC
  // with decrement-after.
  std::uint32_t first = up ? base + (pre ? 4 : 0) : base - size + (pre ? 0 : 4);
  return transfer(first, size, bit(o.insn, 20));
}

}  // namespace

std::optional<DataAccess> data_access(std::uint32_t insn, std::uint32_t address,
                                      const std::array<std::uint32_t, 15>& regs, std::uint32_t cpsr) {
  std::uint32_t cond = bits(insn, 31, 28);
  if (cond == 0xF || !passes(cond, cpsr)) return std::nullopt;  // 0xF: no data access on this core
  Operands o{insn, address, regs, bit(cpsr, 29)};
  switch (bits(insn, 27, 25)) {
    case 0:
      if ((insn & 0x0FB00FF0) == 0x01000090)  // SWP, SWPB
        return DataAccess{o.reg(bits(insn, 19, 16)), bit(insn, 22) ? 1u : 4u, true, true};
      if (bit(insn, 7) && bit(insn, 4) && bits(insn, 6, 5) != 0) return halfword(o);
      return std::nullopt;
    case 2:
    case 3: return single(o);
    case 4: return block(o);
    default: return std::nullopt;
  }
}

}  // namespace qn48sim
