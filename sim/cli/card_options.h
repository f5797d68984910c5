// Front-end options of the smart-card socket (entries of the option table).
#pragma once

#include <string>

#include "cli/options.h"

namespace qn48sim::cli {

// --card PRESET[,knob...]|none: the card in the socket (board/smart_card_presets.h),
// checked here and built with the board. Without the option the socket holds the
// default card, mute until a program clocks and resets it.
bool card(Settings& s, const std::string& argument, std::string& error);
// --card-out T, --card-in T: the card taken out of the socket and put back at simulated
// times T (repeatable).
bool card_out(Settings& s, const std::string& argument, std::string& error);
bool card_in(Settings& s, const std::string& argument, std::string& error);

}  // namespace qn48sim::cli
