// Front-end options of the SPI bus: the serial flash on chip select 0 and the session log.
#pragma once

#include <string>

#include "cli/options.h"

namespace qn48sim::cli {

// --spi-flash TYPE[,image=FILE][,knob...]: the flash on SPI 0 chip select 0; its image is
// read before the run and written back at the end.
bool spi_flash(Settings& s, const std::string& argument, std::string& error);
// --spi-log FILE: one line per chip-select session (time, select, bytes both ways).
bool spi_log(Settings& s, const std::string& argument, std::string& error);

}  // namespace qn48sim::cli
