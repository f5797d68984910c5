/*
 * Checks a parallel I/O controller through its registers, its pads and its interrupt line.
 * Registers are written over the bus, while drive and bias act as the board outside the chip;
 * level, PDSR, ISR and the watchers show what comes of both. PDSR and ISR are sampled with the
 * peripheral clock that env supplies, so a pad can change before they do.
 */
#include "chip/pio.h"

#include <gtest/gtest.h>

#include <vector>

#include "fake_env.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

constexpr unsigned line = 9;
constexpr std::uint32_t bit = 1u << line;

class PioTest : public ::testing::Test {
 protected:
  // Without a value the write touches only the line under test.
  void write(std::uint32_t offset, std::uint32_t v = bit) { pio.bus_write(offset, v); }
  std::uint32_t read(std::uint32_t offset) { return pio.bus_read(offset); }
  testing::FakeEnv env;
  Pio pio{env, qn48vx220_dev::pioa};
};

TEST_F(PioTest, PowerOnLinesArePulledUpPioInputs) {
  EXPECT_EQ(read(Pio::PSR), ~0u);
  EXPECT_EQ(read(Pio::OSR), 0u);
  // A 0 bit stands for a pull-up that is on, which is why the undriven pads read 1.
  EXPECT_EQ(read(Pio::PPUSR), 0u);
  EXPECT_EQ(pio.pads(), ~0u);
  EXPECT_EQ(read(Pio::PDSR), ~0u);
  // -1 is a line held by the PIO itself; 0 and 1 are peripherals A and B.
  EXPECT_EQ(pio.function(line), -1);
  Pio c(env, qn48vx220_dev::pioc);
  EXPECT_EQ(c.base(), qn48vx220_dev::pioc.base);
  EXPECT_EQ(c.id(), qn48vx220_dev::pioc.id);
  EXPECT_EQ(c.name(), "PIOC");
}

// An LED and its resistor bias their line: seen only while nothing drives it and its
// pull-up is off, so reconfiguring the pin does not flash the LED.
TEST_F(PioTest, ABoardBiasHoldsOnlyAnUndrivenLineWithoutItsPullUp) {
  pio.bias(line, true);
  write(Pio::PPUDR);
  EXPECT_TRUE(pio.level(line)) << "undriven, pull-up off: the bias";
  write(Pio::CODR);
  write(Pio::OER);
  EXPECT_FALSE(pio.level(line)) << "the PIO's output beats the bias";
  write(Pio::ODR);
  pio.bias(line, false);
  write(Pio::PPUER);
  EXPECT_TRUE(pio.level(line)) << "the pull-up beats a low bias";
  write(Pio::PPUDR);
  EXPECT_FALSE(pio.level(line));
}

TEST_F(PioTest, PadLevels) {
  struct Case {
    const char* what;
    bool output, high, multidrive, pullup;
    // {} in the table is an empty optional: nothing outside drives the line. That differs from
    // false, a device that pulls it low.
    std::optional<bool> external;
    bool expected;
  };
  const Case cases[] = {
      {"output high", true, true, false, false, {}, true},
      {"output low", true, false, false, true, {}, false},
      {"open drain high released to pull-up", true, true, true, true, {}, true},
      {"open drain high released, no pull-up: floating", true, true, true, false, {}, false},
      {"open drain high, device pulls low", true, true, true, true, false, false},
      {"open drain low against device high", true, false, true, true, true, false},
      {"push-pull high against a device low: low wins", true, true, false, false, false, false},
      {"input, pull-up", false, false, false, true, {}, true},
      {"input, floating taken as low", false, true, false, false, {}, false},
      {"input, device drives low over pull-up", false, false, false, true, false, false},
      {"input, device drives high", false, false, false, false, true, true},
  };
  for (const Case& c : cases) {
    pio.reset();
    write(c.pullup ? Pio::PPUER : Pio::PPUDR);
    write(c.multidrive ? Pio::MDER : Pio::MDDR);
    // The level is set before the output is enabled, so the line starts to drive at its final
    // level.
    write(c.high ? Pio::SODR : Pio::CODR);
    write(c.output ? Pio::OER : Pio::ODR);
    pio.drive(line, c.external);
    EXPECT_EQ(pio.level(line), c.expected) << c.what;
    EXPECT_EQ((read(Pio::PDSR) >> line) & 1, c.expected ? 1u : 0u) << c.what;
    // Lets the next case set its registers with nothing driving the line from outside.
    pio.drive(line, std::nullopt);
  }
}

