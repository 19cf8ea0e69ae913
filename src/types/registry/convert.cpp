// convert.cpp: the converter matrix and the implicit-conversion costs (filled once at
// start, read without locks), conversion tests, the common type of two operands and
// the ALTER TABLE type-change test. Design: types/README.md (conversions).
#include <stdint.h>
#include <initializer_list>
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/containers/list.h"
#include "core/base/thd.h"
#include "types/charset.h"
#include "types/convert.h"
#include "types/registry/registry_int.h"
#include "types/seams/udt_lookup.h"

// Holds the conversion rules between types as matrices indexed by source and target id, and
// answers from them whether, how and at what cost a value converts. init_converts_map must run
// before anything else here, since an empty matrix refuses nearly every pair. convert_data runs
// the converters, while the test, cost and common-type functions work on type ids and descriptors
// without touching a value. The type-change test at the end uses the matrix as a first filter and
// then applies narrower rules of its own.
const ConvEntry* convertor_tab[CONV_DIM * CONV_DIM];

// Implicit costs of built-in id pairs; NO_COST where the pair does not convert implicitly.
static constexpr int8_t NO_COST = INT8_MIN;
// Row is the source id, column the target. Absence is marked by INT8_MIN rather than 0, because 0
// is a valid cost.
static int8_t conv_cost_tab[CONV_DIM][CONV_DIM];
int8_t conv_score_tab[CONV_DIM][CONV_DIM];

static inline bool builtin_id(TypeID id) { return id >= 1 && id <= MAX_BUILTIN_TYPE; }

void init_converts_map() {
    for (auto& p : convertor_tab) p = nullptr;
    for (const ConvEntry& e : bldin_convertors) convertor_tab[e.from * CONV_DIM + e.to] = &e;
    for (auto& row : conv_cost_tab)
        for (auto& c : row) c = NO_COST;
    for (const ConvCost& c : bldin_conv_costs) conv_cost_tab[c.from][c.to] = static_cast<int8_t>(c.cost);
    // Scores come last because get_conver_cost reads both tables filled above. A cheaper
    // conversion scores higher: cost 0 gives 25, cost 3 gives 22, and a pair without an implicit
    // conversion gives 0.
    for (TypeID f = 0; f < CONV_DIM; f++) {
        for (TypeID t = 0; t < CONV_DIM; t++) {
            int cost;
            conv_score_tab[f][t] = static_cast<int8_t>(get_conver_cost(f, t, cost) ? 25 - cost : 0);
        }
    }
}

// Both ids are range-checked before the index is formed, so user-defined and other outside ids
// give null instead of reading past the table.
static inline const ConvEntry* matrix(TypeID from, TypeID to) {
    return builtin_id(from) && builtin_id(to) ? convertor_tab[from * CONV_DIM + to] : nullptr;
}

// A value's text never exceeds the declared length of its CHAR or VARCHAR type: a date, a
// time, an interval, a binary value and the like printed longer raises 963, as a number
// does (cut short it would be another value, not a shortened text). Texts keep their own
// rule (str_trunc_warning) in their converters.
static void check_text_fits(const OMVar* v, int32_t prec) {
    if (var_is_null(v) || (v->len_word & VAR_OBJECT)) return;
    int len = static_cast<int>(var_len(v));
    // A text has no more characters than bytes, so a byte length within the limit settles the
    // matter without a character-set scan. Longer texts may still fit when they hold multibyte
    // characters.
    if (len <= prec) return;
    Thd* t = _curr_thd;
    CharSet* cs = t && t->db_charset ? t->db_charset : om_charset_utf8_general_ci;
    if (strnlen(cs, static_cast<const char*>(var_data(v)), len, prec) < len)
        om_raise(ERR_LVL_ERROR, ERR_STRING_TOO_LONG);
}

