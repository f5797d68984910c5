// The three spare-area layouts and their accessors.
#include "memories/nandflash/NandSpareScheme.h"

extern "C" {

// An 8-byte spare, fully used: 3 ECC bytes, 4 free bytes and the marker at 5.
constinit const NandSpareScheme nandSpareScheme256 = {
    .badBlockMarkerPosition = 5,
    .numEccBytes = 3,
    .eccBytesPositions = {0, 1, 2},
    .numExtraBytes = 4,
    .extraBytesPositions = {3, 4, 6, 7},
};

// A 16-byte spare. The ECC bytes step around the marker at 5, and byte 4 is in neither list.
constinit const NandSpareScheme nandSpareScheme512 = {
    .badBlockMarkerPosition = 5,
    .numEccBytes = 6,
    .eccBytesPositions = {0, 1, 2, 3, 6, 7},
    .numExtraBytes = 8,
    .extraBytesPositions = {8, 9, 10, 11, 12, 13, 14, 15},
};

// A 64-byte spare with the codes in its last 24 bytes. Byte 1, next to the marker, is in neither
// list.
constinit const NandSpareScheme nandSpareScheme2048 = {
    .badBlockMarkerPosition = 0,
    .numEccBytes = 24,
    .eccBytesPositions = {40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51,
                          52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63},
    .numExtraBytes = 38,
    .extraBytesPositions = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                            15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
                            28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39},
};

void NandSpareScheme_ReadBadBlockMarker(const NandSpareScheme *scheme, const uint8_t *spare,
                                        uint8_t *marker) {
  *marker = spare[scheme->badBlockMarkerPosition];
}

void NandSpareScheme_WriteBadBlockMarker(const NandSpareScheme *scheme, uint8_t *spare,
                                         uint8_t marker) {
  // Only the buffer changes; the marker reaches the chip when the spare area is programmed.
  spare[scheme->badBlockMarkerPosition] = marker;
}

// Gathers the scattered code bytes into one run, in the order of the position list; ecc must hold
// numEccBytes bytes.
void NandSpareScheme_ReadEcc(const NandSpareScheme *scheme, const uint8_t *spare, uint8_t *ecc) {
  for (unsigned i = 0; i < scheme->numEccBytes; i++) {
    ecc[i] = spare[scheme->eccBytesPositions[i]];
  }
}

// The reverse of NandSpareScheme_ReadEcc, leaving other spare bytes untouched. With
// nandSpareScheme512, ecc[4] goes to spare[6], past the marker.
void NandSpareScheme_WriteEcc(const NandSpareScheme *scheme, uint8_t *spare, const uint8_t *ecc) {
  for (unsigned i = 0; i < scheme->numEccBytes; i++) {
    spare[scheme->eccBytesPositions[i]] = ecc[i];
  }
}

}  // extern "C"
