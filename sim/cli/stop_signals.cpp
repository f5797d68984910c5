/*
 * Notes the first stop signal in a flag to be polled, so that a run can end in an orderly way
 * instead of being killed. The constructor saves the old actions and the destructor restores them.
 * Both work on file-wide state, so two objects must not be alive at once.
 */
#include "cli/stop_signals.h"

#include <array>
#include <csignal>

namespace qn48sim::cli {

namespace {

constexpr std::array caught = {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE};
// volatile sig_atomic_t is a type that a signal handler may write while the main program reads it.
volatile std::sig_atomic_t first = 0;
std::array<struct sigaction, caught.size()> previous{};

void on_signal(int sig) {
  // A later signal does not replace the first: SIGINT followed by SIGTERM still reports SIGINT.
  if (!first) first = sig;
}

}  // namespace

// A signal that the simulator was started ignoring stays ignored.
StopSignals::StopSignals() {
  first = 0;
  for (std::size_t i = 0; i < caught.size(); ++i) {
    sigaction(caught[i], nullptr, &previous[i]);
    if (previous[i].sa_handler == SIG_IGN) continue;
    // Zeroed flags leave out SA_RESTART, so a blocking terminal read is interrupted by the signal
    // and not resumed.
    struct sigaction action{};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(caught[i], &action, nullptr);
  }
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < caught.size(); ++i) sigaction(caught[i], &previous[i], nullptr);
}

int StopSignals::signal() const { return first; }

}  // namespace qn48sim::cli
