// A terminal on a serial line at 115200 baud, 8 data bits, no parity, one stop bit,
// with RTS/CTS flow control: it records what the controller sends (with arrival times,
// optionally echoed as the board's console), sends typed bytes and a byte pattern while
// the controller's RTS is active, and drives the controller's CTS.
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

  // CTS of the controller: active lets it transmit; a change at a given time.
  void set_cts(bool active) { line_.set_cts(active); }
  void set_cts_at(Time at, bool active);

  static Time char_time() { return cycles(bits_per_char, baud); }

  // SerialDevice
  SerialReply receive(const SerialChar& c) override;
  void rts_changed(bool active) override;

 private:
  bool matches(const SerialFormat& f, const char* direction);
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
};

}  // namespace qn48sim
