// float8.cpp: the DOUBLE (IEEE binary64) and FLOAT (binary32) types: descriptors, raw
// comparators, wire writers, operators, comparisons, BETWEEN, NANVL, text forms, BIN, the
// aggregates and the converters into both. Arithmetic follows IEEE except a zero divisor
// (ERR_DIV_ZERO) and overflow (below); the SQL comparisons are IEEE (NaN unordered) while the raw comparators
// give one total order (NaN after every number). A result past the type's range from finite
// operands raises ERR_DATA_LEN (operators and aggregates alike). Design: types/scalar/README.md.
#include <math.h>
#include <stdlib.h>
#include <strings.h>

#include <charconv>
#include <limits>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "registry_routines.h"
#include "types/scalar/decimal.h"
#include "types/scalar/decimal_int.h"
#include "types/scalar/intreal_int.h"
#include "types/scalar/numeric_int.h"
#include "types/scalar/real.h"

using namespace sv_ir;

namespace {

inline double d8(const OMVar* args, int i) { return args[i].val.r8; }
inline float f4(const OMVar* args, int i) { return args[i].val.r4; }

// Total order of the raw comparators: numbers by value (-0.0 = 0.0), then NaN (all NaNs equal).
inline int real_order(double x, double y) {
    bool nx = isnan(x), ny = isnan(y);
    if (nx || ny) return nx == ny ? 0 : (nx ? 1 : -1);
    return (x > y) - (x < y);
}

template <typename F>
inline void bin_real(OMVar* args, OMVar* res, F fn) {
    if (any_null(args, 2)) {
        var_set_null(res);
        return;
    }
    double x = args[0].val.r8, y = args[1].val.r8;
    double v = fn(x, y);
    real_range_check(v, x, y);
    dset(res, v);
}
// The single-precision operation (overflow is past the FLOAT range), then the float
// result widened.
template <typename F>
inline void bin_float(OMVar* args, OMVar* res, F fn) {
    if (any_null(args, 2)) {
        var_set_null(res);
        return;
    }
    float x = args[0].val.r4, y = args[1].val.r4;
    float v = fn(x, y);
    real_range_check(v, x, y);
    dset(res, static_cast<double>(v));
}
inline void zero_div_check(double divisor) {
    if (divisor == 0) om_raise(ERR_LVL_ERROR, ERR_DIV_ZERO);  // +0 and -0; a NaN divides
}
void real_compare(OMVar* args, OMVar* res, bool is_float, CmpOp op) {
    if (any_null(args, 2)) {
        var_set_unknown(res);
        return;
    }
    double a = is_float ? f4(args, 0) : d8(args, 0), b = is_float ? f4(args, 1) : d8(args, 1);
    bool r = false;
    switch (op) {  // IEEE: every comparison with a NaN is false except <>
    case CMP_EQ: r = a == b; break;
    case CMP_NE: r = !(a == b); break;
    case CMP_LT: r = a < b; break;
    case CMP_LE: r = a <= b; break;
    case CMP_GT: r = a > b; break;
    case CMP_GE: r = a >= b; break;
    }
    var_set_bool(res, r);
}
void real_between(OMVar* args, OMVar* res, bool is_float, bool low_incl, bool high_incl) {
    if (any_null(args, 3)) {
        var_set_unknown(res);
        return;
    }
    double x = is_float ? f4(args, 0) : d8(args, 0);
    double lo = is_float ? f4(args, 1) : d8(args, 1);
    double hi = is_float ? f4(args, 2) : d8(args, 2);
    var_set_bool(res, (low_incl ? lo <= x : lo < x) && (high_incl ? x <= hi : x < hi));
}

// The shortest digits that read back as x (std::to_chars), laid out as printf's %g lays
// out p significant digits: plain when the decimal exponent is in -4 .. p - 1, else with
// an exponent of at least two digits. Every NaN prints "nan" (the sign of a NaN means
// nothing, and "nan" is what the readers take back); infinities "inf" and "-inf".
template <typename T>
int real_text(T x, int p, char* buf) {
    if (isnan(x)) {
        memcpy(buf, "nan", 3);
        return 3;
    }
    char sci[REAL_TEXT_SIZE];
    auto r = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific);
    int len = static_cast<int>(r.ptr - sci);
    const char* e = static_cast<const char*>(memchr(sci, 'e', static_cast<size_t>(len)));
    int exp10 = 0;
    if (e) {
        for (const char* q = e + 2; q < sci + len; q++) exp10 = exp10 * 10 + (*q - '0');
        if (e[1] == '-') exp10 = -exp10;
    }
    if (!e || exp10 < -4 || exp10 >= p) {  // infinities have no exponent
        memcpy(buf, sci, static_cast<size_t>(len));
        return len;
    }
    char dig[24];  // the digits without the sign and the point
    int nd = 0;
    for (const char* q = sci; q < e; q++)
        if (*q >= '0' && *q <= '9') dig[nd++] = *q;
    char* o = buf;
    if (sci[0] == '-') *o++ = '-';
    if (exp10 < 0) {
        *o++ = '0';
        *o++ = '.';
        for (int i = 0; i < -exp10 - 1; i++) *o++ = '0';
        memcpy(o, dig, static_cast<size_t>(nd));
        o += nd;
    } else {
        int int_digits = exp10 + 1;
        for (int i = 0; i < int_digits; i++) *o++ = i < nd ? dig[i] : '0';
        if (nd > int_digits) {
            *o++ = '.';
            memcpy(o, dig + int_digits, static_cast<size_t>(nd - int_digits));
            o += nd - int_digits;
        }
    }
    return static_cast<int>(o - buf);
}

