// numeric_agg.cpp: the NUMERIC aggregates MIN, MAX, SUM, AVG, MEDIAN and the variance
// family over fixed byte states (numeric.h). A running value that no longer fits raises
// 73 instead of wrapping; MEDIAN refuses partial states, since a median cannot be
// merged from partial medians. Design: types/scalar/README.md.
#include <string.h>

#include "core/base/error.h"
#include "registry_routines.h"
#include "types/registry.h"
#include "types/scalar/decimal_int.h"
#include "types/scalar/numeric.h"
#include "types/scalar/numeric_int.h"

namespace {

uint8_t* st8(void* s) { return static_cast<uint8_t*>(s); }
Decimal* dec_at(void* s, int off) { return reinterpret_cast<Decimal*>(st8(s) + off); }
int64_t get_i64(const void* s, int off) {
    int64_t v;
    memcpy(&v, static_cast<const uint8_t*>(s) + off, 8);
    return v;
}
void put_i64(void* s, int off, int64_t v) { memcpy(st8(s) + off, &v, 8); }

// dst (17 bytes) = dst + src; 73 when the sum passes 128 bits. A running value whose upper
// 8 magnitude bytes are zero is passed at 9 bytes, the same value, so that the addition
// can take its 64-bit path.
void add_into(Decimal* dst, const Decimal* src, int slen) {
    uint64_t high;
    memcpy(&high, dst->mag + 8, 8);
    num_raise(numeric_add(dst, high ? DEC_LEN : 9, src, slen, dst));
}

// A value copied into a zeroed 17-byte field (bytes past it stay zero).
void copy_value(Decimal* dst, const Decimal* v, int len) {
    memset(dst, 0, DEC_LEN);
    memcpy(dst, v, static_cast<size_t>(len));
}

// ---- MIN / MAX: 0 value, 17 length byte
void minmax_step(void* state, OMVar* value, int want) {
    if (var_is_null(value)) return;
    int len;
    const Decimal* v = num_data(value, &len);
    if (len < 1) return;
    uint8_t* s = st8(state);
    if (s[17] == 0 || numeric_cmp(s, DEC_LEN, v, len) == want) {
        copy_value(dec_at(state, 0), v, len);
        s[17] = static_cast<uint8_t>(len);
    }
}
void minmax_merge(void* state, void* other, int want) {
    uint8_t *d = st8(state), *s = st8(other);
    if (s[17] == 0) return;
    if (d[17] == 0 || numeric_cmp(d, DEC_LEN, s, DEC_LEN) == want) memcpy(d, s, 18);
}
void minmax_result(void* state, OMVar* result) {
    if (st8(state)[17] == 0) return var_set_null(result);
    num_store(result, dec_at(state, 0));
}

// ---- SUM / AVG / MEDIAN share the sum at 0
void avg_like_step(void* state, OMVar* value) {
    if (var_is_null(value)) return;
    int len;
    const Decimal* v = num_data(value, &len);
    int64_t n = get_i64(state, 24);
    if (n == 0) copy_value(dec_at(state, 0), v, len);
    else add_into(dec_at(state, 0), v, len);
    put_i64(state, 24, n + 1);
}
// sum / count at the division's scale
void divide_by_count(void* state, int64_t n) {
    Decimal c;
    (void)i82numeric(n, &c, -1);
    num_raise(numeric_div(dec_at(state, 0), DEC_LEN, &c, DEC_LEN, dec_at(state, 0)));
}
void count_result(void* state, OMVar* result) {
    if (get_i64(state, 24) <= 0) return var_set_null(result);
    num_store(result, dec_at(state, 0));
}

// ---- variance family
void samp_ini(void* state, uint8_t no_root, uint8_t sample) {
    memset(state, 0, NUM_SAMP_STATE);
    st8(state)[SAMP_OFF_NOROOT] = no_root;
    st8(state)[SAMP_OFF_SAMPLE] = sample;
}

}  // namespace

void numeric_min_ini(void* state) { memset(state, 0, NUM_MINMAX_STATE); }
void numeric_min(void* state, OMVar* value) { minmax_step(state, value, 1); }
void numeric_min_final(void*) {}
void numeric_min_merge(void* state, void* other) { minmax_merge(state, other, 1); }
void numeric_min_result(void* state, OMVar* result) { minmax_result(state, result); }
void numeric_max_ini(void* state) { memset(state, 0, NUM_MINMAX_STATE); }
void numeric_max(void* state, OMVar* value) { minmax_step(state, value, -1); }
void numeric_max_final(void*) {}
void numeric_max_merge(void* state, void* other) { minmax_merge(state, other, -1); }
void numeric_max_result(void* state, OMVar* result) { minmax_result(state, result); }

