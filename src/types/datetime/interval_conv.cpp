// interval_conv.cpp: the converters into the interval kinds (between the kinds, from the
// integer, floating and NUMERIC types and from TIME) and DAY TO SECOND into NUMERIC.
// A precision word of -1 switches the digit test and the fraction cut off; a count that
// does not fit the target (or a non-finite or out-of-range real) raises ERR_DATA_LEN whatever the
// word, and an integer source is tested whole, never cut to its low 32 bits. Design:
// types/datetime/README.md "Intervals".
#include <math.h>
#include <string.h>

#include "registry_routines.h"
#include "types/datetime/interval_int.h"
#include "types/scalar/decimal.h"

using namespace sv_iv;

namespace {

// 10^(6-S) for S = 0..6.
constexpr int64_t frac_unit[7] = {1000000, 100000, 10000, 1000, 100, 10, 1};

enum Frac { FR_NONE, FR_CUT, FR_ROUND };

// The common steps after the target count is known: the digit test of the leading field
// (380), the fraction brought to S digits (cut toward zero, or rounded with an exact half
// going down and negative counts cut), the fit check (73) and the store.
void finish(Kind k, __int128 count, int32_t word, Frac frac, OMVar* to) {
    if (word != -1) {
        const KindInfo& ki = kind_info[k];
        if (digit_count(count / ki.lead_unit) > lead_prec(word, ki.conv_default)) iv_raise(ERR_VALUE_OUT_OF_RANGE);
        if (ki.wide && frac != FR_NONE) {
            int64_t u = frac_unit[frac_prec(word)];
            __int128 r = count % u;
            count -= r;
            if (frac == FR_ROUND && r > u / 2) count += u;
        }
    }
    set_count(k, to, count);
}

// Conversion by a factor: the source count (widened) times f.
void scale(Kind k, OMVar* from, int64_t f, int32_t word, Frac frac, OMVar* to) {
    if (var_is_null(from)) return var_set_null(to);
    int64_t x;
    switch (var_len(from)) {
    case 1: x = from->val.i1; break;
    case 2: x = from->val.i2; break;
    case 4: x = from->val.i4; break;
    default: x = from->val.i8; break;
    }
    finish(k, static_cast<__int128>(x) * f, word, frac, to);
}

// A real times f, truncated toward zero; a NaN, an infinity or a product outside int64
// raises 73.
int64_t real_count(double v) {
    v = trunc(v);
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) iv_raise(ERR_DATA_LEN);
    return static_cast<int64_t>(v);
}

const Decimal* num_of(const OMVar* v, int* len) {
    uint32_t n = var_len(v);
    *len = n > DEC_LEN ? DEC_LEN : static_cast<int>(n);
    return static_cast<const Decimal*>(var_data(v));
}
void num_check(int status) {
    if (status != DEC_OK) iv_raise(ERR_DATA_LEN);
}

}  // namespace

// ---------------------------------------------------------------- year-month kinds
void i1_to_tly(OMVar* f, int32_t w, OMVar* t) { scale(K_Y, f, 1, w, FR_NONE, t); }
void i2_to_tly(OMVar* f, int32_t w, OMVar* t) { scale(K_Y, f, 1, w, FR_NONE, t); }
void i4_to_tly(OMVar* f, int32_t w, OMVar* t) { scale(K_Y, f, 1, w, FR_NONE, t); }
void i8_to_tly(OMVar* f, int32_t w, OMVar* t) { scale(K_Y, f, 1, w, FR_NONE, t); }
void i1_to_tlmon(OMVar* f, int32_t w, OMVar* t) { scale(K_MON, f, 1, w, FR_NONE, t); }
void i2_to_tlmon(OMVar* f, int32_t w, OMVar* t) { scale(K_MON, f, 1, w, FR_NONE, t); }
void i4_to_tlmon(OMVar* f, int32_t w, OMVar* t) { scale(K_MON, f, 1, w, FR_NONE, t); }
void i8_to_tlmon(OMVar* f, int32_t w, OMVar* t) { scale(K_MON, f, 1, w, FR_NONE, t); }
void tly_to_tlym(OMVar* f, int32_t w, OMVar* t) { scale(K_YM, f, 12, w, FR_NONE, t); }
void tly_to_tlmon(OMVar* f, int32_t w, OMVar* t) { scale(K_MON, f, 12, w, FR_NONE, t); }
void tlmonum_to_tlmon(OMVar* f, int32_t w, OMVar* t) { scale(K_MON, f, 1, w, FR_NONE, t); }
void tlmonum_to_tlym(OMVar* f, int32_t w, OMVar* t) { scale(K_YM, f, 1, w, FR_NONE, t); }
void tlym_to_tly(OMVar* f, int32_t w, OMVar* t) {
    if (var_is_null(f)) return var_set_null(t);
    finish(K_Y, get4(f) / 12, w, FR_NONE, t);
}

