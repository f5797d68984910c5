// Bus targets outside the peripheral window: accesses of each width they take, a
// width they do not take, and a range switched between memory and its target between
// two instructions, with code running from it before and after.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "sim_images.h"

namespace qn48sim {
namespace {

// Chip select 2's window: nothing on this board uses it.
constexpr std::uint32_t window = 0x30000000, window_size = 0x1000;

struct ProbeConfig {
  std::string_view name;
  std::uint32_t base, size;
  unsigned widths;  // bit n: accesses of n bytes
};

struct Access {
  std::uint32_t offset;
  unsigned bytes;
  bool write;
  std::uint32_t value;
  bool operator==(const Access&) const = default;
};

// Answers every access with its offset and size, and records it. With `switching`, it
// shows `memory` (code at 0) until a write, then answers one read at 0x104 itself and
// shows the memory again.
class Probe : public BusTarget {
 public:
  static constexpr std::uint32_t answer = 0xA5A5A5A5, memory_word = 0x11223344;

  Probe(Env& env, const ProbeConfig& config, bool switching = false)
      : BusTarget(std::string(config.name), config.base, config.size), memory(config.size), env_(env),
        widths_(config.widths) {
    if (!switching) return;
    const std::uint32_t code[] = {0xE3A00007, 0xE12FFF1E};  // mov r0, #7; bx lr
    std::memcpy(memory.data(), code, sizeof code);
    std::memcpy(memory.data() + 0x104, &memory_word, 4);
    env_.switch_to_memory(*this, memory.data(), false);
  }

  bool takes(unsigned bytes) const override { return widths_ >> bytes & 1; }
  std::uint32_t load(std::uint32_t offset, unsigned bytes) override {
    log.push_back({offset, bytes, false, 0});
    if (offset == 0x104) {
      env_.switch_to_memory(*this, memory.data(), false);
      return answer;
    }
    return offset | bytes << 24;
  }
  void store(std::uint32_t offset, unsigned bytes, std::uint32_t value) override {
    log.push_back({offset, bytes, true, value});
  }

  std::vector<Access> log;
  std::vector<std::uint8_t> memory;

 private:
  Env& env_;
  unsigned widths_;
};

std::unique_ptr<Simulation> routines() {
  auto sim = testing::load_image("simcore-routines");
  EXPECT_EQ(sim->run_for(0.001).outcome, Outcome::TimeUp);
  return sim;
}

std::uint32_t call(Simulation& sim, const char* routine, std::vector<std::uint32_t> args) {
  RunResult r;
  auto v = sim.call(routine, args, 0.01, &r);
  EXPECT_TRUE(v) << routine << ": " << r.message;
  return v.value_or(0);
}

TEST(Bus, ByteHalfwordAndWordAccessesReachATargetWithTheirSizes) {
  auto sim = routines();
  Probe& probe = sim->machine().add<Probe>(ProbeConfig{"probe", window, window_size, 1 << 1 | 1 << 2 | 1 << 4});
  EXPECT_EQ(call(*sim, "read_byte", {window + 0x13}), 0x13u) << "the byte lane of the answer";
  call(*sim, "write_byte", {window + 0x21, 0xAB});
  EXPECT_EQ(call(*sim, "read_half", {window + 0x42}), 0x42u);
  call(*sim, "write_half", {window + 0x52, 0xBEEF});
  EXPECT_EQ(call(*sim, "read_word", {window + 0xFFC}), 0x04000FFCu);
  call(*sim, "write_word", {window + 0x80, 0x12345678});
  std::vector<Access> expected{{0x13, 1, false, 0},       {0x21, 1, true, 0xAB},  {0x42, 2, false, 0},
                               {0x52, 2, true, 0xBEEF},   {0xFFC, 4, false, 0},   {0x80, 4, true, 0x12345678}};
  EXPECT_EQ(probe.log, expected);
  EXPECT_EQ(sim->machine().target_at(window + 0x80), &probe);
}

struct Refusal {
  const char* what;
  const char* routine;
  std::uint32_t offset;
  const char* report;
};

class BusRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(BusRefuses, AnAccessTheTargetDoesNotTake) {
  auto sim = routines();
  Probe& probe = sim->machine().add<Probe>(ProbeConfig{"probe", window, window_size, 1 << 2});
  RunResult r;
  EXPECT_FALSE(sim->call(GetParam().routine, {window + GetParam().offset, 1}, 0.01, &r));
  EXPECT_EQ(r.outcome, Outcome::Faulted);
  EXPECT_NE(r.message.find(GetParam().report), std::string::npos) << r.message;
  EXPECT_NE(r.message.find(std::string("(") + GetParam().routine + ")"), std::string::npos) << r.message;
  EXPECT_TRUE(probe.log.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Bus, BusRefuses,
    ::testing::Values(Refusal{"byte", "read_byte", 0x10, "read of 0x30000010 (probe): 8-bit access"},
                      Refusal{"word", "write_word", 0x10, "write 0x00000001 to 0x30000010 (probe): 32-bit access"},
                      Refusal{"unaligned", "write_half", 0x11, "unaligned 16-bit store to 0x30000011"}),
    [](const auto& info) { return std::string(info.param.what); });

// The write that finds read-only memory goes to the target, and the very next load too;
// the load after the switch back, in the same block, sees the memory, and the code runs
// from it again.
TEST(Bus, ARangeSwitchesBetweenMemoryAndItsTargetBetweenTwoInstructions) {
  auto sim = routines();
  Probe& probe = sim->machine().add<Probe>(ProbeConfig{"probe", window, window_size, 1 << 4}, true);
  constexpr std::uint32_t results = 0x300200;
  EXPECT_EQ(call(*sim, "read_word", {window}), 0xE3A00007u) << "memory at memory speed: no access to the target";
  EXPECT_TRUE(probe.log.empty());
  std::uint64_t before = sim->machine().instructions();
  call(*sim, "switch_probe", {window, 0x5A, results});
  std::array<std::uint32_t, 4> got{};
  for (std::uint32_t i = 0; i < got.size(); ++i) got[i] = *sim->read_word(results + 4 * i);
  EXPECT_EQ(got, (std::array<std::uint32_t, 4>{7, Probe::answer, Probe::memory_word, 7}));
  EXPECT_EQ(probe.log, (std::vector<Access>{{0x100, 4, true, 0x5A}, {0x104, 4, false, 0}}));
  // switch_probe's 15 instructions and the code's 2, twice: the write that ran again
  // is counted once.
  EXPECT_EQ(sim->machine().instructions() - before, 19u);
}

}  // namespace
}  // namespace qn48sim
