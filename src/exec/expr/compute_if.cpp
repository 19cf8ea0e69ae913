// compute_if.cpp: IF(condition, a, b), whose condition may be of any type and is read by
// its type (numbers not zero, texts read as numbers, dates always true), and LEAST /
// GREATEST, where of equal values the earlier operand wins. Design: exec/DESIGN-expressions.md
// ("Executable expressions").
#include <string.h>

#include "core/base/thd.h"
#include "types/lob/lob.h"
#include "types/lob/lob_store.h"
#include "types/charset.h"
#include "exec/expr/eval_int.h"
#include "types/scalar/decimal.h"

namespace {

CharSet* current_charset() {
    Thd* t = _curr_thd;
    return t && t->db_charset ? t->db_charset : om_charset_utf8_general_ci;
}

// A text read with the current character set's text-to-double operation is not 0.
bool text_is_true(CharSet* cs, const char* p, int len) {
    if (len <= 0) return false;
    char* end = nullptr;
    int err = 0;
    return cs->cset->strntod(cs, const_cast<char*>(p), len, &end, &err) != 0;
}

// A CLOB or BLOB condition: the large object's data loaded (a CLOB converted into the
// current character set), then read as text; no reference reads as empty text.
bool lob_is_true(const OMVar* c, bool is_clob) {
    CharSet* cs = current_charset();
    const Blob* b = lob_desc(c);
    if (!b) return false;
    OMVar data = {};
    uint32_t n = load_lob_data(b, &data);
    const char* p = static_cast<const char*>(var_data(&data));
    int len = int(n);
    if (is_clob && b->charset > 0) {
        CharSet* from = get_charset_by_id(b->charset);
        if (from && from != cs) p = strconv(curr_mem(), from, cs, p, len, &len);
    }
    bool t = text_is_true(cs, p, len);
    eval_release(&data);
    return t;
}

// Whether IF takes its first branch for a condition value of type t. A NULL value of a
// numeric, boolean or text type has zero data and takes the second branch.
bool cond_is_true(const OMVar* c, TypeID t) {
    switch (t) {
    case TYPE_BOOL: return static_cast<int8_t>(c->val.b[0]) > 0;
    case TYPE_I1: return !var_is_null(c) && c->val.b[0] != 0;
    case TYPE_I2: return !var_is_null(c) && c->val.i2 != 0;
    case TYPE_I4: return !var_is_null(c) && c->val.i4 != 0;
    case TYPE_I8:
    case TYPE_D2S:
    case TYPE_H2S:
    case TYPE_M2S:
    case TYPE_S: return !var_is_null(c) && c->val.i8 != 0;
    case TYPE_NUM: return !var_is_null(c) && numeric2r8(static_cast<const Decimal*>(var_data(c)), int(var_len(c))) != 0;
    case TYPE_R4: return c->val.r4 != 0;
    case TYPE_R8: return c->val.r8 != 0;
    case TYPE_DATE:
    case TYPE_DT:
    case TYPE_DTZ: return true;
    case TYPE_TIMEZ: {
        // UTC milliseconds, then the 16-bit zone in minutes
        int32_t ms;
        int16_t zone;
        const uint8_t* d = static_cast<const uint8_t*>(var_data(c));
        if (var_is_null(c) || !d) return false;
        memcpy(&ms, d, 4);
        memcpy(&zone, d + 4, 2);
        return int64_t{60000} * zone + ms != 0;
    }
    case TYPE_CHAR:
    case TYPE_BIN:
        if (var_is_null(c)) return false;
        return text_is_true(current_charset(), static_cast<const char*>(var_data(c)), int(var_len(c)));
    case TYPE_CLOB: return lob_is_true(c, true);
    case TYPE_BLOB: return lob_is_true(c, false);
    default:
        if (t == TYPE_TIME || (t >= TYPE_Y && t <= TYPE_MI)) return c->val.i4 != 0;
        return false;
    }
}

}  // namespace

void compute_if(IfNode* node, OMVar* result, char* ws) {
    OMVar t = {};
    compute_expr(node->cond, &t, ws);
    bool first = cond_is_true(&t, node->cond->type);
    eval_release(&t);
    compute_expr(first ? node->first : node->second, result, ws);
}

void eval_least(EvalLeast* l, OMVar* result, char* ws, bool greatest) {
    if (l->arg_count == 0) {
        var_set_null(result);
        return;
    }
    compute_expr(l->args[0], result, ws);
    OMVar t = {};
    for (uint32_t i = 1; i < l->arg_count; i++) {
        compute_expr(l->args[i], &t, ws);
        int c = l->cmp(eval_cmp_data(&t), int(var_len(&t)), eval_cmp_data(result), int(var_len(result)));
        // only a strictly better value replaces the result: of equal values the earlier wins
        if (greatest ? c > 0 : c < 0) eval_move(&t, result);
    }
    eval_release(&t);
}
