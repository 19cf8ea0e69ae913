// int4.cpp: the INTEGER type (signed 32 bits): descriptor, raw comparator, wire writer,
// operators, functions, MIN/MAX, the converters into INTEGER and the system functions on
// integers (GET_HASH, RAND, SRAND, SLEEP, RAISE_APPLICATION_ERROR, CHECK_AUTH,
// IS_ROLE_MEMBER). + and * widen to BIGINT
// and cannot overflow; -, unary minus and ABS raise ERR_DATA_LEN for a result outside INTEGER, and
// the bit operations work on the bit pattern (unsigned words). Design: types/scalar/README.md.
#include <math.h>
#include <stdlib.h>
#include <time.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/os_clock.h"
#include "core/base/thd.h"
#include "core/containers/hash.h"
#include "registry_routines.h"
#include "types/scalar/intreal_int.h"
#include "types/charset.h"
#include "types/seams/catalog_lookups.h"
#include "types/seams/proc_env.h"

using namespace sv_ir;

namespace {

inline int32_t a4(const OMVar* args, int i) { return args[i].val.i4; }

// Binary INTEGER routine: NULL when either operand is NULL, else fn's int64 result at width.
template <typename F>
inline void bin4(OMVar* args, OMVar* res, int width, F fn) {
    if (any_null(args, 2)) {
        var_set_null(res);
        return;
    }
    iset(res, width, fn(a4(args, 0), a4(args, 1)));
}
template <typename F>
inline void un4(OMVar* args, OMVar* res, F fn) {
    if (var_is_null(&args[0])) {
        var_set_null(res);
        return;
    }
    iset(res, 4, fn(a4(args, 0)));
}
inline int32_t wrap32(uint32_t u) { return static_cast<int32_t>(u); }

// pow of two integers as a DOUBLE: ERR_DATA_LEN past the DOUBLE range; NULL for 0 to a negative
// power (no value).
void pow_result(OMVar* res, double x, double y) {
    double r = pow(x, y);
    if (x != 0) real_range_check(r, x, y);
    if (!isfinite(r)) var_set_null(res);
    else dset(res, r);
}


}  // namespace

// ---------------------------------------------------------------- descriptor, comparator, writer
TType* make_type_integer() { return new_sys_type(TYPE_I4, "INTEGER", 4, 0, int_cmp, int_output); }

int int_cmp(const void* a, int, const void* b, int) {
    int c;
    if (raw_nulls(a, b, &c)) return c;
    int32_t x, y;
    memcpy(&x, a, 4);
    memcpy(&y, b, 4);
    return (x > y) - (x < y);
}

void int_output(OMVar* v, DBC* c) { int_wire(v, c, 4); }

// ---------------------------------------------------------------- operators
void int_add(OMVar* args, OMVar* r) {
    bin4(args, r, 8, [](int32_t a, int32_t b) { return int64_t{a} + b; });
}
void int_sub(OMVar* args, OMVar* r) {
    bin4(args, r, 4, [](int32_t a, int32_t b) {
        int32_t d;
        if (__builtin_sub_overflow(a, b, &d)) int_overflow();
        return int64_t{d};
    });
}
void int_mul(OMVar* args, OMVar* r) {
    bin4(args, r, 8, [](int32_t a, int32_t b) { return int64_t{a} * b; });
}
void int_div(OMVar* args, OMVar* r) {
    if (any_null(args, 2)) {
        var_set_null(r);
        return;
    }
    if (a4(args, 1) == 0) om_raise(ERR_LVL_ERROR, ERR_DIV_ZERO);
    dset(r, static_cast<double>(a4(args, 0)) / static_cast<double>(a4(args, 1)));
}
void int_mod(OMVar* args, OMVar* r) {
    if (any_null(args, 2)) {
        var_set_null(r);
        return;
    }
    int32_t b = a4(args, 1);
    if (b == 0) om_raise(ERR_LVL_ERROR, ERR_DIV_ZERO);
    // -2147483648 % -1 is 0 (the division itself would trap)
    iset(r, 4, b == -1 ? 0 : a4(args, 0) % b);
}
void int_sadd(OMVar* args, OMVar* r) {
    un4(args, r, [](int32_t a) { return int64_t{a}; });
}
void int_ssub(OMVar* args, OMVar* r) {
    un4(args, r, [](int32_t a) {
        if (a == INT32_MIN) int_overflow();  // 2147483648 is not an INTEGER
        return -int64_t{a};
    });
}
void int_e_cmp(OMVar* args, OMVar* r) { int_compare(args, r, 4, CMP_EQ); }
void int_ne_cmp(OMVar* args, OMVar* r) { int_compare(args, r, 4, CMP_NE); }
void int_l_cmp(OMVar* args, OMVar* r) { int_compare(args, r, 4, CMP_LT); }
void int_le_cmp(OMVar* args, OMVar* r) { int_compare(args, r, 4, CMP_LE); }
void int_g_cmp(OMVar* args, OMVar* r) { int_compare(args, r, 4, CMP_GT); }
void int_ge_cmp(OMVar* args, OMVar* r) { int_compare(args, r, 4, CMP_GE); }