TEST_F(PioTest, PeripheralLinesAreNotDrivenByThePio) {
  std::vector<int> functions;  // as a function watcher sees them
  // This watcher is also called once on registration, which gives the leading -1 in the list.
  pio.watch_functions([&] { functions.push_back(pio.function(line)); });
  write(Pio::SODR);
  write(Pio::OER);
  write(Pio::PPUDR);
  // B is selected before the PIO lets go of the line, so the function goes from -1 straight to 1.
  // The pad then reads low, as the PIO's high output no longer reaches it and the pull-up is off.
  write(Pio::BSR);
  write(Pio::PDR);
  EXPECT_FALSE(pio.level(line));
  EXPECT_EQ(pio.function(line), 1);
  write(Pio::ASR);
  EXPECT_EQ(pio.function(line), 0);
  EXPECT_EQ(read(Pio::ABSR), 0u);
  write(Pio::PER);
  EXPECT_EQ(pio.function(line), -1);
  EXPECT_TRUE(pio.level(line));
  write(Pio::PDR);
  pio.reset();
  EXPECT_EQ(functions, (std::vector<int>{-1, 1, 0, -1, 0, -1}));
}

TEST_F(PioTest, OutputWriteEnableGatesDirectOdsrWrites) {
  write(Pio::OWER, 0x0F);
  write(Pio::ODSR, 0xFF);
  EXPECT_EQ(read(Pio::ODSR), 0x0Fu);
  write(Pio::CODR, 0x03);
  EXPECT_EQ(read(Pio::ODSR), 0x0Cu);
  EXPECT_EQ(read(Pio::OWSR), 0x0Fu);
}

TEST_F(PioTest, WatchersSeeEveryPadChange) {
  std::vector<bool> seen;
  // A level watcher is not called on registration. CODR alone does not call it either, as the line
  // is still an input.
  pio.watch(line, [&seen](bool level) { seen.push_back(level); });
  write(Pio::CODR);
  write(Pio::OER);  // drives low
  write(Pio::SODR);
  write(Pio::SODR);  // no change
  write(Pio::MDER);  // released: the pull-up keeps it high, no change
  pio.drive(line, false);
  EXPECT_EQ(seen, (std::vector<bool>{false, true, false}));
}

TEST_F(PioTest, InputChangeSetsStatusClearedByReadingAndRaisesTheInterrupt) {
  write(Pio::IER);
  // Reading clears the status, so the test starts from an empty one.
  read(Pio::ISR);
  pio.drive(line, false);
  EXPECT_TRUE(env.irq(2));
  // The pull-up takes the released line high again, a second change before the status is read.
  pio.drive(line, std::nullopt);
  EXPECT_EQ(read(Pio::ISR), bit) << "both changes in one status bit";
  EXPECT_FALSE(env.irq(2));
  EXPECT_EQ(read(Pio::ISR), 0u);
  pio.drive(3, false);  // a line without its interrupt enabled
  EXPECT_FALSE(env.irq(2));
  EXPECT_EQ(read(Pio::ISR), 1u << 3);
  pio.drive(line, false);
  write(Pio::IDR);
  EXPECT_FALSE(env.irq(2)) << "disabling drops the line, the status stays";
  EXPECT_EQ(read(Pio::IMR), 0u);
  EXPECT_EQ(read(Pio::ISR), bit);
}

TEST_F(PioTest, SamplingNeedsThePeripheralClock) {
  write(Pio::IER);
  // level follows the pad at once, while PDSR and ISR wait for a clock. The PIO is peripheral 2,
  // so bit 2 of pcsr turns its clock on below, and the next PDSR read shows a new sample.
  env.pcsr = 0;
  pio.drive(line, false);
  EXPECT_FALSE(pio.level(line));
  EXPECT_TRUE(read(Pio::PDSR) & bit) << "PDSR keeps its last sample";
  EXPECT_EQ(read(Pio::ISR), 0u);
  EXPECT_FALSE(env.irq(2));
  env.pcsr = 1u << 2;
  EXPECT_FALSE(read(Pio::PDSR) & bit);
  EXPECT_EQ(read(Pio::ISR), bit) << "the change shows at the first clocked sample";
}

TEST_F(PioTest, GlitchFilterAndRegisterRules) {
  write(Pio::IFER, 0x30);
  write(Pio::IFDR, 0x10);
  EXPECT_EQ(read(Pio::IFSR), 0x20u);
  // Three accesses with one fault each: a write to read-only PSR, a read of write-only SODR and a
  // write to offset 0x0C.
  write(Pio::PSR, 1);
  read(Pio::SODR);
  write(0x0C, 0);
  EXPECT_EQ(env.faults.size(), 3u);
}

}  // namespace
}  // namespace qn48sim
