/*
 * Keeps each uip_log message in arrival order and answers clock_time from a plain variable.
 */
#include "uip_host.h"

namespace uiptest {
std::vector<std::string> log;
clock_time_t now;
}  // namespace uiptest

extern "C" void uip_log(const char* m) { uiptest::log.push_back(m); }
extern "C" clock_time_t clock_time(void) { return uiptest::now; }
