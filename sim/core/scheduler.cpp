/*
 * Keeps pending actions in a map ordered by time and then id, with a second map from id to time,
 * so that an event can be cancelled by its id alone; both maps change together.
 */
#include "core/scheduler.h"

namespace qn48sim {

EventId Scheduler::at(Time when, std::function<void()> action) {
  if (when < now_) when = now_;
  EventId id = next_id_++;
  queue_.emplace(Key{when, id}, std::move(action));
  when_.emplace(id, when);
  return id;
}

void Scheduler::cancel(EventId id) {
  auto it = when_.find(id);
  if (it == when_.end()) return;
  queue_.erase(Key{it->second, id});
  when_.erase(it);
}

std::optional<Time> Scheduler::next_time() const {
  if (queue_.empty()) return std::nullopt;
  return queue_.begin()->first.first;
}

void Scheduler::run_until(Time until) {
  while (!queue_.empty() && queue_.begin()->first.first <= until) {
    auto node = queue_.extract(queue_.begin());
    // Both entries are gone before the action runs, so it may schedule or cancel events itself.
    when_.erase(node.key().second);
    if (node.key().first > now_) now_ = node.key().first;
    node.mapped()();
  }
  if (until > now_) now_ = until;
}

void Scheduler::advance(Time to) {
  if (to > now_) now_ = to;
}

}  // namespace qn48sim
