/*
 * Bridges the simulated wire and a TAP interface: a callback passes board frames out, while poll()
 * brings host frames in and reschedules itself. open() takes both clock origins, against which
 * poll() holds simulated time back.
 */
#include "host/tap_link.h"

namespace qn48sim {

TapLink::TapLink(Env& env, const TapLinkConfig&, EthWire& wire) : env_(env), wire_(wire) {
  wire_.on_board_frame([this](const Frame& f) {
    if (tap_.is_open()) tap_.send(f);
  });
}

bool TapLink::open(const std::string& name, std::string& error) {
  if (!tap_.open(name, error)) return false;
  wall_start_ = std::chrono::steady_clock::now();
  sim_start_ = env_.now();
  env_.schedule(from_seconds(poll_seconds), [this] { poll(); });
  return true;
}

// Waits while simulated time is ahead of the wall clock, taking the host's frames as
// they come.
void TapLink::poll() {
  for (;;) {
    while (auto frame = tap_.receive()) {
      ++from_host_;
      wire_.send(*frame);
    }
    const double sim = to_seconds(env_.now() - sim_start_);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start_).count();
    if (sim <= wall) break;
    // At 50 us simulated and 20 us wall time this waits about 31 us; the extra one covers the
    // truncation. A frame ends the wait early and is taken on the next pass.
    tap_.wait(static_cast<long>((sim - wall) * 1e6) + 1);
  }
  env_.schedule(from_seconds(poll_seconds), [this] { poll(); });
}

}  // namespace qn48sim
