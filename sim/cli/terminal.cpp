#include "cli/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

namespace qn48sim::cli {

namespace {

// Signal handlers see only these: the user's settings, ours, and the stop request.
termios user_settings{}, raw_settings{};
volatile std::sig_atomic_t stop_requested = 0;

// Those that end the run between two slices, and those that end the process at once.
constexpr std::array stop_signals = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
constexpr std::array fatal_signals = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr std::size_t handled = stop_signals.size() + fatal_signals.size() + 1;

struct Previous {
  int signal;
  struct sigaction action;
};
std::array<Previous, handled> previous{};
std::size_t installed = 0;
bool is_open = false;  // one terminal at a time

void apply(const termios& t) {
  int saved_errno = errno;
  tcsetattr(STDIN_FILENO, TCSANOW, &t);
  errno = saved_errno;
}

// The first one asks the run to stop; another one has its default effect.
void on_stop(int sig) {
  apply(user_settings);
  stop_requested = sig;
}

void on_fatal(int sig) {
  apply(user_settings);
  std::raise(sig);  // with the default action, reset on entry
}

void on_suspend(int) {
  apply(user_settings);
  std::raise(SIGSTOP);
  apply(raw_settings);
}

// A signal that the simulator was started ignoring stays ignored.
void install(int sig, void (*handler)(int), int flags) {
  struct sigaction action{}, old{};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
  sigaction(sig, &action, nullptr);
  previous[installed++] = {sig, old};
}

void install_all() {
  for (int sig : stop_signals) install(sig, on_stop, SA_RESETHAND);
  for (int sig : fatal_signals) install(sig, on_fatal, SA_RESETHAND | SA_NODEFER);
  install(SIGTSTP, on_suspend, SA_RESTART);
}

void uninstall_all() {
  while (installed) {
    const Previous& p = previous[--installed];
    sigaction(p.signal, &p.action, nullptr);
  }
}

}  // namespace

std::unique_ptr<Terminal> Terminal::open() {
  if (is_open || !isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &user_settings) != 0) return nullptr;
  raw_settings = user_settings;
  raw_settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw_settings.c_iflag &= ~static_cast<tcflag_t>(ICRNL);  // Enter stays "\r"
  raw_settings.c_cc[VMIN] = 0;                            // a read returns at once
  raw_settings.c_cc[VTIME] = 0;
  stop_requested = 0;
  install_all();
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw_settings) != 0) {
    uninstall_all();
    return nullptr;
  }
  is_open = true;
  return std::unique_ptr<Terminal>(new Terminal);
}

Terminal::~Terminal() {
  apply(user_settings);
  uninstall_all();
  is_open = false;
}

std::string Terminal::keys() {
  std::string out;
  char buffer[64];
  ssize_t n;
  while ((n = read(STDIN_FILENO, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

int Terminal::stop_signal() const { return stop_requested; }

}  // namespace qn48sim::cli
