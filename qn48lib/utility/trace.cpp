// The fatal stop of the trace and check macros.
#include "utility/trace.h"

extern "C" [[gnu::naked]] void TRACE_Halt(void) { asm volatile("b TRACE_Halt"); }
