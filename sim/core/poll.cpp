#include "core/poll.h"

#include <algorithm>

namespace qn48sim {

// The second read of a series sets the reference state and gap; each later one must
// match them.
bool PollDetector::read(const PollRead& r, const std::function<std::uint64_t()>& state) {
  bool same = count_ > 0 && r.pc == last_.pc && r.address == last_.address && r.value == last_.value;
  std::uint64_t gap = r.executed - last_.executed;
  last_ = r;
  if (!same) {
    count_ = 1;
    return false;
  }
  std::uint64_t digest = state();
  if (count_ == 1 || digest != state_ || gap != gap_) {
    count_ = 2;
    state_ = digest;
    gap_ = gap;
    return false;
  }
  return ++count_ >= repeats;
}

WaitDetector::Step WaitDetector::look(std::uint32_t start, std::uint64_t executed) {
  now_ = executed;
  next_look_ = 0;  // every block comes here until the look ends
  if (state_ == State::Idle) {
    state_ = State::Seek;
    anchor_ = start;
    blocks_ = 0;
    return Step::None;
  }
  if (start == anchor_) return state_ == State::Seek ? Step::Watch : Step::Judge;
  if (++blocks_ <= turn_blocks) return Step::None;
  bool watched = state_ == State::Watch;
  rest(false);
  return watched ? Step::Drop : Step::None;
}

void WaitDetector::begin(const Registers& regs) {
  state_ = State::Watch;
  blocks_ = 0;
  spoiled_ = false;
  regs_ = regs;
  turn_start_ = now_;
}

std::uint64_t WaitDetector::judge(const Registers& regs) {
  bool repeats = !spoiled_ && regs == regs_ && now_ > turn_start_;
  rest(repeats);
  return repeats ? now_ - turn_start_ : 0;
}

bool WaitDetector::drop() {
  bool watched = state_ == State::Watch;
  if (state_ != State::Idle) rest(false);
  return watched;
}

// Back to idle: the next look soon after a wait was found, later after each miss.
void WaitDetector::rest(bool found) {
  state_ = State::Idle;
  gap_ = found ? 1 : std::min(2 * gap_, longest_gap);
  next_look_ = now_ + gap_;
}

}  // namespace qn48sim
