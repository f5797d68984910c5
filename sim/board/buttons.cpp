#include "board/buttons.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace qn48sim {

namespace {
// Contact chatter after an edge: the line flips at these offsets and settles.
constexpr std::array<double, 4> bounce_offsets = {0.3e-3, 0.7e-3, 1.2e-3, 1.8e-3};
// A non-negative number of seconds that is the whole of `text`.
std::optional<Time> parse_seconds(std::string_view text) {
  std::string copy(text);
  char* end = nullptr;
  double s = std::strtod(copy.c_str(), &end);
  if (copy.empty() || end != copy.c_str() + copy.size() || !std::isfinite(s) || s < 0 || s > 1e6)
    return std::nullopt;
  return from_seconds(s);
}
}  // namespace

std::optional<Press> parse_press(std::string_view text) {
  std::size_t at = text.find('@');
  if (at != 1 || (text[0] != '1' && text[0] != '2')) return std::nullopt;
  std::string_view times = text.substr(at + 1);
  std::size_t plus = times.find('+');
  auto start = parse_seconds(times.substr(0, plus));
  auto hold = plus == std::string_view::npos ? std::optional<Time>(Buttons::default_hold)
                                             : parse_seconds(times.substr(plus + 1));
  if (!start || !hold) return std::nullopt;
  return Press{static_cast<unsigned>(text[0] - '0'), *start, *hold};
}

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

// A line given to a peripheral (PA31 as USART0's card clock) does not see the button.
void Buttons::set(unsigned button, bool down) {
  pressed_[button - 1] = down;
  PinPort& pads = env_.pio(pin(button).pio);
  bool inert = pads.function(pin(button).line) >= 0;
  pads.drive(pin(button).line, down && !inert ? std::optional<bool>(false) : std::nullopt);
}

}  // namespace qn48sim
