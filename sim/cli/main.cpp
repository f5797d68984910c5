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
#include "cli/parked.h"
#include "cli/stop_signals.h"
#include "cli/terminal.h"
#include "board/dm9161.h"
#include "board/sd_card.h"
#include "core/simulation.h"

namespace {

using namespace qn48sim;

// Process exit statuses. output_failed is returned only when the run itself ended as done;
// otherwise the run's own status wins.
enum Exit { done = 0, usage_error = 2, time_ran_out = 3, firmware_failed = 4, output_failed = 5 };

int fail_usage(const std::string& message) {
  std::fprintf(stderr, "qn48sim: %s\n", message.c_str());
  return usage_error;
}

// The console copy and the trace; each reports the first write that failed.
struct Outputs {
  std::ofstream console;
  std::FILE* trace = nullptr;

  // The callbacks installed here keep `this`, so the object must stay in place while the
  // simulation runs. They are installed even after a file failed to open, but the false result
  // then makes main leave before the run.
  bool open(const cli::Settings& s, Simulation& sim, std::string& error) {
    if (!s.console_file.empty()) {
      console.open(s.console_file, std::ios::binary);
      if (!console) error = s.console_file + ": cannot write";
    }
    if (error.empty() && !s.trace_file.empty()) {
      trace = std::fopen(s.trace_file.c_str(), "w");
      if (!trace) error = s.trace_file + ": cannot write";
    }
    sim.machine().on_console([this](std::uint8_t c) {
      std::fputc(c, stdout);
      // Flushed for each character, so that a prompt without a newline shows at once.
      std::fflush(stdout);
      if (console.is_open()) console.put(static_cast<char>(c));
    });
    sim.machine().on_main_return([](std::int32_t code) { std::fprintf(stderr, "main returned %d\n", code); });
    if (Dm9161* phy = sim.machine().find<Dm9161>("phy"))
      phy->on_warning([](const std::string& w) { std::fprintf(stderr, "qn48sim: warning: %s\n", w.c_str()); });
    if (SdCard* card = sim.machine().find<SdCard>("sd_card"))
      card->on_warning([](const std::string& w) { std::fprintf(stderr, "qn48sim: warning: %s\n", w.c_str()); });
    if (trace) sim.machine().on_access([this](const BusAccess& a) { std::fprintf(trace, "%s\n", format_access(a).c_str()); });
    return error.empty();
  }

  // Closes everything; the names of the outputs not written in full.
  std::vector<std::string> close(const cli::Settings& s) {
    std::vector<std::string> failed;
    // ferror still knows of a write that failed earlier in the run, which a last flush with little
    // or nothing left to write may not reveal.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) failed.push_back("standard output");
    if (console.is_open()) {
      console.close();
      if (!console) failed.push_back(s.console_file);
    }
    if (trace) {
      // Must be read before fclose, after which the stream is gone. fclose can fail as well, when
      // it writes out the last buffered lines.
      bool written = !std::ferror(trace);
      if (std::fclose(trace) != 0 || !written) failed.push_back(s.trace_file);
      trace = nullptr;
    }
    return failed;
  }
};

// Keys from the terminal unless --keys types them; paced with them, unless --fast.
RunResult run(const cli::Settings& s, Simulation& sim, cli::Terminal* terminal, const cli::StopSignals& signals) {
  cli::Pacing pacing;
  pacing.terminal = terminal;
  // An explicit choice wins; without one the run is paced exactly when a terminal is attached.
  pacing.paced = s.realtime.value_or(terminal != nullptr);
  pacing.type = [&](const std::string& keys) {
    if (s.console_keys) s.console_keys(sim, keys);
    else sim.type(keys);
  };
  // The terminal's stop signal comes first; the process-wide one counts when there is no terminal
  // or it has seen none.
  pacing.stop_signal = [&] { return terminal && terminal->stop_signal() ? terminal->stop_signal() : signals.signal(); };
  cli::ParkedForGood parked;
  // The check for a parked program is installed only without a time limit, as the limit otherwise
  // bounds the run. `parked` is captured by reference and has to live until run_paced returns.
  if (!s.time) pacing.ended = [&] { return parked.check(sim); };
  double limit = s.time ? *s.time : std::numeric_limits<double>::infinity();
  return cli::run_paced(sim, s.until ? sim.console_shows(*s.until) : std::function<bool()>{}, limit, pacing);
}

// --keys: at the debug unit, or where the terminal's keys would go.
void type_keys(const cli::Settings& s, Simulation& sim) {
  for (const cli::TypedKeys& k : s.keys) {
    if (!s.console_keys) {
      sim.type(k.text, k.at);
      continue;
    }
    // A time at or past the end of the simulated range is replaced by `forever` instead of being
    // converted.
    Time at = k.at < to_seconds(forever) ? from_seconds(k.at) : forever;
    // The event refers to s and sim, so both must outlive the run, as they do in main.
    sim.machine().schedule(at, [&s, &sim, text = k.text] { s.console_keys(sim, text); });
  }
}

// Reaching the time limit or going idle for good is a normal end, status 0, unless --until asked
// for a text; then the same outcomes give 3. A firmware that stops, faults or returns gives 4
// either way.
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
      if (!r.message.empty())
        std::fprintf(stderr, "qn48sim: %s, before the console showed the --until text\n", r.message.c_str());
      else
        std::fprintf(stderr, "qn48sim: %s after %.6f s before the console showed the --until text\n",
                     r.outcome == Outcome::TimeUp ? "time ran out" : "the firmware went idle for good",
                     sim.seconds());
      return time_ran_out;
  }
  return firmware_failed;
}