// ---------------------------------------------------------------- functions
void int_abs(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) {
        var_set_null(r);
        return;
    }
    int32_t a = a4(args, 0);
    if (a == INT32_MIN) int_overflow();  // raised before anything is written
    iset(r, 4, a < 0 ? -int64_t{a} : a);
}
void int_sign(OMVar* args, OMVar* r) {
    un4(args, r, [](int32_t a) { return int64_t{(a > 0) - (a < 0)}; });
}
void int_remainder(OMVar* args, OMVar* r) {
    if (any_null(args, 2)) {
        var_set_null(r);
        return;
    }
    if (a4(args, 1) == 0) om_raise(ERR_LVL_ERROR, ERR_DIV_ZERO);
    // |result| <= |b| / 2, so the truncation always fits
    iset(r, 4, static_cast<int32_t>(remainder(static_cast<double>(a4(args, 0)), static_cast<double>(a4(args, 1)))));
}
void int_pow(OMVar* args, OMVar* r) {
    if (any_null(args, 2)) {
        var_set_null(r);
        return;
    }
    pow_result(r, a4(args, 0), a4(args, 1));
}
void int_power(OMVar* args, OMVar* r) { int_pow(args, r); }
void int_bitand(OMVar* args, OMVar* r) {
    bin4(args, r, 4, [](int32_t a, int32_t b) { return int64_t{a & b}; });
}
void int_bit_and(OMVar* args, OMVar* r) { int_bitand(args, r); }
void int_bit_or(OMVar* args, OMVar* r) {
    bin4(args, r, 4, [](int32_t a, int32_t b) { return int64_t{a | b}; });
}
void int_bit_xor(OMVar* args, OMVar* r) {
    bin4(args, r, 4, [](int32_t a, int32_t b) { return int64_t{a ^ b}; });
}
void int_bit_not(OMVar* args, OMVar* r) {
    un4(args, r, [](int32_t a) { return int64_t{~a}; });
}
void int_shl(OMVar* args, OMVar* r) {
    bin4(args, r, 4, [](int32_t a, int32_t n) { return int64_t{wrap32(static_cast<uint32_t>(a) << (n & 31))}; });
}
void int_shr(OMVar* args, OMVar* r) {
    bin4(args, r, 4, [](int32_t a, int32_t n) { return int64_t{a >> (n & 31)}; });
}
void int_bit_set(OMVar* args, OMVar* r) {
    bin4(args, r, 4, [](int32_t a, int32_t n) { return int64_t{wrap32(static_cast<uint32_t>(a) | (1u << (n & 31)))}; });
}
void int_bit_clr(OMVar* args, OMVar* r) {
    bin4(args, r, 4,
         [](int32_t a, int32_t n) { return int64_t{wrap32(static_cast<uint32_t>(a) & ~(1u << (n & 31)))}; });
}
void int_bit_test(OMVar* args, OMVar* r) {
    bin4(args, r, 4, [](int32_t a, int32_t n) { return int64_t{(static_cast<uint32_t>(a) >> (n & 31)) & 1u}; });
}
void int_between00(OMVar* args, OMVar* r) { int_between(args, r, 4, false, false); }
void int_between01(OMVar* args, OMVar* r) { int_between(args, r, 4, false, true); }
void int_between10(OMVar* args, OMVar* r) { int_between(args, r, 4, true, false); }
void int_between11(OMVar* args, OMVar* r) { int_between(args, r, 4, true, true); }
void int_isnull(OMVar* args, OMVar* r) { isnull_result(args, r); }

static void int_text(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) {
        var_set_null(r);
        return;
    }
    int_text_result(r, a4(args, 0));
}
void int_strof(OMVar* args, OMVar* r) { int_text(args, r); }
void int_to_nchar(OMVar* args, OMVar* r) { int_text(args, r); }

// The final mixing step of the lookup3 hash over (a, b). The entry is declared BIGINT, so
// the 32-bit hash is written zero-extended as an 8-byte value that every reader of the
// declared type reads whole.
void int_get_hash(OMVar* args, OMVar* r) {
    if (any_null(args, 2)) {
        var_set_null(r);
        return;
    }
    uint32_t z = hash_two_words(static_cast<uint32_t>(a4(args, 0)), static_cast<uint32_t>(a4(args, 1)));
    iset(r, 8, static_cast<int64_t>(z));
}

