// The console formatter: field writers and vsnprintf, on one bounded character output.
#include "utility/stdio.h"

#include <stdint.h>

namespace {

// Stores characters below `limit` and counts every character produced.
struct Output {
  char *buffer;
  size_t limit;
  size_t count;

  void put(char c) {
    if (count < limit) {
      buffer[count] = c;
    }
    count++;
  }
};

constexpr size_t UNBOUNDED = SIZE_MAX;
constexpr char LOWER_DIGITS[] = "0123456789abcdef";
constexpr char UPPER_DIGITS[] = "0123456789ABCDEF";
constexpr unsigned MAX_DIGITS = 10;  // of a 32-bit value in decimal

void putString(Output &out, const char *s) {
  for (; *s != 0; s++) {
    out.put(*s);
  }
}

// A number field: fill characters, then the sign, then the digits without leading zeros.
void putNumber(Output &out, char fill, int width, bool negative, unsigned int value,
               unsigned int base, const char *digits) {
  char reversed[MAX_DIGITS];
  unsigned int n = 0;
  do {
    reversed[n++] = digits[value % base];
    value /= base;
  } while (value != 0);
  for (int pad = width - static_cast<int>(n) - (negative ? 1 : 0); pad > 0; pad--) {
    out.put(fill);
  }
  if (negative) {
    out.put('-');
  }
  while (n > 0) {
    out.put(reversed[--n]);
  }
}

void putSigned(Output &out, char fill, int width, int value) {
  const bool negative = value < 0;
  // The magnitude in unsigned arithmetic, so that the most negative int needs no overflow.
  const unsigned int magnitude =
      negative ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
  putNumber(out, fill, width, negative, magnitude, 10, LOWER_DIGITS);
}

void putHexa(Output &out, char fill, int width, bool maj, unsigned int value) {
  putNumber(out, fill, width, false, value, 16, maj ? UPPER_DIGITS : LOWER_DIGITS);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Zero at the end of the stored text: at `count`, or at the last byte when the text filled it.
void terminate(const Output &out) {
  out.buffer[out.count < out.limit ? out.count : out.limit - 1] = 0;
}

// One conversion character with its argument; false for an unsupported one.
bool convert(Output &out, char conversion, char fill, int width, va_list &ap) {
  switch (conversion) {
    case 'd':
    case 'i': putSigned(out, fill, width, va_arg(ap, int)); return true;
    case 'u':
      putNumber(out, fill, width, false, va_arg(ap, unsigned int), 10, LOWER_DIGITS);
      return true;
    case 'x': putHexa(out, fill, width, false, va_arg(ap, unsigned int)); return true;
    case 'X': putHexa(out, fill, width, true, va_arg(ap, unsigned int)); return true;
    case 's': putString(out, va_arg(ap, const char *)); return true;
    case 'c': out.put(static_cast<char>(va_arg(ap, int))); return true;
    default: return false;
  }
}

// Formats until the text ends or the output is full; false at an unsupported conversion.
bool format(Output &out, const char *pFormat, va_list &ap) {
  while (*pFormat != 0 && out.count < out.limit) {
    if (*pFormat != '%') {
      out.put(*pFormat++);
      continue;
    }
    pFormat++;
    if (*pFormat == '%') {
      out.put(*pFormat++);
      continue;
    }
    char fill = ' ';
    if (*pFormat == '0') {
      fill = '0';
      pFormat++;
    }
    unsigned char width = 0;  // modulo 256
    for (; isDigit(*pFormat); pFormat++) {
      width = static_cast<unsigned char>(width * 10 + (*pFormat - '0'));
    }
    const size_t room = out.limit - out.count;
    const int fieldWidth = width > room ? static_cast<int>(room) : width;
    if (!convert(out, *pFormat, fill, fieldWidth, ap)) {
      return false;
    }
    pFormat++;
  }
  return true;
}

}  // namespace

extern "C" {

int PutChar(char *pStr, char c) {
  *pStr = c;
  return 1;
}

int PutString(char *pStr, const char *pSource) {
  Output out{pStr, UNBOUNDED, 0};
  putString(out, pSource);
  return static_cast<int>(out.count);
}

int PutUnsignedInt(char *pStr, char fill, int width, unsigned int value) {
  Output out{pStr, UNBOUNDED, 0};
  putNumber(out, fill, width, false, value, 10, LOWER_DIGITS);
  return static_cast<int>(out.count);
}

int PutSignedInt(char *pStr, char fill, int width, int value) {
  Output out{pStr, UNBOUNDED, 0};
  putSigned(out, fill, width, value);
  return static_cast<int>(out.count);
}

int PutHexa(char *pStr, char fill, int width, unsigned char maj, unsigned int value) {
  Output out{pStr, UNBOUNDED, 0};
  putHexa(out, fill, width, maj != 0, value);
  return static_cast<int>(out.count);
}

int vsnprintf(char *pStr, size_t length, const char *pFormat, va_list ap) {
  if (length == 0) {
    return 0;  // no room even for the terminating zero
  }
  Output out{pStr, length, 0};
  pStr[0] = 0;
  va_list args;  // a copy: va_list is an array type on some hosts
  va_copy(args, ap);
  const bool supported = format(out, pFormat, args);
  va_end(args);
  terminate(out);
  if (!supported) {
    return -1;
  }
  return static_cast<int>(out.count < length ? out.count : out.count - 1);
}

int snprintf(char *pString, size_t length, const char *pFormat, ...) {
  va_list ap;
  va_start(ap, pFormat);
  const int result = vsnprintf(pString, length, pFormat, ap);
  va_end(ap);
  return result;
}

int vsprintf(char *pString, const char *pFormat, va_list ap) {
  return vsnprintf(pString, MAX_STRING_SIZE, pFormat, ap);
}

int sprintf(char *pStr, const char *pFormat, ...) {
  va_list ap;
  va_start(ap, pFormat);
  const int result = vsprintf(pStr, pFormat, ap);
  va_end(ap);
  return result;
}

}  // extern "C"
