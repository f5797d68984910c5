#pragma once
// The line coding of SET_LINE_CODING and GET_LINE_CODING, as it travels: 7 bytes,
// little-endian.
#include <stddef.h>
#include <stdint.h>

struct __attribute__((packed)) CDCLineCoding {
  uint32_t dwDTERate;  // bit/s; not aligned inside a record: read and written byte by byte
  uint8_t bCharFormat;
  uint8_t bParityType;
  uint8_t bDataBits;
};
static_assert(sizeof(CDCLineCoding) == 7);
static_assert(offsetof(CDCLineCoding, bCharFormat) == 4);

// bCharFormat
inline constexpr uint8_t CDCLineCoding_ONESTOPBIT = 0;
inline constexpr uint8_t CDCLineCoding_ONE5STOPBIT = 1;
inline constexpr uint8_t CDCLineCoding_TWOSTOPBITS = 2;
// bParityType
inline constexpr uint8_t CDCLineCoding_NOPARITY = 0;
inline constexpr uint8_t CDCLineCoding_ODDPARITY = 1;
inline constexpr uint8_t CDCLineCoding_EVENPARITY = 2;
inline constexpr uint8_t CDCLineCoding_MARKPARITY = 3;
inline constexpr uint8_t CDCLineCoding_SPACEPARITY = 4;

extern "C" {
// Checks the codes (debug flavour) and fills the record.
void CDCLineCoding_Initialize(CDCLineCoding *lineCoding, unsigned int bitrate, uint8_t stopbits,
                              uint8_t parity, uint8_t databits);
}
