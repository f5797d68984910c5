// A USART's ISO 7816 T=0 mode (US_MR mode 4): the card clock on SCK, characters of 8
// data bits and even parity on the half-duplex I/O line (TXD, no echo of the USART's own
// characters) timed in bits of US_FIDI card clocks, the error signal both ways (PARE and
// a refused received character, NACK and up to MAX_ITERATION repetitions of a refused
// sent one, then ITERATION), the error count US_NER and the receiver time-out in bit
// periods (US_RTOR, STTTO, RETTO, TIMEOUT). It shares the USART's holding registers and
// flags; the USART hands it its transmitter and line while the mode is selected.
#pragma once

#include <cstdint>
#include <string>

#include "core/clocked_counter.h"
#include "core/iso7816_port.h"

namespace qn48sim {

class Usart;

class UsartIso7816 : public Iso7816Reader {
 public:
  static constexpr std::uint32_t mode = 4;  // US_MR mode field
  static constexpr std::uint32_t MR_CLKO = 1u << 18;
  // INACK, DSNACK and FILTER: not modelled in any mode.
  static constexpr std::uint32_t unmodelled_bits = 1u << 20 | 1u << 21 | 1u << 28;
  // What a mode register value asks for that the model does not do, or "".
  static std::string unmodelled(std::uint32_t mr);
  // US_CSR bits of the mode.
  static constexpr std::uint32_t TIMEOUT = 1u << 8, ITERATION = 1u << 10, NACK = 1u << 13;
  static constexpr std::uint32_t status_bits = TIMEOUT | ITERATION | NACK;
  // US_CR commands of the mode.
  static constexpr std::uint32_t STTTO = 1u << 11, RSTIT = 1u << 13, RSTNACK = 1u << 14, RETTO = 1u << 15;
  static constexpr std::uint32_t control_bits = STTTO | RSTIT | RSTNACK | RETTO;
  // Bits after a character's parity bit in which the receiver may signal an error; a
  // sent character is followed by US_TTGR more.
  static constexpr unsigned guard_bits = 2;

  explicit UsartIso7816(Usart& usart);
  void reset();

  bool active() const;
  std::uint32_t status() const;
  // US_CR's commands of the mode.
  void control(std::uint32_t cr);
  // The transmitter takes the holding register when it is free and the bit clock runs.
  void start_char();
  // After a write or a clock change: the card clock, the bit rate and the time-out follow.
  void settings_changed();
  // Bits (etu) per second: the USART's card clock / US_FIDI; 0 while it does not run.
  double bit_rate() const;

  // Iso7816Reader
  const std::string& reader_name() const override;
  void attach(Iso7816Card& card) override { card_ = &card; }
  double card_clock_hz() const override;
  SerialReply send(const SerialChar& c) override;

 private:
  double clock_hz() const;  // the divided clock, also while SCK does not drive it out
  unsigned max_iteration() const;
  bool io_routed();
  void attempt();
  void parity_bit_sent();
  void char_done();
  void count_error();
  void restart_timeout();
  void timed_out();

  Usart& u_;
  Iso7816Card* card_ = nullptr;
  enum class Timeout { WaitsForChar, Counting, Stopped };
  Timeout timeout_state_ = Timeout::WaitsForChar;
  ClockedCounter timeout_clocks_;  // card clocks since the time-out counter was loaded
  bool timeout_ = false, iteration_ = false, nack_ = false;
  unsigned repeats_ = 0;   // repetitions of the character under way
  double char_rate_ = 0;   // its bit rate, fixed at its start bit
  double card_clock_ = 0;  // as last told to the card
  EventId event_ = 0;      // the next step of the character under way
};

}  // namespace qn48sim
