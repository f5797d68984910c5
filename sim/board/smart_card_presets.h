// What the simulated smart card is: its answer to reset (a preset), when it gives it,
// its clock limit, its T=0 engine's knobs and the characters it refuses or corrupts;
// parsed from "PRESET[,knob...]" or "none".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/smart_card_t0.h"

namespace qn48sim {

// Attempts `times` of character `index` (from 0, counted from the answer to reset for
// what the card sends, from its first received character for what it receives).
struct CardCharFault {
  unsigned index = 0;
  unsigned times = 1;
};

struct SmartCardSettings {
  bool present = true;  // false: the socket is empty
  std::string preset = "default";
  std::vector<std::uint8_t> atr;  // empty: a mute card
  unsigned atr_clocks = 5000;     // card clocks from the rising reset to the ATR's start bit
  double fmax_hz = 5e6;           // mute above this clock
  unsigned etu_clocks = 372;      // its bit: card clocks
  T0Knobs t0;
  std::optional<CardCharFault> refuse;   // received: refused with the error signal
  std::optional<CardCharFault> corrupt;  // sent: with a parity error
};

inline constexpr unsigned card_min_atr_clocks = 400, card_max_atr_clocks = 40000;

// The ATR presets: default (3B F2 11 00 00 00 4F 4B), minimal (3B 00), td2
// (3B 92 11 80 00 41 42), long (an interface chain past 33 bytes), t1 (T=1 with its
// TCK), mute (none); empty for an unknown name.
std::optional<std::vector<std::uint8_t>> card_preset_atr(std::string_view preset);
const std::vector<std::string_view>& card_presets();

// "PRESET[,knob...]|none" with knobs atr-clocks=N (400-40000), fmax=HZ, nulls=N,
// delay=SECONDS (up to 0.5), case2=data|6a82|xor, refuse=I[:N], corrupt=I[:N]. Nothing,
// with a one-line `error`, for anything else.
std::optional<SmartCardSettings> parse_smart_card(std::string_view text, std::string& error);

}  // namespace qn48sim