// Returns false, with the target untouched, when no rule covers the pair. The matrix is asked
// first, so an entry for a type to itself still runs its converter and can apply prec; the plain
// move below ignores prec.
bool convert_data(OMVar* from, TypeID from_id, OMVar* to, TypeID to_id, int32_t prec) {
    if (const ConvEntry* e = matrix(from_id, to_id)) {
        e->converter(from, prec, to);
        // The check has to follow the converter, as the length of the printed text is known only
        // then. A prec below 1 means no declared limit.
        if (to_id == TYPE_CHAR && prec >= 1 && from_id != TYPE_CHAR && from_id != TYPE_CLOB) check_text_fits(to, prec);
        return true;
    }
    bool base = false;
    // A type derived from a built-in base is accepted as that base without a converter. The slot
    // bounds protect the sys_dtypes lookup, so ids beyond them qualify only when both are equal.
    if (from_id != to_id && from_id >= 0 && from_id < SYS_DTYPE_SLOTS && to_id >= 0 && to_id < SYS_DTYPE_SLOTS) {
        TType* ft = sys_dtypes[from_id];
        base = ft && ft->base_type != 0 && ft->base_type == to_id;
    }
    if (from_id == to_id || base) {
        var_move(from, to);
        return true;
    }
    return false;
}

// The descriptor of an id for the conversion tests; null for ids without one.
static TType* type_of_id(TypeID id) {
    if (id >= 0 && id < SYS_DTYPE_SLOTS) return sys_dtypes[id];
    if (id == TYPE_REFCUR) return SysTypeRefCur;
    if (id >= TYPE_UDT_FIRST) return get_udt(id);
    return nullptr;
}

// The precisions play no part in the answer. Equal ids and a NULL source pass even without a
// matrix entry.
bool can_convert(TypeID from, int32_t, TypeID to, int32_t) {
    if (matrix(from, to)) return true;
    if (from == TYPE_NULL || from == to) return true;
    // Ids between the system slots and the first user-defined id have no descriptor, except the
    // reference cursor, so they are refused before any lookup.
    if (to >= SYS_DTYPE_SLOTS && to < TYPE_UDT_FIRST && to != TYPE_REFCUR) return false;
    TType* ft = type_of_id(from);
    TType* tt = type_of_id(to);
    if (!ft || !tt) return false;
    if (ft->base_type != 0 && tt->type_id == ft->base_type) return true;
    if (ft->is_lob && tt->type_id == TYPE_BLOB) return true;
    return ft->type_id == TYPE_DT && tt->type_id == TYPE_DTZ;
}

// Identity is tested before null, so two null descriptors count as convertible while a single null
// does not. The rules on the descriptors' own fields run before the test by id, which would have
// to look the descriptors up again.
bool can_convert(TType* from, TType* to) {
    if (from == to) return true;
    if (!from || !to) return false;
    if (from->type_id == to->type_id || (from->base_type != 0 && to->type_id == from->base_type) ||
        from->type_id == TYPE_NULL)
        return true;
    if (from->is_lob && to->type_id == TYPE_BLOB) return true;
    return can_convert(from->type_id, -1, to->type_id, -1);
}

bool get_conver_cost(TypeID from, TypeID to, int& cost) {
    cost = 0;
    if (!builtin_id(from) || !builtin_id(to)) return false;
    // Same type and NULL source are free and are settled before the matrix, so neither needs an
    // entry there. A pair that has a converter but no listed cost is explicit only and returns
    // false further down.
    if (from == to || from == TYPE_NULL) return true;
    if (to == TYPE_NULL || !matrix(from, to)) return false;
    int8_t c = conv_cost_tab[from][to];
    if (c == NO_COST) return false;
    cost = c;
    return true;
}

// Implicit conversion and its cost (0 when the answer is false).
static bool can_convert_imp(TType* from, TType* to, int& cost) {
    cost = 0;
    if (from == to) return true;
    if (!from || !to) return false;
    return get_conver_cost(from->type_id, to->type_id, cost);
}

// The same descriptor on both sides scores the full 25 even for a type outside the built-in ids,
// which get_conver_cost alone would reject.
int get_conver_core(TType* from, TType* to) {
    int cost;
    return can_convert_imp(from, to, cost) ? 25 - cost : 0;
}

// ------------------------------------------------------------------ common types
static bool is_int_id(TypeID id) { return id >= TYPE_I1 && id <= TYPE_I8; }

