/*
 * Turns the characters a reader sends into the card's replies, returned as lists of bytes with
 * delays. Characters fill a five-byte header, and the fifth one picks the answer by INS and P3.
 * After an accepted INS 30 a count of awaited data bytes takes precedence over header collection
 * until it reaches zero.
 */
#include "board/smart_card_t0.h"

namespace qn48sim {

namespace {
constexpr std::uint8_t null_byte = 0x60;
constexpr unsigned ins = 1, p3 = 4;
}  // namespace

void T0Engine::reset() {
  header_bytes_ = 0;
  data_expected_ = 0;
}

// The delay goes on the first byte added: with nulls=2 and b=0x90 the list gains 60 60 90, and
// only the first 60 waits.
void T0Engine::procedure(std::vector<T0Byte>& out, std::uint8_t b) const {
  std::size_t first = out.size();
  for (unsigned i = 0; i < knobs_.nulls; ++i) out.push_back({null_byte});
  out.push_back({b});
  out[first].delay = knobs_.delay;
}

std::vector<T0Byte> T0Engine::take(std::uint8_t c) {
  std::vector<T0Byte> out;
  // Data is counted, not kept; testing this first keeps it out of the header.
  if (data_expected_ > 0) {
    if (--data_expected_ == 0) {
      procedure(out, 0x90);
      status(out, 0x00);
    }
    return out;
  }
  header_[header_bytes_++] = c;
  if (header_bytes_ < header_.size()) return out;
  header_bytes_ = 0;
  return command();
}

std::vector<T0Byte> T0Engine::command() {
  std::vector<T0Byte> out;
  std::uint8_t i = header_[ins], n = header_[p3];
  auto data = [&out](auto&& bytes) {
    for (std::uint8_t b : bytes) out.push_back({b});
  };
  auto ok = [&] {
    procedure(out, 0x90);
    status(out, 0x00);
  };
  if (i == 0x10) {
    ok();
  } else if (i == 0x20 && n == 2 && knobs_.case2 == T0Case2::Refused) {
    procedure(out, 0x6A);
    status(out, 0x82);
  } else if (i == 0x20 && n == 2 && knobs_.case2 == T0Case2::ByteByByte) {
    // INS 20 complements to DF, so without nulls this sends DF 12 DF 34.
    for (std::uint8_t b : {0x12, 0x34}) {
      procedure(out, static_cast<std::uint8_t>(i ^ 0xFF));
      out.push_back({b});
    }
    ok();
  } else if (i == 0x20 && n == 2) {
    procedure(out, i);
    data(std::array<std::uint8_t, 2>{0x12, 0x34});
    ok();
  } else if (i == 0x30 && n == 2) {
    procedure(out, i);
    data_expected_ = n;  // take() answers after them
  } else if (i == 0x84 && n == t0_challenge.size()) {
    procedure(out, i);
    data(t0_challenge);
    ok();
  } else if (i == 0xB0 && n == 0) {
    procedure(out, i);
    for (unsigned b = 0; b < 256; ++b) out.push_back({static_cast<std::uint8_t>(b)});
    ok();
  } else {
    procedure(out, 0x6D);
    status(out, 0x00);
  }
  return out;
}

}  // namespace qn48sim
