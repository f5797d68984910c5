/*
 * Turns the socket's options into a board setting and timed moves of the card. The choice of card
 * goes into Settings::board, from which the simulation is built, while the moves wait as set-up
 * steps until that board exists.
 */
#include "cli/card_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "board/smart_card.h"

namespace qn48sim::cli {

namespace {

// A set-up step moving the card at `argument` seconds; false with `error` for a bad time.
bool move_card(Settings& s, const std::string& argument, bool in, std::string& error) {
  char* end = nullptr;
  errno = 0;
  double t = std::strtod(argument.c_str(), &end);
  // strtod stops at the first character it cannot use, so "5s" fails at *end. errno catches
  // overflow such as 1e999, and isfinite the words inf and nan, which strtod accepts.
  if (argument.empty() || *end || errno || !std::isfinite(t) || t < 0) {
    error = "'" + argument + "' is not a number of seconds";
    return false;
  }
  s.setup.push_back([in, t](Simulation& sim, std::string& error) {
    SmartCard* card = sim.machine().find<SmartCard>("smart_card");
    bool moved = card && (in ? card->insert_at(from_seconds(t)) : card->remove_at(from_seconds(t)));
    if (!moved) error = std::string(in ? "--card-in" : "--card-out") + ": the socket holds no card (--card none)";
    return moved;
  });
  return true;
}

}  // namespace

bool card(Settings& s, const std::string& argument, std::string& error) {
  if (!parse_smart_card(argument, error)) return false;
  s.board.card = argument;
  return true;
}

bool card_out(Settings& s, const std::string& argument, std::string& error) {
  return move_card(s, argument, false, error);
}

bool card_in(Settings& s, const std::string& argument, std::string& error) {
  return move_card(s, argument, true, error);
}

}  // namespace qn48sim::cli
