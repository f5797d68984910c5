// Front-end options of the CFI NOR flash on chip select 0 (entries of the option table).
#pragma once

#include <string>

#include "cli/options.h"

namespace qn48sim::cli {

// --nor SET,WIDTH,MAP[,image=FILE][,knob...] or none (board/nor_config.h).
bool nor(Settings& s, const std::string& argument, std::string& error);
// --nor-log FILE: every bus cycle that reaches the device, one line each.
bool nor_log(Settings& s, const std::string& argument, std::string& error);

}  // namespace qn48sim::cli
