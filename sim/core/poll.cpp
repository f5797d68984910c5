#include "core/poll.h"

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

}  // namespace qn48sim
