// table_check.cpp: column-value checks of new and changed rows. Values are fitted in
// the cells themselves; bytes a cell only views (a stored row, a constant) are copied into
// the cell's own buffer before anything is written, so a check never changes data that
// other holders share.
#include "storage/table/table_check.h"

#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "storage/table/table.h"
#include "types/charset.h"
#include "types/composite/composite.h"
#include "types/composite/udt_value.h"
#include "types/scalar/decimal.h"
#include "types/value.h"

namespace {

constexpr uint32_t VARYING_MAX_BYTES = 59999;
constexpr uint64_t LABEL_COMPARTMENTS = 0xFFFFFFFFFFFFull;

// --- labels: level in the top 16 bits (signed), one compartment bit each in the low 48
int label_level(int64_t l) { return int16_t(uint64_t(l) >> 48); }
uint64_t label_comps(int64_t l) { return uint64_t(l) & LABEL_COMPARTMENTS; }
// a dominates b: a level at least b's and every compartment of b.
bool dominates(int64_t a, int64_t b) {
    return label_level(a) >= label_level(b) && (label_comps(b) & ~label_comps(a)) == 0;
}
void set_label(OMVar* c, int64_t l) {
    var_set_i8(c, l);
    c->buf_word |= VAR_COL_CHANGED;
}

bool fixed_length_type(int id) {
    return (id >= TYPE_BOOL && id <= TYPE_S) || id == TYPE_GUID || id == TYPE_POINT || id == TYPE_BOX;
}

void set_len(OMVar* c, uint32_t n) { c->len_word = (c->len_word & ~VAR_LEN_MASK) | n; }

// The cell's bytes, writable and with room for need bytes (need >= the length): bytes
// the cell does not own are copied into its own buffer first.
uint8_t* writable(OMVar* c, uint32_t need) {
    const uint32_t len = var_len(c);
    if (!(c->len_word & VAR_INDIRECT)) {
        if (need <= 8) return c->val.b;
        uint8_t tmp[8];
        memcpy(tmp, c->val.b, 8);
        uint8_t* buf = static_cast<uint8_t*>(var_reserve(c, need));
        memcpy(buf, tmp, len);
        c->val.ptr = buf;
        c->len_word |= VAR_INDIRECT;
        return buf;
    }
    uint8_t* d = static_cast<uint8_t*>(c->val.ptr);
    uint8_t* own = static_cast<uint8_t*>(c->own_buf);
    if (own && d == own && var_cap(c) >= need) return d;
    const bool inside = own && d >= own && d < own + var_cap(c);
    const size_t off = inside ? size_t(d - own) : 0;
    uint8_t* buf = static_cast<uint8_t*>(var_reserve(c, need));  // keeps its bytes when grown
    if (inside) memmove(buf, buf + off, len);
    else memcpy(buf, d, len);
    c->val.ptr = buf;
    return buf;
}

// NUMERIC: rescaled to the column's scale (stored shortest on insert, at the column's
// preset length on update), then checked against its precision.
void fit_numeric(const TField& f, int col, OMVar* c, bool update) {
    const int len = int(var_len(c));
    if (len < 1 || len > int(sizeof(Decimal))) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN_1212, col, f.name);
    const Decimal* d = static_cast<const Decimal*>(var_data(c));
    const int width = f.store_len >= 2 && f.store_len <= int(sizeof(Decimal)) ? f.store_len : int(sizeof(Decimal));
    if (f.prec != -1 && (d->flags & DEC_SCALE_MASK) != (f.prec & 0xFF)) {
        Decimal out{};
        if (numeric_adj_scale(d, len, f.prec, &out) == 2) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN_1212, col, f.name);
        const int n = update ? width : numeric_trim_len(&out);
        var_set_bytes(c, &out, uint32_t(n));
    } else if (update && len < width) {
        Decimal out{};
        memcpy(&out, d, size_t(len));
        var_set_bytes(c, &out, uint32_t(width));
    }
    if (check_numeric(static_cast<const Decimal*>(var_data(c)), int(var_len(c)), f.prec) == 2)
        om_raise(ERR_LVL_ERROR, ERR_DATA_LEN_1212, col, f.name);
}

CharSet* table_charset(Table* t) {
    if (CharSet* cs = get_charset_by_id(t->charset_id)) return cs;
    if (_curr_thd && _curr_thd->db_charset) return _curr_thd->db_charset;
    return sys_default_charset;
}

