// The one event queue of the simulated board.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/model.h"

namespace qn48sim {

class Scheduler {
 public:
  Time now() const { return now_; }
  // Events due at the same time run in the order they were scheduled.
  EventId at(Time when, std::function<void()> action);
  EventId after(Time delay, std::function<void()> action) { return at(now_ + delay, std::move(action)); }
  void cancel(EventId id);
  std::optional<Time> next_time() const;
  // Moves time forward to `until`, running every event due on the way at its own time.
  void run_until(Time until);
  // Moves time forward without running events (they stay due).
  void advance(Time to);
  std::size_t pending() const { return queue_.size(); }

 private:
  using Key = std::pair<Time, EventId>;
  Time now_ = 0;
  EventId next_id_ = 1;
  std::map<Key, std::function<void()>> queue_;
  std::unordered_map<EventId, Time> when_;
};

}  // namespace qn48sim
