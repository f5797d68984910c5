// The console dialogue with cpubench, shared by its system test and its benchmark: keys,
// the menu, and the measurement's result lines.
#pragma once

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/simulation.h"

namespace qn48sim::cpubench {

inline const std::string menu =
    "\n\rMenu :\n\r"
    "------\n\r"
    "  0: Set PCK = 400 MHz, MCK = 133 MHz\n\r"
    "  1: Set PCK = 200 MHz, MCK = 100 MHz\n\r"
    "  2: Set PCK =  96 MHz, MCK =  48 MHz\n\r"
    "  3: Set PCK =  48 MHz, MCK =  48 MHz\n\r"
    "  i: Toggle instruction cache\n\r"
    "  m: Perform measurements\n\r"
    "  h: Display this menu again\n\r\n\r";

// The program's clock settings: key, console divisor, CKGR_PLLAR, PMC_MCKR, processor clock.
struct Setting {
  char key;
  std::uint32_t brgr, pllar, mckr;
  double pck_hz;
};

inline const std::vector<Setting> settings{{'0', 72, 0x202A0101, 0x1302, 396.288e6},
                                    {'1', 54, 0x202A3F01, 0x010A, 198.144e6},
                                    {'2', 26, 0x207C3F03, 0x010E, 96e6},
                                    {'3', 26, 0x207C3F03, 0x0012, 48e6}};

// A measurement counts one second and waits out the next, four times.
inline constexpr double measurement_seconds = 12;

// Types `key` and runs until the console shows `until` in what it prints from then on.
inline RunResult press(Simulation& sim, char key, const std::string& until, double seconds = 1) {
  std::size_t from = sim.console().size();
  sim.type(std::string(1, key));
  return sim.run_until([&] { return sim.console().find(until, from) != std::string::npos; }, seconds);
}

// The counts of a measurement's output, when it is exactly the heading, four result
// lines and the closing line.
inline std::optional<std::vector<unsigned>> measurement(const std::string& out) {
  static const std::regex format(
      "Computing dhrystones per second \\.\\.\\.\n\r"
      "(?: - ([0-9]+) dhrystones per second\n\r)"
      "(?: - ([0-9]+) dhrystones per second\n\r)"
      "(?: - ([0-9]+) dhrystones per second\n\r)"
      "(?: - ([0-9]+) dhrystones per second\n\r)"
      "Finished\n\r");
  std::smatch m;
  if (!std::regex_match(out, m, format)) return std::nullopt;
  std::vector<unsigned> counts;
  for (std::size_t i = 1; i <= 4; ++i) counts.push_back(static_cast<unsigned>(std::stoul(m[i].str())));
  return counts;
}

inline double mean(const std::vector<unsigned>& v) {
  double sum = 0;
  for (unsigned x : v) sum += x;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

}  // namespace qn48sim::cpubench
