// Recognises a status poll: the same instruction reading the same register and getting
// the same value again and again, with the same work and the same processor state in
// between. Such a loop cannot end before some event changes the register.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace qn48sim {

struct PollRead {
  std::uint32_t pc, address, value;
  std::uint64_t executed;  // instruction count at the read
};

class PollDetector {
 public:
  static constexpr unsigned repeats = 4;

  // True once `r` completes `repeats` identical reads. `state` digests the registers
  // and the current stack frame; it is asked for only when the rest matches.
  bool read(const PollRead& r, const std::function<std::uint64_t()>& state);
  // Any other register access: the loop does something.
  void other_access() { count_ = 0; }

 private:
  PollRead last_{};
  std::uint64_t state_ = 0;
  std::uint64_t gap_ = 0;
  unsigned count_ = 0;
};

// Recognises a wait on memory: a loop whose turn starts with the same registers as the
// turn before and leaves memory as it was, with no register access. Only an event can
// end it. Now and then the block about to run becomes the anchor; when it comes again
// within `turn_blocks` blocks, the next turn, from that visit to the next, is watched.
// The looks grow rarer while they find nothing, so that loops that count cost little.
class WaitDetector {
 public:
  static constexpr unsigned turn_blocks = 64;
  static constexpr std::uint64_t longest_gap = 1u << 20;  // instructions between looks
  using Registers = std::array<std::uint32_t, 16>;

  enum class Step {
    None,   // nothing to do
    Watch,  // a turn starts: call begin() and report what spoils it
    Judge,  // the watched turn ends: call judge()
    Drop,   // the watched turn is given up (too long)
  };
  // The instruction count from which block() has something to do.
  std::uint64_t next_look() const { return next_look_; }
  // At a block start, before the block runs, with the instruction count then.
  Step block(std::uint32_t start, std::uint64_t executed) {
    return executed < next_look_ ? Step::None : look(start, executed);
  }
  void begin(const Registers& regs);
  // A store that changed memory, or a register access: the turn does something.
  void spoil() { spoiled_ = true; }
  // The turn's length in instructions when it repeats for ever, else 0.
  std::uint64_t judge(const Registers& regs);
  // Whatever is under way is given up (the run ended); true when a turn was watched.
  bool drop();

 private:
  enum class State { Idle, Seek, Watch };
  Step look(std::uint32_t start, std::uint64_t executed);
  void rest(bool found);

  State state_ = State::Idle;
  std::uint64_t next_look_ = 0, gap_ = 1;
  std::uint64_t now_ = 0;  // instruction count at the current block
  std::uint32_t anchor_ = 0;
  unsigned blocks_ = 0;  // since the anchor
  bool spoiled_ = false;
  Registers regs_{};
  std::uint64_t turn_start_ = 0;
};

}  // namespace qn48sim
