// Reset controller: software resets and the external reset line NRST, which it pulls
// low for 2^(length + 1) slow-clock cycles; board devices watch the line.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/model.h"

namespace qn48sim {

// Where the reset controller sits.
struct RstcConfig {
  std::string_view name;
  std::uint32_t base;
};

class Rstc : public Peripheral {
 public:
  static constexpr std::uint32_t RCR = 0x00, RSR = 0x04, RMR = 0x08;
  static constexpr std::uint32_t key = 0xA5000000;
  static constexpr std::uint32_t RCR_PROCRST = 1u << 0, RCR_PERRST = 1u << 2, RCR_EXTRST = 1u << 3;
  static constexpr std::uint32_t RSR_NRSTL = 1u << 16;

  Rstc(Env& env, const RstcConfig& config);
  void reset() override;

  bool nrst() const { return peek(RSR) & RSR_NRSTL; }
  // Called with the new level after every change of NRST.
  void watch_nrst(std::function<void(bool level)> on_change) { watchers_.push_back(std::move(on_change)); }

 protected:
  void write(const Register& reg, std::uint32_t value) override;

 private:
  void set_nrst(bool level);

  std::vector<std::function<void(bool)>> watchers_;
  EventId release_event_ = 0;
};

}  // namespace qn48sim
