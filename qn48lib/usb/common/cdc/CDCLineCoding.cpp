/*
 * Fills a line coding record in its wire layout, after checking the three character format codes.
 */
#include "usb/common/cdc/CDCLineCoding.h"

#include "utility/trace.h"

extern "C" void CDCLineCoding_Initialize(CDCLineCoding *lineCoding, unsigned int bitrate,
                                         uint8_t stopbits, uint8_t parity, uint8_t databits)
{
  REQUIRE(stopbits <= CDCLineCoding_TWOSTOPBITS,
          "CDCLineCoding_Initialize: Invalid stopbits value (%d)\n\r", stopbits);
  REQUIRE(parity <= CDCLineCoding_SPACEPARITY,
          "CDCLineCoding_Initialize: Invalid parity value (%d)\n\r", parity);
  // 16 is accepted besides the range 5 to 8; 9 to 15 are refused.
  REQUIRE((databits >= 5 && databits <= 8) || databits == 16,
          "CDCLineCoding_Initialize: Invalid databits value (%d)\n\r", databits);
  // Storing through bytes needs no alignment and puts the low byte first: 115200 (0x0001C200)
  // becomes 00 C2 01 00.
  uint8_t *bytes = reinterpret_cast<uint8_t *>(lineCoding);
  for (unsigned i = 0; i < sizeof lineCoding->dwDTERate; ++i) {
    bytes[i] = static_cast<uint8_t>(bitrate >> (8 * i));
  }
  lineCoding->bCharFormat = stopbits;
  lineCoding->bParityType = parity;
  lineCoding->bDataBits = databits;
}
