// The T=0 command engine of the simulated smart card: it collects each 5-byte header
// (CLA INS P1 P2 P3) and answers with procedure bytes, data and status words:
//   INS 10 (case 1)          90 00
//   INS 20, P3 2 (case 2)    INS 12 34 90 00; or 6A 82 at once; or INS^FF before each byte
//   INS 30, P3 2 (case 3)    INS, takes 2 data bytes, 90 00
//   INS 84, P3 8             INS, 8 challenge bytes, 90 00
//   INS B0, P3 0             INS, 256 bytes (0, 1, ... FF), 90 00
//   anything else            6D 00 (instruction not supported)
// Knobs put null bytes (60) and a delay before every procedure byte (INS, INS^FF, SW1).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/model.h"

namespace qn48sim {

enum class T0Case2 { Data, Refused, ByteByByte };

struct T0Knobs {
  T0Case2 case2 = T0Case2::Data;
  unsigned nulls = 0;  // null bytes before each procedure byte
  Time delay = 0;      // before each procedure byte (and its null bytes)
};

inline constexpr Time t0_max_delay = from_seconds(0.5);
inline constexpr std::array<std::uint8_t, 8> t0_challenge{0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7};

struct T0Byte {
  std::uint8_t value;
  Time delay = 0;  // before its start bit
  bool operator==(const T0Byte&) const = default;
};

class T0Engine {
 public:
  explicit T0Engine(const T0Knobs& knobs) : knobs_(knobs) {}
  // After an answer to reset: waits for a header.
  void reset();
  // A character the card took from the reader; what it sends in answer (often nothing yet).
  std::vector<T0Byte> take(std::uint8_t c);

 private:
  std::vector<T0Byte> command();
  void procedure(std::vector<T0Byte>& out, std::uint8_t b) const;
  static void status(std::vector<T0Byte>& out, std::uint8_t sw2) { out.push_back({sw2}); }

  const T0Knobs& knobs_;
  std::array<std::uint8_t, 5> header_{};
  unsigned header_bytes_ = 0;
  unsigned data_expected_ = 0;  // case 3: data bytes still to come
};

}  // namespace qn48sim
