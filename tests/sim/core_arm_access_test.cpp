// Decoding which memory a load or store touches, for locating the instruction behind
// a register access.
#include <gtest/gtest.h>

#include "core/arm_access.h"

namespace qn48sim {
namespace {

// Base register values far enough apart that a wrong base or offset gives a different address;
// `at` is where the instruction itself lies.
constexpr std::uint32_t r1 = 0x1000, r3 = 0x10, sp = 0x2000, at = 0x200100;
constexpr std::uint32_t z_flag = 1u << 30;

// The range and direction keep their defaults in rows that expect no access, where they are not
// compared.
struct Case {
  const char* text;
  std::uint32_t insn, cpsr;
  bool decoded;
  std::uint32_t first = 0, bytes = 0;
  bool load = false, store = false;
};

class DataAccessDecode : public ::testing::TestWithParam<Case> {};

TEST_P(DataAccessDecode, Range) {
  const Case& c = GetParam();
  // Holds r0 to r14 only; the program counter comes from the instruction's address, passed
  // separately.
  std::array<std::uint32_t, 15> regs{};
  regs[1] = r1;
  regs[3] = r3;
  regs[13] = sp;
  auto a = data_access(c.insn, at, regs, c.cpsr);
  ASSERT_EQ(a.has_value(), c.decoded) << c.text;
  // Reached without a value only when none was expected, as the assertion above has stopped the
  // other case.
  if (!a) return;
  EXPECT_EQ(a->first, c.first) << c.text;
  EXPECT_EQ(a->bytes, c.bytes) << c.text;
  EXPECT_EQ(a->load, c.load) << c.text;
  EXPECT_EQ(a->store, c.store) << c.text;
}

// Post-indexed forms touch r1 itself, since the offset is applied afterwards. The push stores five
// registers, 20 bytes from 0x2000 - 20 = 0x1FEC upwards. In ARM state pc reads 8 ahead, so the
// literal load touches 0x200100 + 8 + 16 = 0x200118. A swap is both a load and a store, and a load
// whose condition fails touches nothing. Cases are named by index because test names can't hold
// the spaces and brackets of the text.
INSTANTIATE_TEST_SUITE_P(
    Core, DataAccessDecode,
    ::testing::Values(Case{"ldr r0, [r1, #8]", 0xE5910008, 0, true, r1 + 8, 4, true, false},
                      Case{"ldr r0, [r1], #-4", 0xE4110004, 0, true, r1, 4, true, false},
                      Case{"str r2, [r1, r3, lsl #2]", 0xE7812103, 0, true, r1 + 0x40, 4, false, true},
                      Case{"ldr r0, [r1, r3, asr #1]", 0xE79100C3, 0, true, r1 + 8, 4, true, false},
                      Case{"ldrb r0, [r1, #-1]!", 0xE5710001, 0, true, r1 - 1, 1, true, false},
                      Case{"strh r2, [r1, #6]", 0xE1C120B6, 0, true, r1 + 6, 2, false, true},
                      Case{"ldrsh r0, [r1, r3]", 0xE19100F3, 0, true, r1 + r3, 2, true, false},
                      Case{"ldrd r4, [r1, #8]", 0xE1C140D8, 0, true, r1 + 8, 8, true, false},
                      Case{"push {r4-r7, lr}", 0xE92D40F0, 0, true, sp - 20, 20, false, true},
                      Case{"ldmia r1, {r0, r2}", 0xE8910005, 0, true, r1, 8, true, false},
                      Case{"ldmib r1, {r0, r2}", 0xE9910005, 0, true, r1 + 4, 8, true, false},
                      Case{"swp r0, r2, [r1]", 0xE1010092, 0, true, r1, 4, true, true},
                      Case{"ldr r0, [pc, #16]", 0xE59F0010, 0, true, at + 8 + 16, 4, true, false},
                      Case{"ldrne r0, [r1], Z clear", 0x15910000, 0, true, r1, 4, true, false},
                      Case{"ldrne r0, [r1], Z set", 0x15910000, z_flag, false},
                      Case{"add r0, r1, r2", 0xE0810002, 0, false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace qn48sim