// "inf", "infinity" or "nan" in any case, with or without a sign, blanks around: 1 for an
// infinity, 2 for NaN, 0 for any other text.
int special_real(const char* p, const char* end, bool* neg) {
    while (p < end && (*p == ' ' || *p == '\t')) p++;
    while (end > p && (end[-1] == ' ' || end[-1] == '\t')) end--;
    *neg = false;
    if (p < end && (*p == '+' || *p == '-')) *neg = *p++ == '-';
    auto is = [&](const char* word) {
        size_t n = strlen(word);
        return static_cast<size_t>(end - p) == n && strncasecmp(p, word, n) == 0;
    };
    if (is("inf") || is("infinity")) return 1;
    if (is("nan")) return 2;
    return 0;
}

// The whole of text[0..n) as a DOUBLE or FLOAT, correctly rounded: 71 when it is not a
// number, 73 when it is beyond the type's range; a value below the smallest subnormal
// reads as zero (the nearest value), as surplus fraction digits do elsewhere.
template <typename T>
T read_real(const char* text, int n) {
    const char* end = text + (n > 0 ? n : 0);
    bool neg;
    switch (special_real(text, end, &neg)) {
    case 1: return neg ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
    case 2: {  // the server's one NaN, whatever the sign written
        T x;
        if constexpr (sizeof(T) == 4) {
            uint32_t bits = R4_NAN_BITS;
            memcpy(&x, &bits, 4);
        } else {
            uint64_t bits = R8_NAN_BITS;
            memcpy(&x, &bits, 8);
        }
        return x;
    }
    default: break;
    }
    NumText t;
    if (scan_number_text(text, n, &t) != DEC_OK) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    T x = 0;
    auto r = std::from_chars(t.mant, t.end, x, std::chars_format::general);
    if (r.ptr != t.end) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    if (r.ec == std::errc::result_out_of_range) {
        if (!t.zero && t.lead_exp > 0) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
        x = 0;
    } else if (r.ec != std::errc()) {
        om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    }
    return t.neg ? -x : x;
}

void real_wire(OMVar* v, DBC* c, bool is_float) {
    if (var_is_null(v) || ((v->len_word & VAR_INDIRECT) && !v->val.ptr)) {
        dbc_send_u32be(c, 0);
        return;
    }
    int width = is_float ? 4 : 8;
    uint8_t raw[8];
    memcpy(raw, var_data(v), static_cast<size_t>(width));
    if (c->result_as_char) {
        double x;
        if (is_float) {
            float f;
            memcpy(&f, raw, 4);
            x = f;
        } else {
            memcpy(&x, raw, 8);
        }
        char buf[REAL_TEXT_SIZE];
        int n = is_float ? float_to_text(static_cast<float>(x), buf) : double_to_text(x, buf);
        dbc_send_lv(c, buf, static_cast<uint32_t>(n));
        return;
    }
    uint8_t be[8];
    put_uint_be(be, get_uint_le(raw, width), width);  // host order is little-endian
    dbc_send_lv(c, be, static_cast<uint32_t>(width));
}

