#pragma once
// The Ethernet drivers' diagnostic console lines are compiled into a program only when
// it builds the drivers' sources itself with QN48_ETH_DIAGNOSTICS=1.
#include <stdio.h>

#ifndef QN48_ETH_DIAGNOSTICS
#define QN48_ETH_DIAGNOSTICS 0
#endif

inline constexpr bool ETH_DIAGNOSTICS = QN48_ETH_DIAGNOSTICS != 0;

// printf of a diagnostic line; nothing, not even the format text, without them.
template <typename... Args>
[[gnu::always_inline]] inline void ETH_Diagnostic(const char *format, Args... args) {
  if constexpr (ETH_DIAGNOSTICS) {
    printf(format, args...);
  }
}
