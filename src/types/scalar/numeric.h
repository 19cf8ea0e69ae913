// numeric.h: the NUMERIC type's entry points that other folders call by name (the table
// routines are declared with the registry), and the byte layouts of its aggregate states,
// which travel between nodes inside result rows. Design: types/scalar/README.md.
#pragma once
#include <stdint.h>

// Cross-type raw comparators of RANGE windows: a NUMERIC against a signed integer of
// 1, 2, 4 or 8 bytes or a FLOAT (4) / DOUBLE (8); -1, 0, 1; a null side sorts last.
int w_numeric_cmp_int_op(const void* d, int len, const void* p, int size);
int w_int_cmp_numeric_op(const void* p, int size, const void* d, int len);
int w_numeric_cmp_r_op(const void* d, int len, const void* p, int size);
int w_r_cmp_numeric_op(const void* p, int size, const void* d, int len);
// Two signed integers of 1, 2, 4 or 8 bytes each, of possibly different widths.
int w_int_cmp_int_op(const void* a, int alen, const void* b, int blen);

// Aggregate state layouts (byte offsets; states are zeroed by their ini routines).
// CAUTION: partial states cross nodes; a change here changes what peers exchange.
constexpr int NUM_MINMAX_STATE = 18;  // 0: value (17 bytes); 17: length byte, 0 = no value
constexpr int NUM_SUM_STATE = 18;     // 0: sum (17 bytes); 17: marker, 0 = nothing added
constexpr int NUM_AVG_STATE = 32;     // 0: sum (17 bytes); 24: int64 count (host order)
constexpr int NUM_MEDIAN_STATE = 32;  // as the AVG state
constexpr int NUM_SAMP_STATE = 72;    // see the offsets below
constexpr int SAMP_OFF_SUM = 0;       // Decimal sum
constexpr int SAMP_OFF_SUMSQ = 17;    // Decimal sum of squares
constexpr int SAMP_OFF_RESULT = 34;   // Decimal result (after final)
constexpr int SAMP_OFF_COUNT = 56;    // int64 count
constexpr int SAMP_OFF_NOROOT = 64;   // 1: variance, 0: standard deviation
constexpr int SAMP_OFF_SAMPLE = 65;   // 1: sample (n - 1), 0: population

struct Aggre;
struct OMVar;

// Whether d is SUM over NUMERIC, whose state numeric_sum_int also steps.
bool numeric_sum_is(const Aggre* d);
// Whether an integer converted to NUMERIC under the precision word `prec` always comes out
// at scale 0 and passes the precision check (so numeric_sum_int may take it unconverted).
bool numeric_int_conv_plain(int32_t prec);
// SUM over NUMERIC stepped with an integer: the state bytes and the overflow (73, raised at
// the row that passes 38 digits) are exactly those of stepping the integer converted to
// NUMERIC at scale 0, without making the NUMERIC value.
void numeric_sum_int(void* state, int64_t v);
// The same for a run of integers added in 64 bits without overflow: `sum` is their sum,
// `last_negative` whether the last of them was below zero (which decides the sign bit of
// a zero sum). The state's value bytes end as stepping each integer would leave them.
void numeric_sum_int_run(void* state, int64_t sum, bool last_negative);

// The NUMERIC bytes (len 0..17) as a 64-bit integer, when they have scale 0, fit in 64
// bits and are no negative zero (whose sign an integer cannot carry).
bool numeric_as_i8(const void* bytes, int len, int64_t* out);
// MOD of two integers into a NUMERIC result: the bytes (sign of the dividend, also on a
// zero remainder, scale 0) and the error (ERR_DIV_ZERO for a zero divisor) are those of MOD on the
// integers converted to NUMERIC at scale 0, without making either NUMERIC.
void numeric_mod_i8(int64_t a, int64_t b, OMVar* result);
// How the integer v, as NUMERIC at scale 0 and then (unless w is -2) converted under the
// precision word w as the NUMERIC converter converts, compares with the NUMERIC bytes c
// (clen 0..17): DEC_OK with *cmp -1, 0 or 1 as numeric_cmp gives it, or the conversion's
// failing status (DEC_RANGE), which the caller leaves to the converter to raise.
constexpr int32_t NUMERIC_NO_CONV = -2;
int numeric_cmp_i8(int64_t v, int32_t w, const void* c, int clen, int* cmp);
