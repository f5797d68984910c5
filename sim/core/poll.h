// Recognises a status poll: the same instruction reading the same register and getting
// the same value again and again, with the same work and the same processor state in
// between. Such a loop cannot end before some event changes the register.
#pragma once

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

}  // namespace qn48sim
