// Front-end options of the two-wire bus: the EEPROM on it and the bus log.
#pragma once

#include <string>

#include "board/eeprom.h"
#include "cli/options.h"

namespace qn48sim::cli {

// "absent", or comma-separated settings of the EEPROM at 0x50: size=BYTES, page=BYTES,
// cycle=MS (write cycle), image=FILE (contents from address 0), and the knobs protect
// (write-protected), flip=ADDRESS[:BIT] (that bit reads inverted), nack-data (no data
// byte acknowledged), hold-clock (the clock held low). Numbers decimal or 0x hex.
struct EepromSetting {
  bool absent = false;
  EepromConfig config;
};
bool parse_eeprom(const std::string& argument, EepromSetting& out, std::string& error);

// --eeprom SETTINGS|absent
bool eeprom(Settings& s, const std::string& argument, std::string& error);
// --twi-log FILE: every bus event, one line each, with its simulated time.
bool twi_log(Settings& s, const std::string& argument, std::string& error);

}  // namespace qn48sim::cli
