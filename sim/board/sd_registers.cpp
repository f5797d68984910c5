#include "board/sd_registers.h"

namespace qn48sim::sd {

std::uint8_t crc7(std::span<const std::uint8_t> bytes) {
  std::uint8_t crc = 0;
  for (std::uint8_t byte : bytes) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool in = ((byte >> bit) & 1) != ((crc >> 6) & 1);
      crc = static_cast<std::uint8_t>((crc << 1) & 0x7F);
      if (in) crc ^= 0x09;
    }
  }
  return crc;
}

std::uint32_t bits(const Register128& r, unsigned hi, unsigned lo) {
  std::uint32_t v = 0;
  for (unsigned b = hi + 1; b-- > lo;) v = (v << 1) | ((r[3 - b / 32] >> (b % 32)) & 1);
  return v;
}

void set_bits(Register128& r, unsigned hi, unsigned lo, std::uint32_t value) {
  for (unsigned b = lo; b <= hi; ++b, value >>= 1) {
    std::uint32_t& w = r[3 - b / 32];
    const std::uint32_t m = 1u << (b % 32);
    w = (value & 1) ? (w | m) : (w & ~m);
  }
}

void seal(Register128& r) {
  std::array<std::uint8_t, 15> bytes{};
  for (unsigned i = 0; i < 15; ++i) bytes[i] = static_cast<std::uint8_t>(r[i / 4] >> (24 - 8 * (i % 4)));
  set_bits(r, 7, 1, crc7(bytes));
  set_bits(r, 0, 0, 1);
}

Register128 csd(const CsdFields& f) {
  Register128 r{};
  set_bits(r, 127, 126, f.mmc ? 2 : f.structure);
  if (f.mmc) set_bits(r, 125, 122, 3);    // SPEC_VERS: version 3.1 of the MMC standard
  set_bits(r, 119, 112, 0x0E);            // TAAC: 1 ms
  set_bits(r, 103, 96, f.tran_speed);
  set_bits(r, 95, 84, 0x5B5);             // command classes
  set_bits(r, 83, 80, f.read_bl_len);
  set_bits(r, 46, 46, 1);                 // ERASE_BLK_EN
  set_bits(r, 45, 39, 0x7F);              // SECTOR_SIZE
  set_bits(r, 28, 26, 2);                 // R2W_FACTOR
  set_bits(r, 25, 22, f.structure == 1 ? 9 : f.read_bl_len);  // WRITE_BL_LEN
  if (f.structure == 1) {
    set_bits(r, 69, 48, f.c_size);
  } else {
    set_bits(r, 79, 79, 1);               // READ_BL_PARTIAL
    set_bits(r, 73, 62, f.c_size);
    set_bits(r, 61, 50, 0xFFF);           // supply currents, the highest
    set_bits(r, 49, 47, f.c_size_mult);
  }
  seal(r);
  return r;
}

std::uint64_t capacity(const CsdFields& f) {
  if (f.structure == 1) return (std::uint64_t{f.c_size} + 1) * 512 * 1024;
  return (std::uint64_t{f.c_size} + 1) << (f.c_size_mult + 2 + f.read_bl_len);
}

Register128 cid(bool mmc) {
  Register128 r{};
  set_bits(r, 127, 120, 0x51);                             // maker
  set_bits(r, 119, 104, ('Q' << 8) | 'N');                 // application
  set_bits(r, 103, 72, mmc ? 0x4D4D4353 : 0x53443136);     // product name "MMCS" / "SD16"
  set_bits(r, 71, 64, '0');
  set_bits(r, 63, 56, 0x10);                               // revision 1.0
  set_bits(r, 55, 24, 0x00C0FFEE);                         // serial number
  set_bits(r, 19, 8, 0x1AC);                               // made December 2026
  seal(r);
  return r;
}

namespace {

// The level of data line `line` at clock `clock` of a block driven on `lines` lines:
// its data bits, then its CRC and end bit, then idle; lines it does not drive stay high.
// The CRC is not computed here: those clocks read high, as the idle lines do.
bool line_level(const std::vector<std::uint8_t>& data, unsigned lines, unsigned line, std::size_t clock) {
  if (line >= lines) return true;
  const std::size_t bit = clock * lines + (lines - 1 - line);  // DAT3 carries the first bit of a nibble
  if (bit >= data.size() * 8) return true;
  return (data[bit / 8] >> (7 - bit % 8)) & 1;
}

}  // namespace

std::vector<std::uint8_t> as_received(const std::vector<std::uint8_t>& data, unsigned card_lines, unsigned host_lines) {
  if (card_lines == host_lines) return data;
  std::vector<std::uint8_t> out(data.size(), 0);
  for (std::size_t bit = 0; bit < data.size() * 8; ++bit) {
    const std::size_t clock = bit / host_lines;
    const unsigned line = host_lines - 1 - static_cast<unsigned>(bit % host_lines);
    if (line_level(data, card_lines, line, clock)) out[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
  }
  return out;
}

}  // namespace qn48sim::sd
