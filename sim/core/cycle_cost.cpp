/*
 * Prices ARM instructions from their encoding alone. instruction_cycles picks a class by bits 27
 * to 25 and leaves the crowded class 000 to helpers, while interlock_cycles matches what one word
 * loads against what the next one reads. code_cycles walks a run of words and sums both. No state
 * is kept between calls, so the instruction ahead of a run has to be passed in.
 */
#include "core/cycle_cost.h"

#include <bit>
#include <cstring>

namespace qn48sim {

namespace {

bool bit(std::uint32_t insn, unsigned at) { return ((insn >> at) & 1) != 0; }
unsigned field(std::uint32_t insn, unsigned at) { return (insn >> at) & 0xF; }
bool moves(std::uint32_t insn) { return (insn & 0x01A00000) == 0x01A00000; }  // MOV, MVN: no Rn
bool compares(std::uint32_t insn) { return (insn & 0x01800000) == 0x01000000; }  // TST..CMN: no Rd

unsigned multiply_cycles(std::uint32_t insn) {
  bool s = bit(insn, 20);
  if (bit(insn, 23)) return s ? 5 : 3;  // long
  return s ? 4 : 2;
}

unsigned data_processing_cycles(std::uint32_t insn) {
  // Bit 4 selects a shift by register only while bit 25 is clear; in the immediate form it belongs
  // to the constant. ADD pc, r1, r2, LSL r3 costs 1 + 1 + 2 = 4.
  bool register_shift = !bit(insn, 25) && bit(insn, 4);
  bool writes_pc = field(insn, 12) == 0xF && !compares(insn);
  return 1 + (register_shift ? 1 : 0) + (writes_pc ? 2 : 0);
}

// Opcode space 000 with bits 7 and 4 set, or the miscellaneous instructions.
unsigned space0_cycles(std::uint32_t insn) {
  // Multiplies also have bits 7 and 4 set, so they must be taken out before the transfer test
  // below, which would match them.
  if ((insn & 0x0F0000F0) == 0x00000090) return multiply_cycles(insn);
  if ((insn & 0x0FB00FF0) == 0x01000090) return 2;  // SWP, SWPB
  if ((insn & 0x0E000090) == 0x00000090) {          // halfword, signed and double transfers
    bool doubleword = !bit(insn, 20) && bit(insn, 6);
    if (doubleword) return 2;
    return bit(insn, 20) && field(insn, 12) == 0xF ? 5 : 1;
  }
  if ((insn & 0x0F900000) == 0x01000000) {  // miscellaneous: no flags set
    if ((insn & 0x0FFFFFD0) == 0x012FFF10) return 3;                    // BX, BLX
    if ((insn & 0x0FBF0FFF) == 0x010F0000) return 2;                    // MRS
    if ((insn & 0x0FB0FFF0) == 0x0120F000) return bit(insn, 16) ? 3 : 1;  // MSR
    if ((insn & 0x0F900090) == 0x01000080) return (insn & 0x0FF00000) == 0x01400000 ? 2 : 1;  // SMLALxy
    return 1;  // CLZ, QADD...
  }
  return data_processing_cycles(insn);
}

// The register that a load writes last, or 16 for none; `narrow` for byte and halfword.
unsigned loaded_register(std::uint32_t insn, bool& narrow) {
  narrow = false;
  switch ((insn >> 25) & 7) {
    case 0:
      if ((insn & 0x0E100090) != 0x00100090 || (insn & 0x60) == 0) return 16;
      narrow = true;
      return field(insn, 12);
    case 2:
    case 3:
      if (!bit(insn, 20)) return 16;
      narrow = bit(insn, 22);
      return field(insn, 12);
    case 4: {
      std::uint32_t list = insn & 0xFFFF;
      // Registers load in ascending order, so the highest bit of the list is the last: 0x4030 has
      // 17 leading zeros, giving 31 - 17 = 14.
      return bit(insn, 20) && list ? 31 - static_cast<unsigned>(std::countl_zero(list)) : 16;
    }
    default: return 16;
  }
}

// `insn` reads register `r` as an operand (address, value to store, or source).
bool reads(std::uint32_t insn, unsigned r) {
  auto is = [&](unsigned at) { return field(insn, at) == r; };
  bool load = bit(insn, 20);
  switch ((insn >> 25) & 7) {
    case 0:
      if ((insn & 0x90) == 0x90 && (insn & 0x60) == 0) return is(0) || is(8) || is(12) || is(16);
      // With bit 22 set the offset is an immediate, and its low four bits name no register.
      if ((insn & 0x90) == 0x90) return is(16) || (!bit(insn, 22) && is(0)) || (!load && is(12));
      return is(0) || (bit(insn, 4) && is(8)) || (!moves(insn) && is(16));
    case 1: return !moves(insn) && is(16);
    case 2: return is(16) || (!load && is(12));
    case 3: return is(16) || is(0) || (!load && is(12));
    case 4: return is(16) || (!load && bit(insn, r));
    case 6: return is(16);
    case 7: return !bit(insn, 24) && bit(insn, 4) && !bit(insn, 20) && is(12);  // MCR
    default: return false;
  }
}

}  // namespace

unsigned instruction_cycles(std::uint32_t insn) {
  // This has to precede the switch: PLD has bit 20 set and ones in bits 15 to 12, so it would be
  // priced there as a load to the PC, 5 instead of 1.
  if (insn >> 28 == 0xF) return (insn & 0x0E000000) == 0x0A000000 ? 3 : 1;  // BLX immediate, PLD
  switch ((insn >> 25) & 7) {
    case 0: return space0_cycles(insn);
    case 1:
      if ((insn & 0x0FB0F000) == 0x0320F000) return bit(insn, 16) ? 3 : 1;  // MSR immediate
      return data_processing_cycles(insn);
    case 2:
    case 3: return bit(insn, 20) && field(insn, 12) == 0xF ? 5 : 1;
    case 4: {
      unsigned n = static_cast<unsigned>(std::popcount(insn & 0xFFFF));
      // Popping the PC alone takes 2 + 4 = 6; r4-r6 with the PC take 4 + 4 = 8.
      return (n < 2 ? 2 : n) + (bit(insn, 20) && bit(insn, 15) ? 4 : 0);
    }
    case 5: return 3;
    case 6: return 2;
    default:
      if (bit(insn, 24)) return 3;        // SWI
      return bit(insn, 4) ? 2 : 1;        // MRC, MCR / CDP
  }
}

unsigned interlock_cycles(std::uint32_t insn, std::uint32_t next) {
  bool narrow = false;
  unsigned r = loaded_register(insn, narrow);
  // 16 means no load, and a load to the PC already has its refill counted in instruction_cycles.
  // The test also keeps `reads` from using 16 as a bit number.
  if (r >= 15 || !reads(next, r)) return 0;
  return narrow ? 2 : 1;
}

std::uint64_t code_cycles(const std::uint8_t* code, std::uint32_t count, std::uint32_t before) {
  std::uint64_t cycles = 0;
  std::uint32_t previous = before;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t insn;
    std::memcpy(&insn, code + 4 * i, 4);
    // A zero word can stand for "none" because it decodes to an instruction that loads nothing.
    // LDR r0, [r1] then ADD r2, r0, #1 gives 1 + (1 + 1) = 3.
    cycles += instruction_cycles(insn) + (previous ? interlock_cycles(previous, insn) : 0);
    previous = insn;
  }
  return cycles;
}

}  // namespace qn48sim
