/*
 * Checks the arguments of the serial peer's options while the command line is parsed and puts
 * their effect off until the board exists. Each handler passes with_peer() a small function
 * holding the checked value; with_peer() queues it in Settings::setup, where it looks the peer up
 * and fails the set-up if there is none. Steps act in the order of the options.
 */
#include "cli/serial_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "host/serial_peer.h"

namespace qn48sim::cli {

namespace {

// Adds a set-up step that acts on the board's serial peer.
void with_peer(Settings& s, std::function<void(SerialPeer&)> step) {
  s.setup.push_back([step = std::move(step)](Simulation& sim, std::string& error) {
    SerialPeer* peer = sim.machine().find<SerialPeer>("serial_peer");
    if (!peer) error = "the board has no serial peer on USART0";
    else step(*peer);
    return peer != nullptr;
  });
}

// Reads a whole word as a finite number of zero or more; "12x", "-1", "inf" and an empty word are
// refused. Callers add their own limits and word their own message.
bool number(const std::string& text, double& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtod(text.c_str(), &end);
  return !text.empty() && !*end && !errno && std::isfinite(out) && out >= 0;
}

}  // namespace

bool usart0_console(Settings& s, const std::string&, std::string&) {
  with_peer(s, [](SerialPeer& peer) { peer.set_console(true); });
  // The peer is looked up again at each call, so no pointer to a board is kept in Settings. Keys
  // are dropped if there is no peer, a case in which the step queued above has already failed.
  s.console_keys = [](Simulation& sim, const std::string& keys) {
    if (SerialPeer* peer = sim.machine().find<SerialPeer>("serial_peer")) peer->type(keys);
  };
  return true;
}

bool usart0_send(Settings& s, const std::string& argument, std::string& error) {
  if (argument == "forever") {
    with_peer(s, [](SerialPeer& peer) { peer.send_forever(); });
    return true;
  }
  double count = 0;
  // The count is read as a double, so "1e3" is 1000 and "2.5" fails the floor test. The upper
  // limit keeps the cast to 64 bits in range, as converting a larger double than the type can hold
  // is undefined. Above 2^53 not all whole numbers exist as doubles, so such counts may be
  // rounded.
  if (!number(argument, count) || count != std::floor(count) || count > 1e18) {
    error = "'" + argument + "' is neither a byte count nor 'forever'";
    return false;
  }
  with_peer(s, [count](SerialPeer& peer) { peer.send(static_cast<std::uint64_t>(count)); });
  return true;
}

bool usart0_cts_off_until(Settings& s, const std::string& argument, std::string& error) {
  double until = 0;
  if (!number(argument, until)) {
    error = "'" + argument + "' is not a number of seconds";
    return false;
  }
  // Beyond the range of simulated time it is held for ever.
  with_peer(s, [until](SerialPeer& peer) {
    peer.set_cts(false);
    // The limit is tested before the conversion, so from_seconds() never gets a time that
    // simulated time cannot hold. Without the second call, the inactive level set above simply
    // stays.
    if (until < to_seconds(forever)) peer.set_cts_at(from_seconds(until), true);
  });
  return true;
}

bool usart0_flow(Settings& s, const std::string& argument, std::string& error) {
  if (argument != "rtscts" && argument != "none") {
    error = "'" + argument + "' is neither 'rtscts' nor 'none'";
    return false;
  }
  bool on = argument == "rtscts";
  with_peer(s, [on](SerialPeer& peer) { peer.set_flow_control(on); });
  return true;
}

bool usart0_rts_lag(Settings& s, const std::string& argument, std::string& error) {
  double count = 0;
  // The range test also makes the cast to unsigned exact: what passes is a whole number from 0 to
  // 1000.
  if (!number(argument, count) || count != std::floor(count) || count > 1000) {
    error = "'" + argument + "' is not a character count from 0 to 1000";
    return false;
  }
  with_peer(s, [count](SerialPeer& peer) { peer.set_rts_lag(static_cast<unsigned>(count)); });
  return true;
}

bool usart0_baud(Settings& s, const std::string& argument, std::string& error) {
  double rate = 0;
  // A rate need not be whole, unlike the counts above; it goes to the peer as a double.
  if (!number(argument, rate) || rate < 50 || rate > 12e6) {
    error = "'" + argument + "' is not a rate from 50 to 12000000 bit/s";
    return false;
  }
  with_peer(s, [rate](SerialPeer& peer) { peer.set_baud(rate); });
  return true;
}

}  // namespace qn48sim::cli
