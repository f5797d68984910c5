#include "core/poll.h"

namespace qn48sim {

bool PollDetector::read(const PollRead& r) {
  bool same = count_ > 0 && r.pc == last_.pc && r.address == last_.address && r.value == last_.value &&
              r.state == last_.state;
  std::uint64_t gap = r.executed - last_.executed;
  if (same && count_ == 1) gap_ = gap;
  if (same && gap == gap_) {
    ++count_;
  } else {
    count_ = 1;
  }
  last_ = r;
  return count_ >= repeats;
}

}  // namespace qn48sim