void numeric_sum_ini(void* state) { memset(state, 0, NUM_SUM_STATE); }
void numeric_sum(void* state, OMVar* value) {
    if (var_is_null(value)) return;
    int len;
    const Decimal* v = num_data(value, &len);
    uint8_t* s = st8(state);
    if (s[17] == 0) {
        copy_value(dec_at(state, 0), v, len);
        s[17] = static_cast<uint8_t>(len > 0 ? len : 1);
    } else {
        add_into(dec_at(state, 0), v, len);
    }
}

bool numeric_sum_is(const Aggre* d) { return d && d->step == numeric_sum; }

bool numeric_int_conv_plain(int32_t prec) {
    // as the integer converter: a scale only from a positive word that gives one
    if (prec > 0 && (prec & 0xFFFF) != 0 && (prec & 0xFFFF) != 0xFFFF) return false;
    const int p = prec >> 16;
    // the precision check passes every 64-bit magnitude (below 10^19) or is not made
    return prec == -1 || p < 0 || p > 38 || p >= 19;
}

// The running sum has scale 0 (every value added was an integer), so the NUMERIC addition
// reduces to sign and magnitude; a zero result takes the sign of the larger operand as
// there (the value's on equal magnitudes).
void numeric_sum_int(void* state, int64_t v) {
    uint8_t* s = st8(state);
    if (s[17] == 0) {
        Decimal w;
        (void)i82numeric(v, &w, -1);
        const int len = numeric_trim_len(&w);
        copy_value(dec_at(state, 0), &w, len);
        s[17] = static_cast<uint8_t>(len);
        return;
    }
    Decimal* d = dec_at(state, 0);
    const uint8_t nb = v < 0 ? DEC_NEG : 0, na = d->flags & DEC_NEG;
    const u128 B = v < 0 ? static_cast<u128>(-(v + 1)) + 1 : static_cast<u128>(v);
    u128 A;
    memcpy(&A, d->mag, 16);
    if (na == nb) {
        const u128 r = A + B;  // A < 10^38 and B <= 2^63: no wrap
        if (!dec_fits38(r)) {
            dec_store(d, static_cast<uint8_t>(na | DEC_OVF), r);
            num_raise(DEC_RANGE);
        }
        dec_store(d, na, r);
    } else if (A > B) {
        dec_store(d, na, A - B);
    } else {
        dec_store(d, nb, B - A);
    }
}

// Stepping v after a sum S leaves a zero only when v = -S, and that zero carries v's sign
// (the larger operand's on equal magnitudes); a zero v after a zero sum leaves +0. So a
// zero at the end is negative exactly when the last value added was.
void numeric_sum_int_run(void* state, int64_t sum, bool last_negative) {
    numeric_sum_int(state, sum);
    Decimal* d = dec_at(state, 0);
    u128 m;
    memcpy(&m, d->mag, 16);
    if (m == 0) d->flags = last_negative ? DEC_NEG : 0;
}

void numeric_sum_final(void*) {}
void numeric_sum_merge(void* state, void* other) {
    uint8_t *d = st8(state), *s = st8(other);
    if (s[17] == 0) return;
    if (d[17] == 0) memcpy(d, s, 18);
    else add_into(dec_at(state, 0), dec_at(other, 0), DEC_LEN);
}
void numeric_sum_result(void* state, OMVar* result) {
    if (st8(state)[17] == 0) return var_set_null(result);
    num_store(result, dec_at(state, 0));
}

void numeric_avg_ini(void* state) { memset(state, 0, NUM_AVG_STATE); }
void numeric_avg(void* state, OMVar* value) { avg_like_step(state, value); }
void numeric_avg_final(void* state) {
    int64_t n = get_i64(state, 24);
    if (n != 0) divide_by_count(state, n);
}
void numeric_avg_merge(void* state, void* other) {
    int64_t ns = get_i64(other, 24), nd = get_i64(state, 24);
    if (ns == 0) return;
    if (nd == 0) memcpy(state, other, NUM_AVG_STATE);
    else {
        add_into(dec_at(state, 0), dec_at(other, 0), DEC_LEN);
        put_i64(state, 24, nd + ns);
    }
}
void numeric_avg_result(void* state, OMVar* result) { count_result(state, result); }

