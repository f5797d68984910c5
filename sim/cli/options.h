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

// Keys of --keys: TEXT from simulated time `at` seconds.
struct TypedKeys {
  std::string text;
  double at;
};

struct Settings {
  std::string image;
  std::optional<Layout> layout;
  std::optional<double> time;        // simulated seconds
  std::optional<std::string> until;  // console text that ends the run
  std::string console_file, trace_file;
  bool help = false;
  std::vector<TypedKeys> keys;   // --keys; none from the terminal when given
  std::optional<bool> realtime;  // --realtime or --fast; else paced only with keys from a terminal
  BoardConfig board;             // device contents and attachments, before power-on
  // Where keys typed at the terminal or given by --keys go; the debug unit when empty.
  std::function<void(Simulation&, const std::string& keys)> console_keys;
  // Board set-up after loading (keys, attachments); false with `error` to give up.
  std::vector<std::function<bool(Simulation&, std::string& error)>> setup;
  // At the end of the run, also a signalled one: outputs closed; false with `error`
  // when one could not be written in full.
  std::vector<std::function<bool(Simulation&, std::string& error)>> finish;
};

struct Option {
  std::string_view name;      // "--time"
  std::string_view argument;  // "SECONDS", or empty for a flag
  std::string_view help;
  // Applies the option's argument; false with `error` set for a bad one.
  std::function<bool(Settings&, const std::string& argument, std::string& error)> apply;
  bool repeatable = false;  // else given twice is an error
};

const std::vector<Option>& options();

// "[@T:]TEXT" with C escapes, as --keys takes it: the text and its time in simulated
// seconds (0 without "@T:"); false with `error` set, naming `option`.
bool timed_text(const std::string& argument, const char* option, double& at, std::string& out,
                std::string& error);

// Options before or after the image, "--name VALUE" or "--name=VALUE"; nothing, with
// `error` set, for a wrong command line.
std::optional<Settings> parse(const std::vector<std::string>& args, std::string& error);
std::string usage();

}  // namespace qn48sim::cli
