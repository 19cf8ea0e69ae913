// math.cpp: the mathematical functions of DOUBLE and FLOAT (powers, roots, logarithms,
// trigonometry in radians and in degrees with exact results at the usual angles, rounding,
// CEIL/FLOOR, REMAINDER), POINT and BOX, and the per-session random generator (RANDOM,
// SETSEED, RANDOM_NORMAL). Undefined domains give NULL or ERR_DATA_LEN as each function says; a
// result past the type's range from a finite argument raises ERR_DATA_LEN (poles such as TAND(90)
// and ATANH(1) keep their infinities).
// Design: types/scalar/README.md (integers and reals).
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <limits>

#include "core/base/error.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/session.h"
#include "registry_routines.h"
#include "types/scalar/decimal.h"
#include "types/scalar/intreal_int.h"
#include "types/scalar/real.h"

static double prng_double(uint64_t state[2]);

using namespace sv_ir;

namespace {

inline double d8(const OMVar* a, int i) { return a[i].val.r8; }
inline float f4(const OMVar* a, int i) { return a[i].val.r4; }

// One DOUBLE (FLOAT) argument: NULL gives NULL, else fn(x) stored as DOUBLE (FLOAT).
template <typename F>
inline void d1(OMVar* a, OMVar* r, F fn) {
    if (var_is_null(&a[0])) var_set_null(r);
    else dset(r, fn(d8(a, 0)));
}
template <typename F>
inline void f1(OMVar* a, OMVar* r, F fn) {
    if (var_is_null(&a[0])) var_set_null(r);
    else fset(r, fn(f4(a, 0)));
}
// Range-checked forms, for functions that can overflow: ERR_DATA_LEN when a finite x gives an
// infinity.
template <typename F>
inline void d1_ck(OMVar* a, OMVar* r, F fn) {
    if (var_is_null(&a[0])) {
        var_set_null(r);
        return;
    }
    double v = fn(d8(a, 0));
    real_range_check(v, d8(a, 0));
    dset(r, v);
}
template <typename F>
inline void f1_ck(OMVar* a, OMVar* r, F fn) {
    if (var_is_null(&a[0])) {
        var_set_null(r);
        return;
    }
    float v = fn(f4(a, 0));
    real_range_check(v, f4(a, 0));
    fset(r, v);
}
// Domain-checked forms: NULL when ok(x) does not hold.
template <typename P, typename F>
inline void d1_dom(OMVar* a, OMVar* r, P ok, F fn) {
    if (var_is_null(&a[0]) || !ok(d8(a, 0))) var_set_null(r);
    else dset(r, fn(d8(a, 0)));
}
template <typename P, typename F>
inline void f1_dom(OMVar* a, OMVar* r, P ok, F fn) {
    if (var_is_null(&a[0]) || !ok(f4(a, 0))) var_set_null(r);
    else fset(r, fn(f4(a, 0)));
}

bool positive(double x) { return x > 0; }
bool not_negative(double x) { return x >= 0; }
bool unit_range(double x) { return x >= -1 && x <= 1; }

// ACOS outside [-1, 1]: NULL in the NONE and MYSQL modes, ERR_DATA_LEN in ORACLE and POSTGRESQL
// mode and when the thread serves no session.
bool acos_null_out_of_domain() {
    DBC* s = _curr_thd ? _curr_thd->session : nullptr;
    if (!s || s->compat_mode == 1 || s->compat_mode == 3) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    return true;
}

// ---- degrees
constexpr double RADIANS_PER_DEGREE = 0.017453292519943295;
constexpr double SIN_30 = 0.49999999999999994;
constexpr double ONE_MINUS_COS_60 = 0.4999999999999999;
constexpr double ASIN_0_5 = 0.5235987755982989;
constexpr double ACOS_0_5 = 1.0471975511965979;
constexpr double ATAN_1 = 0.7853981633974483;
constexpr double SIN_45 = 0.7071067811865475;
constexpr double PI = 3.141592653589793;
constexpr double TWO_PI = 6.283185307179586;

double sin_form(double x) { return sin(x * RADIANS_PER_DEGREE) / SIN_30 * 0.5; }
double cos_form(double x) { return 1.0 - (1.0 - cos(x * RADIANS_PER_DEGREE)) / ONE_MINUS_COS_60 * 0.5; }
double sind_q1(double x) { return x <= 30.0 ? sin_form(x) : cos_form(90.0 - x); }
double cosd_q1(double x) { return x <= 60.0 ? cos_form(x) : sin_form(90.0 - x); }
double asind_q1(double x) { return x <= 0.5 ? asin(x) / ASIN_0_5 * 30.0 : 90.0 - acos(x) / ACOS_0_5 * 60.0; }

double tand_or_cotd(double x, bool cot) {
    double a = fmod(x, 360.0), b = fabs(a);
    double s = a < 0 ? -1.0 : 1.0;
    if (b > 180.0) {
        s = -s;
        b = 360.0 - b;
    }
    double d = b > 90.0 ? 180.0 - b : b;
    double v = cot ? (cosd_q1(d) / sind_q1(d)) / (cos_form(45.0) / SIN_45)
                   : (sind_q1(d) / cosd_q1(d)) / (SIN_45 / cos_form(45.0));
    v *= b > 90.0 ? -s : s;
    return v == 0 ? 0.0 : v;  // a zero result is +0
}

// ---- rounding
template <typename T>
T round_half_down(T x) {  // halves go toward zero: ROUND(2.5) is 2
    if (x >= 0) {
        T t = floor(x);
        return x - t > static_cast<T>(0.5) ? t + 1 : t;
    }
    T t = floor(-x);
    return -(-x - t > static_cast<T>(0.5) ? t + 1 : t);
}
template <typename T>
T trunc_toward_zero(T x) {
    return x >= 0 ? floor(x) : -floor(-x);
}

// 10^k (k from 0 to the type's largest decimal exponent) correctly rounded to T.
template <typename T>
T pow10_of(int k) {
    constexpr int top = std::numeric_limits<T>::max_exponent10;
    static const std::array<T, top + 1> tab = [] {
        std::array<T, top + 1> t{};
        for (int i = 0; i <= top; i++) {
            char text[8];
            int n = snprintf(text, sizeof text, "1e%d", i);
            std::from_chars(text, text + n, t[static_cast<size_t>(i)]);
        }
        return t;
    }();
    return tab[static_cast<size_t>(k)];
}
// TRUNC(x, d): x cut toward zero to d digits after the point (before it when d < 0).
// Where x * 10^d is already a whole number in T (it reaches 1 / epsilon, or 10^d itself
// is past the type's range) x is exact at that scale and comes back as it is; a shift
// right past the type's range leaves zero.
template <typename T>
T trunc_digits(T x, int32_t d) {
    constexpr int top = std::numeric_limits<T>::max_exponent10;
    constexpr T whole = 1 / std::numeric_limits<T>::epsilon();
    if (!isfinite(x) || x == 0) return x;
    if (d >= 0) {
        if (d > top) return x;
        T y = x * pow10_of<T>(d);
        if (!(fabs(y) < whole)) return x;  // infinity included
        return trunc_toward_zero(y) / pow10_of<T>(d);
    }
    if (d < -top) return x > 0 ? T(0) : -T(0);
    T p = pow10_of<T>(-d);
    T t = trunc_toward_zero(x / p) * p;
    return isfinite(t) ? t : x;  // near the type's maximum the product may round past it
}

// CEIL/FLOOR of DOUBLE: the value must convert to a decimal at scale 9 and then to a 64-bit
// integer (NaN, infinities and integer parts beyond 64 bits raise ERR_DATA_LEN).
void ceil_floor_d(OMVar* a, OMVar* r, bool is_ceil) {
    if (var_is_null(&a[0])) {
        var_set_null(r);
        return;
    }
    double x = d8(a, 0);
    Decimal d;
    int st = r82numeric(x, &d, prec_word(NUM_MAX_PREC, 9));
    if (st == DEC_OK) (void)numeric2i8(&d, DEC_LEN, &st);
    if (st != DEC_OK) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    double v = is_ceil ? ceil(x) : floor(x);
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    iset(r, 8, static_cast<int64_t>(v));
}
// FLOAT: ceilf/floorf through a 64-bit integer and back; values without such an integer
// (NaN, infinities, beyond 64 bits) raise ERR_DATA_LEN as for DOUBLE.
void ceil_floor_f(OMVar* a, OMVar* r, bool is_ceil) {
    if (var_is_null(&a[0])) {
        var_set_null(r);
        return;
    }
    float v = is_ceil ? ceilf(f4(a, 0)) : floorf(f4(a, 0));
    if (!(v >= -9223372036854775808.0f && v < 9223372036854775808.0f)) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    fset(r, static_cast<float>(static_cast<int64_t>(v)));
}

// ---- random generator
constexpr uint64_t GAMMA = 0x9E3779B97F4A7C15ull;
inline uint64_t mix64(uint64_t z) {
    z ^= z >> 30;
    z *= 0xBF58476D1CE4E5B9ull;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBull;
    z ^= z >> 31;
    return z;
}
inline uint64_t rotl64(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Automatic seed: local clock in microseconds XOR the kernel thread id in the high word.
uint64_t clock_seed() {
    return static_cast<uint64_t>(wall_us() + static_cast<int64_t>(g_sys_timez) * 1000000) ^
           (static_cast<uint64_t>(gettid()) << 32);
}

// The generator of the calling thread's session; a thread without a session (internal
// work) draws from its own thread's generator.
struct Rng {
    uint8_t* seeded;
    uint64_t* state;
};
thread_local uint8_t t_seeded;
thread_local uint64_t t_state[2];
Rng session_rng() {
    DBC* s = _curr_thd ? _curr_thd->session : nullptr;
    if (s) return {&s->rng_seeded, s->rng_state};
    return {&t_seeded, t_state};
}
double next_random() {
    Rng g = session_rng();
    if (!*g.seeded) {
        prng_ui8_seed(g.state, clock_seed());
        *g.seeded = 1;
    }
    return prng_double(g.state);
}

}  // namespace

void prng_ui8_seed(uint64_t state[2], uint64_t seed) {
    state[0] = mix64(seed + GAMMA);
    state[1] = mix64(seed + 2 * GAMMA);
}

static double prng_double(uint64_t state[2]) {
    uint64_t s0 = state[0], s1 = state[1];
    uint64_t r = rotl64(s0 * 5, 7) * 9;
    uint64_t t = s0 ^ s1;
    state[0] = rotl64(s0, 24) ^ t ^ (t << 16);
    state[1] = rotl64(t, 37);
    return static_cast<double>(r >> 12) * 0x1p-52;
}

// ---------------------------------------------------------------- DOUBLE
void double_abs(OMVar* a, OMVar* r) {
    d1(a, r, [](double x) { return fabs(x); });
}
void double_sign(OMVar* a, OMVar* r) {
    if (var_is_null(&a[0])) var_set_null(r);
    else iset(r, 4, (d8(a, 0) > 0) - (d8(a, 0) < 0));  // 0 for +-0 and NaN
}
void double_square(OMVar* a, OMVar* r) {
    d1_ck(a, r, [](double x) { return x * x; });
}
void double_sqrt(OMVar* a, OMVar* r) {
    d1_dom(a, r, not_negative, [](double x) { return sqrt(x); });
}
void double_cbrt(OMVar* a, OMVar* r) {
    d1(a, r, [](double x) { return cbrt(x); });
}
void double_exp(OMVar* a, OMVar* r) {
    d1_ck(a, r, [](double x) { return exp(x); });
}
void double_log(OMVar* a, OMVar* r) {
    d1_dom(a, r, positive, [](double x) { return log(x); });
}
void double_log2(OMVar* a, OMVar* r) {
    d1_dom(a, r, positive, [](double x) { return log2(x); });
}
void double_log10(OMVar* a, OMVar* r) {
    d1_dom(a, r, positive, [](double x) { return log10(x); });
}
// POWER: a result past the range from finite operands raises ERR_DATA_LEN; NULL stays for what
// has no real value (a negative base with a fractional exponent, 0 to a negative power,
// infinite or NaN operands).
static void pow_d(OMVar* r, double x, double y) {
    double v = pow(x, y);
    if (x != 0) real_range_check(v, x, y);
    if (!(fabs(v) <= DBL_MAX)) var_set_null(r);
    else dset(r, v);
}
void double_power(OMVar* a, OMVar* r) {
    if (any_null(a, 2)) var_set_null(r);
    else pow_d(r, d8(a, 0), d8(a, 1));
}
void double_poweri(OMVar* a, OMVar* r) {
    if (any_null(a, 2)) var_set_null(r);
    else pow_d(r, d8(a, 0), a[1].val.i4);
}
void double_sin(OMVar* a, OMVar* r) {
    d1(a, r, [](double x) { return sin(x); });
}
void double_cos(OMVar* a, OMVar* r) {
    d1(a, r, [](double x) { return cos(x); });
}
void double_tan(OMVar* a, OMVar* r) {
    d1_dom(
        a, r, [](double x) { return cos(x) != 0; }, [](double x) { return tan(x); });
}
void double_cot(OMVar* a, OMVar* r) {
    if (var_is_null(&a[0])) {
        var_set_null(r);
        return;
    }
    double s, c;
    sincos(d8(a, 0), &s, &c);
    if (s == 0) {
        var_set_null(r);
        return;
    }
    double v = c / s;  // overflows only for a subnormal x
    real_range_check(v, s);
    dset(r, v);
}
void double_asin(OMVar* a, OMVar* r) {
    d1_dom(a, r, unit_range, [](double x) { return asin(x); });
}
void double_acos(OMVar* a, OMVar* r) {
    if (var_is_null(&a[0]) || (!unit_range(d8(a, 0)) && acos_null_out_of_domain())) var_set_null(r);
    else dset(r, acos(d8(a, 0)));
}
void double_atan(OMVar* a, OMVar* r) {
    d1(a, r, [](double x) { return atan(x); });
}
void double_atan2(OMVar* a, OMVar* r) {
    if (any_null(a, 2)) var_set_null(r);
    else dset(r, atan2(d8(a, 0), d8(a, 1)));
}
void double_sinh(OMVar* a, OMVar* r) {
    d1_ck(a, r, [](double x) { return sinh(x); });
}
void double_cosh(OMVar* a, OMVar* r) {
    d1_ck(a, r, [](double x) { return cosh(x); });
}
void double_tanh(OMVar* a, OMVar* r) {
    d1(a, r, [](double x) { return tanh(x); });
}
void double_asinh(OMVar* a, OMVar* r) {
    d1(a, r, [](double x) { return asinh(x); });
}
void double_acosh(OMVar* a, OMVar* r) {
    if (!var_is_null(&a[0]) && d8(a, 0) < 1) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    d1(a, r, [](double x) { return acosh(x); });
}
void double_atanh(OMVar* a, OMVar* r) {
    if (!var_is_null(&a[0]) && fabs(d8(a, 0)) > 1) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    d1(a, r, [](double x) { return x == 1 ? HUGE_VAL : (x == -1 ? -HUGE_VAL : atanh(x)); });
}
void double_erf(OMVar* a, OMVar* r) {
    d1(a, r, [](double x) { return erf(x); });
}
void double_erfc(OMVar* a, OMVar* r) {
    d1(a, r, [](double x) { return erfc(x); });
}
void double_radians(OMVar* a, OMVar* r) {
    d1(a, r, [](double x) { return x / 180.0 * PI; });
}
void double_degrees(OMVar* a, OMVar* r) {
    d1_ck(a, r, [](double x) { return x / PI * 180.0; });
}
void double_sind(OMVar* a, OMVar* r) {
    d1(a, r, [](double x) {
        double m = fmod(x, 360.0), e = fabs(m);
        double f = e > 180.0 ? 360.0 - e : e;
        double v = sind_q1(f > 90.0 ? 180.0 - f : f);
        double s = m < 0 ? -1.0 : 1.0;
        if (e > 180.0) s = -s;
        return s * v;
    });
}
void double_cosd(OMVar* a, OMVar* r) {
    d1(a, r, [](double x) {
        double b = fabs(fmod(x, 360.0));
        if (b > 180.0) b = 360.0 - b;
        return b > 90.0 ? cosd_q1(180.0 - b) * -1.0 : cosd_q1(b);
    });
}
void double_tand(OMVar* a, OMVar* r) {
    d1(a, r, [](double x) { return tand_or_cotd(x, false); });
}
void double_cotd(OMVar* a, OMVar* r) {
    d1(a, r, [](double x) { return tand_or_cotd(x, true); });
}
void double_asind(OMVar* a, OMVar* r) {
    if (!var_is_null(&a[0]) && fabs(d8(a, 0)) > 1) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    d1(a, r, [](double x) { return x >= 0 ? asind_q1(x) : -asind_q1(-x); });
}
void double_acosd(OMVar* a, OMVar* r) {
    if (!var_is_null(&a[0]) && fabs(d8(a, 0)) > 1) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    d1(a, r, [](double x) {
        if (x >= 0 && x <= 0.5) return 90.0 - asin(x) / ASIN_0_5 * 30.0;
        if (x > 0.5) return acos(x) / ACOS_0_5 * 60.0;
        return 90.0 + asind_q1(-x);
    });
}
void double_atand(OMVar* a, OMVar* r) {
    d1(a, r, [](double x) { return atan(x) / ATAN_1 * 45.0; });
}
void double_atan2d(OMVar* a, OMVar* r) {
    if (any_null(a, 2)) var_set_null(r);
    else dset(r, atan2(d8(a, 0), d8(a, 1)) / ATAN_1 * 45.0);
}
void double_round(OMVar* a, OMVar* r) {
    d1(a, r, [](double x) { return round_half_down(x); });
}
void double_trunc(OMVar* a, OMVar* r) {
    d1(a, r, [](double x) { return trunc_toward_zero(x); });
}
void double_trunc1(OMVar* a, OMVar* r) {
    if (any_null(a, 2)) var_set_null(r);
    else dset(r, trunc_digits(d8(a, 0), a[1].val.i4));
}
void double_ceiling(OMVar* a, OMVar* r) { ceil_floor_d(a, r, true); }
void double_floor(OMVar* a, OMVar* r) { ceil_floor_d(a, r, false); }
void double_remainder(OMVar* a, OMVar* r) {
    if (any_null(a, 2)) var_set_null(r);
    else dset(r, remainder(d8(a, 0), d8(a, 1)));  // y = 0 gives a NaN
}

// ---------------------------------------------------------------- FLOAT
void float_abs(OMVar* a, OMVar* r) {
    f1(a, r, [](float x) { return fabsf(x); });
}
void float_sign(OMVar* a, OMVar* r) {
    if (var_is_null(&a[0])) var_set_null(r);
    else iset(r, 4, (f4(a, 0) > 0) - (f4(a, 0) < 0));
}
void float_square(OMVar* a, OMVar* r) {
    f1_ck(a, r, [](float x) { return x * x; });
}
void float_sqrt(OMVar* a, OMVar* r) {
    f1_dom(a, r, not_negative, [](float x) { return sqrtf(x); });
}
void float_exp(OMVar* a, OMVar* r) {
    f1_ck(a, r, [](float x) { return static_cast<float>(exp(static_cast<double>(x))); });
}
void float_log(OMVar* a, OMVar* r) {
    f1_dom(a, r, positive, [](float x) { return logf(x); });
}
void float_log2(OMVar* a, OMVar* r) {
    f1_dom(a, r, positive, [](float x) { return log2f(x); });
}
void float_log10(OMVar* a, OMVar* r) {
    f1_dom(a, r, positive, [](float x) { return log10f(x); });
}
static void pow_f(OMVar* r, double x, double y) {
    float v = static_cast<float>(pow(x, y));
    if (x != 0) real_range_check(v, x, y);
    if (!isfinite(v)) var_set_null(r);
    else fset(r, v);
}
void float_power(OMVar* a, OMVar* r) {
    if (any_null(a, 2)) var_set_null(r);
    else pow_f(r, f4(a, 0), f4(a, 1));
}
void float_poweri(OMVar* a, OMVar* r) {
    if (any_null(a, 2)) var_set_null(r);
    else pow_f(r, f4(a, 0), a[1].val.i4);
}
void float_sin(OMVar* a, OMVar* r) {
    f1(a, r, [](float x) { return sinf(x); });
}
void float_cos(OMVar* a, OMVar* r) {
    f1(a, r, [](float x) { return cosf(x); });
}
void float_tan(OMVar* a, OMVar* r) {
    f1_dom(
        a, r, [](double x) { return cos(x) != 0; }, [](float x) { return tanf(x); });
}
void float_cot(OMVar* a, OMVar* r) {
    if (var_is_null(&a[0]) || sin(static_cast<double>(f4(a, 0))) == 0) {
        var_set_null(r);
        return;
    }
    float s, c;
    sincosf(f4(a, 0), &s, &c);
    float v = c / s;  // overflows only for an x near zero
    real_range_check(v, s);
    fset(r, v);
}
void float_asin(OMVar* a, OMVar* r) {
    f1_dom(a, r, unit_range, [](float x) { return asinf(x); });
}
void float_acos(OMVar* a, OMVar* r) {
    if (var_is_null(&a[0]) || (!unit_range(f4(a, 0)) && acos_null_out_of_domain())) var_set_null(r);
    else fset(r, acosf(f4(a, 0)));
}
void float_atan(OMVar* a, OMVar* r) {
    f1(a, r, [](float x) { return atanf(x); });
}
void float_atan2(OMVar* a, OMVar* r) {
    if (any_null(a, 2)) var_set_null(r);
    else fset(r, static_cast<float>(atan2(static_cast<double>(f4(a, 0)), static_cast<double>(f4(a, 1)))));
}
void float_radians(OMVar* a, OMVar* r) {
    if (var_is_null(&a[0])) var_set_null(r);
    else dset(r, static_cast<double>(f4(a, 0)) / 180.0 * PI);
}
void float_round(OMVar* a, OMVar* r) {
    f1(a, r, [](float x) { return round_half_down(x); });
}
void float_trunc(OMVar* a, OMVar* r) {
    f1(a, r, [](float x) { return trunc_toward_zero(x); });
}
void float_trunc1(OMVar* a, OMVar* r) {
    if (any_null(a, 2)) var_set_null(r);
    else fset(r, trunc_digits(f4(a, 0), a[1].val.i4));
}
void float_ceiling(OMVar* a, OMVar* r) { ceil_floor_f(a, r, true); }
void float_floor(OMVar* a, OMVar* r) { ceil_floor_f(a, r, false); }
void float_remainder(OMVar* a, OMVar* r) {
    if (any_null(a, 2)) var_set_null(r);
    else fset(r, static_cast<float>(remainder(static_cast<double>(f4(a, 0)), static_cast<double>(f4(a, 1)))));
}

// ---------------------------------------------------------------- POINT, BOX
void make_point(OMVar* a, OMVar* r) {
    if (any_null(a, 2)) {
        var_set_null(r);
        return;
    }
    double v[2] = {d8(a, 0), d8(a, 1)};
    var_set_bytes(r, v, sizeof v);
}
void make_box(OMVar* a, OMVar* r) {
    if (any_null(a, 4)) {
        var_set_null(r);
        return;
    }
    double v[4] = {d8(a, 0), d8(a, 1), d8(a, 2), d8(a, 3)};
    var_set_bytes(r, v, sizeof v);
}

// ---------------------------------------------------------------- random numbers
void double_random(OMVar*, OMVar* r) { dset(r, next_random()); }

void double_setseed(OMVar* a, OMVar* r) {
    if (var_is_null(&a[0])) {
        var_set_null(r);
        return;
    }
    double x = d8(a, 0);
    if (!(x >= -1 && x <= 1)) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    Rng g = session_rng();
    prng_ui8_seed(g.state, static_cast<uint64_t>(static_cast<int64_t>(x * 4503599627370495.0)));
    *g.seeded = 1;
    var_set_bytes(r, "", 0);  // an empty text, not NULL
}

// RANDOM_NORMAL([mean [, deviation]]): args[0] holds the count of the arguments after it.
void bldin_random_normal(OMVar* a, OMVar* r) {
    int32_t n = a[0].val.i4;
    if (n > 2) om_raise(ERR_LVL_ERROR, ERR_TOO_MANY_PARAMS);
    double mean = 0, dev = 1;
    if (n >= 1) {
        if (var_is_null(&a[1])) {
            var_set_null(r);
            return;
        }
        mean = d8(a, 1);
    }
    if (n >= 2) {
        if (var_is_null(&a[2])) {
            var_set_null(r);
            return;
        }
        dev = d8(a, 2);
    }
    double u1 = next_random(), u2 = next_random();
    dset(r, sin(TWO_PI * (1 - u2)) * sqrt(-2 * log(1 - u1)) * dev + mean);
}
