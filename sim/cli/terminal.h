// The terminal on standard input as the board's serial terminal: each key as it is
// typed, without echo, while Ctrl-C and the other signal keys still work. Its settings
// come back on every way out: the end of the run, a signal that stops or kills the
// simulator, and a suspension (Ctrl-Z) until it goes on.
#pragma once

#include <memory>
#include <string>

namespace qn48sim::cli {

class Terminal {
 public:
  // Keys from standard input when it is a terminal; nothing otherwise, when its
  // settings cannot be changed, or while another Terminal is open.
  static std::unique_ptr<Terminal> open();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // The keys typed since the last call, Enter as "\r"; empty when there are none.
  std::string keys();
  // The signal (interrupt, quit, hang-up, termination) that asked the run to stop, or 0.
  int stop_signal() const;

 private:
  Terminal() = default;
};

}  // namespace qn48sim::cli
