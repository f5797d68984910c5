#include "cli/usb_options.h"

#include <cstdio>
#include <functional>

#include "host/usb_host.h"

namespace qn48sim::cli {

namespace {

// Adds a set-up step that acts on the board's USB host.
void with_host(Settings& s, std::function<bool(UsbHost&, std::string&)> step) {
  s.setup.push_back([step = std::move(step)](Simulation& sim, std::string& error) {
    UsbHost* host = sim.board().find<UsbHost>();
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

}  // namespace

bool usb_host(Settings& s, const std::string& argument, std::string& error) {
  if (argument != "enumerate") {
    error = "unknown USB host scenario '" + argument + "' (try 'enumerate')";
    return false;
  }
  with_host(s, [](UsbHost& host, std::string&) {
    host.on_log(print);
    host.plug();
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
  return true;
}

}  // namespace qn48sim::cli
