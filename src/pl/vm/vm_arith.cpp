// vm_arith.cpp: the arithmetic, concatenation, MIN/MAX and logical instructions (opcodes
// 56-107) over the top cells of the value stack. Integer and floating instructions work
// in place on the cells and call nothing unless they fail; integer results that do not
// fit their width are errors (ERR_DATA_LEN), never wrapped, and so are real results past the
// width's range from finite operands. NUMERIC work goes to the NUMERIC
// operator routines, whose own errors are thrown. Design: pl/DESIGN-interpreter.md ("Value instructions").
#include <string.h>

#include <type_traits>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "pl/vm/opcodes.h"
#include "pl/vm/vm_values.h"
#include "pl/vm/vm_values_int.h"
#include "registry_routines.h"
#include "types/scalar/decimal.h"

using namespace vm_values;

namespace {

// Records an error the instruction found itself; the interpreter dispatches it.
[[gnu::cold, gnu::noinline]] bool fail(int number) {
    set_error(ERR_LVL_ERROR, number);
    return false;
}

// ---------------------------------------------------------------- inline values
template <typename T>
inline T get(const OMVar* v) {
    return slot_get<T>(v);
}
// An inline result of the letter's width: not NULL, in line, the rest of the slot zero.
template <typename T>
inline void put(OMVar* v, T x) {
    var_set_fixed(v, sizeof(T));
    uint64_t w = 0;
    memcpy(&w, &x, sizeof(T));
    v->val.i8 = static_cast<int64_t>(w);
}

enum class Arith { ADD, SUB, MUL, DIV, MOD };

// One operation in the width of T: 0, or the error number to record.
template <Arith K, typename T>
inline int fixed_op(T a, T b, T* r) {
    if constexpr (std::is_floating_point_v<T>) {
        static_assert(K != Arith::MOD, "no remainder of reals");
        switch (K) {
        case Arith::ADD: *r = a + b; break;
        case Arith::SUB: *r = a - b; break;
        case Arith::MUL: *r = a * b; break;
        default:
            if (b == 0) return ERR_DIV_ZERO;  // both signed zeros; a NaN divisor is not zero
            *r = a / b;
            break;
        }
        // past the width's range from finite operands (an infinite operand may give one)
        if (__builtin_expect(__builtin_isinf(*r), 0) && __builtin_isfinite(a) && __builtin_isfinite(b))
            return ERR_DATA_LEN;
        return 0;
    } else {
        switch (K) {
        case Arith::ADD: return __builtin_add_overflow(a, b, r) ? ERR_DATA_LEN : 0;
        case Arith::SUB: return __builtin_sub_overflow(a, b, r) ? ERR_DATA_LEN : 0;
        case Arith::MUL: return __builtin_mul_overflow(a, b, r) ? ERR_DATA_LEN : 0;
        case Arith::DIV:
            if (b == 0) return ERR_DIV_ZERO;
            // the smallest value divided by -1 has no quotient in the width (and traps)
            if (b == -1) return __builtin_sub_overflow(T{0}, a, r) ? ERR_DATA_LEN : 0;
            *r = a / b;  // truncates toward zero
            return 0;
        default:
            if (b == 0) return ERR_DIV_ZERO;
            *r = b == -1 ? T{0} : a % b;  // the dividend's sign; -1 never reaches the trapping division
            return 0;
        }
    }
}

// a op b into a's cell. A NULL divisor or dividend wins over a zero divisor.
template <Arith K, typename T>
inline bool fixed_binary(OMVar* stack, int& top) {
    OMVar* b = &stack[--top];
    OMVar* a = b - 1;
    if (var_is_null(b)) {
        var_set_null(a);
        return true;
    }
    if (var_is_null(a)) return true;
    T r;
    int err = fixed_op<K, T>(get<T>(a), get<T>(b), &r);
    if (__builtin_expect(err != 0, 0)) return fail(err);
    put<T>(a, r);
    return true;
}

// The smaller (larger) of a and b; between equal values, and against a NaN, a stays.
template <bool IS_MAX, typename T>
inline bool fixed_min_max(OMVar* stack, int& top) {
    OMVar* b = &stack[--top];
    OMVar* a = b - 1;
    if (var_is_null(a) || var_is_null(b)) {
        var_set_null(a);
        return true;
    }
    T x = get<T>(a), y = get<T>(b);
    if (IS_MAX ? y > x : y < x) put<T>(a, y);
    return true;
}

template <typename T>
inline bool fixed_neg(OMVar* stack, int top) {
    OMVar* a = &stack[top - 1];
    if (var_is_null(a)) return true;
    T x = get<T>(a);
    if constexpr (std::is_floating_point_v<T>) {
        // the sign bit alone changes, NaN and zeros included
        using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
        Bits w;
        memcpy(&w, &x, sizeof w);
        w ^= Bits{1} << (sizeof(T) * 8 - 1);
        memcpy(&x, &w, sizeof w);
        put<T>(a, x);
    } else {
        T r;
        if (__builtin_sub_overflow(T{0}, x, &r)) return fail(ERR_DATA_LEN);
        put<T>(a, r);
    }
    return true;
}

// ---------------------------------------------------------------- NUMERIC and text
// A divisor that is zero: no magnitude byte, or all of them zero (either sign).
bool num_is_zero(const OMVar* v) {
    uint32_t n = var_len(v);
    if (n <= 1) return true;
    const uint8_t* p = static_cast<const uint8_t*>(var_data(v));
    for (uint32_t i = 1; i < n; i++)
        if (p[i]) return false;
    return true;
}

// a op b by the NUMERIC operator routine, which reads the two adjacent cells; both
// operands are released and a takes the result. A result out of range is thrown.
bool num_binary(OMVar* stack, int& top, BuiltinFn fn, bool is_div) {
    OMVar* b = &stack[--top];
    OMVar* a = b - 1;
    if (is_div) {
        if (var_is_null(a) || var_is_null(b)) {
            var_clear(a);
            var_clear(b);
            return true;
        }
        if (num_is_zero(b)) {
            var_clear(b);
            return fail(ERR_DIV_ZERO);
        }
    }
    OMVar r{};
    ReleaseBoth done{&r, b};  // r owns nothing once a has taken it
    fn(a, &r);
    var_clear(a);
    var_move(&r, a);
    return true;
}

bool num_neg(OMVar* stack, int top) {
    OMVar* a = &stack[top - 1];
    OMVar r{};
    ReleaseOne done{&r};
    numeric_ssub(a, &r);
    var_clear(a);
    var_move(&r, a);
    return true;
}

// MIN_NUM, MAX_NUM, MIN_STR, MAX_STR: the winner's words end in a's cell, the loser is
// released; a NULL on either side releases both and leaves NULL.
template <bool IS_MAX, bool IS_TEXT>
bool var_min_max(OMVar* stack, int& top) {
    OMVar* b = &stack[--top];
    OMVar* a = b - 1;
    if (var_is_null(a) || var_is_null(b)) {
        var_clear(a);
        var_clear(b);
        return true;
    }
    int c = IS_TEXT ? text_cmp(var_data(b), var_len(b), var_data(a), var_len(a))
                    : numeric_cmp(var_data(b), static_cast<int>(var_len(b)), var_data(a), static_cast<int>(var_len(a)));
    if (IS_MAX ? c > 0 : c < 0) {
        var_clear(a);
        var_move(b, a);
    }
    var_clear(b);  // after a move b owns nothing and is only zeroed
    return true;
}

// a || b. NULL or empty on the left gives b as it is; NULL on the right gives a. The
// bytes are joined as they are, followed by two zero bytes: in line when that fits 8
// bytes, else in a buffer of exactly that size from the current context.
bool add_str(OMVar* stack, int& top) {
    OMVar* b = &stack[--top];
    OMVar* a = b - 1;
    if (var_is_null(a) || var_len(a) == 0) {
        var_clear(a);
        var_move(b, a);
        var_clear(b);
        return true;
    }
    if (var_is_null(b)) {
        var_clear(b);
        return true;
    }
    uint32_t alen = var_len(a), blen = var_len(b);
    uint64_t n = uint64_t{alen} + blen;
    // the length and capacity words hold 28 bits; a longer text cannot be a value
    if (n + 2 > VAR_CAP_MASK) {
        var_clear(b);
        return fail(ERR_STRING_TOO_LONG);
    }
    OMVar r{};
    ReleaseBoth done{&r, b};
    char* out;
    if (n + 2 <= 8) {
        out = reinterpret_cast<char*>(r.val.b);
    } else {
        out = static_cast<char*>(mc_alloc(curr_mem(), n + 2));
        r.own_buf = out;
        r.buf_word = static_cast<uint32_t>(n + 2);
        r.val.ptr = out;
        r.len_word = VAR_INDIRECT;
    }
    memcpy(out, var_data(a), alen);
    if (blen) memcpy(out + alen, var_data(b), blen);
    out[n] = 0;
    out[n + 1] = 0;
    r.len_word |= VAR_NOTNULL | static_cast<uint32_t>(n);
    var_clear(a);
    var_move(&r, a);
    return true;
}

// ---------------------------------------------------------------- logical operators
// Three-valued logic over BOOLEAN cells: a positive byte is true, 0 false, anything
// else (255 above all) and a NULL cell unknown.
inline uint8_t truth_of(const OMVar* v) {
    if (var_is_null(v)) return TRUTH_UNKNOWN;
    int8_t t = static_cast<int8_t>(v->val.b[0]);
    return t > 0 ? TRUTH_TRUE : t == 0 ? TRUTH_FALSE : TRUTH_UNKNOWN;
}
inline void release_owned(OMVar* v) {
    if (v->own_buf || (v->buf_word & VAR_OWNS_OBJ)) var_clear(v);
}

bool logical(uint32_t op, OMVar* stack, int& top) {
    if (op == OP_NOT) {
        OMVar* a = &stack[top - 1];
        uint8_t t = truth_of(a);
        release_owned(a);
        set_truth(a, t == TRUTH_UNKNOWN ? t : static_cast<uint8_t>(t ^ 1));
        return true;
    }
    OMVar* b = &stack[--top];
    OMVar* a = b - 1;
    uint8_t x = truth_of(a), y = truth_of(b);
    uint8_t r;
    if (op == OP_AND) {
        r = (x == TRUTH_FALSE || y == TRUTH_FALSE)       ? TRUTH_FALSE
            : (x == TRUTH_UNKNOWN || y == TRUTH_UNKNOWN) ? TRUTH_UNKNOWN
                                                         : TRUTH_TRUE;
    } else {
        r = (x == TRUTH_TRUE || y == TRUTH_TRUE)         ? TRUTH_TRUE
            : (x == TRUTH_UNKNOWN || y == TRUTH_UNKNOWN) ? TRUTH_UNKNOWN
                                                         : TRUTH_FALSE;
    }
    release_owned(a);
    release_owned(b);
    set_truth(a, r);
    return true;
}

}  // namespace

