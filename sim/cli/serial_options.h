// Front-end options of the serial peer on USART0 (entries of the option table).
#pragma once

#include <string>

#include "cli/options.h"

namespace qn48sim::cli {

// --usart0-console: USART0's output is the console on the terminal, and the terminal's
// keys go to USART0.
bool usart0_console(Settings& s, const std::string& argument, std::string& error);
// --usart0-send N|forever: the peer sends N bytes, or without end, obeying RTS.
bool usart0_send(Settings& s, const std::string& argument, std::string& error);
// --usart0-cts-off-until SECONDS: CTS inactive from the start until that simulated time.
bool usart0_cts_off_until(Settings& s, const std::string& argument, std::string& error);

// --usart0-flow rtscts|none: the peer waits for RTS before each character, or not.
bool usart0_flow(Settings& s, const std::string& argument, std::string& error);
// --usart0-rts-lag N: with flow control, the peer sends up to N more characters after RTS
// drops.
bool usart0_rts_lag(Settings& s, const std::string& argument, std::string& error);
// --usart0-baud RATE: the peer's rate in both directions.
bool usart0_baud(Settings& s, const std::string& argument, std::string& error);

}  // namespace qn48sim::cli
