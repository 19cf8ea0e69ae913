// import_record.cpp: import and load records to value cells. A record is client input:
// every field and length is bounded by the record, and a bad field raises the error of
// its type without touching the bytes around the record.
#include "tools/import_record.h"

#include <errno.h>
#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "storage/table/table.h"
#include "types/charset.h"
#include "types/composite/composite.h"
#include "types/convert.h"
#include "types/lob/lob_store.h"
#include "types/scalar/decimal.h"
#include "types/value.h"

namespace {

constexpr uint32_t MEM_LOB_DESC = 24;  // in-memory large-object reference
constexpr uint32_t LOB_TAG_CONVERTED = 0x2B;
constexpr int GUID_BYTES = 16;

// The match needs exactly four bytes in any letter case, so "null" counts while "NULLS" or " NULL"
// is ordinary text.
bool is_null_word(const char* s, const char* e) { return e - s == 4 && strncasecmp(s, "NULL", 4) == 0; }

// A client character set whose conversion differs from the database's; null when the
// text is taken unchanged.
bool needs_conversion(Thd* thd) {
    return thd && thd->client_charset && thd->db_charset && !charset_same_ops(thd->client_charset, thd->db_charset);
}

// The parser is chosen by the column's width, so its range check is the one for that width. Status
// 4 is raised as a format error and 2 as a length error; any other status lets v through to be
// stored.
void set_int(OMVar* cell, int type_id, const char* s, int n) {
    int status = 0;
    int64_t v = 0;
    uint32_t width = 8;
    switch (type_id) {
    case TYPE_I1: v = str2i1(s, n, &status), width = 1; break;
    case TYPE_I2: v = str2i2(s, n, &status), width = 2; break;
    case TYPE_I4: v = str2i4(s, n, &status), width = 4; break;
    default: v = str2i8(s, n, &status); break;
    }
    if (status == 4) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    if (status == 2) om_raise2(ERR_LVL_ERROR, ERR_DATA_LEN);
    var_set_fixed(cell, width);
    // All eight bytes are zeroed first, so a one, two or four byte store leaves nothing stale
    // beside the value.
    cell->val.i8 = 0;
    switch (width) {
    case 1: cell->val.i1 = int8_t(v); break;
    case 2: cell->val.i2 = int16_t(v); break;
    case 4: cell->val.i4 = int32_t(v); break;
    default: cell->val.i8 = v; break;
    }
}

void set_numeric(OMVar* cell, const char* s, int n) {
    Decimal d{};
    int status = str2numeric(s, n, &d, -1);
    if (status == 4) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    if (status == 2) om_raise2(ERR_LVL_ERROR, ERR_DATA_LEN);
    static_assert(sizeof(Decimal) > 8, "a decimal is held out of line");
    var_set_bytes(cell, &d, uint32_t(sizeof d));
}

// Hexadecimal digits with hyphens ignored, two per byte, high digit first; missing
// trailing digits leave zero bytes.
void set_guid(OMVar* cell, const char* s, const char* e) {
    // The zero start matters twice: digits are ORed in, and bytes that get no digit stay zero. For
    // "a1", the first digit makes byte 0 0xA0 and the second makes it 0xA1.
    uint8_t out[GUID_BYTES] = {};
    int digits = 0;
    for (const char* p = s; p < e; p++) {
        char c = *p;
        if (c == '-') continue;
        int v = 0;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
        // Tested before the store, since a 33rd digit would index out[16], one past the array.
        if (digits >= 2 * GUID_BYTES) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
        out[digits / 2] = uint8_t(out[digits / 2] | (digits % 2 ? v : v << 4));
        digits++;
    }
    var_set_bytes(cell, out, GUID_BYTES);
}

// The 24-byte in-memory reference to len bytes at p.
void set_mem_lob(OMVar* cell, uint32_t tag, const char* p, uint32_t len) {
    // Layout: tag in byte 0, length in bytes 4 to 7, pointer from byte 8, the rest zero. Only the
    // pointer is kept, so the bytes at p must outlive the reference.
    uint8_t d[MEM_LOB_DESC] = {};
    d[0] = uint8_t(tag);
    memcpy(d + 4, &len, 4);
    memcpy(d + 8, &p, sizeof p);
    var_set_bytes(cell, d, MEM_LOB_DESC);
}

// Text through the type's own parser (dates, times, intervals): the field as a CHAR cell
// converted to the column's type with the session's formats.
void set_parsed(OMVar* cell, int type_id, int32_t prec, const char* s, int n) {
    OMVar text{};
    SetStr(&text, s, uint32_t(n));
    OMVar out{};
    // The raise for a false return sits inside the try as well, so both temporary cells are
    // released on either kind of failure. The target cell is not touched until the conversion has
    // succeeded.
    try {
        if (!convert_data(&text, TYPE_CHAR, &out, TypeID(type_id), prec)) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    } catch (...) {
        var_clear(&text);
        var_clear(&out);
        throw;
    }
    var_clear(&text);
    var_clear(cell);
    var_move(&out, cell);
}

// A hidden column still takes a field unless ols_pid is set too. The binary form uses this test
// both to size the bitmap and to walk the columns; the two must agree or every later field shifts.
bool transmitted(const TField& f) { return !f.deleted && !(f.hidden && f.ols_pid); }

// Most significant byte first: 01 02 gives 258. With n above 4 the leading bytes would be shifted
// out.
uint32_t read_be(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v = v << 8 | p[i];
    return v;
}

}  // namespace

