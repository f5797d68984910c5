/*
 * Watches the pad of each LED and turns its changes into events stamped with simulated time. An
 * event is stored before the listeners hear of it, so a listener that looks through the recorded
 * events finds it there. Asking whether an LED is lit reads the pad itself.
 */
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
Leds::Leds(Env& env, const LedsConfig& config) : env_(env), config_(config) {
  for (unsigned led = 0; led < count; ++led) {
    const LedWiring& w = config_.leds[led];
    env.pio(w.pin.pio).bias(w.pin.line, !w.lit_level);
    env.pio(w.pin.pio).watch(w.pin.line, [this, led](bool level) {
      LedEvent event{env_.now(), led, level == config_.leds[led].lit_level};
      events_.push_back(event);
      for (auto& listener : listeners_) listener(event);
    });
  }
}

bool Leds::lit(unsigned led) const {
  // An index past the last LED counts as unlit.
  if (led >= count) return false;
  const LedWiring& w = config_.leds[led];
  return env_.pio(w.pin.pio).level(w.pin.line) == w.lit_level;
}

}  // namespace qn48sim
