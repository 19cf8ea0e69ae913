// text_format.h: the bounded formatter (om_vsnprintf and its front ends), the number
// parsers and printers the server uses instead of the C library's. Characters are
// classified through the Latin-1 tables (core/latin1.h); no routine allocates except
// tstr_format, which measures first.
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// Formats into buf, never writing more than n bytes including the NUL (n = 0 writes
// nothing); returns the number of bytes written before the NUL. Conversions:
// '%' [-] [0][width | *] [.precision | .*] [l | ll] then d u x (32 bits, 64 with l),
// s (null prints "(null)"), c, p; any other character prints '%' and is dropped.
// Fields are right-justified ('-' is ignored); zero padding goes after a sign. A number
// that does not fit the room left is not written and ends the text there.
int om_vsnprintf(char* buf, size_t n, const char* fmt, va_list args);
int om_snprintf(char* buf, size_t n, const char* fmt, ...);
// Formats into a new block of curr_mem() (owned by that context); raises ERR_MEM_ALLOC at level 9 when
// the allocation fails.
char* tstr_format(const char* fmt, ...);
// An upper bound of the formatted length (consumes the same arguments as the formatter).
int om_compute_vslen(const char* fmt, va_list args);

// 32-bit strtol and 64-bit strtoul of the server (own names: the C library's are not
// replaced). errno is set to EDOM (no digit; *end = s) or ERANGE (out of range: om_strtol
// gives INT32_MIN/INT32_MAX, om_strtoul ULONG_MAX; om_strtoul negates after a '-').
// Base 0 reads 0x (hex) and 0 (octal) prefixes; a base of 1 or above 36 counts as 10.
long om_strtol(const char* s, char** end, int base);
unsigned long om_strtoul(const char* s, char** end, int base);
// Decimal text to double; on entry *end is the end of the text, on return the byte after
// the number. *error 3 on overflow (the result is then +-DBL_MAX), else 0.
double om_strtod(const char* p, char** end, int* error);
// Decimal text (blanks/TABs, sign, digits) up to *end, or up to the NUL (65,535 bytes at
// most) when end or *end is null; *end receives the end of the number. *error: 0 positive
// (up to 2^64 - 1, returned as its bit pattern), -1 negative, 2 no number (0, *end = p),
// 1 overflow (2^64 - 1 or INT64_MIN).
int64_t om_strtoll10(const char* p, char** end, int* error);

// 1-based position of sub in s; 0 when absent or sub is empty.
int strinstr(const char* s, const char* sub);
// Digits of value in base |radix| (2..36); returns the address of the NUL, null for a bad radix.
char* int2str(long value, char* dst, int radix, int upper);
// Decimal digits (signed when radix < 0); returns the address of the NUL.
char* int10_to_str(long value, char* dst, int radix);
// Copies up to and including the first NUL, at most n bytes; returns the copied NUL or dst + n.
char* strnmov(char* dst, const char* src, unsigned n);
