// qn48sim: runs a firmware image on the simulated board, console on stdout and, from a
// terminal, keys typed at it at the board's real pace.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/pacing.h"
#include "cli/terminal.h"
#include "board/dm9161.h"
#include "core/simulation.h"

namespace {

using namespace qn48sim;

enum Exit { done = 0, usage_error = 2, time_ran_out = 3, firmware_failed = 4 };

int fail_usage(const std::string& message) {
  std::fprintf(stderr, "qn48sim: %s\n", message.c_str());
  return usage_error;
}

bool open_outputs(const cli::Settings& s, Simulation& sim, std::ofstream& console, std::FILE*& trace,
                  std::string& error) {
  if (!s.console_file.empty()) {
    console.open(s.console_file, std::ios::binary);
    if (!console) error = s.console_file + ": cannot write";
  }
  if (error.empty() && !s.trace_file.empty()) {
    trace = std::fopen(s.trace_file.c_str(), "w");
    if (!trace) error = s.trace_file + ": cannot write";
  }
  sim.board().on_console([&console](std::uint8_t c) {
    std::fputc(c, stdout);
    std::fflush(stdout);
    if (console.is_open()) console.put(static_cast<char>(c));
  });
  if (Dm9161* phy = sim.board().find<Dm9161>())
    phy->on_warning([](const std::string& w) { std::fprintf(stderr, "qn48sim: warning: %s\n", w.c_str()); });
  if (trace) sim.board().on_access([trace](const BusAccess& a) { std::fprintf(trace, "%s\n", format_access(a).c_str()); });
  return error.empty();
}

// Keys from the terminal unless --keys types them; paced with them, unless --fast.
RunResult run(const cli::Settings& s, Simulation& sim, cli::Terminal* terminal) {
  cli::Pacing pacing;
  pacing.terminal = terminal;
  pacing.paced = s.realtime.value_or(terminal != nullptr);
  pacing.type = [&](const std::string& keys) {
    if (s.console_keys) s.console_keys(sim, keys);
    else sim.type(keys);
  };
  double limit = s.time ? *s.time : std::numeric_limits<double>::infinity();
  return cli::run_paced(sim, s.until ? sim.console_shows(*s.until) : std::function<bool()>{}, limit, pacing);
}

int finish(const cli::Settings& s, const RunResult& r, Simulation& sim) {
  switch (r.outcome) {
    case Outcome::Condition: return done;
    case Outcome::Stopped:
    case Outcome::Faulted:
    case Outcome::Returned:
      std::fprintf(stderr, "qn48sim: %s\n", r.message.c_str());
      return firmware_failed;
    case Outcome::TimeUp:
    case Outcome::Quiescent:
      if (!s.until) return done;
      std::fprintf(stderr, "qn48sim: %s after %.6f s before the console showed the --until text\n",
                   r.outcome == Outcome::TimeUp ? "time ran out" : "the firmware went idle for good", sim.seconds());
      return time_ran_out;
  }
  return firmware_failed;
}

// After the terminal's settings and the files are in order, the end a stop signal has.
int end_as_signalled(int signal, std::ofstream& console) {
  console.close();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  return 128 + signal;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  auto settings = cli::parse(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!settings) return fail_usage(error + " (try --help)");
  if (settings->help) {
    std::fputs(cli::usage().c_str(), stdout);
    return done;
  }
  Simulation sim;
  if (!sim.load(settings->image, settings->layout)) return fail_usage(sim.error());
  std::ofstream console;
  std::FILE* trace = nullptr;
  if (!open_outputs(*settings, sim, console, trace, error)) return fail_usage(error);
  for (auto& step : settings->setup)
    if (!step(sim, error)) return fail_usage(error);
  auto terminal = settings->scripted_keys ? nullptr : cli::Terminal::open();
  RunResult r = run(*settings, sim, terminal.get());
  int stopped_by = terminal ? terminal->stop_signal() : 0;
  terminal.reset();
  if (trace) std::fclose(trace);
  if (stopped_by) return end_as_signalled(stopped_by, console);
  return finish(*settings, r, sim);
}