// CHAR: trailing NUL and blank bytes dropped; longer than the declared characters: cut
// with warning ERR_COLUMN_DATA_EXCEPTION at level 1 while "str_trunc_warning" is on,
// else ERR_COLUMN_DATA_EXCEPTION; a varying value over 59,999 bytes refused; a fixed one
// padded with NUL bytes to its preset length.
void fit_char(Table* t, const TField& f, int col, OMVar* c) {
    const uint32_t len = var_len(c);
    const uint8_t* d = static_cast<const uint8_t*>(var_data(c));
    uint32_t n = len;
    while (n > 0 && (d[n - 1] == 0 || d[n - 1] == 0x20)) n--;
    if (f.prec > 0 && n > uint32_t(f.prec)) {
        int at = strnlen(table_charset(t), reinterpret_cast<const char*>(d), int(n), f.prec);
        if (at >= 0 && uint32_t(at) < n) {
            if (!g_str_trunc_warning) om_raise(ERR_LVL_ERROR, ERR_COLUMN_DATA_EXCEPTION, col, f.name);
            set_error(ERR_LVL_NOTICE, ERR_COLUMN_DATA_EXCEPTION, col, f.name);
            n = uint32_t(at);
        }
    }
    if (f.varying && n > VARYING_MAX_BYTES) om_raise(ERR_LVL_ERROR, ERR_COLUMN_DATA_EXCEPTION, col, f.name);
    const uint32_t want = !f.varying && f.store_len > 0 && n < uint32_t(f.store_len) ? uint32_t(f.store_len) : n;
    if (want == len && n == len) return;
    if (want > n || !(c->len_word & VAR_INDIRECT)) {
        // Padding, or an inline value whose unused bytes must stay zero.
        uint8_t* w = writable(c, want > len ? want : len);
        memset(w + n, 0, (want > len ? want : len) - n);
    }
    set_len(c, want);
}

void fit_value(Table* t, const TField& f, int col, OMVar* c, bool update) {
    switch (f.type ? f.type->type_id : 0) {
    case TYPE_NUM: fit_numeric(f, col, c, update); return;
    case TYPE_CHAR: fit_char(t, f, col, c); return;
    case TYPE_OBJECT:
    case TYPE_VARRAY:
    case TYPE_NESTTAB:
        if (c->len_word & VAR_OBJECT) check_udt_value(static_cast<PlsObj*>(c->val.ptr), f.type);
        return;
    default: return;
    }
}

int cell_count(Table* t, Record* r) { return r->n_cols < t->field_num ? r->n_cols : t->field_num; }

}  // namespace

int64_t user_label() {
    DBC* s = _curr_thd ? _curr_thd->session : nullptr;
    return s ? s->policy : 0;
}

int64_t cell_label(const OMVar* c) {
    if (var_is_null(c)) return 0;
    int64_t v = 0;
    uint32_t n = var_len(c);
    memcpy(&v, var_data(c), n < 8 ? n : 8);
    return v;
}

void check_insert_record(Table* t, Record* r) {
    const int n = cell_count(t, r);
    for (int i = 0; i < n; i++) {
        const TField& f = t->fields[i];
        OMVar* c = &r->cols[i];
        if (f.ols_pid) {
            const int64_t user = user_label();
            if (var_is_null(c)) set_label(c, user);
            else if (g_update_policy != 0 && g_update_policy != 4 && cell_label(c) != user &&
                     !dominates(cell_label(c), user))
                om_raise(ERR_LVL_ERROR, ERR_SEC_LABEL_BELOW_USER);
            continue;
        }
        if (var_is_null(c)) {
            if ((f.not_null || f.is_serial) && !f.deleted && !t->row_transfer)
                om_raise(ERR_LVL_ERROR, ERR_NULL_VAL, f.name);
            continue;
        }
        fit_value(t, f, i, c, false);
    }
}

bool check_update_record(Table* t, Record* r) {
    bool in_place = true;
    const int n = cell_count(t, r);
    for (int i = 0; i < n; i++) {
        const TField& f = t->fields[i];
        OMVar* c = &r->cols[i];
        if (f.ols_pid) {
            const int64_t user = user_label(), v = cell_label(c);
            bool ok = true;
            switch (g_update_policy) {
            case 1: ok = v == user; break;
            case 2: ok = v == user || dominates(v, user); break;
            case 3:
                ok = v == user || dominates(user, v);
                if (ok) set_label(c, user);
                break;
            case 4: ok = v == user || dominates(user, v); break;
            default: break;
            }
            if (!ok) om_raise(ERR_LVL_ERROR, ERR_UPDATE_SSO);
        } else if (c->buf_word & VAR_COL_CHANGED) {
            if (var_is_null(c)) {
                if ((f.not_null || f.is_serial) && !f.deleted) om_raise(ERR_LVL_ERROR, ERR_NULL_VAL, f.name);
            } else {
                fit_value(t, f, i, c, true);
            }
            if (!fixed_length_type(f.type ? f.type->type_id : 0)) in_place = false;
        }
        if (var_is_null(c)) set_len(c, uint32_t(f.store_len > 0 ? f.store_len : 0));
    }
    return in_place;
}
