#include "chip/rstc.h"

namespace qn48sim {

namespace {
constexpr std::uint32_t key_mask = 0xFF000000;
constexpr unsigned length_shift = 8;
constexpr std::uint32_t length_mask = 0xF;
}  // namespace

Rstc::Rstc(Env& env, const RstcConfig& config)
    : Peripheral(env, config.name, config.base, 0x10,
                 {{RCR, "RSTC_RCR", Access::WriteOnly, 0, key_mask | RCR_EXTRST | RCR_PERRST | RCR_PROCRST},
                  {RSR, "RSTC_RSR", Access::ReadOnly, RSR_NRSTL},
                  // The user reset (URSTEN bit 0, URSTIEN bit 4) is stored: nothing on the board but
                  // this controller drives NRST, so no user reset ever comes.
                  {RMR, "RSTC_RMR", Access::ReadWrite, 0, key_mask | length_mask << length_shift | 0x11}}) {}

void Rstc::reset() {
  env.cancel(release_event_);
  bool was_low = !nrst();
  Peripheral::reset();
  if (was_low) set_nrst(true);
}

void Rstc::set_nrst(bool level) {
  std::uint32_t& status = value(RSR);
  status = level ? status | RSR_NRSTL : status & ~RSR_NRSTL;
  for (auto& watcher : watchers_) watcher(level);
}

// Writes without the key are ignored; the key does not read back. An external reset
// asked for while the line is already low does not lengthen the pulse.
void Rstc::write(const Register& reg, std::uint32_t v) {
  if ((v & key_mask) != key) return;
  if (reg.offset == RMR) return Peripheral::write(reg, v & ~key_mask);
  if ((v & RCR_EXTRST) && nrst()) {
    unsigned length = (peek(RMR) >> length_shift) & length_mask;
    set_nrst(false);
    release_event_ = env.schedule(cycles(1u << (length + 1), env.slow_hz()), [this] { set_nrst(true); });
  }
  if (v & (RCR_PROCRST | RCR_PERRST)) env.system_reset();
}

}  // namespace qn48sim
