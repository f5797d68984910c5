// The enable, disable and mask register group and its interrupt line, on a small model
// with a stored status register.
#include <gtest/gtest.h>

#include "core/interrupt_group.h"
#include "fake_env.h"

namespace qn48sim {
namespace {

// Runs an InterruptGroup inside a four-register peripheral and compares its mask, its level and
// the line that the fake environment sees. Bus writes reach the overridden write, which offers
// them to the group first, while raise and clear play the hardware and alter the read-only status
// directly. Each of these paths hands the current status to update, which moves the line, and adds
// the result to changes.
constexpr unsigned source = 9;
// Bit 31 is the group's unmaskable source: mask() includes it even while IMR reads 0.
constexpr std::uint32_t always = 1u << 31;

class Grouped : public Peripheral {
 public:
  static constexpr std::uint32_t SR = 0x0, IER = 0x4, IDR = 0x8, IMR = 0xC;
  explicit Grouped(Env& env)
      : Peripheral(env, "grp", 0xFFFD0000, 0x10,
                   {{SR, "G_SR", Access::ReadOnly},
                    {IER, "G_IER", Access::WriteOnly},
                    {IDR, "G_IDR", Access::WriteOnly},
                    {IMR, "G_IMR", Access::ReadOnly}}),
        irqs(env, source, value(IMR), {IER, IDR}, always) {}
  void raise(std::uint32_t bits) {
    value(SR) |= bits;
    changes += irqs.update(peek(SR));
  }
  void clear(std::uint32_t bits) {
    value(SR) &= ~bits;
    changes += irqs.update(peek(SR));
  }
  InterruptGroup irqs;
  unsigned changes = 0;

 protected:
  // The group claims IER and IDR; other offsets fall through to the base class. The update after a
  // claimed write matters because enabling a status that is already pending must raise the line
  // without a new event.
  void write(const Register& reg, std::uint32_t v) override {
    if (irqs.write(reg.offset, v)) changes += irqs.update(peek(SR));
    else Peripheral::write(reg, v);
  }
};

TEST(InterruptGroup, MaskAccumulatesEnablesAndLosesDisables) {
  testing::FakeEnv env;
  Grouped g(env);
  EXPECT_EQ(g.bus_read(Grouped::IMR), 0u);
  g.bus_write(Grouped::IER, 0x5);
  g.bus_write(Grouped::IER, 0x2);
  EXPECT_EQ(g.bus_read(Grouped::IMR), 0x7u) << "enables add up";
  g.bus_write(Grouped::IDR, 0x4);
  EXPECT_EQ(g.bus_read(Grouped::IMR), 0x3u);
  g.bus_write(Grouped::IDR, 0xFFFFFFFF);
  EXPECT_EQ(g.bus_read(Grouped::IMR), 0u);
  EXPECT_EQ(g.irqs.mask(), always) << "an unmaskable source always shows in the mask";
  g.bus_write(Grouped::IER, 0x1);
  g.reset();
  EXPECT_EQ(g.bus_read(Grouped::IMR), 0u) << "the mask is the model's IMR value: reset clears it";
  EXPECT_TRUE(env.faults.empty());
}

TEST(InterruptGroup, LineFollowsStatusAndMask) {
  testing::FakeEnv env;
  Grouped g(env);
  struct Step {
    const char* what;
    std::function<void()> act;
    bool line;
  };
  // The steps share one model, so each starts from the state the previous one left and their order
  // cannot change.
  const Step steps[] = {
      {"status without its enable", [&] { g.raise(0x1); }, false},
      {"enabling a pending status", [&] { g.bus_write(Grouped::IER, 0x1); }, true},
      {"a second enabled status", [&] { g.bus_write(Grouped::IER, 0x2); g.raise(0x2); }, true},
      {"one of two cleared", [&] { g.clear(0x1); }, true},
      {"the last one disabled", [&] { g.bus_write(Grouped::IDR, 0x2); }, false},
      {"an unmaskable status", [&] { g.raise(always); }, true},
      {"disabling it changes nothing", [&] { g.bus_write(Grouped::IDR, always); }, true},
      {"cleared", [&] { g.clear(always); }, false},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(g.irqs.level(), s.line) << s.what;
    EXPECT_EQ(env.irq(source), s.line) << s.what;
  }
  // The line rises on enabling the pending status, falls on disabling the last one, rises with bit
  // 31 and falls when that is cleared.
  EXPECT_EQ(g.changes, 4u) << "update reports each change of the line once";
}

}  // namespace
}  // namespace qn48sim
