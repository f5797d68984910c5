// The front end's command line: one table of options, each filling the settings or
// adding a step that sets up the board once the image is loaded.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/layout.h"
#include "core/simulation.h"

namespace qn48sim::cli {

struct Settings {
  std::string image;
  std::optional<Layout> layout;
  std::optional<double> time;        // simulated seconds
  std::optional<std::string> until;  // console text that ends the run
  std::string console_file, trace_file;
  bool help = false;
  bool scripted_keys = false;    // --keys given: none from the terminal
  std::optional<bool> realtime;  // --realtime or --fast; else paced only with keys from a terminal
  // Where keys typed at the terminal go; the debug unit when empty.
  std::function<void(Simulation&, const std::string& keys)> console_keys;
  // Board set-up after loading (keys, attachments); false with `error` to give up.
  std::vector<std::function<bool(Simulation&, std::string& error)>> setup;
};

struct Option {
  std::string_view name;      // "--time"
  std::string_view argument;  // "SECONDS", or empty for a flag
  std::string_view help;
  // Applies the option's argument; false with `error` set for a bad one.
  std::function<bool(Settings&, const std::string& argument, std::string& error)> apply;
};

const std::vector<Option>& options();

// Options before or after the image, "--name VALUE" or "--name=VALUE"; nothing, with
// `error` set, for a wrong command line.
std::optional<Settings> parse(const std::vector<std::string>& args, std::string& error);
std::string usage();

}  // namespace qn48sim::cli
