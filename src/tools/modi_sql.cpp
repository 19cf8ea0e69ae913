// modi_sql.cpp: SQL literals of captured values and the SQL / SQL_UNDO texts of a
// modify-log item. Every byte of an item is read against the item's end: items come from
// files and peers, so a damaged length is an error (ERR_DATA_FORMAT), never a read past the data.
#include "tools/modi_sql.h"

#include <stdio.h>
#include <string.h>

#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "core/containers/xstring.h"
#include "net/session_mgr.h"
#include "nodes/analyze_names.h"
#include "tools/modi_item.h"
#include "types/charset.h"
#include "types/datetime/calendar.h"
#include "types/datetime/date_types.h"
#include "types/datetime/dt_format.h"
#include "types/datetime/interval.h"
#include "types/datetime/time_types.h"
#include "types/lob/lob_store.h"
#include "types/scalar/decimal.h"
#include "types/scalar/real.h"
#include "types/value.h"

namespace {

constexpr const char* DT_LITERAL_FMT = "YYYY-MM-DD HH24:MI:SSSSSSSS";
constexpr int ROWID_BYTES = 16;

void bad_item() { om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT); }

void need(const uint8_t* p, const uint8_t* end, int64_t n) {
    if (n < 0 || end - p < n) bad_item();
}

void quoted(XString& out, const char* text) {
    out += "'";
    out += text;
    out += "'";
}

// Quotes doubled; each run between quotes ends at its first zero byte (the senders write
// an empty non-NULL text as one zero byte).
void quote_text(XString& out, const uint8_t* p, int n) {
    out += "'";
    int start = 0;
    for (int i = 0; i <= n; ++i) {
        if (i < n && p[i] != '\'') continue;
        const uint8_t* piece = p + start;
        int len = i - start;
        const void* z = memchr(piece, 0, size_t(len));
        if (z) len = int(static_cast<const uint8_t*>(z) - piece);
        out.append(reinterpret_cast<const char*>(piece), len);
        if (i < n) out += "''";
        start = i + 1;
    }
    out += "'";
}

// Quotes doubled, every byte kept (a value cell holds its exact length).
void quote_bytes(XString& out, const char* p, int n) {
    out += "'";
    int start = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] != '\'') continue;
        out.append(p + start, i - start + 1);
        out += "'";
        start = i + 1;
    }
    out.append(p + start, n - start);
    out += "'";
}

void hex_upper(XString& out, const uint8_t* p, int n) {
    static const char digits[] = "0123456789ABCDEF";
    char pair[2];
    for (int i = 0; i < n; ++i) {
        uint8_t b = p[i];
        pair[0] = digits[b >> 4];
        pair[1] = digits[b & 15];
        out.append(pair, 2);
    }
}

void hextoraw(XString& out, const uint8_t* p, int n) {
    out += "HEXTORAW('";
    hex_upper(out, p, n);
    out += "')";
}

void date_literal(XString& out, int32_t days) {
    tagDateTime tm{};
    date2tm(days, &tm);
    out += "'";
    tm2str(tm, out, "yyyy-mm-dd");
    out += "'";
}

void dt_literal(XString& out, int64_t micros) {
    tagDateTime tm{};
    dt2tm(micros, &tm);
    out += "'";
    tm2str(tm, out, DT_LITERAL_FMT);
    out += "'";
}

void count_literal(XString& out, int32_t v) {
    char buf[24];
    if (v < 0) snprintf(buf, sizeof buf, "'-%lld'", -static_cast<long long>(v));
    else snprintf(buf, sizeof buf, "'%d'", v);
    out += buf;
}

void int_text(XString& out, int64_t v) {
    char buf[24];
    snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    out += buf;
}

// The bytes a fixed-width type takes in a row image; 0 for the others.
int fixed_width(int type) {
    switch (type) {
    case TYPE_BOOL:
    case TYPE_I1: return 1;
    case TYPE_I2: return 2;
    case TYPE_I4:
    case TYPE_R4:
    case TYPE_DATE:
    case TYPE_TIME:
    case TYPE_Y:
    case TYPE_Y2M:
    case TYPE_MON:
    case TYPE_D:
    case TYPE_D2H:
    case TYPE_H:
    case TYPE_D2M:
    case TYPE_H2M:
    case TYPE_MI: return 4;
    case TYPE_TIMEZ: return 6;
    case TYPE_I8:
    case TYPE_R8:
    case TYPE_DT:
    case TYPE_D2S:
    case TYPE_H2S:
    case TYPE_M2S:
    case TYPE_S: return 8;
    case TYPE_DTZ: return 10;
    case TYPE_GUID: return 16;
    default: return 0;
    }
}

