// The smart-card socket and the card in it. The socket's switch holds its detect pad low
// while a card is in. The card answers a rising reset, its clock running, after a set
// number of card clocks with its ATR, then runs its T=0 engine; it sends at its own bit
// (etu_clocks card clocks) and samples what it receives mid-bit by its own clock, so a
// reader at another rate garbles characters once the drift passes half a bit. It repeats
// a character the reader refuses (up to card_repeats times) and refuses one with a
// parity error. It is mute while its clock is stopped or above its fmax, in reset, and
// out of the socket; a removed card loses its state.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "board/smart_card_presets.h"
#include "board/smart_card_t0.h"
#include "core/clocked_counter.h"
#include "core/iso7816_port.h"
#include "core/model.h"

namespace qn48sim {

struct SmartCardConfig {
  std::string_view name;
  Pin detect;  // the socket's switch: low while a card is in
  Pin reset;   // the card's reset contact
};

class SmartCard : public Iso7816Card {
 public:
  static constexpr unsigned card_repeats = 3;
  // Bits from a received character's parity bit to the start bit of the card's answer.
  static constexpr unsigned turnaround_bits = 12;

  SmartCard(Env& env, const SmartCardConfig& config, const SmartCardSettings& settings, Iso7816Reader& reader);

  // Takes the card out of the socket, or puts it back, at simulated time `at` (now when
  // that has passed); false when the socket was configured empty.
  bool remove_at(Time at);
  bool insert_at(Time at);
  bool inserted() const { return inserted_; }

  // The knobs, also changeable while running.
  SmartCardSettings& settings() { return settings_; }
  // Every character the card took (acknowledged) and sent (acknowledged by the reader),
  // since power-on.
  const std::vector<std::uint8_t>& received() const { return received_; }
  const std::vector<std::uint8_t>& sent() const { return sent_; }
  unsigned answers_to_reset() const { return atrs_; }

  // Iso7816Card
  void clock_changed() override;
  SerialReply receive(const SerialChar& c) override;

 private:
  double usable_clock() const;  // the card clock while the card can run on it, else 0
  void set_inserted(bool in);
  void reset_changed(bool high);
  void stop();
  void answer_to_reset();
  void queue(const std::vector<T0Byte>& bytes, Time first_delay);
  void pump();
  void start_char();
  void parity_bit_sent();
  bool corrupted() const;

  Env& env_;
  SmartCardConfig config_;
  SmartCardSettings settings_;
  Iso7816Reader& reader_;
  T0Engine engine_;
  ClockedCounter clocks_;  // card clocks since the rising reset, until the ATR
  bool inserted_ = false, running_ = false;  // running: its ATR has begun
  std::deque<T0Byte> out_;
  bool busy_ = false;  // a character or a delay under way
  double char_rate_ = 0;
  unsigned tx_index_ = 0, tx_attempt_ = 0, rx_index_ = 0, rx_attempt_ = 0;
  EventId event_ = 0;
  std::vector<std::uint8_t> received_, sent_;
  unsigned atrs_ = 0;
};

}  // namespace qn48sim