void str2var(int type_id, int32_t prec, char* start, char* end, OMVar* cell, int form) {
    // Set before any test, so each early return below, and an error in a parser, leaves the column
    // NULL.
    var_set_null(cell);
    int n = int(end - start);
    if (n > 0 && is_null_word(start, end)) return;
    if (n == 0) {
        if (type_id == TYPE_CHAR && form == FIELD_BINARY) var_set_bytes(cell, "", 0);
        return;
    }
    Thd* thd = _curr_thd;
    switch (type_id) {
    case TYPE_BOOL:
        // Any other non-empty text, such as "1" or "yes", becomes FALSE without an error. The OR
        // with 0x20 folds 'T' to 't'.
        var_set_bool(cell, (n == 4 && strncasecmp(start, "TRUE", 4) == 0) || (n == 1 && (*start | 0x20) == 't'));
        return;
    case TYPE_I1:
    case TYPE_I2:
    case TYPE_I4:
    case TYPE_I8: set_int(cell, type_id, start, n); return;
    case TYPE_NUM: set_numeric(cell, start, n); return;
    case TYPE_R4:
    case TYPE_R8: {
        // the longest valid leading part; text after it is ignored. A number past the
        // column type's range is refused (73), never stored as an infinity; "inf" spelt
        // out is a value.
        errno = 0;
        // strtod takes no length; the zero byte at end is what stops it inside the field.
        double v = strtod(start, nullptr);
        // ERANGE is also reported for underflow, so isinf keeps tiny numbers from being refused.
        // The second test catches a value like 1e39, which fits a double but not a float.
        if ((errno == ERANGE && isinf(v)) || (type_id == TYPE_R4 && isfinite(v) && fabs(v) > double(FLT_MAX)))
            om_raise2(ERR_LVL_ERROR, ERR_DATA_LEN);
        if (type_id == TYPE_R4) {
            var_set_fixed(cell, 4);
            cell->val.i8 = 0;
            cell->val.r4 = float(v);
        } else {
            var_set_fixed(cell, 8);
            cell->val.r8 = v;
        }
        return;
    }
    case TYPE_GUID: set_guid(cell, start, end); return;
    case TYPE_CHAR:
        if (needs_conversion(thd)) strconv(thd->client_charset, thd->db_charset, start, n, cell);
        else var_set_bytes(cell, start, uint32_t(n));
        return;
    case TYPE_CLOB:
        if (needs_conversion(thd)) {
            int out_len = 0;
            char* conv = strconv(curr_mem(), thd->client_charset, thd->db_charset, start, n, &out_len);
            set_mem_lob(cell, LOB_TAG_CONVERTED, conv, uint32_t(out_len));
        } else {
            set_mem_lob(cell, LOB_TAG_MEM, start, uint32_t(n));
        }
        return;
    case TYPE_BIN: var_set_bytes(cell, start, uint32_t(n)); return;
    case TYPE_BLOB: set_mem_lob(cell, LOB_TAG_MEM, start, uint32_t(n)); return;
    default:
        // This is a range test on type numbers: a type id added between these two would also go to
        // set_parsed. Types outside it leave the cell NULL and raise nothing.
        if (type_id >= TYPE_DATE && type_id <= TYPE_S) set_parsed(cell, type_id, prec, start, n);
        // any other type takes no value from a stream
        return;
    }
}