// The interval printers that take a 32-bit count. DAY TO HOUR is quoted like the others:
// its text holds a blank ("1 02"), which unquoted is no SQL value.
void iv32_literal(XString& out, int type, int32_t v) {
    char buf[IV_TEXT_BUF];
    switch (type) {
    case TYPE_Y2M: tlym2str(v, buf); break;
    case TYPE_D2H: tldh2str(v, buf); break;
    case TYPE_D2M: tldm2str(v, buf); break;
    default: tlhm2str(v, buf); break;
    }
    quoted(out, buf);
}

void iv64_literal(XString& out, int type, int64_t v) {
    char buf[IV_TEXT_BUF];
    switch (type) {
    case TYPE_D2S: tlds2str(v, buf); break;
    case TYPE_H2S: tlhs2str(v, buf); break;
    case TYPE_M2S: tlms2str(v, buf); break;
    default: tls2str(v, buf); break;
    }
    quoted(out, buf);
}

// The literal of a fixed-width value at p (little-endian, as items are written).
void fixed_literal(XString& out, int type, const uint8_t* p) {
    char buf[REAL_TEXT_SIZE + DTZ_TEXT_BUF];
    switch (type) {
    case TYPE_BOOL: out += p[0] == 1 ? "'T'" : "'F'"; return;
    case TYPE_I1: int_text(out, int8_t(p[0])); return;
    case TYPE_I2: int_text(out, int16_t(get_u16le(p))); return;
    case TYPE_I4: int_text(out, int32_t(get_u32le(p))); return;
    case TYPE_I8: int_text(out, int64_t(get_u64le(p))); return;
    case TYPE_R4: {
        uint32_t bits = get_u32le(p);
        float f;
        memcpy(&f, &bits, 4);
        out.append(buf, float_to_text(f, buf));
        return;
    }
    case TYPE_R8: {
        uint64_t bits = get_u64le(p);
        double d;
        memcpy(&d, &bits, 8);
        out.append(buf, double_to_text(d, buf));
        return;
    }
    case TYPE_DATE: date_literal(out, int32_t(get_u32le(p))); return;
    case TYPE_TIME:
        time2str(int32_t(get_u32le(p)), buf);
        quoted(out, buf);
        return;
    case TYPE_TIMEZ: {
        char v[6];
        memcpy(v, p, 6);
        timez2s(v, buf);
        quoted(out, buf);
        return;
    }
    case TYPE_DT: dt_literal(out, int64_t(get_u64le(p))); return;
    case TYPE_DTZ: {
        char v[10];
        memcpy(v, p, 10);
        dtz2s(v, buf, DT_LITERAL_FMT);
        quoted(out, buf);
        return;
    }
    case TYPE_Y:
    case TYPE_MON:
    case TYPE_D:
    case TYPE_H:
    case TYPE_MI: count_literal(out, int32_t(get_u32le(p))); return;
    case TYPE_Y2M:
    case TYPE_D2H:
    case TYPE_D2M:
    case TYPE_H2M: iv32_literal(out, type, int32_t(get_u32le(p))); return;
    case TYPE_D2S:
    case TYPE_H2S:
    case TYPE_M2S:
    case TYPE_S: iv64_literal(out, type, int64_t(get_u64le(p))); return;
    case TYPE_GUID:
        out += "'";
        hex_upper(out, p, 16);
        out += "'";
        return;
    default: return;
    }
}

// ---- item reading

struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    int16_t i16() {
        need(p, end, 2);
        int16_t v = int16_t(get_u16le(p));
        p += 2;
        return v;
    }
    uint16_t u16() { return uint16_t(i16()); }
    const uint8_t* bytes(int n) {
        need(p, end, n);
        const uint8_t* at = p;
        p += n;
        return at;
    }
};

