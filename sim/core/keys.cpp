#include "core/keys.h"

#include <algorithm>

#include "chip/dbgu.h"

namespace qn48sim {

void KeyFeeder::type(const std::string& keys, Time at) {
  for (std::size_t i = 0; i < keys.size(); ++i)
    keys_.push_back({static_cast<std::uint8_t>(keys[i]), i == 0 ? at : 0});
  if (!armed_ && !keys_.empty()) arm(keys_.front().not_before);
}

void KeyFeeder::arm(Time at) {
  armed_ = true;
  Time t = env_.now();
  env_.schedule(at > t ? at - t : 0, [this] { deliver(); });
}

void KeyFeeder::deliver() {
  armed_ = false;
  if (keys_.empty()) return;
  Time t = env_.now();
  if (keys_.front().not_before > t) return arm(keys_.front().not_before);
  // A key that finds the receiver off waits for it, as one the firmware has not read.
  if (!dbgu_.rx_ready() && dbgu_.receive(keys_.front().c)) {
    keys_.pop_front();
    if (keys_.empty()) return;
  }
  arm(std::max(t + char_time, keys_.front().not_before));
}

}  // namespace qn48sim
