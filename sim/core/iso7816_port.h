// The smart-card side of a reader (a USART in ISO 7816 mode) and the card in its socket:
// the clock the reader drives on the card's clock contact, and characters both ways on
// the one half-duplex I/O line, each answered in its guard time by the receiver's error
// signal (ISO 7816-3, T=0). A character carries the sender's bit rate; the receiver
// reads it with its own (iso7816_sample).
#pragma once

#include <cstdint>
#include <string>

#include "core/serial_line.h"

namespace qn48sim {

// The card's end.
class Iso7816Card {
 public:
  virtual ~Iso7816Card() = default;
  // The reader's card clock started, stopped or changed frequency.
  virtual void clock_changed() = 0;
  // A character from the reader, its parity bit complete; ErrorSignal to refuse it.
  virtual SerialReply receive(const SerialChar& c) = 0;
};

// The reader's end, as the card sees it.
class Iso7816Reader {
 public:
  virtual ~Iso7816Reader() = default;
  virtual const std::string& reader_name() const = 0;
  virtual void attach(Iso7816Card& card) = 0;
  // The frequency on the card's clock contact, 0 while the clock is stopped.
  virtual double card_clock_hz() const = 0;
  // A character from the card, its parity bit complete; ErrorSignal when the reader
  // refuses it.
  virtual SerialReply send(const SerialChar& c) = 0;
};

// A T=0 character as a receiver at `baud` reads it: from the sender's start edge it
// samples each bit in its middle by its own clock, so a rate mismatch garbles a bit only
// once the drift passes half a bit. The sender's line: start bit, 8 data bits (least
// significant first), even parity (inverted by serial_parity), then high.
struct Iso7816Sample {
  std::uint8_t data = 0;
  bool parity_error = false;
  bool framing_error = false;  // start bit high, or the first guard bit low
};

inline Iso7816Sample iso7816_sample(const SerialChar& c, double baud) {
  unsigned parity = static_cast<unsigned>(__builtin_parity(c.data & 0xFFu)) ^ ((c.errors & serial_parity) ? 1u : 0u);
  auto sent = [&](unsigned bit) -> unsigned {
    if (bit == 0) return 0;
    if (bit <= 8) return (c.data >> (bit - 1)) & 1u;
    return bit == 9 ? parity : 1u;
  };
  auto sampled = [&](unsigned bit) { return sent(static_cast<unsigned>((bit + 0.5) * c.format.baud / baud)); };
  Iso7816Sample s;
  unsigned ones = 0;
  for (unsigned bit = 1; bit <= 8; ++bit) {
    unsigned b = sampled(bit);
    s.data = static_cast<std::uint8_t>(s.data | b << (bit - 1));
    ones += b;
  }
  s.parity_error = ((ones + sampled(9)) & 1u) != 0;
  s.framing_error = sampled(0) != 0 || sampled(10) == 0 || (c.errors & serial_framing);
  return s;
}

}  // namespace qn48sim