// Every output closed and the --usb-pcap kind finished; false after reporting what failed.
bool close_outputs(const cli::Settings& s, Simulation& sim, Outputs& outputs) {
  std::vector<std::string> failed = outputs.close(s);
  for (const std::string& name : failed) std::fprintf(stderr, "qn48sim: %s: write failed\n", name.c_str());
  bool ok = failed.empty();
  // The steps go on after a failure, so that each failed one gets its message, and they run even
  // if an output could not be written.
  for (auto& step : s.finish) {
    std::string error;
    if (step(sim, error)) continue;
    std::fprintf(stderr, "qn48sim: %s\n", error.c_str());
    ok = false;
  }
  return ok;
}

// After the terminal's settings and the files are in order, the end a stop signal has.
int end_as_signalled(int signal) {
  // With the default action restored, raising the signal lets the parent process see a death by
  // signal and not a plain exit. The return value is reached only if the process survives that; it
  // follows the shell's convention, 130 for SIGINT (2).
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
  // Options that shape the board have to be in settings->board by now. Set-up steps come later,
  // since they look up devices of the finished machine.
  Simulation sim(settings->board);
  if (!sim.load(settings->image, settings->layout)) return fail_usage(sim.error());
  Outputs outputs;
  if (!outputs.open(*settings, sim, error)) return fail_usage(error);
  for (auto& step : settings->setup)
    if (!step(sim, error)) return fail_usage(error);
  type_keys(*settings, sim);
  cli::StopSignals signals;
  // With --keys no terminal is opened, which also leaves the run unpaced by default.
  auto terminal = settings->keys.empty() ? cli::Terminal::open() : nullptr;
  RunResult r = run(*settings, sim, terminal.get(), signals);
  // Read before the reset below destroys the terminal that holds the signal.
  int stopped_by = terminal && terminal->stop_signal() ? terminal->stop_signal() : signals.signal();
  terminal.reset();
  bool written = close_outputs(*settings, sim, outputs);
  if (!sim.machine().save_files(error)) {  // device images kept in files
    std::fprintf(stderr, "qn48sim: %s\n", error.c_str());
    written = false;
  }
  // A stop signal overrides the run's status, but only after the outputs, finish steps and device
  // images have been dealt with.
  if (stopped_by) return end_as_signalled(stopped_by);
  int status = finish(*settings, r, sim);
  return written || status != done ? status : output_failed;
}
