// interval_ops.cpp: operators, methods and aggregates of the thirteen interval types:
// + and - of two intervals, * and / by INTEGER and DOUBLE, the quotient of two intervals,
// comparisons, BETWEEN, ISNULL, the EXTRACT getters, UNIX_TIMESTAMP and MIN, MAX, SUM, AVG.
// Every result that does not fit its count raises ERR_DATA_LEN; nothing wraps. Design:
// types/datetime/README.md "Intervals".
#include <math.h>
#include <string.h>

#include "registry_routines.h"
#include "types/datetime/interval_int.h"

using namespace sv_iv;

namespace {

bool any_null(const OMVar* a, int n) {
    for (int i = 0; i < n; i++)
        if (var_is_null(&a[i])) return true;
    return false;
}

void add(Kind k, OMVar* a, OMVar* r, int sign) {
    if (any_null(a, 2)) return var_set_null(r);
    set_count(k, r, static_cast<__int128>(count_of(k, &a[0])) + sign * static_cast<__int128>(count_of(k, &a[1])));
}
void mul_int(Kind k, OMVar* a, OMVar* r) {
    if (any_null(a, 2)) return var_set_null(r);
    set_count(k, r, static_cast<__int128>(count_of(k, &a[0])) * get4(&a[1]));
}
void div_int(Kind k, OMVar* a, OMVar* r) {
    if (any_null(a, 2)) return var_set_null(r);
    int32_t d = get4(&a[1]);
    if (d == 0) iv_raise(ERR_DIV_ZERO);
    // in 128 bits the smallest count by -1 is an ordinary quotient that fails the fit check
    set_count(k, r, static_cast<__int128>(count_of(k, &a[0])) / d);
}
// The count times or divided by a DOUBLE, truncated toward zero; a NaN, an infinity or a
// result outside the count's range raises 73 (it never reaches an integer conversion).
void mul_double(Kind k, OMVar* a, OMVar* r, bool divide) {
    if (any_null(a, 2)) return var_set_null(r);
    double x = a[1].val.r8;
    if (divide && x == 0.0) iv_raise(ERR_DIV_ZERO);
    double c = static_cast<double>(count_of(k, &a[0]));
    double v = trunc(divide ? c / x : c * x);
    double lim = kind_info[k].wide ? 9223372036854775808.0 : 2147483648.0;
    if (!(v >= -lim && v < lim)) iv_raise(ERR_DATA_LEN);
    set_count(k, r, static_cast<__int128>(static_cast<int64_t>(v)));
}
// The quotient of two intervals of one kind as an INTEGER: a quotient outside INTEGER
// raises 73 rather than being cut to 32 bits.
void div_iv(Kind k, OMVar* a, OMVar* r) {
    if (any_null(a, 2)) return var_set_null(r);
    int64_t d = count_of(k, &a[1]);
    if (d == 0) iv_raise(ERR_DIV_ZERO);
    set4(r, fit4(static_cast<__int128>(count_of(k, &a[0])) / d));
}

enum Cmp { C_EQ, C_NE, C_LT, C_LE, C_GT, C_GE };
void compare(Kind k, OMVar* a, OMVar* r, Cmp op) {
    if (any_null(a, 2)) return var_set_unknown(r);
    int64_t x = count_of(k, &a[0]), y = count_of(k, &a[1]);
    bool v = false;
    switch (op) {
    case C_EQ: v = x == y; break;
    case C_NE: v = x != y; break;
    case C_LT: v = x < y; break;
    case C_LE: v = x <= y; break;
    case C_GT: v = x > y; break;
    case C_GE: v = x >= y; break;
    }
    var_set_bool(r, v);
}
// The bounds are never reordered: a low bound above the high bound gives false.
void between(Kind k, OMVar* a, OMVar* r, bool lo_in, bool hi_in) {
    if (any_null(a, 3)) return var_set_unknown(r);
    int64_t v = count_of(k, &a[0]), lo = count_of(k, &a[1]), hi = count_of(k, &a[2]);
    var_set_bool(r, (lo_in ? lo <= v : lo < v) && (hi_in ? v <= hi : v < hi));
}

// ---- aggregate states (they cross nodes: the layouts are fixed)
// MIN/MAX: the value (4 or 8 bytes), then the seen byte.
// SUM: int32 kinds the sum then the seen byte (5 bytes); int64 kinds the sum, the seen byte
//      at offset 8 (16 bytes).
// AVG: int64 sum, int64 count (16 bytes); after final the sum slot holds the quotient.
int width(Kind k) { return kind_info[k].wide ? 8 : 4; }
int64_t st_get(Kind k, const void* st) {
    if (kind_info[k].wide) {
        int64_t x;
        memcpy(&x, st, 8);
        return x;
    }
    int32_t x;
    memcpy(&x, st, 4);
    return x;
}
void st_put(Kind k, void* st, int64_t x) {
    if (kind_info[k].wide) {
        memcpy(st, &x, 8);
    } else {
        int32_t y = static_cast<int32_t>(x);
        memcpy(st, &y, 4);
    }
}
uint8_t& seen(Kind k, void* st) { return static_cast<uint8_t*>(st)[width(k)]; }

void ini(Kind k, void* st, int size) {
    (void)k;
    memset(st, 0, static_cast<size_t>(size));
}
int minmax_size(Kind k) { return width(k) + 1; }
int sum_size(Kind k) { return kind_info[k].wide ? 16 : 5; }

void mm_take(Kind k, void* st, int64_t x, bool is_max) {
    if (seen(k, st)) {
        int64_t cur = st_get(k, st);
        if (is_max ? x <= cur : x >= cur) return;
    }
    st_put(k, st, x);
    seen(k, st) = 1;
}
void mm_step(Kind k, void* st, OMVar* v, bool is_max) {
    if (!var_is_null(v)) mm_take(k, st, count_of(k, v), is_max);
}
void mm_merge(Kind k, void* st, void* o, bool is_max) {
    if (seen(k, o)) mm_take(k, st, st_get(k, o), is_max);
}
void value_result(Kind k, void* st, OMVar* r) {
    if (!seen(k, st)) return var_set_null(r);
    set_count(k, r, st_get(k, st));
}

void sum_add(Kind k, void* st, int64_t x) {
    int64_t s = st_get(k, st);
    int64_t total = kind_info[k].wide ? fit8(static_cast<__int128>(s) + x) : fit4(static_cast<__int128>(s) + x);
    st_put(k, st, total);
    seen(k, st) = 1;
}
void sum_step(Kind k, void* st, OMVar* v) {
    if (!var_is_null(v)) sum_add(k, st, count_of(k, v));
}
void sum_merge(Kind k, void* st, void* o) {
    if (seen(k, o)) sum_add(k, st, st_get(k, o));
}

struct Avg {
    int64_t sum;
    int64_t count;
};
Avg avg_get(const void* st) {
    Avg a;
    memcpy(&a, st, 16);
    return a;
}
void avg_put(void* st, const Avg& a) { memcpy(st, &a, 16); }
void avg_step(Kind k, void* st, OMVar* v) {
    if (var_is_null(v)) return;
    Avg a = avg_get(st);
    a.sum = fit8(static_cast<__int128>(a.sum) + count_of(k, v));
    a.count++;
    avg_put(st, a);
}
void avg_merge(void* st, void* o) {
    Avg a = avg_get(st), b = avg_get(o);
    if (b.count == 0) return;
    a.sum = fit8(static_cast<__int128>(a.sum) + b.sum);
    a.count += b.count;
    avg_put(st, a);
}
void avg_final(void* st) {
    Avg a = avg_get(st);
    if (a.count != 0) a.sum /= a.count;
    avg_put(st, a);
}
void avg_result(Kind k, void* st, OMVar* r) {
    Avg a = avg_get(st);
    if (a.count == 0) return var_set_null(r);
    set_count(k, r, a.sum);
}

}  // namespace

