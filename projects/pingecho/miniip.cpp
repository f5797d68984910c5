#include "miniip.h"

// The words are read byte by byte: a frame's words need not be aligned.
extern "C" unsigned short IcmpChksum(unsigned short *p, int len) {
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(p);
  unsigned int sum = 0;
  for (int i = 0; i < len; i++) {
    sum += static_cast<unsigned int>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  }
  while ((sum >> 16) != 0) {
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return static_cast<unsigned short>(~sum);
}
