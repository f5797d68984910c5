// The board's push buttons 1 and 2, each on a pad (the board file says which). A
// pressed button pulls its line low; released, it leaves the line to the pull-up.
#pragma once

#include <array>
#include <optional>
#include <string>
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

struct ButtonsConfig {
  std::string_view name;
  std::array<Pin, 2> pins;  // buttons 1 and 2
};

class Buttons {
 public:
  static constexpr unsigned count = 2;
  static constexpr Time default_hold = from_seconds(0.1);
  Buttons(Env& env, const ButtonsConfig& config) : env_(env), config_(config) {}

  Pin pin(unsigned button) const { return config_.pins[button - 1]; }
  // Button 1 or 2 goes down at simulated time `at` (or now, if that has passed) and
  // comes up `hold` later. A bouncy contact makes a few extra edges within 2 ms of each
  // of the two.
  void press(unsigned button, Time at, Time hold = default_hold, bool bounce = false);
  bool pressed(unsigned button) const { return pressed_[button - 1]; }

 private:
  void set(unsigned button, bool down);
  void edge(unsigned button, Time at, bool down, bool bounce);

  Env& env_;
  ButtonsConfig config_;
  std::array<bool, count> pressed_{};
};

}  // namespace qn48sim