#define IV_OPS(P, K)                                                           \
    void P##_add(OMVar* a, OMVar* r) { add(K, a, r, 1); }                      \
    void P##_sub(OMVar* a, OMVar* r) { add(K, a, r, -1); }                     \
    void P##_mul_int(OMVar* a, OMVar* r) { mul_int(K, a, r); }                 \
    void P##_div_int(OMVar* a, OMVar* r) { div_int(K, a, r); }                 \
    void P##_mul_double(OMVar* a, OMVar* r) { mul_double(K, a, r, false); }    \
    void P##_div_double(OMVar* a, OMVar* r) { mul_double(K, a, r, true); }     \
    void P##_div_##P(OMVar* a, OMVar* r) { div_iv(K, a, r); }                  \
    void P##_e_cmp(OMVar* a, OMVar* r) { compare(K, a, r, C_EQ); }             \
    void P##_ne_cmp(OMVar* a, OMVar* r) { compare(K, a, r, C_NE); }            \
    void P##_l_cmp(OMVar* a, OMVar* r) { compare(K, a, r, C_LT); }             \
    void P##_le_cmp(OMVar* a, OMVar* r) { compare(K, a, r, C_LE); }            \
    void P##_g_cmp(OMVar* a, OMVar* r) { compare(K, a, r, C_GT); }             \
    void P##_ge_cmp(OMVar* a, OMVar* r) { compare(K, a, r, C_GE); }            \
    void P##_between00(OMVar* a, OMVar* r) { between(K, a, r, false, false); } \
    void P##_between01(OMVar* a, OMVar* r) { between(K, a, r, false, true); }  \
    void P##_between10(OMVar* a, OMVar* r) { between(K, a, r, true, false); }  \
    void P##_between11(OMVar* a, OMVar* r) { between(K, a, r, true, true); }   \
    void P##_min_ini(void* s) { ini(K, s, minmax_size(K)); }                   \
    void P##_min(void* s, OMVar* v) { mm_step(K, s, v, false); }               \
    void P##_min_merge(void* s, void* o) { mm_merge(K, s, o, false); }         \
    void P##_min_final(void*) {}                                               \
    void P##_min_result(void* s, OMVar* r) { value_result(K, s, r); }          \
    void P##_max_ini(void* s) { ini(K, s, minmax_size(K)); }                   \
    void P##_max(void* s, OMVar* v) { mm_step(K, s, v, true); }                \
    void P##_max_merge(void* s, void* o) { mm_merge(K, s, o, true); }          \
    void P##_max_final(void*) {}                                               \
    void P##_max_result(void* s, OMVar* r) { value_result(K, s, r); }          \
    void P##_sum_ini(void* s) { ini(K, s, sum_size(K)); }                      \
    void P##_sum(void* s, OMVar* v) { sum_step(K, s, v); }                     \
    void P##_sum_merge(void* s, void* o) { sum_merge(K, s, o); }               \
    void P##_sum_final(void*) {}                                               \
    void P##_sum_result(void* s, OMVar* r) { value_result(K, s, r); }          \
    void P##_avg_ini(void* s) { ini(K, s, 16); }                               \
    void P##_avg(void* s, OMVar* v) { avg_step(K, s, v); }                     \
    void P##_avg_merge(void* s, void* o) { avg_merge(s, o); }                  \
    void P##_avg_final(void* s) { avg_final(s); }                              \
    void P##_avg_result(void* s, OMVar* r) { avg_result(K, s, r); }

