/*
 * Turns a card description such as "default,nulls=2,refuse=5:1" into SmartCardSettings.
 * parse_smart_card() takes the text before the first comma as a preset, which supplies the ATR,
 * then hands the remaining NAME=VALUE items to knob() from left to right, so a knob given twice
 * keeps its last value. The first item that fails ends the parse with one line in `error` and no
 * settings. The small parsers below report failure by their return value alone, and knob() words
 * the message.
 */
#include "board/smart_card_presets.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace qn48sim {

namespace {

using Bytes = std::vector<std::uint8_t>;

// TS, T0 = F0, nine groups TA TB TC TD (each TD announcing the next group, protocol T=0):
// 38 bytes, past the 33 that ISO 7816-3 allows.
Bytes long_chain() {
  Bytes atr{0x3B, 0xF0, 0x11, 0x00, 0x00, 0xF0};
  // The first six bytes include group 1, and groups 2 to 9 add four each: 6 + 8 × 4 = 38. The last
  // TD is 0x00, which announces no further group.
  for (std::uint8_t group = 2; group <= 9; ++group)
    atr.insert(atr.end(), {group, static_cast<std::uint8_t>(0x20 | group), static_cast<std::uint8_t>(0x40 | group),
                           static_cast<std::uint8_t>(group == 9 ? 0x00 : 0xF0)});
  return atr;
}

// TD1 and TD2 announce T=1 (TA3 IFSC 254, TB3 BWI 4 CWI 5), one historical byte, then
// TCK: the exclusive-or of T0 to it is 0.
Bytes t1_with_tck() {
  Bytes atr{0x3B, 0x81, 0x81, 0x31, 0xFE, 0x45, 0x41};
  std::uint8_t tck = 0;
  // Starts at 1 because TS is outside the checksum. These bytes give 0xCB.
  for (std::size_t i = 1; i < atr.size(); ++i) tck ^= atr[i];
  atr.push_back(tck);
  return atr;
}

// strtod needs a terminated string, hence the copy, and signals overflow through errno, which it
// never clears itself. The end pointer must reach the terminator, so "5x" fails; empty text would
// pass that test and is refused separately. `out` is overwritten even on failure.
bool number(std::string_view text, double max, double& out) {
  std::string copy(text);
  char* end = nullptr;
  errno = 0;
  out = std::strtod(copy.c_str(), &end);
  return !copy.empty() && !*end && !errno && std::isfinite(out) && out >= 0 && out <= max;
}

// Accepts any spelling of a whole value, so "1e3" is 1000. `max` must fit an unsigned, or the cast
// is undefined. `out` changes only on success.
bool whole(std::string_view text, double max, unsigned& out) {
  double v = 0;
  if (!number(text, max, v) || v != std::floor(v)) return false;
  out = static_cast<unsigned>(v);
  return true;
}

// "5:2" gives index 5 and times 2; "5" alone keeps the default times. "5:" fails because the part
// after the colon is empty.
std::optional<CardCharFault> char_fault(std::string_view text) {
  CardCharFault f;
  std::size_t colon = text.find(':');
  if (!whole(text.substr(0, colon), 1e6, f.index)) return std::nullopt;
  if (colon != std::string_view::npos && (!whole(text.substr(colon + 1), 1e6, f.times) || f.times == 0))
    return std::nullopt;
  return f;
}

bool case2(std::string_view value, T0Case2& out) {
  if (value == "data") out = T0Case2::Data;
  else if (value == "6a82") out = T0Case2::Refused;
  else if (value == "xor") out = T0Case2::ByteByByte;
  else return false;
  return true;
}

// One knob "name=value" applied to `s`; false with `error`.
bool knob(std::string_view name, std::string_view value, SmartCardSettings& s, std::string& error) {
  double v = 0;
  // Returns false so that a branch can set the message and leave in one statement.
  auto bad = [&](const char* expected) {
    error = "card " + std::string(name) + " '" + std::string(value) + "' is not " + expected;
    return false;
  };
  if (name == "atr-clocks") {
    // The value is stored before the lower limit is checked; a failure does no harm since the
    // caller then discards the settings.
    if (!whole(value, card_max_atr_clocks, s.atr_clocks) || s.atr_clocks < card_min_atr_clocks)
      return bad("a number of card clocks from 400 to 40000");
  } else if (name == "fmax") {
    if (!number(value, 1e9, v) || v == 0) return bad("a frequency in Hz");
    s.fmax_hz = v;
  } else if (name == "nulls") {
    if (!whole(value, 1000, s.t0.nulls)) return bad("a number of null bytes up to 1000");
  } else if (name == "delay") {
    if (!number(value, to_seconds(t0_max_delay), v)) return bad("a number of seconds up to 0.5");
    s.t0.delay = from_seconds(v);
  } else if (name == "case2") {
    if (!case2(value, s.t0.case2)) return bad("data, 6a82 or xor");
  } else if (name == "refuse" || name == "corrupt") {
    std::optional<CardCharFault> f = char_fault(value);
    if (!f) return bad("INDEX[:TIMES]");
    (name == "refuse" ? s.refuse : s.corrupt) = f;
  } else {
    error = "unknown card knob '" + std::string(name) + "'";
    return false;
  }
  return true;
}

}  // namespace

// Keep in step with card_preset_atr() and the list in the unknown-card message. "none" is absent
// because parse_smart_card() handles it before any preset lookup.
const std::vector<std::string_view>& card_presets() {
  static const std::vector<std::string_view> names{"default", "minimal", "td2", "long", "t1", "mute"};
  return names;
}

std::optional<Bytes> card_preset_atr(std::string_view preset) {
  if (preset == "default") return Bytes{0x3B, 0xF2, 0x11, 0x00, 0x00, 0x00, 0x4F, 0x4B};
  if (preset == "minimal") return Bytes{0x3B, 0x00};
  if (preset == "td2") return Bytes{0x3B, 0x92, 0x11, 0x80, 0x00, 0x41, 0x42};
  if (preset == "long") return long_chain();
  if (preset == "t1") return t1_with_tck();
  // An empty ATR is a known preset, unlike nullopt: the card is in the socket but a reset never
  // starts an answer.
  if (preset == "mute") return Bytes{};
  return std::nullopt;
}

std::optional<SmartCardSettings> parse_smart_card(std::string_view text, std::string& error) {
  SmartCardSettings s;
  // Only the bare word matches; "none" followed by knobs is looked up as a preset and refused.
  if (text == "none") {
    s.present = false;
    return s;
  }
  std::size_t comma = text.find(',');
  s.preset = std::string(text.substr(0, comma));
  std::optional<Bytes> atr = card_preset_atr(s.preset);
  if (!atr) {
    error = "unknown card '" + s.preset + "' (default, minimal, td2, long, t1, mute or none)";
    return std::nullopt;
  }
  s.atr = *atr;
  while (comma != std::string_view::npos) {
    // A trailing comma leaves an empty item, which has no '=' and is refused below.
    text = text.substr(comma + 1);
    comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      error = "card knob '" + std::string(item) + "' is not NAME=VALUE";
      return std::nullopt;
    }
    if (!knob(item.substr(0, eq), item.substr(eq + 1), s, error)) return std::nullopt;
  }
  return s;
}

}  // namespace qn48sim
