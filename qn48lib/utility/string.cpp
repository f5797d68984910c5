// String routines. Built with -fno-tree-loop-distribute-patterns, so that the compiler
// does not turn these loops into calls to themselves.
#include "utility/string.h"

#include <stdint.h>

namespace {

using word = uint32_t [[gnu::may_alias]];
constexpr size_t WORD = sizeof(uint32_t);

// Tests the low two address bits: 0x1004 passes, 0x1006 does not.
bool aligned(const void *p) { return (reinterpret_cast<uintptr_t>(p) & (WORD - 1)) == 0; }

}  // namespace

extern "C" {

void *memset(void *pBuffer, int value, size_t num) {
  unsigned char *p = static_cast<unsigned char *>(pBuffer);
  const unsigned char byte = static_cast<unsigned char>(value);
  if (aligned(p)) {
    // Repeats the byte in all four lanes: 0xAB becomes 0xABABABAB.
    const uint32_t pattern = byte * 0x01010101u;
    for (; num >= WORD; num -= WORD, p += WORD) {
      *reinterpret_cast<word *>(p) = pattern;
    }
  }
  // Stores what the word loop left, or everything when the start is unaligned: 10 bytes from an
  // aligned start are two words and two single bytes.
  for (; num > 0; num--) {
    *p++ = byte;
  }
  return pBuffer;
}

void *memcpy(void *pDestination, const void *pSource, size_t num) {
  unsigned char *d = static_cast<unsigned char *>(pDestination);
  const unsigned char *s = static_cast<const unsigned char *>(pSource);
  // Words are used only if both pointers are aligned; otherwise the byte loop copies the whole
  // block. The areas must not overlap.
  if (aligned(d) && aligned(s)) {
    for (; num >= WORD; num -= WORD, d += WORD, s += WORD) {
      *reinterpret_cast<word *>(d) = *reinterpret_cast<const word *>(s);
    }
  }
  for (; num > 0; num--) {
    *d++ = *s++;
  }
  return pDestination;
}

size_t strlen(const char *pString) {
  size_t length = 0;
  while (pString[length] != 0) {
    length++;
  }
  return length;
}

char *strncpy(char *pDestination, const char *pSource, size_t count) {
  // A source of `count` or more characters leaves no terminating zero: "abcd" with count 3 stores
  // just "abc".
  for (size_t i = 0; i < count; i++) {
    pDestination[i] = pSource[i];
    if (pSource[i] == 0) {
      break;
    }
  }
  return pDestination;
}

}  // extern "C"
