#pragma once
// The console formatter. printf, vprintf and vfprintf come from <stdio.h>.
#include <stdarg.h>
#include <stddef.h>

// Buffer of one printf call; a printed text holds at most MAX_STRING_SIZE - 1 characters.
inline constexpr size_t MAX_STRING_SIZE = 100;

extern "C" {
// Field writers: store the characters at pStr, no terminating zero; return their count.
int PutChar(char *pStr, char c);
int PutString(char *pStr, const char *pSource);
int PutUnsignedInt(char *pStr, char fill, int width, unsigned int value);
int PutSignedInt(char *pStr, char fill, int width, int value);
int PutHexa(char *pStr, char fill, int width, unsigned char maj, unsigned int value);

// Conversions d i u x X s c, %%, a 0 fill flag and a decimal width (modulo 256).
// Returns the characters produced (at most length - 1 stored, then a zero), or -1 at an
// unsupported conversion.
int vsnprintf(char *pStr, size_t length, const char *pFormat, va_list ap);
int snprintf(char *pString, size_t length, const char *pFormat, ...);
int vsprintf(char *pString, const char *pFormat, va_list ap);
int sprintf(char *pStr, const char *pFormat, ...);
}