// The order of the tests decides the result: a missing side yields the other, then base types,
// then NULL, then the general rules. Null is returned when two non-CHAR types have no conversion
// from the lower id to the higher.
TType* get_common_type(TType* a, TType* b) {
    if (!a) return b;
    if (!b) return a;
    TypeID x = a->type_id, y = b->type_id;
    if (x == y) return a;
    if (a->base_type != 0 && y == a->base_type) return b;
    if (b->base_type != 0 && x == b->base_type) return a;
    if (a->base_type != 0 && a->base_type == b->base_type) return get_sys_type(a->base_type);
    if (x == TYPE_NULL) return b;
    if (y == TYPE_NULL) return a;
    if (x != TYPE_CHAR && y != TYPE_CHAR) {
        // BOOL must be handled before the id order below, which would otherwise pick the
        // higher-numbered type.
        if (x == TYPE_BOOL && y < TYPE_I8) return a;
        if (y == TYPE_BOOL && x < TYPE_I8) return b;
        // The numbering of the types acts as their ranking: the higher id is the candidate, and it
        // wins only if the lower one converts to it.
        TType* lo = x < y ? a : b;
        TType* hi = x < y ? b : a;
        return can_convert(lo->type_id, -1, hi->type_id, -1) ? hi : nullptr;
    }
    TType* other = x == TYPE_CHAR ? b : a;
    // Text beside an integer of any width gives I8, so a number in the text is not confined to a
    // narrow operand's range: CHAR with I2 gives I8, CHAR with NUMERIC gives NUMERIC.
    return is_int_id(other->type_id) ? SysTypeI8 : other;
}

// Works on ids and reports failure as TYPE_NONE. Unlike the descriptor form, CHAR beside an
// integer takes that integer's own type: CHAR with I2 gives I2 here, not I8.
TypeID get_common_type(TypeID a, TypeID b) {
    if (a == TYPE_NONE) return b;
    if (b == TYPE_NONE) return a;
    if (a == b) return a;
    TType* ta = a > 0 && a < SYS_DTYPE_SLOTS ? sys_dtypes[a] : nullptr;
    TType* tb = b > 0 && b < SYS_DTYPE_SLOTS ? sys_dtypes[b] : nullptr;
    TypeID ba = ta ? ta->base_type : 0, bb = tb ? tb->base_type : 0;
    if (ba != 0 && b == ba) return b;
    if (bb != 0 && a == bb) return a;
    if (ba != 0 && ba == bb) return ba;
    if (a == TYPE_CHAR || a == TYPE_NULL) return b;
    if (b == TYPE_CHAR || b == TYPE_NULL) return a;
    if (a == TYPE_BOOL && b < TYPE_I8) return a;
    if (b == TYPE_BOOL && a < TYPE_I8) return b;
    TypeID lo = a < b ? a : b, hi = a < b ? b : a;
    return can_convert(lo, -1, hi, -1) ? hi : TYPE_NONE;
}

TType* get_common_type(List* types) {
    if (!types) return nullptr;
    TType* t = static_cast<TType*>(lfirst(types));
    for (List* c = lnext(types); c; c = lnext(c)) {
        t = get_common_type(t, static_cast<TType*>(lfirst(c)));
        if (!t) return nullptr;
    }
    // The folding compares only neighbours, and its result can change along the way, so each
    // member is tested again against the final type. A null member next to a typed one fails here,
    // although the folding skips it.
    foreach (c, types)
        if (!can_convert(static_cast<TType*>(lfirst(c)), t)) return nullptr;
    return t;
}

static bool is_float_id(TypeID id) { return id == TYPE_R4 || id == TYPE_R8; }

// Equal types are kept, so two I2 stay I2, but different integer types widen to I8. If either side
// lies outside the I1 to R8 range, the result is CHAR.
TType* get_common_type_for_if_ifnull(TType* a, TType* b) {
    if (!a) return b;
    if (!b) return a;
    TypeID x = a->type_id, y = b->type_id;
    if (x == y) return a;
    if (x == TYPE_NULL) return b;
    if (y == TYPE_NULL) return a;
    if (x < TYPE_I1 || x > TYPE_R8 || y < TYPE_I1 || y > TYPE_R8) return SysTypeChar;
    if (is_int_id(x) && is_int_id(y)) return SysTypeI8;
    // Floating types outrank NUMERIC, and the result is always the double: R4 with NUMERIC gives
    // R8.
    if (is_float_id(x)) return SysTypeR8;
    if (x == TYPE_NUM) return is_float_id(y) ? SysTypeR8 : SysTypeNum;
    return y == TYPE_NUM ? SysTypeNum : SysTypeR8;  // x is an integer, y NUMERIC or floating
}

