/* Compiler and platform of the lwIP port: ARM926 in little-endian order, packed protocol
   headers, diagnostics and failed assertions on the console, an assertion then halting. */
#ifndef LIGHTWEB_ARCH_CC_H
#define LIGHTWEB_ARCH_CC_H

#include <stdio.h>

/* newlib's headers may already say so. */
#ifndef BYTE_ORDER
#define BYTE_ORDER LITTLE_ENDIAN
#endif
#define LWIP_NO_CTYPE_H 1
#define PACK_STRUCT_STRUCT __attribute__((packed))

#ifdef __cplusplus
#include "utility/trace.h"
#else
void TRACE_Halt(void) __attribute__((noreturn));
#endif

/* One console line each, within printf's buffer: the message without the file name. */
#define LWIP_PLATFORM_DIAG(x) \
  do {                        \
    printf x;                 \
  } while (0)
#define LWIP_PLATFORM_ASSERT(x)          \
  do {                                   \
    printf("A: %s (%d)\n\r", x, __LINE__); \
    TRACE_Halt();                        \
  } while (0)

#endif
