// Front-end options of the NAND flash on chip select 3 (entries of the option table).
#pragma once

#include <string>

#include "cli/options.h"

namespace qn48sim::cli {

// --nand ID[,image=FILE][,KNOB...]: the part, its contents and its knobs (board/nand_config.h).
bool nand(Settings& s, const std::string& argument, std::string& error);
// --nand-log FILE: every operation of the part, one line each.
bool nand_log(Settings& s, const std::string& argument, std::string& error);

}  // namespace qn48sim::cli