bool vm_arith_op(uint32_t op, OMVar* stack, int& top) {
    switch (op) {
    case OP_MIN_I1: return fixed_min_max<false, int8_t>(stack, top);
    case OP_MIN_I2: return fixed_min_max<false, int16_t>(stack, top);
    case OP_MIN_I: return fixed_min_max<false, int32_t>(stack, top);
    case OP_MIN_L: return fixed_min_max<false, int64_t>(stack, top);
    case OP_MIN_F: return fixed_min_max<false, float>(stack, top);
    case OP_MIN_D: return fixed_min_max<false, double>(stack, top);
    case OP_MIN_NUM: return var_min_max<false, false>(stack, top);
    case OP_MIN_STR: return var_min_max<false, true>(stack, top);
    case OP_MAX_I1: return fixed_min_max<true, int8_t>(stack, top);
    case OP_MAX_I2: return fixed_min_max<true, int16_t>(stack, top);
    case OP_MAX_I: return fixed_min_max<true, int32_t>(stack, top);
    case OP_MAX_L: return fixed_min_max<true, int64_t>(stack, top);
    case OP_MAX_F: return fixed_min_max<true, float>(stack, top);
    case OP_MAX_D: return fixed_min_max<true, double>(stack, top);
    case OP_MAX_NUM: return var_min_max<true, false>(stack, top);
    case OP_MAX_STR: return var_min_max<true, true>(stack, top);

    case OP_ADD_I: return fixed_binary<Arith::ADD, int32_t>(stack, top);
    case OP_ADD_L: return fixed_binary<Arith::ADD, int64_t>(stack, top);
    case OP_ADD_F: return fixed_binary<Arith::ADD, float>(stack, top);
    case OP_ADD_D: return fixed_binary<Arith::ADD, double>(stack, top);
    case OP_ADD_N: return num_binary(stack, top, numeric_add_n, false);
    case OP_ADD_STR: return add_str(stack, top);
    case OP_SUB_I: return fixed_binary<Arith::SUB, int32_t>(stack, top);
    case OP_SUB_L: return fixed_binary<Arith::SUB, int64_t>(stack, top);
    case OP_SUB_F: return fixed_binary<Arith::SUB, float>(stack, top);
    case OP_SUB_D: return fixed_binary<Arith::SUB, double>(stack, top);
    case OP_SUB_N: return num_binary(stack, top, numeric_sub_n, false);
    case OP_MUL_I: return fixed_binary<Arith::MUL, int32_t>(stack, top);
    case OP_MUL_L: return fixed_binary<Arith::MUL, int64_t>(stack, top);
    case OP_MUL_F: return fixed_binary<Arith::MUL, float>(stack, top);
    case OP_MUL_D: return fixed_binary<Arith::MUL, double>(stack, top);
    case OP_MUL_N: return num_binary(stack, top, numeric_mul_n, false);
    case OP_DIV_I: return fixed_binary<Arith::DIV, int32_t>(stack, top);
    case OP_DIV_L: return fixed_binary<Arith::DIV, int64_t>(stack, top);
    case OP_DIV_F: return fixed_binary<Arith::DIV, float>(stack, top);
    case OP_DIV_D: return fixed_binary<Arith::DIV, double>(stack, top);
    case OP_DIV_N: return num_binary(stack, top, numeric_div_n, true);
    case OP_MOD_I: return fixed_binary<Arith::MOD, int32_t>(stack, top);
    case OP_MOD_L: return fixed_binary<Arith::MOD, int64_t>(stack, top);

    case OP_NEG_I1: return fixed_neg<int8_t>(stack, top);
    case OP_NEG_I2: return fixed_neg<int16_t>(stack, top);
    case OP_NEG_I: return fixed_neg<int32_t>(stack, top);
    case OP_NEG_L: return fixed_neg<int64_t>(stack, top);
    case OP_NEG_F: return fixed_neg<float>(stack, top);
    case OP_NEG_D: return fixed_neg<double>(stack, top);
    case OP_NEG_N: return num_neg(stack, top);

    case OP_AND:
    case OP_OR:
    case OP_NOT: return logical(op, stack, top);
    default:
        // the interpreter hands over only the opcodes of this family
        om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
        return false;
    }
}