IV_OPS(tly, K_Y)
IV_OPS(tlym, K_YM)
IV_OPS(tlmon, K_MON)
IV_OPS(tld, K_D)
IV_OPS(tldh, K_DH)
IV_OPS(tlh, K_H)
IV_OPS(tldm, K_DM)
IV_OPS(tlhm, K_HM)
IV_OPS(tlmi, K_MI)
IV_OPS(tlds, K_DS)
IV_OPS(tlhs, K_HS)
IV_OPS(tlms, K_MS)
IV_OPS(tls, K_S)

// ---------------------------------------------------------------- ISNULL
static void isnull(OMVar* a, OMVar* r) { var_set_bool(r, var_is_null(&a[0])); }
void tlym_isnull(OMVar* a, OMVar* r) { isnull(a, r); }
void tld_isnull(OMVar* a, OMVar* r) { isnull(a, r); }
void tlh_isnull(OMVar* a, OMVar* r) { isnull(a, r); }
void tlhm_isnull(OMVar* a, OMVar* r) { isnull(a, r); }
void tls_isnull(OMVar* a, OMVar* r) { isnull(a, r); }

// ---------------------------------------------------------------- getters
// "/" truncates toward zero and "%" keeps the sign of the count, so every field of a
// negative interval is negative or zero. Every INTEGER field fits: it is a quotient or
// remainder of an int32 count, or a day or hour count of an int64 one.
namespace {
template <class F>
void get_int(OMVar* a, OMVar* r, F f) {
    if (var_is_null(&a[0])) return var_set_null(r);
    set4(r, fit4(f(a[0].val)));
}
template <class F>
void get_double(OMVar* a, OMVar* r, F f) {
    if (var_is_null(&a[0])) return var_set_null(r);
    set_r8(r, f(a[0].val.i8));
}
}  // namespace

