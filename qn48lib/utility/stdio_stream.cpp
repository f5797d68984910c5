// The printf family on the console sink, and the stream record behind stdout and stderr.
#include <stdio.h>

#include "utility/stdio.h"
#include "utility/trace.h"

extern "C" {

// Only the stream tokens are set: standard input 0, standard output 1, standard error 0.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
static struct _reent r = {
    ._errno = 0, ._stdin = nullptr, ._stdout = reinterpret_cast<FILE *>(1), ._stderr = nullptr};
#pragma GCC diagnostic pop
struct _reent *_impure_ptr = &r;

int vfprintf(FILE *pStream, const char *pFormat, va_list ap) {
  char buffer[MAX_STRING_SIZE];
  if (vsprintf(buffer, pFormat, ap) >= static_cast<int>(MAX_STRING_SIZE)) {
    fputs("stdio: increase MAX_STRING_SIZE\n\r", stderr);
    TRACE_Halt();
  }
  return fputs(buffer, pStream);
}

int vprintf(const char *pFormat, va_list ap) { return vfprintf(stdout, pFormat, ap); }

int printf(const char *pFormat, ...) {
  va_list ap;
  va_start(ap, pFormat);
  const int result = vprintf(pFormat, ap);
  va_end(ap);
  return result;
}

}  // extern "C"
