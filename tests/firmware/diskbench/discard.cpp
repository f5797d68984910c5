// Console sink that drops what it is given: fputc and fputs in place of the debug unit's.
#include <stdio.h>

extern "C" {

int fputc(int c, FILE *pStream) { return pStream == stdout || pStream == stderr ? c : -1; }

int fputs(const char *pStr, FILE *pStream) {
  int sent = 0;
  for (; *pStr != 0; pStr++, sent++) {
    if (fputc(*pStr, pStream) == -1) return -1;
  }
  return sent;
}

}  // extern "C"