// RAND and SRAND share the C library's process-wide generator (one sequence for all sessions).
void bldin_rand(OMVar*, OMVar* r) { iset(r, 4, rand()); }
void int_srand(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) {
        var_set_null(r);
        return;
    }
    srand(static_cast<unsigned>(a4(args, 0)));
    iset(r, 4, a4(args, 0));
}

void int_sleep(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) {
        iset(r, 4, 0);
        return;
    }
    int32_t ms = a4(args, 0);
    if (static_cast<uint32_t>(ms) > 10000u) om_raise(ERR_LVL_ERROR, ERR_BAD_TIME_LIMIT);
    // A signal ends a sleep early: sleep again for what is left.
    const int64_t end_ns = mono_ns() + int64_t(ms) * 1000000;
    for (int64_t left = int64_t(ms) * 1000; sleep_us(left) != 0 && (left = (end_ns - mono_ns()) / 1000) > 0;) {}
    iset(r, 4, ms);
}

// RAISE_APPLICATION_ERROR(n, msg [, flag]): level 2 with |n| and the message; a NULL
// message raises nothing. The third argument is not read. Raised from a routine whose kind
// word is not 1 the message is text in the thread's database character set: it becomes
// UTF-8 (the error slot's form) of at most 256 bytes, cut at a character's end.
void int_raise_application_error_str(OMVar* args, OMVar* r) {
    if (var_is_null(&args[1])) {
        var_set_bool(r, 1);
        return;
    }
    int64_t n = var_is_null(&args[0]) ? 0 : llabs(static_cast<int64_t>(a4(args, 0)));
    if (n > INT32_MAX) n = INT32_MAX;  // |-2147483648| has no int32
    constexpr uint32_t MSG_MAX = 256;
    char msg[MSG_MAX + 2];
    const char* text = static_cast<const char*>(var_data(&args[1]));
    uint32_t len = var_len(&args[1]);
    Thd* t = _curr_thd;
    CharSet* from = t && t->db_charset ? t->db_charset : nullptr;
    const int kind = from && len > 0 ? proc_frame_ops->routine_kind() : -1;
    if (kind != -1 && kind != 1 && !charset_same_ops(from, om_charset_utf8_general_ci)) {
        int out = 0;
        char* conv = strconv(from, om_charset_utf8_general_ci, text, int(len), nullptr, 0, &out);
        len = uint32_t(strwlen(om_charset_utf8_general_ci, conv, out < int(MSG_MAX) ? out : int(MSG_MAX)));
        memcpy(msg, conv, len);
        mc_free(conv);
    } else {
        if (len > MSG_MAX) len = MSG_MAX;
        memcpy(msg, text, len);
    }
    msg[len] = 0;
    var_set_bool(r, 1);
    om_raise(ERR_LVL_USEREX, static_cast<int>(n), msg);
}
void int_raise_application_error_str_bool(OMVar* args, OMVar* r) { int_raise_application_error_str(args, r); }

// ---------------------------------------------------------------- MIN / MAX
void int_min_ini(void* s) { iminmax_ini(s, 4); }
void int_min(void* s, OMVar* v) { iminmax_step(s, v, 4, false); }
void int_min_final(void*) {}
void int_min_merge(void* s, void* o) { iminmax_merge(s, o, 4, false); }
void int_min_result(void* s, OMVar* r) { iminmax_result(s, r, 4); }
void int_max_ini(void* s) { iminmax_ini(s, 4); }
void int_max(void* s, OMVar* v) { iminmax_step(s, v, 4, true); }
void int_max_final(void*) {}
void int_max_merge(void* s, void* o) { iminmax_merge(s, o, 4, true); }
void int_max_result(void* s, OMVar* r) { iminmax_result(s, r, 4); }

// ---------------------------------------------------------------- converters into INTEGER
static void widen(OMVar* from, OMVar* to, int from_width, int to_width) {
    if (var_is_null(from)) var_set_null(to);
    else conv_int_checked(to, to_width, ival(from, from_width));
}
void i1_to_i4(OMVar* from, int32_t, OMVar* to) { widen(from, to, 1, 4); }
void i2_to_i4(OMVar* from, int32_t, OMVar* to) { widen(from, to, 2, 4); }
void i8_to_i4(OMVar* from, int32_t, OMVar* to) { widen(from, to, 8, 4); }
void num_to_i4(OMVar* from, int32_t, OMVar* to) { conv_num_to_int(from, to, 4); }
void r4_to_i4(OMVar* from, int32_t, OMVar* to) {
    if (var_is_null(from)) var_set_null(to);
    else conv_real_to_int(to, 4, from->val.r4);
}
void r8_to_i4(OMVar* from, int32_t, OMVar* to) {
    if (var_is_null(from)) var_set_null(to);
    else conv_real_to_int(to, 4, from->val.r8);
}
void str_to_i4(OMVar* from, int32_t, OMVar* to) { conv_str_to_int(from, to, 4); }
void bin_to_i4(OMVar* from, int32_t, OMVar* to) { conv_bin_fixed(from, to, 4); }