// The driver sorts the group and steps only the middle value or the two middle values.
void numeric_median_ini(void* state) { memset(state, 0, NUM_MEDIAN_STATE); }
void numeric_median(void* state, OMVar* value) { avg_like_step(state, value); }
void numeric_median_final(void* state) {
    if (get_i64(state, 24) == 2) divide_by_count(state, 2);
}
void numeric_median_merge(void*, void* other) {
    // the middle of the union is not a function of the parts' middles: a plan must feed
    // every value of a group to one state
    if (get_i64(other, 24) != 0) om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}
void numeric_median_result(void* state, OMVar* result) { count_result(state, result); }

void numeric_varpsample_ini(void* state) { samp_ini(state, 1, 1); }
void numeric_varpop_ini(void* state) { samp_ini(state, 1, 0); }
void numeric_stddev_sample_ini(void* state) { samp_ini(state, 0, 1); }
void numeric_stddev_pop_ini(void* state) { samp_ini(state, 0, 0); }

void numeric_sample_internal(void* state, OMVar* value) {
    if (var_is_null(value)) return;
    int len;
    const Decimal* v = num_data(value, &len);
    Decimal sq;
    num_raise(numeric_mul(v, len, v, len, &sq));
    add_into(dec_at(state, SAMP_OFF_SUMSQ), &sq, DEC_LEN);
    add_into(dec_at(state, SAMP_OFF_SUM), v, len);
    put_i64(state, SAMP_OFF_COUNT, get_i64(state, SAMP_OFF_COUNT) + 1);
}

// (n * sum of squares - sum^2) / (n * (n - 1)) or / n^2, rounded to 20 digits; the
// square root of it for the standard deviations.
void numeric_sample_internal_final(void* state) {
    int64_t count = get_i64(state, SAMP_OFF_COUNT);
    Decimal n, a, b, d, e;
    Decimal* res = dec_at(state, SAMP_OFF_RESULT);
    (void)i82numeric(count, &n, -1);
    num_raise(numeric_mul(dec_at(state, SAMP_OFF_SUMSQ), DEC_LEN, &n, DEC_LEN, &a));
    num_raise(numeric_mul(dec_at(state, SAMP_OFF_SUM), DEC_LEN, dec_at(state, SAMP_OFF_SUM), DEC_LEN, &b));
    num_raise(numeric_sub(&a, DEC_LEN, &b, DEC_LEN, &d));
    // digits truncated from a product wider than 128 bits can leave a tiny negative
    // difference where the true one is zero
    if (d.flags & DEC_NEG) memset(&d, 0, sizeof(d));
    if (st8(state)[SAMP_OFF_SAMPLE]) num_raise(numeric_mul_int64(&n, DEC_LEN, count - 1, &e));
    else num_raise(numeric_mul(&n, DEC_LEN, &n, DEC_LEN, &e));
    num_raise(numeric_div_fast(&d, &e, res, 20));
    if (!st8(state)[SAMP_OFF_NOROOT]) numeric_sqrt(res, DEC_LEN, res);
}

// Partial states of one group (other workers or nodes) add up: sums, squares, counts.
void numeric_varpop_merge(void* state, void* other) {
    int64_t ns = get_i64(other, SAMP_OFF_COUNT), nd = get_i64(state, SAMP_OFF_COUNT);
    if (ns == 0) return;
    if (nd == 0) {
        memcpy(st8(state), st8(other), SAMP_OFF_RESULT);  // the flags stay the destination's
    } else {
        add_into(dec_at(state, SAMP_OFF_SUM), dec_at(other, SAMP_OFF_SUM), DEC_LEN);
        add_into(dec_at(state, SAMP_OFF_SUMSQ), dec_at(other, SAMP_OFF_SUMSQ), DEC_LEN);
    }
    put_i64(state, SAMP_OFF_COUNT, nd + ns);
}

void numeric_sample_internal_result(void* state, OMVar* result) {
    int64_t count = get_i64(state, SAMP_OFF_COUNT);
    if (count == 0 || (count == 1 && st8(state)[SAMP_OFF_SAMPLE])) return var_set_null(result);
    num_store(result, dec_at(state, SAMP_OFF_RESULT));
}

void numeric_variance_result(void* state, OMVar* result) {
    int64_t count = get_i64(state, SAMP_OFF_COUNT);
    if (count == 0) return var_set_null(result);
    Decimal* r = dec_at(state, SAMP_OFF_RESULT);
    if (count == 1) memset(r->mag, 0, 4);  // one value: zero (the final made it so already)
    num_store(result, r);
}
