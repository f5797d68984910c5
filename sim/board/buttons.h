// The board's push buttons: button 1 on PA30, button 2 on PA31. A pressed button pulls
// its line low; released, it leaves the line to the pull-up.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "core/model.h"

namespace qn48sim {

struct Press {
  unsigned button;
  Time at;
  Time hold;
};

// Parses "N@T[+HOLD]" (button N = 1 or 2, times in seconds); nullopt when malformed.
std::optional<Press> parse_press(std::string_view text);

class Buttons {
 public:
  static constexpr unsigned count = 2;
  static constexpr Time default_hold = from_seconds(0.1);
  explicit Buttons(Env& env) : env_(env) {}

  static unsigned line(unsigned button) { return lines[button - 1]; }
  // Button 1 or 2 goes down at simulated time `at` (or now, if that has passed) and
  // comes up `hold` later. A bouncy contact makes a few extra edges within 2 ms of each
  // of the two.
  void press(unsigned button, Time at, Time hold = default_hold, bool bounce = false);
  bool pressed(unsigned button) const { return pressed_[button - 1]; }

 private:
  static constexpr std::array<unsigned, count> lines = {30, 31};
  void set(unsigned button, bool down);
  void edge(unsigned button, Time at, bool down, bool bounce);

  Env& env_;
  std::array<bool, count> pressed_{};
};

}  // namespace qn48sim