void real_to_str(OMVar* args, OMVar* r, bool is_float) {
    if (var_is_null(&args[0])) {
        var_set_null(r);
        return;
    }
    char buf[REAL_TEXT_SIZE];
    int n = is_float ? float_to_text(f4(args, 0), buf) : double_to_text(d8(args, 0), buf);
    var_set_bytes(r, buf, static_cast<uint32_t>(n));
}

// BIN: the value truncated to a 64-bit integer, printed in base 2 read unsigned. A NaN or
// a value outside the 64-bit range has no such integer and raises ERR_DATA_LEN.
void real_to_bin(OMVar* args, OMVar* r, bool is_float) {
    if (var_is_null(&args[0])) {
        var_set_null(r);
        return;
    }
    double x = is_float ? f4(args, 0) : d8(args, 0);
    if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    uint64_t u = static_cast<uint64_t>(static_cast<int64_t>(x));
    char buf[64];
    int n = 64;
    do {
        buf[--n] = static_cast<char>('0' + (u & 1));
        u >>= 1;
    } while (u);
    var_set_bytes(r, buf + n, static_cast<uint32_t>(64 - n));
}

// ---- aggregate states (host order): SUM value at 0, seen byte after the value;
// AVG sum at 0, int64 count at 8; MIN/MAX value then seen byte; VAR/VARP sum at 0, int64
// count at 8, list pointer at 16.
template <typename T>
T st_val(const void* s, int off = 0) {
    T v;
    memcpy(&v, static_cast<const uint8_t*>(s) + off, sizeof(T));
    return v;
}
template <typename T>
void st_set(void* s, T v, int off = 0) {
    memcpy(static_cast<uint8_t*>(s) + off, &v, sizeof(T));
}
template <typename T>
T cell_real(const OMVar* v) {
    if constexpr (sizeof(T) == 4) return v->val.r4;
    else return v->val.r8;
}
template <typename T>
void set_real(OMVar* r, T x) {
    if constexpr (sizeof(T) == 4) fset(r, x);
    else dset(r, x);
}

// A running sum that leaves the type's range raises ERR_DATA_LEN (as SUM of integers does past
// its NUMERIC), never ends as "inf" from finite values.
template <typename T>
T sum_add(T acc, T x) {
    T v = acc + x;
    real_range_check(v, acc, x);
    return v;
}

template <typename T>
void sum_step(void* s, OMVar* v) {
    if (var_is_null(v)) return;
    st_set<T>(s, sum_add<T>(st_val<T>(s), cell_real<T>(v)));
    static_cast<uint8_t*>(s)[sizeof(T)] = 1;
}
template <typename T>
void sum_merge(void* s, void* o) {
    if (!static_cast<uint8_t*>(o)[sizeof(T)]) return;
    st_set<T>(s, sum_add<T>(st_val<T>(s), st_val<T>(o)));
    static_cast<uint8_t*>(s)[sizeof(T)] = 1;
}
template <typename T>
void sum_result(void* s, OMVar* r) {
    if (!static_cast<uint8_t*>(s)[sizeof(T)]) var_set_null(r);
    else set_real<T>(r, st_val<T>(s));
}

