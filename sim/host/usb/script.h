// A sequence of host actions run one after another in simulated time: each step gets a
// continuation and calls it with true to go on or false to stop the sequence.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/model.h"

namespace qn48sim {

class UsbScript : public std::enable_shared_from_this<UsbScript> {
 public:
  using Next = std::function<void(bool ok)>;
  using Step = std::function<void(Next next)>;

  static std::shared_ptr<UsbScript> create(Env& env) { return std::shared_ptr<UsbScript>(new UsbScript(env)); }

  UsbScript& then(Step step) {
    steps_.push_back(std::move(step));
    return *this;
  }
  UsbScript& wait(Time delay) {
    return then([&env = env_, delay](Next next) { env.schedule(delay, [next] { next(true); }); });
  }
  // Runs the steps; `done` hears whether every step went on. A script runs once.
  void run(std::function<void(bool ok)> done) {
    done_ = std::move(done);
    advance(0, true);
  }
  // Stops at the next step boundary without calling `done`.
  void abort() { aborted_ = true; }
  bool finished() const { return finished_; }

 private:
  explicit UsbScript(Env& env) : env_(env) {}

  void advance(std::size_t index, bool ok) {
    if (aborted_ || finished_) return;
    if (!ok || index == steps_.size()) {
      finished_ = true;
      if (done_) done_(ok);
      return;
    }
    auto self = shared_from_this();
    steps_[index]([self, index](bool step_ok) { self->advance(index + 1, step_ok); });
  }

  Env& env_;
  std::vector<Step> steps_;
  std::function<void(bool)> done_;
  bool aborted_ = false, finished_ = false;
};

}  // namespace qn48sim
