/*
 * Each handler turns its option into a set-up step queued in Settings. The steps run once the
 * board is built and the image loaded, which is why the buttons and LEDs are looked up inside the
 * lambdas and not while parsing.
 */
#include "cli/board_options.h"

#include <cstdio>

#include "board/buttons.h"
#include "board/leds.h"

namespace qn48sim::cli {

bool press(Settings& s, const std::string& argument, std::string& error) {
  auto p = parse_press(argument);
  if (!p) {
    error = "'" + argument + "' is not N@T[+HOLD] with button N 1 or 2 and times in seconds";
    return false;
  }
  s.setup.push_back([p = *p](Simulation& sim, std::string&) {
    sim.machine().get<Buttons>("buttons").press(p.button, p.at, p.hold);
    return true;
  });
  return true;
}

bool leds(Settings& s, const std::string&, std::string&) {
  s.setup.push_back([](Simulation& sim, std::string&) {
    sim.machine().get<Leds>("leds").on_change(
        [](const LedEvent& e) { std::fprintf(stderr, "%s\n", led_line(e).c_str()); });
    return true;
  });
  return true;
}

}  // namespace qn48sim::cli
