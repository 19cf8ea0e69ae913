// analyze_const.cpp: literals (ConstExpr) as ExprConst values: integers in the smallest
// of TINYINT, SMALLINT, INTEGER; numeric texts as NUMERIC (DOUBLE beyond a Decimal);
// strings as CHAR held out of line with precision word length + 2; hexadecimal strings;
// typed literals converted now. A literal that does not read is an error, never NULL.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "nodes/parse_nodes.h"
#include "sql/analyze/anal_util.h"
#include "sql/analyze/analyze.h"
#include "types/convert.h"
#include "types/scalar/decimal.h"
#include "types/scalar/real.h"
#include "types/value.h"

namespace {
ExprConst* fixed_const(TType* type, const void* bytes, uint32_t n) {
    auto* c = reinterpret_cast<ExprConst*>(new_expr(T_ExprConst, type, -1));
    var_set_fixed(&c->value, n);
    memcpy(c->value.val.b, bytes, n);
    return c;
}

ExprConst* int_const(int32_t v) {
    if (v >= -128 && v <= 127) {
        int8_t b = int8_t(v);
        return fixed_const(SysTypeI1, &b, 1);
    }
    if (v >= -32768 && v <= 32767) {
        int16_t s = int16_t(v);
        return fixed_const(SysTypeI2, &s, 2);
    }
    return fixed_const(SysTypeI4, &v, 4);
}

// Bytes held in the cell, out of line (with two zero bytes after them).
void set_out_of_line(OMVar* v, const void* data, uint32_t n) {
    char* buf = static_cast<char*>(mc_alloc(curr_mem(), size_t(n) + 2));
    if (n) memcpy(buf, data, n);
    buf[n] = buf[n + 1] = 0;
    v->val.ptr = buf;
    v->len_word = VAR_NOTNULL | VAR_INDIRECT | n;
}

ExprConst* char_const(const char* text) {
    auto* c = reinterpret_cast<ExprConst*>(new_expr(T_ExprConst, SysTypeChar, -1));
    uint32_t n = text ? uint32_t(strlen(text)) : 0;
    set_out_of_line(&c->value, text ? text : "", n);
    c->precision = int32_t(n) + 2;
    return c;
}

// A Decimal cut to its shortest stored length (at least 2), inline up to 8 bytes.
ExprConst* numeric_const(const Decimal* d) {
    auto* c = reinterpret_cast<ExprConst*>(new_expr(T_ExprConst, SysTypeNum, -1));
    int len = numeric_trim_len(d);
    if (len < 2) len = 2;
    if (len <= 8) var_set_bytes(&c->value, d, uint32_t(len));
    else set_out_of_line(&c->value, d, uint32_t(len));
    int prec = 3 * len - 3;
    if (prec > 38) prec = 38;
    c->precision = prec_word(prec, d->flags & DEC_SCALE_MASK);
    return c;
}

ExprConst* double_const(double x) { return fixed_const(SysTypeR8, &x, 8); }

// A numeric text: NUMERIC, or DOUBLE when it has more digits than a Decimal holds;
// 71 when it is no number, 73 past the DOUBLE range.
ExprConst* numeric_text_const(const char* text, bool negate) {
    Decimal d{};
    int rc = str2numeric(text, int(strlen(text)), &d, -1);
    if (rc == DEC_NAN) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    if (rc == DEC_OK) {
        if (negate) d.flags ^= DEC_NEG;
        return numeric_const(&d);
    }
    // past the DOUBLE range (1e400, a thousand-digit integer) raises 73, never "inf"
    double x = atof_om(text, int(strlen(text)));
    return double_const(negate ? -x : x);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of a hexadecimal text (303 for an odd count or a bad digit).
uint8_t* hex_bytes(const char* text, uint32_t* n_out) {
    size_t digits = strlen(text);
    if (digits % 2) om_raise2(ERR_LVL_ERROR, ERR_CONST_ERR);
    auto* out = static_cast<uint8_t*>(mc_alloc(curr_mem(), digits / 2 + 1));
    for (size_t i = 0; i < digits; i += 2) {
        int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) om_raise2(ERR_LVL_ERROR, ERR_CONST_ERR);
        out[i / 2] = uint8_t(hi << 4 | lo);
    }
    *n_out = uint32_t(digits / 2);
    return out;
}

ExprConst* hex_const(const char* text, TType* type) {
    uint32_t n = 0;
    uint8_t* bytes = hex_bytes(text ? text : "", &n);
    if (!type) {
        auto* c = reinterpret_cast<ExprConst*>(new_expr(T_ExprConst, SysTypeBin, -1));
        var_set_bytes(&c->value, bytes, n);
        return c;
    }
    switch (type->type_id) {
    case TYPE_R8:
        if (n != 8) om_raise2(ERR_LVL_ERROR, ERR_CONST_ERR);
        return fixed_const(SysTypeR8, bytes, 8);
    case TYPE_R4:
        if (n != 4) om_raise2(ERR_LVL_ERROR, ERR_CONST_ERR);
        return fixed_const(SysTypeR4, bytes, 4);
    case TYPE_CHAR: {
        auto* c = reinterpret_cast<ExprConst*>(new_expr(T_ExprConst, SysTypeChar, int32_t(n) + 2));
        set_out_of_line(&c->value, bytes, n);
        return c;
    }
    default: om_raise2(ERR_LVL_ERROR, ERR_CONST_ERR); return nullptr;
    }
}

// An integer literal under an interval type: the count of a one-unit interval.
ExprConst* interval_int_const(int32_t v, TType* type) {
    switch (type->type_id) {
    case TYPE_Y:
    case TYPE_MON:
    case TYPE_D:
    case TYPE_H:
    case TYPE_MI: {
        auto* c = fixed_const(type, &v, 4);
        return c;
    }
    case TYPE_S: {
        int64_t us = int64_t(v) * 1000000;
        return fixed_const(type, &us, 8);
    }
    default:
        // a bare number names no value of an interval of two units: refused rather than
        // taken as NULL
        om_raise2(ERR_LVL_ERROR, ERR_CONST_ERR);
        return nullptr;
    }
}

// A string under a type name, converted now.
ExprConst* typed_text_const(const char* text, TType* type, int32_t type_mod) {
    switch (type->type_id) {
    case TYPE_BOOL: {
        uint8_t b = strcasecmp(text, "T") == 0 || strcasecmp(text, "TRUE") == 0;
        return fixed_const(SysTypeBool, &b, 1);
    }
    case TYPE_I1:
    case TYPE_I2:
    case TYPE_I4:
    case TYPE_I8: {
        int status = 0;
        int n = int(strlen(text));
        int64_t v = type->type_id == TYPE_I1   ? str2i1(text, n, &status)
                    : type->type_id == TYPE_I2 ? str2i2(text, n, &status)
                    : type->type_id == TYPE_I4 ? str2i4(text, n, &status)
                                               : str2i8(text, n, &status);
        if (status == DEC_NAN) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
        if (status != DEC_OK) om_raise2(ERR_LVL_ERROR, ERR_DATA_LEN);
        uint32_t width = uint32_t(type->len);
        auto* c = reinterpret_cast<ExprConst*>(new_expr(T_ExprConst, type, -1));
        var_set_fixed(&c->value, width);
        c->value.val.i8 = 0;
        if (width == 1) c->value.val.i1 = int8_t(v);
        else if (width == 2) c->value.val.i2 = int16_t(v);
        else if (width == 4) c->value.val.i4 = int32_t(v);
        else c->value.val.i8 = v;
        return c;
    }
    case TYPE_NUM: return numeric_text_const(text, false);
    case TYPE_CHAR: return char_const(text);
    default: break;
    }
    bool readable = type->tag == TTYPE_TAG_SCALAR && type->type_id >= TYPE_R4 && type->type_id <= TYPE_S;
    if (!readable) return reinterpret_cast<ExprConst*>(new_expr(T_ExprConst, type, -1));  // the type, no value
    // floats, dates, times and intervals: the type's own reader over the text
    OMVar from{};
    set_out_of_line(&from, text, uint32_t(strlen(text)));
    auto* c = reinterpret_cast<ExprConst*>(new_expr(T_ExprConst, type, type_mod));
    bool ok;
    try {
        ok = convert_data(&from, TYPE_CHAR, &c->value, type->type_id, type_mod);
    } catch (const OMEx1&) {
        if (type->type_id == TYPE_DT) om_raise2(ERR_LVL_ERROR, ERR_BAD_TIME_CONST);
        throw;
    }
    if (!ok) om_raise(ERR_LVL_ERROR, ERR_TYPE_CONVER, "CHAR", type_name_of(type));
    if (type->type_id == TYPE_R4 || type->type_id == TYPE_R8 || type->type_id == TYPE_DATE) c->precision = -1;
    return c;
}

TType* named_type(const char* name) {
    if (!name) return nullptr;
    TType* t = get_type(name);
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TYPE_NO_EXIST, name);
    return t;
}
}  // namespace

