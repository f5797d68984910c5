// The board's two LEDs: LED 0 on PA9 lights when the pad is high, LED 1 on PA6 when
// it is low. Every change is recorded with its simulated time.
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

class Leds {
 public:
  static constexpr unsigned count = 2;
  explicit Leds(Env& env);

  bool lit(unsigned led) const;
  const std::vector<LedEvent>& events() const { return events_; }
  // Called after every recorded change.
  void on_change(std::function<void(const LedEvent&)> listener) { listeners_.push_back(std::move(listener)); }

 private:
  struct Wiring {
    unsigned line;
    bool lit_level;
  };
  static constexpr std::array<Wiring, count> wiring = {{{9, true}, {6, false}}};

  Env& env_;
  std::vector<LedEvent> events_;
  std::vector<std::function<void(const LedEvent&)>> listeners_;
};

}  // namespace qn48sim
