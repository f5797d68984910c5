// A terminal on a serial line at 115200 baud, 8 data bits, no parity, one stop bit,
// with RTS/CTS flow control: it records what the controller sends (with arrival times,
// optionally echoed as the board's console), sends typed bytes and a byte pattern while
// the controller's RTS is active (or a few more after it drops, as a sender with a FIFO
// does), and drives the controller's CTS. Without flow control it sends whatever RTS shows. It sends back to back (a burst) or with a gap before each
// character (a trickle); at a rate it is set to, or with low stop bits, its characters
// reach the controller as framing errors. Unasked, a controller at another rate than the
// peer's is a fault.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/model.h"
#include "core/serial_line.h"

namespace qn48sim {

struct SerialPeerConfig {
  std::string_view name;
};

class SerialPeer : public SerialDevice {
 public:
  static constexpr double baud = 115200;
  static constexpr double bits_per_char = 10;
  static constexpr double baud_tolerance = 0.025;

  struct Byte {
    Time time;  // when its stop bit arrived
    std::uint8_t value;
  };

  SerialPeer(Env& env, const SerialPeerConfig& config, SerialLine& line);
  SerialPeer(const SerialPeer&) = delete;
  SerialPeer& operator=(const SerialPeer&) = delete;

  // What the controller has sent.
  const std::vector<Byte>& received() const { return received_; }
  std::string text() const;
  // Echo every received byte to the board's console.
  void set_console(bool on) { console_ = on; }

  // Sends `count` more bytes (the pattern 0, 1, 2, ... 255, 0, ...), or bytes
  // without end; each character starts only while RTS is active.
  void send(std::uint64_t count);
  void send_forever();
  void stop_sending() { remaining_ = 0; }
  // Sends `bytes` as typed at a terminal, ahead of any pattern bytes still to come.
  void type(const std::string& bytes);
  std::uint64_t sent() const { return sent_; }  // typed and pattern bytes
  bool sending() const { return char_event_ != 0; }

  // Flow control: with it (the default) each character waits for RTS; without it the peer
  // sends whatever RTS shows and needs no RTS line.
  void set_flow_control(bool on) { flow_control_ = on; next_char(); }
  // With flow control, the characters still sent after RTS goes inactive, beyond the one
  // under way (a sender whose FIFO was already loaded); default 0.
  void set_rts_lag(unsigned count) { rts_lag_ = count; }
  // The peer's rate in both directions (default 115200): a controller at another rate
  // reads framing errors, and the peer does not capture what it cannot read.
  void set_baud(double rate);
  double rate() const { return rate_; }
  // Idle time before each character: 0 (the default) sends a burst.
  void set_gap(Time gap) { gap_ = gap; }
  // The next `count` characters go out with a low stop bit.
  void send_framing_errors(unsigned count) { framing_errors_ += count; }
  // Characters at another rate or with a framing error, not captured.
  unsigned garbled() const { return garbled_; }

  // CTS of the controller: active lets it transmit; a change at a given time.
  void set_cts(bool active) { line_.set_cts(active); }
  void set_cts_at(Time at, bool active);

  static Time char_time() { return cycles(bits_per_char, baud); }

  // SerialDevice
  SerialReply receive(const SerialChar& c) override;
  void rts_changed(bool active) override;

 private:
  SerialFormat own_format() const { return {rate_}; }
  Time char_period() const { return own_format().char_time(); }
  bool matches(const SerialFormat& f, const char* direction);
  bool readable(const SerialFormat& f) const;
  void stop();
  void next_char();
  void char_done();
  void capture(std::uint8_t c);

  Env& env_;
  SerialLine& line_;
  std::vector<Byte> received_;
  bool console_ = false;
  std::deque<std::uint8_t> typed_;
  std::uint64_t remaining_ = 0, sent_ = 0;
  std::uint8_t pattern_ = 0;
  EventId char_event_ = 0;
  bool flow_control_ = true, rate_chosen_ = false;
  double rate_ = baud;
  Time gap_ = 0;
  unsigned framing_errors_ = 0, garbled_ = 0;
  unsigned rts_lag_ = 0, lag_left_ = 0;  // lag_left_: still to send since RTS dropped
};

}  // namespace qn48sim