// One value entry {type, len, bytes} after its optional column number: its literal (or
// null_text for NULL) appended.
void value_entry(XString& out, Reader& r, const char* null_text) {
    int type = r.i16();
    int len = r.u16();
    if (len == 0) {
        out += null_text;
        return;
    }
    const uint8_t* at = r.p;
    bin2str(out, type, at, len, r.end);
    // a type with no literal still takes its bytes
    if (at == r.p) (void)r.bytes(len);
    else r.p = at;
}

const char* column_name(const ModiSqlTable* t, int col) {
    if (!t || col < 0 || col >= t->col_num || !t->col_names || !t->col_names[col]) bad_item();
    return t->col_names[col];
}

// One numbered entry {column, type, len, bytes}: the column's name, then "=" and the
// value's literal, or if_null for a NULL value.
void column_value(XString& out, Reader& r, const ModiSqlTable* t, const char* if_null) {
    out += quote_name(column_name(t, r.i16())).c_str();
    const uint8_t* peek = r.p;
    need(peek, r.end, 4);
    if (get_u16le(peek + 2) == 0) {
        r.p += 4;
        out += if_null;
    } else {
        out += "=";
        value_entry(out, r, "");
    }
}

// The item's schema-qualified name, each part as an identifier. The table part is the
// described table's own name when the text ends with it, so a '.' in a name splits right.
void qualified_name(XString& out, const ModiSqlTable* t, const char* name, int n) {
    int tab_len = t && t->name ? int(strlen(t->name)) : -1;
    int dot = -1;
    if (tab_len >= 0 && n > tab_len && name[n - tab_len - 1] == '.' && memcmp(name + n - tab_len, t->name, size_t(tab_len)) == 0)
        dot = n - tab_len - 1;
    else if (const void* d = memchr(name, '.', size_t(n)))
        dot = int(static_cast<const char*>(d) - name);
    char* copy = static_cast<char*>(mc_alloc(curr_mem(), size_t(n) + 1));
    memcpy(copy, name, size_t(n));
    copy[n] = '\0';
    if (dot < 0) {
        out += quote_name(copy).c_str();
    } else {
        copy[dot] = '\0';
        out += quote_name(copy, copy + dot + 1).c_str();
    }
    mc_free(copy);
}

void rowid_text(char* rid, const uint8_t* rowid) { base64_encode(rowid, ROWID_BYTES, rid); }

// " WHERE k=v AND ..." from the item's key entries.
void key_condition(XString& out, Reader& r, const ModiSqlTable* t) {
    int keys = r.i16();
    if (keys < 0) bad_item();
    out += " WHERE";
    for (int i = 0; i < keys; ++i) {
        if (i) out += " AND";
        out += " ";
        // a NULL key is tested with IS NULL, never "= null"
        column_value(out, r, t, " IS NULL");
    }
}

// "col=v,col= null" from numbered entries; count -1 (no old image) answers false.
bool assignments(XString& out, Reader& r, const ModiSqlTable* t, int count) {
    if (count < -1) bad_item();
    if (count == -1) return false;
    for (int i = 0; i < count; ++i) {
        if (i) out += ",";
        column_value(out, r, t, "= null");
    }
    return true;
}

void column_list(XString& out, const ModiSqlTable* t, int n) {
    out += " ( ";
    for (int c = 0; c < n; ++c) {
        if (c) out += ",";
        out += quote_name(column_name(t, c)).c_str();
    }
    out += " )";
}

void values_list(XString& out, Reader& r, int n) {
    out += " VALUES (";
    for (int c = 0; c < n; ++c) {
        if (c) out += ",";
        value_entry(out, r, "null");
    }
    out += ")";
}

}  // namespace