static int32_t common_prec(TType* t, const DType& a, const DType& b) {
    if (!t) return PREC_NONE;
    if (t->type_id == TYPE_NUM) {
        int s = a.prec > 0 ? prec_scale(a.prec) : 6;
        bool an = a.type && a.type->type_id == TYPE_NUM;
        bool bn = b.type && b.type->type_id == TYPE_NUM;
        // Between two NUMERIC operands the larger scale wins, so no fraction digits are dropped:
        // scales 2 and 4 give 4, with the precision raised to the maximum. An undeclared scale
        // counts as 6.
        if (an) {
            int bs = b.prec > 0 ? prec_scale(b.prec) : 6;
            if (bs > s) s = bs;
        } else if (bn && b.prec > 0) {
            s = prec_scale(b.prec);
        }
        return prec_word(NUM_MAX_PREC, s);
    }
    if (t->type_id == TYPE_CHAR) {
        // An operand that is not text is allowed 32 characters, and -1 stands for text without a
        // declared length. CHAR(10) beside a non-text operand gives 32, CHAR(50) gives 50, and one
        // undeclared text leaves the result undeclared.
        auto len_of = [](const DType& d) {
            if (!d.type || d.type->type_id != TYPE_CHAR) return 32;
            return d.prec <= 0 ? -1 : d.prec;
        };
        int la = len_of(a), lb = len_of(b);
        if (la < 0 || lb < 0) return PREC_NONE;
        return la > lb ? la : lb;
    }
    return a.prec > b.prec ? a.prec : b.prec;
}

DType get_common_dtype(DType& a, DType& b) {
    TType* t = get_common_type(a.type, b.type);
    return DType{nullptr, t, common_prec(t, a, b)};
}

DType get_common_dtype_for_if_ifnull(DType& a, DType& b) {
    TType* t = get_common_type_for_if_ifnull(a.type, b.type);
    return DType{nullptr, t, common_prec(t, a, b)};
}

// ------------------------------------------------------------------ ALTER TABLE test
// Integer digits (precision minus scale) of a NUMERIC word; an undeclared word holds any value.
static int int_digits(int32_t w) { return w < 0 ? NUM_MAX_PREC : prec_precision(w) - prec_scale(w); }

// need is the number of integer digits the source can have. For need 10, NUMERIC(12,2) leaves 10
// and gives 1, while NUMERIC(10,2) leaves 8 and gives 2.
static int to_numeric_alt(int32_t tp, int need) {
    if (tp < 0) return 1;  // undeclared precision holds every value
    return int_digits(tp) < need ? 2 : 1;
}

static bool in_set(TypeID id, std::initializer_list<TypeID> ids) {
    for (TypeID x : ids)
        if (x == id) return true;
    return false;
}

