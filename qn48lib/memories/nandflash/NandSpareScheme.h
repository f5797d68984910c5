/*
 * Describes each spare layout as lists of byte offsets into the spare area, so that one set of
 * accessors serves every page size: they move bytes between a spare buffer and a marker or a
 * packed run of codes, and never touch the chip.
 */
#pragma once
// Spare-area layouts: where the bad-block marker, the ECC bytes and the free bytes lie.
#include <stdint.h>

inline constexpr unsigned NandSpareScheme_MaxEccBytes = 24;
inline constexpr unsigned NandSpareScheme_MaxExtraBytes = 38;

struct NandSpareScheme {
  uint8_t badBlockMarkerPosition;
  uint8_t numEccBytes;
  // Only the first numEccBytes entries count; the rest are zero filling, not position 0.
  uint8_t eccBytesPositions[NandSpareScheme_MaxEccBytes];
  uint8_t numExtraBytes;
  uint8_t extraBytesPositions[NandSpareScheme_MaxExtraBytes];
};

extern "C" {
extern const NandSpareScheme nandSpareScheme256;
extern const NandSpareScheme nandSpareScheme512;
extern const NandSpareScheme nandSpareScheme2048;

void NandSpareScheme_ReadBadBlockMarker(const NandSpareScheme *scheme, const uint8_t *spare,
                                        uint8_t *marker);
void NandSpareScheme_WriteBadBlockMarker(const NandSpareScheme *scheme, uint8_t *spare,
                                         uint8_t marker);
void NandSpareScheme_ReadEcc(const NandSpareScheme *scheme, const uint8_t *spare, uint8_t *ecc);
void NandSpareScheme_WriteEcc(const NandSpareScheme *scheme, uint8_t *spare, const uint8_t *ecc);
}
