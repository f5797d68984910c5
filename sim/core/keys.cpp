#include "core/keys.h"

#include <algorithm>

namespace qn48sim {

KeyFeeder::KeyFeeder(Env& env, ConsolePort& port) : env_(env), dbgu_(port) {
  dbgu_.on_rx_taken([this] { taken(); });
}

void KeyFeeder::type(const std::string& keys, Time at) {
  for (std::size_t i = 0; i < keys.size(); ++i)
    keys_.push_back({static_cast<std::uint8_t>(keys[i]), i == 0 ? at : 0});
  if (!armed_ && !in_receiver_ && !keys_.empty()) arm(keys_.front().not_before);
}

void KeyFeeder::arm(Time at) {
  armed_ = true;
  Time t = env_.now();
  env_.schedule(at > t ? at - t : 0, [this] { deliver(); });
}

// The receiver gave up the front key: typed if the firmware read it, else sent again.
void KeyFeeder::taken() {
  if (!in_receiver_) return;
  in_receiver_ = false;
  if (dbgu_.characters_read() > read_mark_) keys_.pop_front();
  if (!keys_.empty() && !armed_) arm(std::max(arrived_ + char_time, keys_.front().not_before));
}

void KeyFeeder::deliver() {
  armed_ = false;
  if (keys_.empty() || in_receiver_) return;
  Time t = env_.now();
  if (keys_.front().not_before > t) return arm(keys_.front().not_before);
  // A key that finds the receiver off or full waits for it.
  if (!dbgu_.rx_ready() && dbgu_.receive(keys_.front().c)) {
    in_receiver_ = true;
    arrived_ = t;
    read_mark_ = dbgu_.characters_read();
    return;
  }
  arm(t + char_time);
}

}  // namespace qn48sim