// ---------------------------------------------------------------- between day-time kinds
void tld_to_tld(OMVar* f, int32_t w, OMVar* t) { scale(K_D, f, 1, w, FR_NONE, t); }
void tld_to_tldh(OMVar* f, int32_t w, OMVar* t) { scale(K_DH, f, 24, w, FR_NONE, t); }
void tlh_to_tldh(OMVar* f, int32_t w, OMVar* t) { scale(K_DH, f, 1, w, FR_NONE, t); }
void tld_to_tlh(OMVar* f, int32_t w, OMVar* t) { scale(K_H, f, 24, w, FR_NONE, t); }
void tlh_to_tlh(OMVar* f, int32_t w, OMVar* t) { scale(K_H, f, 1, w, FR_NONE, t); }
void tld_to_tldm(OMVar* f, int32_t w, OMVar* t) { scale(K_DM, f, 1440, w, FR_NONE, t); }
void tldh_to_tldm(OMVar* f, int32_t w, OMVar* t) { scale(K_DM, f, 60, w, FR_NONE, t); }
void tlh_to_tldm(OMVar* f, int32_t w, OMVar* t) { scale(K_DM, f, 60, w, FR_NONE, t); }
void tldm_to_tldm(OMVar* f, int32_t w, OMVar* t) { scale(K_DM, f, 1, w, FR_NONE, t); }
void tlhm_to_tldm(OMVar* f, int32_t w, OMVar* t) { scale(K_DM, f, 1, w, FR_NONE, t); }
void tlmi_to_tldm(OMVar* f, int32_t w, OMVar* t) { scale(K_DM, f, 1, w, FR_NONE, t); }
void tld_to_tlhm(OMVar* f, int32_t w, OMVar* t) { scale(K_HM, f, 1440, w, FR_NONE, t); }
void tlh_to_tlhm(OMVar* f, int32_t w, OMVar* t) { scale(K_HM, f, 60, w, FR_NONE, t); }
void tlm_to_tlhm(OMVar* f, int32_t w, OMVar* t) { scale(K_HM, f, 1, w, FR_NONE, t); }
void tld_to_tlmi(OMVar* f, int32_t w, OMVar* t) { scale(K_MI, f, 1440, w, FR_NONE, t); }
void tlh_to_tlmi(OMVar* f, int32_t w, OMVar* t) { scale(K_MI, f, 60, w, FR_NONE, t); }
void tlmi_to_tlmi(OMVar* f, int32_t w, OMVar* t) { scale(K_MI, f, 1, w, FR_NONE, t); }

#define IV_TO_SECONDS(P, K, FR)                                                               \
    void tld_to_##P(OMVar* f, int32_t w, OMVar* t) { scale(K, f, IV_US_PER_DAY, w, FR, t); }  \
    void tlh_to_##P(OMVar* f, int32_t w, OMVar* t) { scale(K, f, IV_US_PER_HOUR, w, FR, t); } \
    void tlmi_to_##P(OMVar* f, int32_t w, OMVar* t) { scale(K, f, IV_US_PER_MIN, w, FR, t); } \
    void tls_to_##P(OMVar* f, int32_t w, OMVar* t) { scale(K, f, 1, w, FR, t); }

IV_TO_SECONDS(tlds, K_DS, FR_CUT)
IV_TO_SECONDS(tlhs, K_HS, FR_CUT)
IV_TO_SECONDS(tlms, K_MS, FR_CUT)
IV_TO_SECONDS(tls, K_S, FR_ROUND)

// ---------------------------------------------------------------- integer sources
void i1_to_tld(OMVar* f, int32_t w, OMVar* t) { scale(K_D, f, 1, w, FR_NONE, t); }
void i2_to_tld(OMVar* f, int32_t w, OMVar* t) { scale(K_D, f, 1, w, FR_NONE, t); }
void i4_to_tld(OMVar* f, int32_t w, OMVar* t) { scale(K_D, f, 1, w, FR_NONE, t); }
void i8_to_tld(OMVar* f, int32_t w, OMVar* t) { scale(K_D, f, 1, w, FR_NONE, t); }
void i1_to_tlh(OMVar* f, int32_t w, OMVar* t) { scale(K_H, f, 1, w, FR_NONE, t); }
void i2_to_tlh(OMVar* f, int32_t w, OMVar* t) { scale(K_H, f, 1, w, FR_NONE, t); }
void i4_to_tlh(OMVar* f, int32_t w, OMVar* t) { scale(K_H, f, 1, w, FR_NONE, t); }
void i8_to_tlh(OMVar* f, int32_t w, OMVar* t) { scale(K_H, f, 1, w, FR_NONE, t); }
void i1_to_tlmi(OMVar* f, int32_t w, OMVar* t) { scale(K_MI, f, 1, w, FR_NONE, t); }
void i2_to_tlmi(OMVar* f, int32_t w, OMVar* t) { scale(K_MI, f, 1, w, FR_NONE, t); }
void i4_to_tlmi(OMVar* f, int32_t w, OMVar* t) { scale(K_MI, f, 1, w, FR_NONE, t); }
void i8_to_tlmi(OMVar* f, int32_t w, OMVar* t) { scale(K_MI, f, 1, w, FR_NONE, t); }
void i1_to_tls(OMVar* f, int32_t w, OMVar* t) { scale(K_S, f, IV_US_PER_SEC, w, FR_ROUND, t); }
void i2_to_tls(OMVar* f, int32_t w, OMVar* t) { scale(K_S, f, IV_US_PER_SEC, w, FR_ROUND, t); }
void i4_to_tls(OMVar* f, int32_t w, OMVar* t) { scale(K_S, f, IV_US_PER_SEC, w, FR_ROUND, t); }
void i8_to_tls(OMVar* f, int32_t w, OMVar* t) { scale(K_S, f, IV_US_PER_SEC, w, FR_ROUND, t); }
// A number of days into DAY TO SECOND: no digit test at all.
void i4_to_tlds(OMVar* f, int32_t, OMVar* t) { scale(K_DS, f, IV_US_PER_DAY, -1, FR_NONE, t); }
void i8_to_tlds(OMVar* f, int32_t, OMVar* t) { scale(K_DS, f, IV_US_PER_DAY, -1, FR_NONE, t); }