template <typename T>
void avg_step(void* s, OMVar* v) {
    if (var_is_null(v)) return;
    st_set<T>(s, sum_add<T>(st_val<T>(s), cell_real<T>(v)));
    st_set<int64_t>(s, st_val<int64_t>(s, 8) + 1, 8);
}
template <typename T>
void avg_merge(void* s, void* o) {
    st_set<T>(s, sum_add<T>(st_val<T>(s), st_val<T>(o)));
    st_set<int64_t>(s, st_val<int64_t>(s, 8) + st_val<int64_t>(o, 8), 8);
}
template <typename T>
void avg_final(void* s) {
    int64_t n = st_val<int64_t>(s, 8);
    if (n != 0) st_set<T>(s, st_val<T>(s) / static_cast<T>(n));
}
template <typename T>
void avg_result(void* s, OMVar* r) {
    if (st_val<int64_t>(s, 8) == 0) var_set_null(r);
    else set_real<T>(r, st_val<T>(s));
}

// MIN (MAX): a value replaces the held one when the held one is greater (smaller); so a
// NaN is never taken after the first value and a NaN taken first stays.
template <typename T>
void minmax_take(void* s, T x, bool is_max) {
    uint8_t* seen = static_cast<uint8_t*>(s) + sizeof(T);
    if (*seen) {
        T cur = st_val<T>(s);
        if (!(is_max ? cur < x : cur > x)) return;
    }
    st_set<T>(s, x);
    *seen = 1;
}
template <typename T>
void minmax_step(void* s, OMVar* v, bool is_max) {
    if (!var_is_null(v)) minmax_take<T>(s, cell_real<T>(v), is_max);
}
template <typename T>
void minmax_merge(void* s, void* o, bool is_max) {
    if (static_cast<uint8_t*>(o)[sizeof(T)]) minmax_take<T>(s, st_val<T>(o), is_max);
}

// VAR/VARP: every value kept in a list of nodes from the current context (two passes).
template <typename T>
struct VarNode {
    T value;
    VarNode* next;
};
template <typename T>
void var_step(void* s, OMVar* v) {
    if (var_is_null(v)) return;
    T sum = sum_add<T>(st_val<T>(s), cell_real<T>(v));  // raises before any change
    auto* node = static_cast<VarNode<T>*>(mc_alloc(curr_mem(), sizeof(VarNode<T>)));
    node->value = cell_real<T>(v);
    node->next = st_val<VarNode<T>*>(s, 16);
    st_set<VarNode<T>*>(s, node, 16);
    st_set<T>(s, sum);
    st_set<int64_t>(s, st_val<int64_t>(s, 8) + 1, 8);
}
template <typename T>
void var_merge(void* s, void* o) {
    T sum = sum_add<T>(st_val<T>(s), st_val<T>(o));  // raises before any change
    auto* head = st_val<VarNode<T>*>(o, 16);
    if (head) {  // the other list goes in front of this one
        VarNode<T>* tail = head;
        while (tail->next) tail = tail->next;
        tail->next = st_val<VarNode<T>*>(s, 16);
        st_set<VarNode<T>*>(s, head, 16);
        st_set<VarNode<T>*>(o, nullptr, 16);
    }
    st_set<T>(s, sum);
    st_set<int64_t>(s, st_val<int64_t>(s, 8) + st_val<int64_t>(o, 8), 8);
}
template <typename T>
void var_final(void* s, bool sample) {
    int64_t n = st_val<int64_t>(s, 8);
    auto* node = st_val<VarNode<T>*>(s, 16);
    if (n >= (sample ? 2 : 1)) {
        T sum = st_val<T>(s);
        T S = 0;
        for (auto* p = node; p; p = p->next) {
            T m = sum / static_cast<T>(n);
            T d = p->value - m;
            // FLOAT VARP adds each term in double and rounds the running sum to float
            if (sizeof(T) == 4 && !sample) S = static_cast<T>(static_cast<double>(S) + static_cast<double>(d) * d);
            else S += d * d;
        }
        real_range_check(S, sum);  // a finite sum: every value was finite
        st_set<T>(s, S / static_cast<T>(sample ? n - 1 : n));
    }
    while (node) {
        auto* next = node->next;
        mc_free(node);
        node = next;
    }
    st_set<VarNode<T>*>(s, nullptr, 16);
}
template <typename T>
void var_result(void* s, OMVar* r, bool sample) {
    int64_t n = st_val<int64_t>(s, 8);
    if (n == 0) var_set_null(r);
    else if (sample && n == 1) set_real<T>(r, 0);
    else set_real<T>(r, st_val<T>(s));
}

