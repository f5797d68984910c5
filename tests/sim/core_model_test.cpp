// The register table's rules that every model shares: the implemented-bit mask.
#include <gtest/gtest.h>

#include "chip/usart.h"
#include "board/qn48vx220_dev.h"
#include "core/model.h"
#include "fake_env.h"

namespace qn48sim {
namespace {

// Checks that a bus write setting bits outside a register's mask is reported, and that the model
// then receives only the bits inside it. Recorder has one masked and one unmasked register and
// logs what its write override gets, so a test can compare the value sent, the report in
// env.faults and the value passed on. A Usart then shows the same rule on a full model.
class Recorder : public Peripheral {
 public:
  explicit Recorder(Env& env)
      : Peripheral(env, "rec", 0xFFFD0000, 0x10,
                   {{0x0, "REC_CTRL", Access::ReadWrite, 0, 0x000000F1}, {0x4, "REC_DATA", Access::ReadWrite}}) {}
  std::vector<std::uint32_t> written;

 protected:
  void write(const Register& reg, std::uint32_t v) override {
    written.push_back(v);
    Peripheral::write(reg, v);
  }
};

struct MaskCase {
  std::uint32_t value;
  const char* report;  // "" when the write is accepted
};

TEST(RegisterMask, WriteOfAnUnimplementedBitStopsNamingRegisterAndBits) {
  // The mask 0xF1 implements bits 0 and 4 to 7. 0x10F sets bits 0 to 3 and 8: bit 0 is implemented
  // and goes unreported, and the neighbours 1 to 3 are joined into a range.
  const MaskCase cases[] = {
      {0x000000F1, ""},
      {0x00000000, ""},
      {0x00000002, "write 0x00000002 to REC_CTRL (REC): bit 1 not implemented"},
      {0x0000010F, "write 0x0000010F to REC_CTRL (REC): bits 1-3, 8 not implemented"},
      {0x80000001, "write 0x80000001 to REC_CTRL (REC): bit 31 not implemented"},
      {0xFFFFFF00, "write 0xFFFFFF00 to REC_CTRL (REC): bits 8-31 not implemented"},
      {0x0000050A, "write 0x0000050A to REC_CTRL (REC): bits 1, 3, 8, 10 not implemented"},
  };
  for (const MaskCase& c : cases) {
    // A new environment and model for each case keep the fault and write counts from adding up.
    testing::FakeEnv env;
    Recorder rec(env);
    rec.bus_write(0x0, c.value);
    if (*c.report == 0) {
      EXPECT_TRUE(env.faults.empty()) << c.value;
      EXPECT_EQ(rec.peek(0x0), c.value);
      continue;
    }
    ASSERT_EQ(env.faults.size(), 1u) << c.report;
    EXPECT_EQ(env.faults[0], c.report);
    ASSERT_EQ(rec.written.size(), 1u);
    // The write still goes through after the report, with the extra bits removed: 0x10F arrives as
    // 0x01.
    EXPECT_EQ(rec.written[0], c.value & 0xF1u) << "the model sees only the bits it implements";
  }
}

TEST(RegisterMask, DefaultsToEveryBit) {
  testing::FakeEnv env;
  Recorder rec(env);
  rec.bus_write(0x4, 0xFFFFFFFF);
  EXPECT_TRUE(env.faults.empty());
  EXPECT_EQ(rec.peek(0x4), 0xFFFFFFFFu);
}

TEST(RegisterMask, ModelsDeclareTheirMasks) {
  testing::FakeEnv env;
  Usart usart(env, qn48vx220_dev::usart0);
  usart.bus_write(Usart::US_IER, 0x10000);  // ring indicator change: not modelled
  ASSERT_EQ(env.faults.size(), 1u);
  EXPECT_EQ(env.faults[0], "write 0x00010000 to US_IER (USART0): bit 16 not implemented");
  // The reported bit was dropped before it could reach the interrupt mask.
  EXPECT_EQ(usart.peek(Usart::US_IMR), 0u);
  usart.bus_write(Usart::US_IDR, 0xFFFFFFFF);  // disabling every source is always allowed
  // The count is still the one fault from US_IER, so the all-ones write to US_IDR added none.
  EXPECT_EQ(env.faults.size(), 1u);
}

}  // namespace
}  // namespace qn48sim
