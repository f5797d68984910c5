// Front-end options of the card slot: the SD/MMC card and its command log.
#pragma once

#include <string>

#include "cli/options.h"

namespace qn48sim::cli {

// --sd-card TYPE[,csize=N][,read_bl_len=N][,c_size_mult=N][,image=FILE][,knob...]|none:
// the card in slot B, checked here and built with the board.
bool sd_card(Settings& s, const std::string& argument, std::string& error);
// --sd-log FILE: one line per command (argument, response) and data block, with the
// card clock and the interface's bus width.
bool sd_log(Settings& s, const std::string& argument, std::string& error);

}  // namespace qn48sim::cli