// ---- converters
void int_to_real(OMVar* from, OMVar* to, int width, bool is_float) {
    if (var_is_null(from)) {
        var_set_null(to);
        return;
    }
    int64_t x = ival(from, width);
    if (is_float) fset(to, static_cast<float>(x));
    else dset(to, static_cast<double>(x));
}
void bin_to_real(OMVar* from, OMVar* to, int width) {
    conv_bin_fixed(from, to, width);  // the bytes become the number's bytes unchanged
}
int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// Text to DOUBLE or FLOAT: 'H' + a byte image in hexadecimal (least significant byte
// first), or a number text read whole by read_real; the empty text is NULL.
void str_to_real(OMVar* from, OMVar* to, bool is_float) {
    if (var_is_null(from) || var_len(from) == 0) {
        var_set_null(to);
        return;
    }
    int width = is_float ? 4 : 8;
    uint32_t n = var_len(from);
    const char* text = static_cast<const char*>(var_data(from));
    if (text[0] == 'H' || text[0] == 'h') {
        if (n != static_cast<uint32_t>(1 + 2 * width)) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
        uint8_t bytes[8];
        for (int i = 0; i < width; i++) {
            int hi = hexval(text[1 + 2 * i]), lo = hexval(text[2 + 2 * i]);
            if (hi < 0 || lo < 0) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
            bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
        }
        var_set_fixed(to, static_cast<uint32_t>(width));
        to->val.i8 = 0;
        memcpy(to->val.b, bytes, static_cast<size_t>(width));
        return;
    }
    if (is_float) fset(to, read_real<float>(text, static_cast<int>(n)));
    else dset(to, read_real<double>(text, static_cast<int>(n)));
}

}  // namespace

// ---------------------------------------------------------------- number text
double atof_om(const char* text, int n) { return read_real<double>(text, n); }

int double_to_text(double x, char* buf) { return real_text(x, 16, buf); }
int float_to_text(float x, char* buf) { return real_text(x, 6, buf); }

int w_doule_cmp_float_op(const void* a, int alen, const void* b, int blen) {
    int c;
    if (raw_nulls(a, b, &c)) return c;
    double x, y;
    if (alen == 4) x = *static_cast<const float*>(a);
    else memcpy(&x, a, 8);
    if (blen == 4) y = *static_cast<const float*>(b);
    else memcpy(&y, b, 8);
    return real_order(x, y);
}

int w_doule_cmp_int_op(const void* a, int alen, const void* b, int blen) {
    int c;
    if (raw_nulls(a, b, &c)) return c;
    double x;
    if (alen == 4) {
        float f;
        memcpy(&f, a, 4);
        x = f;
    } else {
        memcpy(&x, a, 8);
    }
    int64_t y;
    switch (blen) {
    case 1: y = *static_cast<const int8_t*>(b); break;
    case 2: {
        int16_t v;
        memcpy(&v, b, 2);
        y = v;
        break;
    }
    case 4: {
        int32_t v;
        memcpy(&v, b, 4);
        y = v;
        break;
    }
    default: memcpy(&y, b, 8); break;
    }
    return real_order(x, static_cast<double>(y));
}

// ---------------------------------------------------------------- descriptors, comparators, writers
TType* make_type_double() { return new_sys_type(TYPE_R8, "DOUBLE", 8, 0, double_cmp, double_output); }
TType* make_type_float() { return new_sys_type(TYPE_R4, "FLOAT", 4, 0, float_cmp, float_output); }

int double_cmp(const void* a, int, const void* b, int) {
    int c;
    if (raw_nulls(a, b, &c)) return c;
    double x, y;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    return real_order(x, y);
}
int float_cmp(const void* a, int, const void* b, int) {
    int c;
    if (raw_nulls(a, b, &c)) return c;
    float x, y;
    memcpy(&x, a, 4);
    memcpy(&y, b, 4);
    return real_order(x, y);
}
void double_output(OMVar* v, DBC* c) { real_wire(v, c, false); }
void float_output(OMVar* v, DBC* c) { real_wire(v, c, true); }