// The same width-changing converters for the other integer targets.
void i1_to_i2(OMVar* from, int32_t, OMVar* to) { widen(from, to, 1, 2); }
void i4_to_i2(OMVar* from, int32_t, OMVar* to) { widen(from, to, 4, 2); }
void i8_to_i2(OMVar* from, int32_t, OMVar* to) { widen(from, to, 8, 2); }
void i2_to_i1(OMVar* from, int32_t, OMVar* to) { widen(from, to, 2, 1); }
void i4_to_i1(OMVar* from, int32_t, OMVar* to) { widen(from, to, 4, 1); }
void i8_to_i1(OMVar* from, int32_t, OMVar* to) { widen(from, to, 8, 1); }
void i1_to_i8(OMVar* from, int32_t, OMVar* to) { widen(from, to, 1, 8); }
void i2_to_i8(OMVar* from, int32_t, OMVar* to) { widen(from, to, 2, 8); }
void i4_to_i8(OMVar* from, int32_t, OMVar* to) { widen(from, to, 4, 8); }

// ---------------------------------------------------------------- privileges
// The tests run for the calling session's database and current user. A NULL object, schema
// or owner is unknown; a NULL type or operation counts as 0.

namespace {
int32_t a4_or0(const OMVar* args, int i) { return var_is_null(&args[i]) ? 0 : a4(args, i); }

// The object type code a text names: the first keyword of which the text is a prefix
// (ASCII case ignored); empty is a table; anything else 0.
int auth_type_of(const OMVar* v) {
    static const struct {
        const char* word;
        int type;
    } WORDS[] = {{"TAB", 5},    {"VIEW", 9},   {"PROC", 7},   {"PACK", 18}, {"SEQ", 8},
                 {"UDT", 19},   {"DB", 1},     {"SCHEMA", 4}, {"SPACE", 2}, {"TRIG", 11},
                 {"DBLINK", 12}, {"REPLICATION", 13}, {"JOB", 22}};
    const char* t = var_is_null(v) ? "" : static_cast<const char*>(var_data(v));
    size_t n = var_is_null(v) ? 0 : var_len(v);
    if (n == 0) return 5;
    for (const auto& w : WORDS) {
        if (n > strlen(w.word)) continue;
        size_t i = 0;
        while (i < n && (t[i] >= 'a' && t[i] <= 'z' ? t[i] - 32 : t[i]) == w.word[i]) i++;
        if (i == n) return w.type;
    }
    return 0;
}

// The operation code a privilege text's first letter selects; -1 (any privilege) for
// another letter or an empty text.
int auth_op_of(const OMVar* v) {
    if (var_is_null(v) || var_len(v) == 0) return -1;
    switch (static_cast<const char*>(var_data(v))[0] | 0x20) {
    case 'a': return 46;
    case 'c': return 10;
    case 'd': return 3;
    case 'f': return 4;
    case 'g': return 38;
    case 'i': return 1;
    case 's': return 47;
    case 'u': return 50;
    case 'w': return 2;
    case 'x': return 4;
    default: return -1;
    }
}

// any: the test for any privilege on the object, else for operation op.
void check_auth_result(OMVar* args, OMVar* r, int type, bool any, int op) {
    Thd* t = _curr_thd;
    const CataLookupOps* c = cata_lookup_ops;
    int32_t obj = a4(args, 0), schema = a4(args, 1), owner = a4(args, 2);
    signed char kind = static_cast<signed char>(type);
    bool ok = any ? c->sys_check_any_auth(t->db_id, t->user_id, obj, schema, owner, kind)
                  : c->sys_check_auth(t->db_id, t->user_id, obj, schema, owner, kind, op);
    var_set_bool(r, ok ? 1 : 0);
}
}  // namespace

void int_check_auth_int_int_int_int(OMVar* args, OMVar* r) {
    if (any_null(args, 3)) {
        var_set_unknown(r);
        return;
    }
    // the operation 0 asks for any privilege on the object
    int op = a4_or0(args, 4);
    check_auth_result(args, r, a4_or0(args, 3), op == 0, op);
}

void int_check_auth_int_int_str_str(OMVar* args, OMVar* r) {
    if (any_null(args, 3)) {
        var_set_unknown(r);
        return;
    }
    int op = auth_op_of(&args[4]);
    check_auth_result(args, r, auth_type_of(&args[3]), op < 0, op);
}

void int_is_role_member(OMVar* args, OMVar* r) {
    if (any_null(args, 2)) {
        var_set_unknown(r);
        return;
    }
    var_set_bool(r, cata_lookup_ops->is_role_member(_curr_thd->db_id, a4(args, 0), a4(args, 1)) ? 1 : 0);
}
