#pragma once
// The library's string routines (they replace the C library's).
#include <stddef.h>

extern "C" {
void *memset(void *pBuffer, int value, size_t num);
void *memcpy(void *pDestination, const void *pSource, size_t num);
size_t strlen(const char *pString);
// Copies up to and including the terminating zero, at most `count` characters;
// no zero filling.
char *strncpy(char *pDestination, const char *pSource, size_t count);
}