// Returns 0 for a refused change and 2 for one whose target may be too narrow for values already
// stored. A matrix entry is necessary but not sufficient: a source type without a case in the
// switch ends in 0.
int can_convert_alt(TypeID from, int32_t fp, TypeID to, int32_t tp) {
    if (!builtin_id(from) || !builtin_id(to)) return 0;
    if (from == to) {
        if (from == TYPE_NUM) {
            if (tp < 0) return 1;
            if (fp < 0) return 2;  // an undeclared precision may hold what the new one cannot
            // Integer digits and scale are compared separately, because a larger precision alone
            // can still lose digits. NUMERIC(10,2) to NUMERIC(12,4) keeps 8 integer digits and
            // gives 1; to NUMERIC(10,4) it leaves 6 and gives 2.
            return (int_digits(tp) < int_digits(fp) || prec_scale(tp) < prec_scale(fp)) ? 2 : 1;
        }
        if (from == TYPE_CHAR || from == TYPE_BIN) return (tp < fp || fp <= 0) ? 2 : 1;
        return 1;
    }
    if (from == TYPE_NULL) return 1;
    if (to == TYPE_NULL || !matrix(from, to)) return 0;
    switch (from) {
    case TYPE_I1:
        if (to == TYPE_NUM) return to_numeric_alt(tp, 3);
        return in_set(to, {TYPE_I2, TYPE_I4, TYPE_I8, TYPE_R4, TYPE_R8}) ? 1 : 0;
    case TYPE_I2:
        if (to == TYPE_NUM) return to_numeric_alt(tp, 5);
        if (to == TYPE_I1) return 2;
        return in_set(to, {TYPE_I4, TYPE_I8, TYPE_R4, TYPE_R8}) ? 1 : 0;
    case TYPE_I4:
        if (to == TYPE_NUM) return to_numeric_alt(tp, 10);
        // R4 counts as narrowing because its 24-bit significand cannot hold every 32-bit integer
        // exactly; the 53 bits of R8 can, hence the 1 below.
        if (in_set(to, {TYPE_I1, TYPE_I2, TYPE_R4})) return 2;
        return in_set(to, {TYPE_I8, TYPE_R8}) ? 1 : 0;
    case TYPE_I8:
        if (to == TYPE_NUM) return to_numeric_alt(tp, 20);
        return in_set(to, {TYPE_I1, TYPE_I2, TYPE_I4, TYPE_R4, TYPE_R8}) ? 2 : 0;
    case TYPE_NUM: {
        int limit = to == TYPE_I1 ? 3 : to == TYPE_I2 ? 5 : to == TYPE_I4 ? 10 : to == TYPE_I8 ? 20 : 0;
        // The comparison is strict because a number with as many digits as the limit can exceed
        // the integer: NUMERIC(9,0) to I4 gives 1, NUMERIC(10,0) gives 0. An undeclared precision
        // or any fraction digits also refuse the change.
        if (limit) return (fp >= 0 && prec_scale(fp) == 0 && prec_precision(fp) < limit) ? 1 : 0;
        int32_t w = fp < 0 ? prec_word(NUM_MAX_PREC, 0) : fp;
        // The precision lies above the low 16 bits of the word, so comparing whole words tests it
        // whatever the scale: up to 7 digits pass for R4, up to 16 for R8.
        if (to == TYPE_R4) return w < (8 << 16) ? 1 : 2;
        if (to == TYPE_R8) return w < (17 << 16) ? 1 : 2;
        return 0;
    }
    case TYPE_R4:
        if (to == TYPE_R8) return 1;
        return in_set(to, {TYPE_I1, TYPE_I2, TYPE_I4, TYPE_I8, TYPE_NUM}) ? 2 : 0;
    case TYPE_R8: return in_set(to, {TYPE_I1, TYPE_I2, TYPE_I4, TYPE_I8, TYPE_NUM, TYPE_R4}) ? 2 : 0;
    case TYPE_DATE: return to == TYPE_DT ? 1 : 0;
    case TYPE_DT: return to == TYPE_DATE ? 1 : 0;
    case TYPE_Y2M: return to == TYPE_MON ? 1 : 0;
    case TYPE_MON: return to == TYPE_Y2M ? 1 : 0;
    case TYPE_D2H: return to == TYPE_H ? 1 : 0;
    case TYPE_H: return to == TYPE_D2H ? 1 : 0;
    // Intervals change type only within the group their case names: D2M, H2M and MI are
    // interchangeable, but D2M to D2S gives 0.
    case TYPE_D2M:
    case TYPE_H2M:
    case TYPE_MI: return in_set(to, {TYPE_D2M, TYPE_H2M, TYPE_MI}) ? 1 : 0;
    case TYPE_D2S:
    case TYPE_H2S:
    case TYPE_M2S:
    case TYPE_S: return in_set(to, {TYPE_D2S, TYPE_H2S, TYPE_M2S, TYPE_S}) ? 1 : 0;
    // An undeclared length is not above the limit either, so it is refused like a short one.
    case TYPE_GUID: return (to == TYPE_CHAR && tp > 128) ? 1 : 0;
    case TYPE_CHAR: return (to == TYPE_GUID || to == TYPE_CLOB) ? 1 : 0;
    default: return 0;
    }
}
