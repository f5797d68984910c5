// Front-end options of the board's push buttons and LEDs (entries of the option table).
#pragma once

#include <string>

#include "cli/options.h"

namespace qn48sim::cli {

// --press N@T[+HOLD]: push button N (1 or 2) at simulated time T for HOLD seconds (0.1).
bool press(Settings& s, const std::string& argument, std::string& error);
// --leds: one line per LED change on standard error, "[  1.234567] LED0 on".
bool leds(Settings& s, const std::string& argument, std::string& error);

}  // namespace qn48sim::cli
