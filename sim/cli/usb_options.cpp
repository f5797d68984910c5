#include "cli/usb_options.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "host/usb_host.h"

namespace qn48sim::cli {

namespace {

// Adds a set-up step that acts on the board's USB host.
void with_host(Settings& s, std::function<bool(UsbHost&, std::string&)> step) {
  s.setup.push_back([step = std::move(step)](Simulation& sim, std::string& error) {
    UsbHost* host = sim.machine().find<UsbHost>("usb_host");
    if (!host) {
      error = "the board has no USB host";
      return false;
    }
    return step(*host, error);
  });
}

// Each line of a host message on standard error, prefixed.
void print(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::fprintf(stderr, "usb: %.*s\n", static_cast<int>(end - at), text.data() + at);
    at = end + 1;
  }
}

// A --usb-host scenario: the class client it binds, made from its arguments (none: the host
// enumerates the device, lists it and keeps the bus running).
struct UsbScenario {
  std::string_view name;
  std::unique_ptr<UsbClient> (*client)(const std::vector<std::string>& arguments);
  std::vector<std::string> arguments;
};

const std::vector<UsbScenario>& scenarios() {
  static const std::vector<UsbScenario> table = {
      {"enumerate", nullptr, {}},
  };
  return table;
}

std::string scenario_names() {
  std::string names;
  for (const UsbScenario& row : scenarios()) names += (names.empty() ? "'" : ", '") + std::string(row.name) + "'";
  return names;
}

}  // namespace

bool usb_host(Settings& s, const std::string& argument, std::string& error) {
  const auto& table = scenarios();
  auto row = std::find_if(table.begin(), table.end(), [&](const UsbScenario& r) { return r.name == argument; });
  if (row == table.end()) {
    error = "unknown USB host scenario '" + argument + "' (try " + scenario_names() + ")";
    return false;
  }
  with_host(s, [&scenario = *row](UsbHost& host, std::string&) {
    host.on_log(print);
    if (scenario.client) host.add_client(scenario.client(scenario.arguments));
    host.plug();
    return true;
  });
  return true;
}

bool usb_root_reset(Settings& s, const std::string&, std::string&) {
  with_host(s, [](UsbHost& host, std::string&) {
    host.set_reset_time(UsbHostOptions::root_port_reset);
    return true;
  });
  return true;
}

bool usb_pcap(Settings& s, const std::string& argument, std::string&) {
  with_host(s, [argument](UsbHost& host, std::string& error) {
    if (host.capture(argument)) return true;
    error = "cannot create '" + argument + "'";
    return false;
  });
  s.finish.push_back([argument](Simulation& sim, std::string& error) {
    UsbHost* host = sim.machine().find<UsbHost>("usb_host");
    if (!host || host->capture("")) return true;
    error = argument + ": write failed";
    return false;
  });
  return true;
}

}  // namespace qn48sim::cli
