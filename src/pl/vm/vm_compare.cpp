// vm_compare.cpp: the comparisons that make a BOOLEAN (opcodes 108-143) and the tests
// that choose a jump target (JTRUE 144, compare-and-jump 145-212). A NULL operand never
// satisfies a condition: comparisons give the unknown truth value (255), jumps take the
// second target. Condition and type come from the opcode; no type is looked at at run
// time. Design: pl/DESIGN-interpreter.md ("Value instructions").
#include <string.h>

#include "core/base/error.h"
#include "pl/vm/opcodes.h"
#include "pl/vm/vm_values.h"
#include "pl/vm/vm_values_int.h"
#include "registry_routines.h"
#include "types/composite/udt_value.h"
#include "types/lob/lob.h"
#include "types/scalar/decimal.h"

using namespace vm_values;

namespace {

// Conditions in opcode order.
enum Cond { C_G, C_L, C_E, C_NE, C_GE, C_LE };

// IEEE rules come with the operators: against a NaN only <> holds.
template <Cond C, typename T>
inline bool holds(T x, T y) {
    switch (C) {
    case C_G: return x > y;
    case C_L: return x < y;
    case C_E: return x == y;
    case C_NE: return x != y;
    case C_GE: return x >= y;
    default: return x <= y;
    }
}
// The condition on the sign of a three-way comparison.
template <Cond C>
inline bool holds_sign(int c) {
    return holds<C, int>(c, 0);
}

// Byte length of a text without its trailing zero bytes.
inline uint32_t len_without_zeros(const OMVar* v) {
    uint32_t n = var_len(v);
    const uint8_t* p = static_cast<const uint8_t*>(var_data(v));
    while (n > 0 && p[n - 1] == 0) n--;
    return n;
}

// ---------------------------------------------------------------- CMP family
// Inline operands: the left cell becomes the BOOLEAN; the right cell stays as it was
// above the new top.
template <Cond C, typename T>
inline bool cmp_fixed(OMVar* stack, int& top) {
    OMVar* b = &stack[--top];
    OMVar* a = b - 1;
    uint8_t t = (var_is_null(a) || var_is_null(b)) ? TRUTH_UNKNOWN
                                                   : static_cast<uint8_t>(holds<C, T>(slot_get<T>(a), slot_get<T>(b)));
    set_truth(a, t);
    return true;
}

// NUMERIC and text operands: both cells are released whatever the answer. Texts are
// compared as their cells hold them, trailing blanks and zero bytes included.
template <Cond C, bool IS_TEXT>
bool cmp_var(OMVar* stack, int& top) {
    OMVar* b = &stack[--top];
    OMVar* a = b - 1;
    uint8_t t;
    {
        ReleaseBoth done{a, b};
        if (var_is_null(a) || var_is_null(b)) {
            t = TRUTH_UNKNOWN;
        } else {
            int c = IS_TEXT ? text_cmp(var_data(a), var_len(a), var_data(b), var_len(b))
                            : numeric_cmp(var_data(a), static_cast<int>(var_len(a)), var_data(b),
                                          static_cast<int>(var_len(b)));
            t = static_cast<uint8_t>(holds_sign<C>(c));
        }
    }
    set_truth(a, t);
    return true;
}

// ---------------------------------------------------------------- compare-and-jump
// Inline operands (BOOLEAN byte, integers, reals): nothing released.
template <Cond C, typename T>
inline bool jmp_fixed(OMVar* stack, int& top) {
    top -= 2;
    const OMVar* a = &stack[top];
    const OMVar* b = a + 1;
    if (var_is_null(a) || var_is_null(b)) return false;
    return holds<C, T>(slot_get<T>(a), slot_get<T>(b));
}

enum class Kind { N, S, TZ, DTZ, LOB, GUID };
constexpr int TZ_BYTES = 6;    // UTC milliseconds of the day, zone minutes
constexpr int DTZ_BYTES = 10;  // UTC microseconds, zone minutes
constexpr int GUID_BYTES = 16;

// Operands read out of line or through a routine: both cells released in every outcome
// (the answer is computed before the release).
template <Cond C, Kind K>
bool jmp_var(OMVar* stack, int& top) {
    top -= 2;
    OMVar* a = &stack[top];
    OMVar* b = a + 1;
    ReleaseBoth done{a, b};
    if (var_is_null(a) || var_is_null(b)) return false;
    switch (K) {
    case Kind::N:
        return holds_sign<C>(
            numeric_cmp(var_data(a), static_cast<int>(var_len(a)), var_data(b), static_cast<int>(var_len(b))));
    case Kind::S:
        // texts padded with zero bytes by their declared length equal their short form
        return holds_sign<C>(text_cmp(var_data(a), len_without_zeros(a), var_data(b), len_without_zeros(b)));
    case Kind::TZ:
        // the instants alone: the same moment written in two zones is equal
        return holds_sign<C>(timez_cmp(var_data(a), TZ_BYTES, var_data(b), TZ_BYTES));
    case Kind::DTZ: return holds_sign<C>(datetimez_cmp(var_data(a), DTZ_BYTES, var_data(b), DTZ_BYTES));
    case Kind::LOB: {
        bool eq = lob_cmp(lob_desc(b), lob_desc(a)) == 0;
        return C == C_E ? eq : !eq;
    }
    default: {
        bool eq = memcmp(var_data(b), var_data(a), GUID_BYTES) == 0;
        return C == C_E ? eq : !eq;
    }
    }
}

// An operand held in memory as an object, varray or nested table; null for a packed value.
inline PlsObj* in_memory_udt(const OMVar* v) {
    if (!(v->len_word & VAR_OBJECT)) return nullptr;
    PlsObj* o = static_cast<PlsObj*>(v->val.ptr);
    if (!o) return nullptr;
    int32_t k = o->kind;
    return (k == PLS_KIND_OBJECT || k == PLS_KIND_VARRAY || k == PLS_KIND_TAB) ? o : nullptr;
}
inline const uint8_t* packed_bytes(const OMVar* v) { return static_cast<const uint8_t*>(var_data(v)); }

// = and <> of user-defined values, in memory or packed; values that cannot be compared
// satisfy neither. Nothing released.
template <Cond C>
bool jmp_udt(OMVar* stack, int& top) {
    top -= 2;
    const OMVar* a = &stack[top];
    const OMVar* b = a + 1;
    if (var_is_null(a) || var_is_null(b)) return false;
    PlsObj* x = in_memory_udt(a);
    PlsObj* y = in_memory_udt(b);
    int c;
    if (x && y) c = udt_cmp(y, x);
    else if (y) c = udt_cmp(y, packed_bytes(a), static_cast<int>(var_len(a)));
    else if (x) c = udt_cmp(x, packed_bytes(b), static_cast<int>(var_len(b)));
    else if (var_len(a) != var_len(b)) c = 1;
    else c = udt_cmp(packed_bytes(b), packed_bytes(a), static_cast<int>(var_len(a)));
    if (c == UDT_CMP_UNKNOWN) return false;
    return C == C_E ? c == 0 : c != 0;
}

[[noreturn]] void not_this_family() {
    // the interpreter hands over only the opcodes of the family
    om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    __builtin_unreachable();
}

}  // namespace

