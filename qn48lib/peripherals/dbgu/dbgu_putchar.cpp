// putchar on whichever console sink the program links.
#include <stdio.h>

extern "C" int putchar(int c) { return fputc(c, stdout); }
