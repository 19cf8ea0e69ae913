// str2var.cpp: one text field of a file table into a value cell of its column's type.
// A value that does not fit its type raises ERR_DATA_LEN; it is never wrapped or clamped.
#include <errno.h>
#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "core/base/error.h"
#include "core/base/text_format.h"
#include "core/base/thd.h"
#include "exec/leaf/leaf_scans.h"
#include "types/charset.h"
#include "types/datetime/dt_format.h"
#include "types/datetime/interval.h"
#include "types/datetime/time_types.h"
#include "types/scalar/decimal.h"
#include "types/value.h"

namespace {

// The server's decimal strtol over [text, end): leading blanks, a sign, digits up to the
// first other byte, none giving 0; beyond 32 bits, or beyond [lo, hi], ERR_DATA_LEN.
int32_t field_int(char* text, char* end, int64_t lo, int64_t hi) {
    const char saved = *end;
    *end = 0;
    errno = 0;
    char* stop = nullptr;
    const long v = om_strtol(text, &stop, 10);
    const int e = errno;
    *end = saved;
    if (e == ERANGE || v < lo || v > hi) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    return int32_t(v);
}

void put_fixed(OMVar* cell, const void* v, uint32_t n) {
    var_set_fixed(cell, n);
    memcpy(cell->val.b, v, n);
}

bool is_true_text(const char* p, size_t n) {
    if (n == 1) return p[0] == 't' || p[0] == 'T';
    if (n != 4) return false;
    const char* t = "TRUE";
    for (size_t i = 0; i < 4; i++) {
        char c = p[i];
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c != t[i]) return false;
    }
    return true;
}

}  // namespace

void str2var_reset(OMVar* cell) {
    if (cell->buf_word & VAR_OWNS_OBJ) var_clear(cell);
    cell->len_word = 0;
    cell->val.i8 = 0;
}

void str2var(int type_id, int prec, char* text, char* end, CharSet* file_cs, OMVar* cell, const char* time_fmt) {
    str2var_reset(cell);
    if (!text || text >= end) return;
    const size_t n = size_t(end - text);
    // The parsers below read a terminated text; the byte at end is the caller's and is put
    // back before returning (also when a parser raises, since the row is dropped then).
    struct Terminate {
        char* at;
        char saved;
        ~Terminate() { *at = saved; }
    } term{end, *end};
    *end = 0;
    switch (type_id) {
    case TYPE_BOOL: var_set_bool(cell, is_true_text(text, n) ? 1 : 0); break;
    case TYPE_I1: {
        int8_t v = int8_t(field_int(text, end, INT8_MIN, INT8_MAX));
        put_fixed(cell, &v, 1);
        break;
    }
    case TYPE_I2: {
        int16_t v = int16_t(field_int(text, end, INT16_MIN, INT16_MAX));
        put_fixed(cell, &v, 2);
        break;
    }
    case TYPE_I4: {
        int32_t v = field_int(text, end, INT32_MIN, INT32_MAX);
        put_fixed(cell, &v, 4);
        break;
    }
    case TYPE_I8: {
        int status = 0;
        int64_t v = str2i8(text, int(n), &status);
        if (status == 2) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
        put_fixed(cell, &v, 8);
        break;
    }
    case TYPE_NUM: {
        Decimal d{};
        if (str2numeric(text, int(n), &d, prec) == 2) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
        int top = 16;
        while (top > 1 && d.mag[top - 1] == 0) top--;
        uint8_t b[17];
        b[0] = d.flags;
        memcpy(b + 1, d.mag, size_t(top));
        var_set_bytes(cell, b, uint32_t(1 + top));
        break;
    }
    case TYPE_R4:
    case TYPE_R8: {
        char* stop = end;
        int err = 0;
        double v = om_strtod(text, &stop, &err);
        if (err == 3) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
        if (type_id == TYPE_R8) {
            put_fixed(cell, &v, 8);
        } else {
            if (isfinite(v) && fabs(v) > double(FLT_MAX)) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
            float f = float(v);
            put_fixed(cell, &f, 4);
        }
        break;
    }
    case TYPE_DATE: {
        int32_t v = str2date(text, time_fmt, -1);
        put_fixed(cell, &v, 4);
        break;
    }
    case TYPE_TIME: {
        int32_t v = str2time(text, prec);
        put_fixed(cell, &v, 4);
        break;
    }
    case TYPE_DT: {
        int64_t v = str2dt(text, time_fmt, prec);
        put_fixed(cell, &v, 8);
        break;
    }
    case TYPE_D2S: {
        int64_t v = str2tlds(text, 0);
        put_fixed(cell, &v, 8);
        break;
    }
    case TYPE_CHAR:
    case TYPE_CLOB: {
        size_t len = n;
        while (len > 1 && (text[len - 1] == ' ' || text[len - 1] == 0)) len--;
        CharSet* to = _curr_thd ? _curr_thd->client_charset : nullptr;
        if (file_cs && to && !charset_same_ops(file_cs, to)) strconv(file_cs, to, text, int(len), cell);
        else var_set_bytes(cell, text, uint32_t(len));
        break;
    }
    case TYPE_BIN:
    case TYPE_BLOB: var_set_bytes(cell, text, uint32_t(n)); break;
    default: break;  // no conversion: NULL
    }
}