void bin2str(XString& text, int type, const uint8_t*& cursor, int length, const uint8_t* end) {
    const uint8_t* p = cursor;
    if (length <= 0) bad_item();
    if (int w = fixed_width(type)) {
        if (length != w) bad_item();
        need(p, end, w);
        fixed_literal(text, type, p);
        cursor = p + w;
        return;
    }
    switch (type) {
    case TYPE_NUM:
    case TYPE_ROWVER:
        // NUMERIC arrives as its decimal text; ROWVERSION as the i64 of its stored form
        need(p, end, length);
        if (type == TYPE_ROWVER) {
            if (length != 8) bad_item();
            int_text(text, int64_t(get_u64le(p)));
        } else {
            for (int i = 0; i < length; ++i)
                if (!strchr("0123456789+-.eE", p[i])) bad_item();
            text.append(reinterpret_cast<const char*>(p), length);
        }
        cursor = p + length;
        return;
    case TYPE_CHAR:
    case 31:
        need(p, end, length);
        quote_text(text, p, length);
        cursor = p + length;
        return;
    case TYPE_CLOB:
    case TYPE_BLOB: {
        if (length != 4) bad_item();
        need(p, end, 4);
        int32_t n = int32_t(get_u32le(p));
        need(p + 4, end, n);
        if (type == TYPE_CLOB) quote_text(text, p + 4, n);
        else hextoraw(text, p + 4, n);
        cursor = p + 4 + n;
        return;
    }
    case TYPE_BIN:
        need(p, end, length);
        hextoraw(text, p, length);
        cursor = p + length;
        return;
    case TYPE_GEOMETRY:
    case TYPE_POINT:
    case TYPE_BOX:
    case TYPE_POLYLINE:
    case TYPE_POLYGON:
    case TYPE_STREAM:
    case 46:
        // no literal form: the value is written as null, so the statement still parses
        need(p, end, length);
        text += "null";
        cursor = p + length;
        return;
    case TYPE_ROWID: {
        need(p, end, length);
        char* b64 = base64_encode(p, length, static_cast<int*>(nullptr));
        quoted(text, b64);
        mc_free(b64);
        cursor = p + length;
        return;
    }
    case TYPE_OBJECT:
    default:
        need(p, end, length);
        text += "null";
        cursor = p + length;
        return;
    }
}

void bin2utf8str(XString& text, int type, const OMVar* value) {
    const uint8_t* p = static_cast<const uint8_t*>(var_data(value));
    int n = int(var_len(value));
    if (int w = fixed_width(type)) {
        // a cell holds its value in host order, the same bytes as an item's (little-endian)
        // GUID included: bytes 0 to 15, the order the GUID text is read back in
        if (n < w) return;
        fixed_literal(text, type, p);
        return;
    }
    CharSet* db_cs = _curr_thd && _curr_thd->db_charset ? _curr_thd->db_charset : om_charset_utf8_general_ci;
    switch (type) {
    case TYPE_NUM: {
        char buf[NUMERIC_STR_SIZE];
        text.append(buf, numeric2str(reinterpret_cast<const Decimal*>(p), n, buf));
        return;
    }
    case TYPE_ROWVER:
        if (n >= 8) int_text(text, int64_t(get_u64le(p)));
        return;
    case TYPE_CHAR:
    case 31: {
        const char* s = reinterpret_cast<const char*>(p);
        int len = n;
        if (db_cs && !charset_same_ops(db_cs, om_charset_utf8_general_ci))
            s = strconv(curr_mem(), db_cs, om_charset_utf8_general_ci, s, n, &len);
        quote_bytes(text, s, len);
        return;
    }
    case TYPE_CLOB: {
        if (n < int(sizeof(Blob))) {
            text += "''";
            return;
        }
        Blob b;
        memcpy(&b, p, sizeof b);
        if (b.len == 0) {
            text += "''";
            return;
        }
        const char* s = nullptr;
        int len = int(b.len);
        OMVar cell{};
        switch (blob_tag(&b)) {
        case LOB_TAG_STORED:
            len = int(load_lob_data(&b, &cell));
            s = static_cast<const char*>(var_data(&cell));
            break;
        case LOB_TAG_INLINE:
            if (len > 8) len = 8;
            s = reinterpret_cast<const char*>(p + 8);
            break;
        case LOB_TAG_MEM:
        case LOB_TAG_OWNED: s = reinterpret_cast<const char*>(b.u.ptr); break;
        default: text += "NULL"; return;
        }
        CharSet* cs = b.charset > 0 ? get_charset_by_id(b.charset) : db_cs;
        if (cs && !charset_same_ops(cs, om_charset_utf8_general_ci))
            s = strconv(curr_mem(), cs, om_charset_utf8_general_ci, s, len, &len);
        quote_bytes(text, s, len);
        var_clear(&cell);
        return;
    }
    case TYPE_BIN: hextoraw(text, p, n); return;
    case TYPE_BLOB:
    case TYPE_GEOMETRY:
    case TYPE_POINT:
    case TYPE_BOX:
    case TYPE_POLYLINE:
    case TYPE_POLYGON:
    case TYPE_STREAM:
    case 46: text += "NULL"; return;
    case TYPE_ROWID: {
        char* b64 = base64_encode(p, n, static_cast<int*>(nullptr));
        quoted(text, b64);
        mc_free(b64);
        return;
    }
    default: return;
    }
}