bool text2record(Table* t, char* text, uint32_t len, char sep, Record* rec) {
    for (int i = 0; i < rec->n_cols; i++) {
        var_clear(&rec->cols[i]);
    }
    bool any = false;
    char* end = text + len;
    if (sep != 0) {
        char* pos = text;
        // With ',' as separator, "7,abc," fills two columns, while "7,abc" raises at the second
        // because no separator follows it. Text left after the last column is ignored.
        for (int i = 0; i < t->field_num && i < rec->n_cols; i++) {
            const TField& f = t->fields[i];
            if (f.deleted) continue;
            char* s = static_cast<char*>(memchr(pos, sep, size_t(end - pos)));
            if (!s) om_raise2(ERR_LVL_ERROR, ERR_BAD_STREAM_FORMAT);
            *s = 0;
            // The separator is put back on failure too, because the stream import sends the
            // rejected line's bytes back to the client from this same buffer.
            try {
                str2var(f.type->type_id, f.prec, pos, s, &rec->cols[i], FIELD_TEXT);
            } catch (...) {
                *s = sep;
                throw;
            }
            *s = sep;
            pos = s + 1;
            any = true;
        }
        return any;
    }
    int ncols = 0;
    for (int i = 0; i < t->field_num; i++)
        if (transmitted(t->fields[i])) ncols++;
    // Two bits per transmitted column, four columns to a byte, rounded up: 5 columns need (5 + 3)
    // / 4 = 2 bytes.
    uint32_t bitmap = uint32_t(ncols + 3) / 4;
    if (bitmap > len) om_raise2(ERR_LVL_ERROR, ERR_BAD_STREAM_FORMAT);
    auto* bits = reinterpret_cast<const uint8_t*>(text);
    char* pos = text + bitmap;
    // Counts transmitted columns only, so it can lag behind i; bitmap positions follow k, cells
    // follow i.
    int k = 0;
    for (int i = 0; i < t->field_num && i < rec->n_cols; i++) {
        const TField& f = t->fields[i];
        if (!transmitted(f)) continue;
        // The low bit of a pair marks NULL, the high bit a four-byte length instead of two. For k
        // = 5 the pair is in byte 1 at shift 2, so bits 2 and 3.
        int shift = 2 * (k % 4);
        uint8_t b = bits[k / 4];
        k++;
        // A NULL column has neither length nor bytes in the record, so pos stays where it is.
        if (b >> shift & 1) continue;
        int lw = (b >> (shift + 1) & 1) ? 4 : 2;
        if (end - pos < lw) om_raise2(ERR_LVL_ERROR, ERR_BAD_STREAM_FORMAT);
        uint32_t n = read_be(reinterpret_cast<const uint8_t*>(pos), lw);
        pos += lw;
        // Compared in 64 bits, so a length near 4 GiB cannot turn negative. A field may end
        // exactly at end, where fe is the zero byte at text[len].
        if (uint64_t(end - pos) < n) om_raise2(ERR_LVL_ERROR, ERR_BAD_STREAM_FORMAT);
        char* fe = pos + n;
        // fe is usually the first length byte of the next field, so it must be restored before the
        // next turn reads that length.
        char kept = *fe;
        *fe = 0;
        try {
            str2var(f.type->type_id, f.prec, pos, fe, &rec->cols[i], FIELD_BINARY);
        } catch (...) {
            *fe = kept;
            throw;
        }
        *fe = kept;
        pos = fe;
        any = true;
    }
    return any;
}
