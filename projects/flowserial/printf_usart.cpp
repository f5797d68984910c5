// Console sink on USART0, linked in place of the debug unit's fputc and fputs.
#include <stdio.h>

#include "peripherals/usart/usart.h"

extern "C" int fputc(int c, FILE *pStream) {
  if (pStream != stdout && pStream != stderr) {
    return -1;
  }
  USART_Write(USART0, static_cast<unsigned char>(c), 0);
  return c;
}

extern "C" int fputs(const char *pStr, FILE *pStream) {
  int count = 0;
  for (; *pStr != 0; ++pStr, ++count) {
    if (fputc(*pStr, pStream) == -1) {
      return -1;
    }
  }
  return count;
}