// ---------------------------------------------------------------- DOUBLE operators
void double_add_d(OMVar* a, OMVar* r) {
    bin_real(a, r, [](double x, double y) { return x + y; });
}
void double_sub_d(OMVar* a, OMVar* r) {
    bin_real(a, r, [](double x, double y) { return x - y; });
}
void double_mul_d(OMVar* a, OMVar* r) {
    bin_real(a, r, [](double x, double y) { return x * y; });
}
void double_div_d(OMVar* a, OMVar* r) {
    if (!any_null(a, 2)) zero_div_check(d8(a, 1));
    bin_real(a, r, [](double x, double y) { return x / y; });
}
void double_sadd(OMVar* a, OMVar* r) {
    if (var_is_null(&a[0])) var_set_null(r);
    else dset(r, d8(a, 0));
}
// Prefix minus: a value equal to zero is kept as it is (-(0.0) is 0.0); any other value,
// a NaN included, has its sign bit flipped.
void double_ssub(OMVar* a, OMVar* r) {
    if (var_is_null(&a[0])) var_set_null(r);
    else dset(r, d8(a, 0) == 0 ? d8(a, 0) : -d8(a, 0));
}
void double_e_cmp_d(OMVar* a, OMVar* r) { real_compare(a, r, false, CMP_EQ); }
void double_ne_cmp_d(OMVar* a, OMVar* r) { real_compare(a, r, false, CMP_NE); }
void double_l_cmp_d(OMVar* a, OMVar* r) { real_compare(a, r, false, CMP_LT); }
void double_le_cmp_d(OMVar* a, OMVar* r) { real_compare(a, r, false, CMP_LE); }
void double_g_cmp_d(OMVar* a, OMVar* r) { real_compare(a, r, false, CMP_GT); }
void double_ge_cmp_d(OMVar* a, OMVar* r) { real_compare(a, r, false, CMP_GE); }

// ---------------------------------------------------------------- FLOAT operators (results DOUBLE)
// The single-precision operation, then the float result widened.
void float_add_f(OMVar* a, OMVar* r) {
    bin_float(a, r, [](float x, float y) { return x + y; });
}
void float_sub_f(OMVar* a, OMVar* r) {
    bin_float(a, r, [](float x, float y) { return x - y; });
}
void float_mul_f(OMVar* a, OMVar* r) {
    bin_float(a, r, [](float x, float y) { return x * y; });
}
void float_div_f(OMVar* a, OMVar* r) {
    if (!any_null(a, 2)) zero_div_check(f4(a, 1));
    bin_float(a, r, [](float x, float y) { return x / y; });
}
void float_sadd(OMVar* a, OMVar* r) {
    if (var_is_null(&a[0])) var_set_null(r);
    else fset(r, f4(a, 0));
}
void float_ssub(OMVar* a, OMVar* r) {
    if (var_is_null(&a[0])) var_set_null(r);
    else fset(r, f4(a, 0) == 0 ? f4(a, 0) : -f4(a, 0));
}
void float_e_cmp_f(OMVar* a, OMVar* r) { real_compare(a, r, true, CMP_EQ); }
void float_ne_cmp_f(OMVar* a, OMVar* r) { real_compare(a, r, true, CMP_NE); }
void float_l_cmp_f(OMVar* a, OMVar* r) { real_compare(a, r, true, CMP_LT); }
void float_le_cmp_f(OMVar* a, OMVar* r) { real_compare(a, r, true, CMP_LE); }
void float_g_cmp_f(OMVar* a, OMVar* r) { real_compare(a, r, true, CMP_GT); }
void float_ge_cmp_f(OMVar* a, OMVar* r) { real_compare(a, r, true, CMP_GE); }

