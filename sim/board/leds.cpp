#include "board/leds.h"

#include <cstdio>

namespace qn48sim {

std::string led_line(const LedEvent& event) {
  char text[48];
  std::snprintf(text, sizeof text, "[%10.6f] LED%u %s", to_seconds(event.time), event.led,
                event.lit ? "on" : "off");
  return text;
}

// Each LED and its resistor hold an undriven line at the LED's off level.
Leds::Leds(Env& env) : env_(env) {
  for (unsigned led = 0; led < count; ++led) {
    env.pio(0).bias(wiring[led].line, !wiring[led].lit_level);
    env.pio(0).watch(wiring[led].line, [this, led](bool level) {
      LedEvent event{env_.now(), led, level == wiring[led].lit_level};
      events_.push_back(event);
      for (auto& listener : listeners_) listener(event);
    });
  }
}

bool Leds::lit(unsigned led) const {
  return led < count && env_.pio(0).level(wiring[led].line) == wiring[led].lit_level;
}

}  // namespace qn48sim
