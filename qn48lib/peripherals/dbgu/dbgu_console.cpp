// Console sink of <stdio.h> on the debug unit. A program replaces fputc and fputs together
// by defining both; this object is then not linked.
#include <stdio.h>

#include "peripherals/dbgu/dbgu.h"

extern "C" {

int fputc(int c, FILE *pStream) {
  if (pStream != stdout && pStream != stderr) {
    return -1;
  }
  DBGU_PutChar(static_cast<unsigned char>(c));
  return c;
}

int fputs(const char *pStr, FILE *pStream) {
  int sent = 0;
  for (; *pStr != 0; pStr++, sent++) {
    if (fputc(*pStr, pStream) == -1) {
      return -1;
    }
  }
  return sent;
}

}  // extern "C"
