/*
 * Records the board's frames as the wire delivers them and schedules frames to be sent back.
 */
#include "host/eth_peer.h"

namespace qn48sim {

EthPeer::EthPeer(Env& env, const EthPeerConfig&, EthWire& wire) : env_(env), wire_(wire) {
  wire_.on_board_frame([this](const Frame& f) {
    received_.push_back({env_.now(), f});
    // A copy, because a listener may call clear(), which would leave a reference dangling.
    const Received r = received_.back();
    for (auto& listener : listeners_) listener(r);
  });
}

void EthPeer::send_at(double at_seconds, const Frame& frame) {
  const Time at = from_seconds(at_seconds), now = env_.now();
  env_.schedule(at > now ? at - now : 0, [this, frame] { wire_.send(frame); });
}

}  // namespace qn48sim
