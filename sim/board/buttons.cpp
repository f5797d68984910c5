#include "board/buttons.h"

#include <string>

namespace qn48sim {

namespace {
// Contact chatter after an edge: the line flips at these offsets and settles.
constexpr std::array<double, 4> bounce_offsets = {0.3e-3, 0.7e-3, 1.2e-3, 1.8e-3};
}  // namespace

void Buttons::press(unsigned button, Time at, Time hold, bool bounce) {
  if (button < 1 || button > count) {
    env_.fault("buttons: there is no button " + std::to_string(button));
    return;
  }
  Time start = at > env_.now() ? at : env_.now();
  edge(button, start, true, bounce);
  edge(button, start + hold, false, bounce);
}

void Buttons::edge(unsigned button, Time at, bool down, bool bounce) {
  Time delay = at - env_.now();
  env_.schedule(delay, [this, button, down] { set(button, down); });
  if (!bounce) return;
  bool level = down;
  for (double offset : bounce_offsets) {
    level = !level;
    env_.schedule(delay + from_seconds(offset), [this, button, level] { set(button, level); });
  }
}

void Buttons::set(unsigned button, bool down) {
  pressed_[button - 1] = down;
  env_.pio(0).drive(line(button), down ? std::optional<bool>(false) : std::nullopt);
}

}  // namespace qn48sim