Expr* parse_const(Query*, Node* node) {
    auto* k = reinterpret_cast<ConstExpr*>(node);
    switch (k->value_kind) {
    case T_Boolean: {
        uint8_t b = k->value.bval;
        return fixed_const(SysTypeBool, &b, 1);
    }
    case T_Integer: {
        TType* t = named_type(k->type_name);
        return t ? interval_int_const(k->value.ival, t) : int_const(k->value.ival);
    }
    case T_Numeric: {
        TType* t = named_type(k->type_name);
        return t ? typed_text_const(k->value.str, t, k->type_mod) : numeric_text_const(k->value.str, false);
    }
    case T_String: {
        TType* t = named_type(k->type_name);
        const char* s = k->value.str ? k->value.str : "";
        return t ? typed_text_const(s, t, k->type_mod) : char_const(s);
    }
    case T_BitString: return hex_const(k->value.str, named_type(k->type_name));
    case T_Null: return new_expr(T_ExprConst, SysTypeNull, -1);
    default: om_raise2(ERR_LVL_ERROR, ERR_CONST_ERR); return nullptr;
    }
}

Expr* parse_neg_const(Query*, Node* node) {
    auto* k = reinterpret_cast<ConstExpr*>(node);
    if (k->value_kind == T_Integer && !k->type_name) {
        // -(-2147483648) has no INTEGER value
        if (k->value.ival == INT32_MIN) om_raise2(ERR_LVL_ERROR, ERR_DATA_LEN);
        int32_t v = -k->value.ival;
        return fixed_const(SysTypeI4, &v, 4);
    }
    if (k->value_kind == T_Numeric && !k->type_name) return numeric_text_const(k->value.str, true);
    om_raise2(ERR_LVL_ERROR, ERR_CONST_ERR);
    return nullptr;
}
