#include "host/serial_peer.h"

#include <cmath>
#include <limits>

namespace qn48sim {

namespace {
constexpr std::uint64_t forever = std::numeric_limits<std::uint64_t>::max();

std::string describe(const SerialFormat& f) {
  return std::to_string(static_cast<long>(std::lround(f.baud))) + " baud, " + std::to_string(f.data_bits) +
         " data bits, " + (f.parity != SerialParity::None ? "parity" : "no parity");
}
}  // namespace

SerialPeer::SerialPeer(Env& env, const SerialPeerConfig&, SerialLine& line) : env_(env), line_(line) {
  line_.attach(*this);
}

// A character the controller garbled (its clock changed under it) was reported there.
SerialReply SerialPeer::receive(const SerialChar& c) {
  if (c.errors != 0 || (rate_chosen_ && !readable(c.format))) ++garbled_;
  else if (matches(c.format, "sends")) capture(static_cast<std::uint8_t>(c.data));
  return SerialReply::Ack;
}

void SerialPeer::set_baud(double rate) {
  rate_ = rate;
  rate_chosen_ = true;
}

void SerialPeer::rts_changed(bool active) {
  if (!active) lag_left_ = rts_lag_;
  next_char();
}

std::string SerialPeer::text() const {
  std::string out;
  for (const Byte& b : received_) out.push_back(static_cast<char>(b.value));
  return out;
}

// The peer reads and writes 8 data bits without parity; the stop bits do not matter
// to a receiver, and a rate within the tolerance still samples every bit right.
bool SerialPeer::readable(const SerialFormat& f) const {
  return f.data_bits == 8 && f.parity == SerialParity::None && std::fabs(f.baud - rate_) <= rate_ * baud_tolerance;
}

bool SerialPeer::matches(const SerialFormat& f, const char* direction) {
  bool ok = readable(f);
  if (!ok)
    env_.fault(line_.line_name() + " " + direction + " at " + describe(f) + "; the serial peer runs at " +
               describe(own_format()) + ": the character is garbled");
  return ok;
}

void SerialPeer::capture(std::uint8_t c) {
  received_.push_back({env_.now(), c});
  if (console_) env_.console(c);
}

void SerialPeer::send(std::uint64_t count) {
  remaining_ = count > forever - remaining_ ? forever : remaining_ + count;
  next_char();
}

void SerialPeer::send_forever() {
  remaining_ = forever;
  next_char();
}

void SerialPeer::type(const std::string& bytes) {
  typed_.insert(typed_.end(), bytes.begin(), bytes.end());
  next_char();
}

void SerialPeer::stop() {
  remaining_ = 0;
  typed_.clear();
}

void SerialPeer::set_cts_at(Time at, bool active) {
  env_.schedule(at > env_.now() ? at - env_.now() : 0, [this, active] { line_.set_cts(active); });
}

// With flow control a character starts only while RTS is active, or while the lag since
// it dropped lasts; one under way is always finished.
void SerialPeer::next_char() {
  if (char_event_ || (remaining_ == 0 && typed_.empty())) return;
  bool held = flow_control_ && !line_.rts();
  if (held && lag_left_ == 0) return;
  if (flow_control_ && !line_.routed(SerialSignal::Rts)) return stop();
  if (held) --lag_left_;
  char_event_ = env_.schedule(gap_ + char_period(), [this] { char_done(); });
}

void SerialPeer::char_done() {
  char_event_ = 0;
  if (!rate_chosen_ && !matches(line_.format(), "receives")) return stop();
  unsigned errors = 0;
  if (framing_errors_ > 0) {
    errors = serial_framing;
    --framing_errors_;
  }
  // Taken before it is sent: the USART's answer (RTS) may start the next one.
  std::uint8_t c = pattern_;
  if (!typed_.empty()) {
    c = typed_.front();
    typed_.pop_front();
  } else {
    ++pattern_;
    if (remaining_ != forever && remaining_ > 0) --remaining_;  // 0: stopped while under way
  }
  ++sent_;
  line_.send({c, own_format(), errors});
  next_char();
}

}  // namespace qn48sim
