/*
 * Queues set-up steps that change the Ethernet PHY, put its cable on a TAP interface or capture
 * the traffic. Numbers and partner lists are checked while the options are parsed, but devices are
 * looked up only at set-up, when the board exists. The PHY options share with_phy, which hands the
 * current settings to a small change function and configures the PHY with the result.
 */
#include "cli/eth_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "board/dm9161.h"
#include "host/eth_wire.h"
#include "host/tap_link.h"

namespace qn48sim::cli {

namespace {

// Adds a set-up step that changes the PHY's settings; it powers up again with them.
void with_phy(Settings& s, std::function<void(Dm9161Config&)> change) {
  s.setup.push_back([change = std::move(change)](Simulation& sim, std::string& error) {
    Dm9161* phy = sim.machine().find<Dm9161>("phy");
    if (!phy) {
      error = "the board has no Ethernet PHY";
      return false;
    }
    // Works on a copy of the current settings, so that an option replaces its own field and leaves
    // what earlier steps chose.
    Dm9161Config config = phy->config();
    change(config);
    phy->configure(config);
    return true;
  });
}

// Accepts zero and up; `what` completes the error message. "5s" fails at *end, 1e999 through
// errno, and inf or nan through isfinite.
bool number(const std::string& text, double& out, std::string& error, const char* what) {
  char* end = nullptr;
  errno = 0;
  out = std::strtod(text.c_str(), &end);
  if (text.empty() || *end || errno || !std::isfinite(out) || out < 0) {
    error = "'" + text + "' is not " + what;
    return false;
  }
  return true;
}

}  // namespace

bool eth_tap(Settings& s, const std::string& argument, std::string&) {
  s.setup.push_back([argument](Simulation& sim, std::string& error) {
    TapLink* tap = sim.machine().find<TapLink>("tap_link");
    if (!tap) {
      error = "the board has no Ethernet cable";
      return false;
    }
    // Opening the interface is the only test of its name, so a wrong one shows up at set-up with
    // the link's own error text.
    return tap->open(argument, error);
  });
  return true;
}

bool eth_pcap(Settings& s, const std::string& argument, std::string&) {
  s.setup.push_back([argument](Simulation& sim, std::string& error) {
    EthWire* wire = sim.machine().find<EthWire>("eth_wire");
    if (wire && wire->capture(argument)) return true;
    error = "cannot create '" + argument + "'";
    return false;
  });
  return true;
}

bool eth_partner(Settings& s, const std::string& argument, std::string& error) {
  auto partner = parse_partner(argument);
  if (!partner) {
    error = "'" + argument + "' is not a partner list (100FD,100HD,10FD,10HD or none)";
    return false;
  }
  with_phy(s, [p = *partner](Dm9161Config& c) { c.partner = p; });
  return true;
}

bool eth_cable_out(Settings& s, const std::string& argument, std::string& error) {
  double t = 0;
  if (!number(argument, t, error, "a number of seconds")) return false;
  with_phy(s, [t](Dm9161Config& c) { c.cable_out = t; });
  return true;
}

bool eth_cable_in(Settings& s, const std::string& argument, std::string& error) {
  double t = 0;
  if (!number(argument, t, error, "a number of seconds")) return false;
  with_phy(s, [t](Dm9161Config& c) { c.cable_in = t; });
  return true;
}

bool phy_address(Settings& s, const std::string& argument, std::string& error) {
  double n = 0;
  if (!number(argument, n, error, "a PHY address (0-31)")) return false;
  // number() has already refused negatives, which leaves the upper end and fractions: 31 passes,
  // 32 and 3.5 do not. This also makes the later cast to unsigned exact.
  if (n > 31 || n != std::floor(n)) {
    error = "'" + argument + "' is not a PHY address (0-31)";
    return false;
  }
  with_phy(s, [n](Dm9161Config& c) { c.address = static_cast<unsigned>(n); });
  return true;
}

bool phy_aneg_delay(Settings& s, const std::string& argument, std::string& error) {
  double t = 0;
  if (!number(argument, t, error, "a number of seconds")) return false;
  with_phy(s, [t](Dm9161Config& c) { c.aneg_delay = t; });
  return true;
}

}  // namespace qn48sim::cli