// ---------------------------------------------------------------- functions
void double_isnull(OMVar* a, OMVar* r) { isnull_result(a, r); }
void r8_between00(OMVar* a, OMVar* r) { real_between(a, r, false, false, false); }
void r8_between01(OMVar* a, OMVar* r) { real_between(a, r, false, false, true); }
void r8_between10(OMVar* a, OMVar* r) { real_between(a, r, false, true, false); }
void r8_between11(OMVar* a, OMVar* r) { real_between(a, r, false, true, true); }
void r4_between00(OMVar* a, OMVar* r) { real_between(a, r, true, false, false); }
void r4_between01(OMVar* a, OMVar* r) { real_between(a, r, true, false, true); }
void r4_between10(OMVar* a, OMVar* r) { real_between(a, r, true, true, false); }
void r4_between11(OMVar* a, OMVar* r) { real_between(a, r, true, true, true); }
void r8_nanvl(OMVar* a, OMVar* r) {
    if (any_null(a, 2)) {
        var_set_null(r);
        return;
    }
    bool is_nan = static_cast<uint64_t>(a[0].val.i8) == R8_NAN_BITS;
    dset(r, is_nan ? d8(a, 1) : d8(a, 0));
}
void double_to_str(OMVar* a, OMVar* r) { real_to_str(a, r, false); }
void float_to_str(OMVar* a, OMVar* r) { real_to_str(a, r, true); }
void double_to_bin(OMVar* a, OMVar* r) { real_to_bin(a, r, false); }
void float_to_bin(OMVar* a, OMVar* r) { real_to_bin(a, r, true); }

// ---------------------------------------------------------------- aggregates
void double_sum_ini(void* s) { memset(s, 0, 9); }
void double_sum(void* s, OMVar* v) { sum_step<double>(s, v); }
void double_sum_final(void*) {}
void double_sum_merge(void* s, void* o) { sum_merge<double>(s, o); }
void double_sum_result(void* s, OMVar* r) { sum_result<double>(s, r); }
void float_sum_ini(void* s) { memset(s, 0, 9); }
void float_sum(void* s, OMVar* v) { sum_step<float>(s, v); }
void float_sum_final(void*) {}
void float_sum_merge(void* s, void* o) { sum_merge<float>(s, o); }
void float_sum_result(void* s, OMVar* r) { sum_result<float>(s, r); }

void double_avg_ini(void* s) { memset(s, 0, 16); }
void double_avg(void* s, OMVar* v) { avg_step<double>(s, v); }
void double_avg_final(void* s) { avg_final<double>(s); }
void double_avg_merge(void* s, void* o) { avg_merge<double>(s, o); }
void double_avg_result(void* s, OMVar* r) { avg_result<double>(s, r); }
void float_avg_ini(void* s) { memset(s, 0, 16); }
void float_avg(void* s, OMVar* v) { avg_step<float>(s, v); }
void float_avg_final(void* s) { avg_final<float>(s); }
void float_avg_merge(void* s, void* o) { avg_merge<float>(s, o); }
void float_avg_result(void* s, OMVar* r) { avg_result<float>(s, r); }

void double_min_ini(void* s) { memset(s, 0, 9); }
void double_min(void* s, OMVar* v) { minmax_step<double>(s, v, false); }
void double_min_final(void*) {}
void double_min_merge(void* s, void* o) { minmax_merge<double>(s, o, false); }
void double_min_result(void* s, OMVar* r) { sum_result<double>(s, r); }
void double_max_ini(void* s) { memset(s, 0, 9); }
void double_max(void* s, OMVar* v) { minmax_step<double>(s, v, true); }
void double_max_final(void*) {}
void double_max_merge(void* s, void* o) { minmax_merge<double>(s, o, true); }
void double_max_result(void* s, OMVar* r) { sum_result<double>(s, r); }
void float_min_ini(void* s) { memset(s, 0, 5); }
void float_min(void* s, OMVar* v) { minmax_step<float>(s, v, false); }
void float_min_final(void*) {}
void float_min_merge(void* s, void* o) { minmax_merge<float>(s, o, false); }
void float_min_result(void* s, OMVar* r) { sum_result<float>(s, r); }
void float_max_ini(void* s) { memset(s, 0, 5); }
void float_max(void* s, OMVar* v) { minmax_step<float>(s, v, true); }
void float_max_final(void*) {}
void float_max_merge(void* s, void* o) { minmax_merge<float>(s, o, true); }
void float_max_result(void* s, OMVar* r) { sum_result<float>(s, r); }