void extract_year_tly(OMVar* a, OMVar* r) {
    get_int(a, r, [](OMVal v) { return int64_t{v.i4}; });
}
void extract_year_tlym(OMVar* a, OMVar* r) {
    get_int(a, r, [](OMVal v) { return int64_t{v.i4 / 12}; });
}
void extract_mon_tlym(OMVar* a, OMVar* r) {
    get_int(a, r, [](OMVal v) { return int64_t{v.i4 % 12}; });
}
void extract_month_tlmon(OMVar* a, OMVar* r) {
    get_int(a, r, [](OMVal v) { return int64_t{v.i4}; });
}

void extract_day_tld(OMVar* a, OMVar* r) {
    get_int(a, r, [](OMVal v) { return int64_t{v.i4}; });
}
void extract_day_tldh(OMVar* a, OMVar* r) {
    get_int(a, r, [](OMVal v) { return int64_t{v.i4 / 24}; });
}
void extract_day_tldm(OMVar* a, OMVar* r) {
    get_int(a, r, [](OMVal v) { return int64_t{v.i4 / 1440}; });
}
void extract_day_tlds(OMVar* a, OMVar* r) {
    get_int(a, r, [](OMVal v) { return v.i8 / IV_US_PER_DAY; });
}

void extract_hour_tldh(OMVar* a, OMVar* r) {
    get_int(a, r, [](OMVal v) { return int64_t{v.i4 % 24}; });
}
void extract_hour_tldm(OMVar* a, OMVar* r) {
    get_int(a, r, [](OMVal v) { return int64_t{v.i4 / 60 - (v.i4 / 1440) * 24}; });
}
void extract_hour_tlds(OMVar* a, OMVar* r) {
    get_int(a, r, [](OMVal v) { return (v.i8 / IV_US_PER_HOUR) % 24; });
}
void extract_hour_tlh(OMVar* a, OMVar* r) {
    get_int(a, r, [](OMVal v) { return int64_t{v.i4}; });
}
void extract_hour_tlhm(OMVar* a, OMVar* r) {
    get_int(a, r, [](OMVal v) { return int64_t{v.i4 / 60}; });
}
void extract_hour_tlhs(OMVar* a, OMVar* r) {
    get_int(a, r, [](OMVal v) { return v.i8 / IV_US_PER_HOUR; });
}

void extract_minute_tldm(OMVar* a, OMVar* r) {
    get_int(a, r, [](OMVal v) { return int64_t{v.i4 % 60}; });
}
void extract_minute_tlds(OMVar* a, OMVar* r) {
    get_int(a, r, [](OMVal v) { return (v.i8 / IV_US_PER_MIN) % 60; });
}
void extract_minute_tlhm(OMVar* a, OMVar* r) {
    get_int(a, r, [](OMVal v) { return int64_t{v.i4 % 60}; });
}
void extract_minute_tlhs(OMVar* a, OMVar* r) {
    get_int(a, r, [](OMVal v) { return (v.i8 / IV_US_PER_MIN) % 60; });
}
void extract_minute_tlmi(OMVar* a, OMVar* r) {
    get_int(a, r, [](OMVal v) { return int64_t{v.i4}; });
}
// MINUTE TO SECOND's minutes are the whole count of minutes, which an int64 count of
// microseconds can take past INTEGER: that raises 73.
void extract_minute_tlms(OMVar* a, OMVar* r) {
    get_int(a, r, [](OMVal v) { return v.i8 / IV_US_PER_MIN; });
}

static double sec_in_minute(int64_t n) { return static_cast<double>(n % IV_US_PER_MIN) / 1000000.0; }
void extract_second_tlds(OMVar* a, OMVar* r) { get_double(a, r, sec_in_minute); }
void extract_second_tlhs(OMVar* a, OMVar* r) { get_double(a, r, sec_in_minute); }
void extract_second_tlms(OMVar* a, OMVar* r) { get_double(a, r, sec_in_minute); }
void extract_sec_tls(OMVar* a, OMVar* r) {
    get_double(a, r, [](int64_t n) { return static_cast<double>(n) / 1000000.0; });
}

// UNIX_TIMESTAMP of a DAY TO SECOND: its length in whole milliseconds.
void unix_timestamp(OMVar* a, OMVar* r) {
    if (var_is_null(&a[0])) return var_set_null(r);
    var_set_i8(r, a[0].val.i8 / 1000);
}
