#pragma once
// Trace lines and checks.
//   LOG_DEBUG .. LOG_FATAL(fmt, ...): printf of fmt behind "-D- " .. "-F- "; fmt must be a
//   literal. Compiled in when QN48_TRACE_LEVEL is at least the level (debug 5 .. fatal 1).
//   LOG_FATAL, a failed REQUIRE(cond, fmt, ...) and a failed SANITY(cond) stop in TRACE_Halt.
//   REQUIRE and SANITY exist only with QN48_CHECKS; otherwise they evaluate nothing.
#include <stdio.h>

#ifndef QN48_TRACE_LEVEL
#define QN48_TRACE_LEVEL 4
#endif
#ifndef QN48_CHECKS
#define QN48_CHECKS 0
#endif
#ifndef QN48_MODULE
#define QN48_MODULE __FILE__
#endif

// The one place where every fatal stop parks: a branch to itself.
extern "C" [[noreturn]] void TRACE_Halt(void);

#define QN48_TRACE_LINE(prefix, fmt, ...) printf(prefix fmt __VA_OPT__(,) __VA_ARGS__)

#if QN48_TRACE_LEVEL >= 5
#define LOG_DEBUG(fmt, ...) QN48_TRACE_LINE("-D- ", fmt __VA_OPT__(,) __VA_ARGS__)
#else
#define LOG_DEBUG(fmt, ...) ((void)0)
#endif
#if QN48_TRACE_LEVEL >= 4
#define LOG_INFO(fmt, ...) QN48_TRACE_LINE("-I- ", fmt __VA_OPT__(,) __VA_ARGS__)
#else
#define LOG_INFO(fmt, ...) ((void)0)
#endif
#if QN48_TRACE_LEVEL >= 3
#define LOG_WARNING(fmt, ...) QN48_TRACE_LINE("-W- ", fmt __VA_OPT__(,) __VA_ARGS__)
#else
#define LOG_WARNING(fmt, ...) ((void)0)
#endif
#if QN48_TRACE_LEVEL >= 2
#define LOG_ERROR(fmt, ...) QN48_TRACE_LINE("-E- ", fmt __VA_OPT__(,) __VA_ARGS__)
#else
#define LOG_ERROR(fmt, ...) ((void)0)
#endif
#if QN48_TRACE_LEVEL >= 1
#define LOG_FATAL(fmt, ...) \
  do { QN48_TRACE_LINE("-F- ", fmt __VA_OPT__(,) __VA_ARGS__); TRACE_Halt(); } while (0)
#else
#define LOG_FATAL(fmt, ...) TRACE_Halt()
#endif

#if QN48_CHECKS
#define REQUIRE(cond, fmt, ...) \
  do { if (!(cond)) { printf(fmt __VA_OPT__(,) __VA_ARGS__); TRACE_Halt(); } } while (0)
#define SANITY(cond) \
  do { if (!(cond)) { printf("Sanity check failed at %s:%d\n\r", QN48_MODULE, __LINE__); \
                      TRACE_Halt(); } } while (0)
#else
#define REQUIRE(cond, fmt, ...) ((void)0)
#define SANITY(cond) ((void)0)
#endif
