// sv_assert.h: SV_ASSERT, the check of our own guarantees: preconditions between our
// functions, in-memory invariants, latches held. It is on in every build, whatever
// NDEBUG says, and never checks bytes from disk, a peer or a client (README "Assertions").
#pragma once
#include "core/base/error.h"

// Error row of a broken guarantee: "cannot happen" branches that can go on safely raise
// it at level 7 with __FILE__ and __LINE__; the assertion's error-log line carries it.
constexpr int SV_INTERNAL_ERRNO = ERR_INTERNAL;

// The failure path of SV_ASSERT: writes "<file>:<line>: assertion failed: <expr>" to
// standard error and to the error log without locks or allocation, then aborts.
[[noreturn]] __attribute__((cold, noinline)) void sv_assert_fail(const char* file, int line, const char* expr);

// One predicted branch on the fast path; the failure path is out of line. Keep expr free
// of side effects and O(1) on hot paths: it is evaluated in every build.
#define SV_ASSERT(expr) (__builtin_expect(!!(expr), 1) ? (void)0 : sv_assert_fail(__FILE__, __LINE__, #expr))