#define CMP_CASES(C)                                                 \
    case OP_CMP##C##I: return cmp_fixed<C_##C, int32_t>(stack, top); \
    case OP_CMP##C##L: return cmp_fixed<C_##C, int64_t>(stack, top); \
    case OP_CMP##C##F: return cmp_fixed<C_##C, float>(stack, top);   \
    case OP_CMP##C##D: return cmp_fixed<C_##C, double>(stack, top);  \
    case OP_CMP##C##N: return cmp_var<C_##C, false>(stack, top);     \
    case OP_CMP##C##S: return cmp_var<C_##C, true>(stack, top);

bool vm_cmp_op(uint32_t op, OMVar* stack, int& top) {
    switch (op) {
        CMP_CASES(G)
        CMP_CASES(L)
        CMP_CASES(E)
        CMP_CASES(NE)
        CMP_CASES(GE)
        CMP_CASES(LE)
    default: not_this_family();
    }
}

// The members every condition has.
#define CMPJ_ORDERED_CASES(C)                                          \
    case OP_CMPJ##C##I1: return jmp_fixed<C_##C, int8_t>(stack, top);  \
    case OP_CMPJ##C##I2: return jmp_fixed<C_##C, int16_t>(stack, top); \
    case OP_CMPJ##C##I: return jmp_fixed<C_##C, int32_t>(stack, top);  \
    case OP_CMPJ##C##L: return jmp_fixed<C_##C, int64_t>(stack, top);  \
    case OP_CMPJ##C##F: return jmp_fixed<C_##C, float>(stack, top);    \
    case OP_CMPJ##C##D: return jmp_fixed<C_##C, double>(stack, top);   \
    case OP_CMPJ##C##N: return jmp_var<C_##C, Kind::N>(stack, top);    \
    case OP_CMPJ##C##S: return jmp_var<C_##C, Kind::S>(stack, top);    \
    case OP_CMPJ##C##TZ: return jmp_var<C_##C, Kind::TZ>(stack, top);  \
    case OP_CMPJ##C##DTZ: return jmp_var<C_##C, Kind::DTZ>(stack, top);
// = and <> also cover BOOLEAN, large objects, GUIDs and user-defined values.
#define CMPJ_EQUALITY_CASES(C)                                          \
    case OP_CMPJ##C##B: return jmp_fixed<C_##C, uint8_t>(stack, top);   \
        CMPJ_ORDERED_CASES(C)                                           \
    case OP_CMPJ##C##LOB: return jmp_var<C_##C, Kind::LOB>(stack, top); \
    case OP_CMPJ##C##GUID: return jmp_var<C_##C, Kind::GUID>(stack, top); \
    case OP_CMPJ##C##UDT: return jmp_udt<C_##C>(stack, top);

bool vm_cond_jump(uint32_t op, OMVar* stack, int& top) {
    switch (op) {
    case OP_JTRUE:
        // the truth byte alone: positive is true; 0 and 255 (unknown) are not
        top -= 1;
        return static_cast<int8_t>(stack[top].val.b[0]) > 0;
        CMPJ_ORDERED_CASES(G)
        CMPJ_ORDERED_CASES(L)
        CMPJ_EQUALITY_CASES(E)
        CMPJ_EQUALITY_CASES(NE)
        CMPJ_ORDERED_CASES(GE)
        CMPJ_ORDERED_CASES(LE)
    default: not_this_family();
    }
}