bool modi_sql_texts(const ModiSqlTable* table, int action, const uint8_t* data, int len, XString& sql,
                    XString* undo) {
    Reader r{data, data + (len > 0 ? len : 0)};
    if (action >= MODI_ACT_FIRST_DDL && action <= MODI_ACT_LABEL_POLICY) {
        int32_t n = int32_t(get_u32le(r.bytes(4)));
        sql.append(reinterpret_cast<const char*>(r.bytes(n)), n);
        return false;
    }
    if (action < MODI_ACT_INSERT || action > MODI_ACT_DELETE) return false;
    if (!table) bad_item();
    const uint8_t* rowid = r.bytes(ROWID_BYTES);
    int name_len = r.u16();
    const char* name = reinterpret_cast<const char*>(r.bytes(name_len));
    char rid[32];
    rowid_text(rid, rowid);
    if (action == MODI_ACT_INSERT) {
        int n = r.i16();
        // every value must name a column of the described table
        if (n < 0 || n > table->col_num) bad_item();
        sql += "INSERT INTO ";
        qualified_name(sql, table, name, name_len);
        column_list(sql, table, n);
        values_list(sql, r, n);
        if (!undo) return false;
        *undo += "DELETE FROM ";
        *undo += quote_name(table->name).c_str();
        *undo += " WHERE ROWID='";
        *undo += rid;
        *undo += "'";
        return true;
    }
    if (action == MODI_ACT_UPDATE) {
        (void)r.i16();  // the table's column count
        // the key entries come first in the item but last in the statement
        XString cond;
        key_condition(cond, r, table);
        int changed = r.i16();
        if (changed < 0) bad_item();
        if (changed == 0) {
            // nothing changed: "SET  WHERE" would not parse, so the item has no SQL (its
            // entries are still read, so a damaged tail is still refused)
            XString none;
            int old = r.i16();
            assignments(none, r, table, old);
            return false;
        }
        sql += "UPDATE ";
        qualified_name(sql, table, name, name_len);
        sql += " SET ";
        assignments(sql, r, table, changed);
        char* c = cond.to_text(curr_mem());
        sql += c;
        mc_free(c);
        int old = r.i16();
        if (!undo || old == -1) return false;
        *undo += "UPDATE ";
        qualified_name(*undo, table, name, name_len);
        *undo += " SET ";
        assignments(*undo, r, table, old);
        *undo += " WHERE ROWID='";
        *undo += rid;
        *undo += "'";
        return true;
    }
    sql += "DELETE FROM ";
    qualified_name(sql, table, name, name_len);
    key_condition(sql, r, table);
    int old = r.i16();
    if (old < -1 || old > table->col_num) bad_item();
    if (!undo || old == -1) return false;
    *undo += "INSERT INTO ";
    qualified_name(*undo, table, name, name_len);
    column_list(*undo, table, old);
    values_list(*undo, r, old);
    return true;
}

void send_modi_texts(DBC* client, const XString& sql, const XString* undo) {
    Thd* thd = _curr_thd;
    auto send = [&](const XString& x) {
        char* text = x.to_text(curr_mem());
        int n = x.length;
        const char* out = text;
        CharSet* from = thd ? thd->db_charset : nullptr;
        CharSet* to = client->client_charset;
        if (n > 0 && from && to && !charset_same_ops(from, to)) out = strconv(curr_mem(), from, to, text, n, &n);
        if (dbc_send_lv(client, out, uint32_t(n)) < 0) net_error();
    };
    send(sql);
    if (undo) send(*undo);
    else if (dbc_send_u32be(client, 0) < 0) net_error();
}

void send_modi_sql(DBC* client, const ModiSqlTable* table, int action, const uint8_t* data, int len) {
    XString sql, undo;
    bool supplement = g_log_supplement;
    bool has_undo = modi_sql_texts(table, action, data, len, sql, supplement ? &undo : nullptr);
    send_modi_texts(client, sql, supplement && has_undo ? &undo : nullptr);
}
