// The board's LEDs, each on a pad that lights it high or low (the board file says
// which). Every change is recorded with its simulated time.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "core/model.h"

namespace qn48sim {

struct LedEvent {
  Time time;
  unsigned led;
  bool lit;
};

// "[  1.234567] LED0 on": the change at its simulated time in seconds.
std::string led_line(const LedEvent& event);

struct LedWiring {
  Pin pin;
  bool lit_level;  // the pad level that lights it
};

struct LedsConfig {
  std::string_view name;
  std::array<LedWiring, 2> leds;
};

class Leds {
 public:
  static constexpr unsigned count = 2;
  Leds(Env& env, const LedsConfig& config);

  bool lit(unsigned led) const;
  const std::vector<LedEvent>& events() const { return events_; }
  // Called after every recorded change.
  void on_change(std::function<void(const LedEvent&)> listener) { listeners_.push_back(std::move(listener)); }

 private:
  Env& env_;
  LedsConfig config_;
  std::vector<LedEvent> events_;
  std::vector<std::function<void(const LedEvent&)>> listeners_;
};

}  // namespace qn48sim
