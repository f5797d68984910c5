#pragma once
// The Ethernet drivers' diagnostic console lines are compiled into a program only when
// it builds the drivers' sources itself with QN48_ETH_DIAGNOSTICS=1.
#include <stdarg.h>
#include <stdio.h>

#ifndef QN48_ETH_DIAGNOSTICS
#define QN48_ETH_DIAGNOSTICS 0
#endif

inline constexpr bool ETH_DIAGNOSTICS = QN48_ETH_DIAGNOSTICS != 0;
inline constexpr unsigned ETH_LINE_BYTES = 48;

// printf of a console line shorter than ETH_LINE_BYTES, formatted in a small buffer: a
// program with a few hundred bytes of stack can print from inside its drivers.
[[gnu::noinline]] inline void ETH_PrintLine(const char *format, ...) {
  char line[ETH_LINE_BYTES];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  fputs(line, stdout);
}

// A diagnostic line; nothing, not even the format text, without the diagnostics.
template <typename... Args>
[[gnu::always_inline]] inline void ETH_Diagnostic(const char *format, Args... args) {
  if constexpr (ETH_DIAGNOSTICS) {
    ETH_PrintLine(format, args...);
  }
}