// ---------------------------------------------------------------- FLOAT and DOUBLE
// Days into DAY TO SECOND (multiplied in the source's own precision, no digit test);
// seconds into SECOND, then the digit test and rounding.
void r4_to_tlds(OMVar* f, int32_t, OMVar* t) {
    if (var_is_null(f)) return var_set_null(t);
    set8(t, real_count(static_cast<double>(f->val.r4 * 86400000000.0f)));
}
void r8_to_tlds(OMVar* f, int32_t, OMVar* t) {
    if (var_is_null(f)) return var_set_null(t);
    set8(t, real_count(f->val.r8 * 86400000000.0));
}
void r4_to_tls(OMVar* f, int32_t w, OMVar* t) {
    if (var_is_null(f)) return var_set_null(t);
    finish(K_S, real_count(static_cast<double>(f->val.r4 * 1000000.0f)), w, FR_ROUND, t);
}
void r8_to_tls(OMVar* f, int32_t w, OMVar* t) {
    if (var_is_null(f)) return var_set_null(t);
    finish(K_S, real_count(f->val.r8 * 1000000.0), w, FR_ROUND, t);
}

// ---------------------------------------------------------------- NUMERIC
// The integer part (fraction dropped toward zero); beyond int32 raises 73.
static void num_int_part(Kind k, OMVar* f, int32_t w, OMVar* t) {
    if (var_is_null(f)) return var_set_null(t);
    int len = 0, st = DEC_OK;
    const Decimal* a = num_of(f, &len);
    int64_t x = numeric2i4(a, len, &st);
    num_check(st);
    finish(k, x, w, FR_NONE, t);
}
void num_to_tld(OMVar* f, int32_t w, OMVar* t) { num_int_part(K_D, f, w, t); }
void num_to_tlh(OMVar* f, int32_t w, OMVar* t) { num_int_part(K_H, f, w, t); }
// Days times 86,400,000,000 rounded half away from zero; the word is not used.
void num_to_tlds(OMVar* f, int32_t, OMVar* t) {
    if (var_is_null(f)) return var_set_null(t);
    int len = 0, st = DEC_OK;
    const Decimal* a = num_of(f, &len);
    Decimal m, r;
    num_check(numeric_mul_int64(a, len, IV_US_PER_DAY, &m));
    num_check(numeric_round(&m, DEC_LEN, 0, &r));
    int64_t x = numeric2i8(&r, DEC_LEN, &st);
    num_check(st);
    set8(t, x);
}
// Seconds: tenths of microseconds, the last digit rounding positive values only.
void num_to_tls(OMVar* f, int32_t w, OMVar* t) {
    if (var_is_null(f)) return var_set_null(t);
    int len = 0, st = DEC_OK;
    const Decimal* a = num_of(f, &len);
    Decimal m;
    num_check(numeric_mul_int32(a, len, 10000000, &m));
    int64_t c = numeric2i8(&m, DEC_LEN, &st);
    num_check(st);
    finish(K_S, c / 10 + (c % 10 > 4 ? 1 : 0), w, FR_ROUND, t);
}

// The number of days of a DAY TO SECOND, brought to the target's precision word.
void tlds_to_num(OMVar* f, int32_t w, OMVar* t) {
    if (var_is_null(f)) return var_set_null(t);
    Decimal a, b, q, out;
    num_check(i82numeric(get8(f), &a, -1));
    num_check(i82numeric(IV_US_PER_DAY, &b, -1));
    num_check(numeric_div(&a, DEC_LEN, &b, DEC_LEN, &q));
    num_check(numeric_adj_scale(&q, DEC_LEN, w, &out));
    var_set_bytes(t, &out, static_cast<uint32_t>(numeric_trim_len(&out)));
}

// ---------------------------------------------------------------- TIME
// Milliseconds of the day as microseconds; the hours are tested and the fraction cut.
void time_to_tlhs(OMVar* f, int32_t w, OMVar* t) {
    if (var_is_null(f)) return var_set_null(t);
    finish(K_HS, static_cast<__int128>(f->val.i4) * 1000, w, FR_CUT, t);
}
