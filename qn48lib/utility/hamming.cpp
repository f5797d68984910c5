// Hamming code over 256-byte blocks: line parities of the byte indices, column parities of
// the bit positions, packed most significant first and stored inverted.
#include "utility/hamming.h"

#include "utility/trace.h"

namespace {

constexpr unsigned SINGLE_DATA_BIT_SYNDROME = 11;  // one bit of each of the 11 parity pairs
constexpr unsigned SINGLE_CODE_BIT_SYNDROME = 1;

uint8_t CountBitsInByte(uint8_t byte) {
  uint8_t count = 0;
  while (byte != 0) {
    count = static_cast<uint8_t>(count + (byte & 1));
    byte = static_cast<uint8_t>(byte >> 1);
  }
  return count;
}

unsigned CountBitsInCode256(const uint8_t *code) {
  return CountBitsInByte(code[0]) + CountBitsInByte(code[1]) + CountBitsInByte(code[2]);
}

// Interleaves the four bits of odd (at 7, 5, 3, 1) and even (at 6, 4, 2, 0).
uint8_t interleave4(unsigned odd, unsigned even) {
  // Example: odd 0101 and even 1010 give 01100110.
  unsigned packed = 0;
  for (unsigned k = 0; k < 4; k++) {
    packed |= ((odd >> k) & 1) << (2 * k + 1);
    packed |= ((even >> k) & 1) << (2 * k);
  }
  return static_cast<uint8_t>(packed);
}

// The bits at positions 7, 5, 3, 1 of a syndrome byte, as a 4-bit value.
unsigned oddBits(uint8_t byte) {
  unsigned value = 0;
  for (unsigned k = 0; k < 4; k++) {
    value |= ((byte >> (2 * k + 1)) & 1) << k;
  }
  return value;
}

void Compute256(const uint8_t *data, uint8_t *code) {
  unsigned lineOdd = 0;
  unsigned lineEven = 0;
  unsigned column = 0;
  for (unsigned i = 0; i < Hamming_BlockSize; i++) {
    column ^= data[i];
    // A byte with an even number of ones would flip each line parity an even number of times, so
    // only odd bytes count. A lone set bit in byte 5 gives lineOdd 0x05 and lineEven 0xFA.
    if (CountBitsInByte(data[i]) & 1) {
      lineOdd ^= i;
      lineEven ^= ~i & 0xFF;
    }
  }
  unsigned columnOdd = 0;
  unsigned columnEven = 0;
  for (unsigned k = 0; k < 8; k++) {
    // Bit k of column is the parity of bit k over the whole block. Bit 3 alone gives columnOdd 3
    // and columnEven 4.
    if (column & (1u << k)) {
      columnOdd ^= k;
      columnEven ^= 7 - k;
    }
  }
  code[0] = static_cast<uint8_t>(~interleave4(lineOdd >> 4, lineEven >> 4));
  code[1] = static_cast<uint8_t>(~interleave4(lineOdd & 0xF, lineEven & 0xF));
  // Six column bits fill positions 7 to 2; the inversion leaves the two low bits at 1.
  code[2] = static_cast<uint8_t>(~(interleave4(columnOdd, columnEven) << 2));
}

uint8_t Verify256(uint8_t *data, const uint8_t *stored) {
  uint8_t syndrome[Hamming_CodeSize];
  Compute256(data, syndrome);
  for (unsigned i = 0; i < Hamming_CodeSize; i++) {
    // Both codes are inverted, so the XOR cancels that and leaves a 1 for each parity that
    // differs.
    syndrome[i] = static_cast<uint8_t>(syndrome[i] ^ stored[i]);
  }
  const unsigned count = CountBitsInCode256(syndrome);
  if (count == 0) {
    return HammingResult_Clean;
  }
  if (count == SINGLE_DATA_BIT_SYNDROME) {
    // The odd parities spell out the position. Nibbles 5 and 3 give byte 0x53; the column bits sit
    // two places up, so oddBits returns 12 for bit 6 and the shift halves it.
    const unsigned byte = oddBits(syndrome[0]) << 4 | oddBits(syndrome[1]);
    const unsigned bit = oddBits(syndrome[2]) >> 1;
    data[byte] = static_cast<uint8_t>(data[byte] ^ (1u << bit));
    return HammingResult_Corrected;
  }
  // A wrong data bit would change eleven parities, so a single difference lies in the stored code
  // and the data is left alone.
  if (count == SINGLE_CODE_BIT_SYNDROME) {
    return HammingResult_CodeError;
  }
  return HammingResult_Uncorrectable;
}

}  // namespace

extern "C" {

void Hamming_Compute256x(const uint8_t *data, uint32_t size, uint8_t *code) {
  SANITY(size % Hamming_BlockSize == 0);
  // done never passes size, so the subtraction cannot wrap.
  for (uint32_t done = 0; size - done >= Hamming_BlockSize; done += Hamming_BlockSize) {
    Compute256(data + done, code);
    code += Hamming_CodeSize;
  }
}

uint8_t Hamming_Verify256x(uint8_t *data, uint32_t size, const uint8_t *code) {
  SANITY(size % Hamming_BlockSize == 0);
  uint8_t result = HammingResult_Clean;
  for (uint32_t done = 0; size - done >= Hamming_BlockSize; done += Hamming_BlockSize) {
    const uint8_t block = Verify256(data + done, code);
    // Corrections made in earlier blocks stay in the data; later blocks are not checked.
    if (block == HammingResult_CodeError || block == HammingResult_Uncorrectable) {
      return block;
    }
    // Kept to the end: a clean block after it does not reset the result.
    if (block == HammingResult_Corrected) {
      result = HammingResult_Corrected;
    }
    code += Hamming_CodeSize;
  }
  return result;
}

}  // extern "C"