void double_var_ini(void* s) { memset(s, 0, 24); }
void double_var(void* s, OMVar* v) { var_step<double>(s, v); }
void double_var_final(void* s) { var_final<double>(s, true); }
void double_var_merge(void* s, void* o) { var_merge<double>(s, o); }
void double_var_result(void* s, OMVar* r) { var_result<double>(s, r, true); }
void double_varp_ini(void* s) { memset(s, 0, 24); }
void double_varp(void* s, OMVar* v) { var_step<double>(s, v); }
void double_varp_final(void* s) { var_final<double>(s, false); }
void double_varp_merge(void* s, void* o) { var_merge<double>(s, o); }
void double_varp_result(void* s, OMVar* r) { var_result<double>(s, r, false); }
void float_var_ini(void* s) { memset(s, 0, 24); }
void float_var(void* s, OMVar* v) { var_step<float>(s, v); }
void float_var_final(void* s) { var_final<float>(s, true); }
void float_var_merge(void* s, void* o) { var_merge<float>(s, o); }
void float_var_result(void* s, OMVar* r) { var_result<float>(s, r, true); }
void float_varp_ini(void* s) { memset(s, 0, 24); }
void float_varp(void* s, OMVar* v) { var_step<float>(s, v); }
void float_varp_final(void* s) { var_final<float>(s, false); }
void float_varp_merge(void* s, void* o) { var_merge<float>(s, o); }
void float_varp_result(void* s, OMVar* r) { var_result<float>(s, r, false); }

// ---------------------------------------------------------------- converters
void i1_to_r8(OMVar* f, int32_t, OMVar* t) { int_to_real(f, t, 1, false); }
void i2_to_r8(OMVar* f, int32_t, OMVar* t) { int_to_real(f, t, 2, false); }
void i4_to_r8(OMVar* f, int32_t, OMVar* t) { int_to_real(f, t, 4, false); }
void i8_to_r8(OMVar* f, int32_t, OMVar* t) { int_to_real(f, t, 8, false); }
void i1_to_r4(OMVar* f, int32_t, OMVar* t) { int_to_real(f, t, 1, true); }
void i2_to_r4(OMVar* f, int32_t, OMVar* t) { int_to_real(f, t, 2, true); }
void i4_to_r4(OMVar* f, int32_t, OMVar* t) { int_to_real(f, t, 4, true); }
void i8_to_r4(OMVar* f, int32_t, OMVar* t) { int_to_real(f, t, 8, true); }
void r4_to_r8(OMVar* f, int32_t, OMVar* t) {
    if (var_is_null(f)) var_set_null(t);
    else dset(t, static_cast<double>(f->val.r4));
}
// Rounding to nearest (a value within half a unit of FLT_MAX rounds to it); a finite value
// beyond that has no FLOAT and raises ERR_DATA_LEN. Infinities and NaN keep what they are.
void r8_to_r4(OMVar* f, int32_t, OMVar* t) {
    if (var_is_null(f)) {
        var_set_null(t);
        return;
    }
    double x = f->val.r8;
    float y = static_cast<float>(x);
    if (isinf(y) && isfinite(x)) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    fset(t, y);
}
void num_to_r8(OMVar* f, int32_t, OMVar* t) {
    if (var_is_null(f)) {
        var_set_null(t);
        return;
    }
    int len;
    const Decimal* d = num_data(f, &len);
    dset(t, numeric2r8(d, len));
}
void num_to_r4(OMVar* f, int32_t, OMVar* t) {
    if (var_is_null(f)) {
        var_set_null(t);
        return;
    }
    int len;
    const Decimal* d = num_data(f, &len);
    fset(t, numeric2r4(d, len));
}
void bin_to_r8(OMVar* f, int32_t, OMVar* t) { bin_to_real(f, t, 8); }
void bin_to_r4(OMVar* f, int32_t, OMVar* t) { bin_to_real(f, t, 4); }
void str_to_r8(OMVar* f, int32_t, OMVar* t) { str_to_real(f, t, false); }
void str_to_r4(OMVar* f, int32_t, OMVar* t) { str_to_real(f, t, true); }
