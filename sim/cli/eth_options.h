// Front-end options of the board's Ethernet cable and PHY (entries of the option table).
#pragma once

#include <string>

#include "cli/options.h"

namespace qn48sim::cli {

// --tap IFNAME: the cable on that TAP interface; simulated time then never runs ahead
// of the wall clock.
bool eth_tap(Settings& s, const std::string& argument, std::string& error);
// --eth-pcap FILE: capture both directions of the cable.
bool eth_pcap(Settings& s, const std::string& argument, std::string& error);
// --eth-partner 100FD,100HD,10FD,10HD|none: the link partner's abilities.
bool eth_partner(Settings& s, const std::string& argument, std::string& error);
// --eth-cable-out T, --eth-cable-in T: the cable pulled and plugged at simulated times.
bool eth_cable_out(Settings& s, const std::string& argument, std::string& error);
bool eth_cable_in(Settings& s, const std::string& argument, std::string& error);
// --phy-address N (0-31), --phy-aneg-delay SECONDS.
bool phy_address(Settings& s, const std::string& argument, std::string& error);
bool phy_aneg_delay(Settings& s, const std::string& argument, std::string& error);

}  // namespace qn48sim::cli
