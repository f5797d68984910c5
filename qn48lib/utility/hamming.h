#pragma once
// Hamming code over 256-byte blocks: 3 code bytes per block correct one wrong data bit,
// recognise one wrong code bit and detect two wrong bits.
#include <stdint.h>

inline constexpr uint8_t HammingResult_Clean = 0;
inline constexpr uint8_t HammingResult_Corrected = 1;
inline constexpr uint8_t HammingResult_CodeError = 2;
inline constexpr uint8_t HammingResult_Uncorrectable = 3;

inline constexpr uint32_t Hamming_BlockSize = 256;
inline constexpr uint32_t Hamming_CodeSize = 3;

extern "C" {
// The code of each whole 256-byte block of data, 3 bytes per block. size must be a multiple
// of 256 (a check of the debug flavour); a partial last block is left out.
void Hamming_Compute256x(const uint8_t *data, uint32_t size, uint8_t *code);
// Checks each whole block against its stored code, correcting a single wrong data bit in
// place. HammingResult_*; the first block that gives 2 or 3 ends the check.
uint8_t Hamming_Verify256x(uint8_t *data, uint32_t size, const uint8_t *code);
}
