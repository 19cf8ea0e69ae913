// varchar.cpp: the CHAR type (VARCHAR is CHAR with a declared length): descriptor, raw
// comparator, comparison and catalog-name operators, LIKE, BETWEEN, IS NULL, the aggregates
// MIN, MAX, WM_CONCAT, GROUP_CONCAT and LISTAGG, and the wire writer. Every comparison goes
// through the current character set's collation. Design: types/DESIGN-text.md ("Text values").
#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/session.h"
#include "registry_routines.h"
#include "types/text/text_int.h"
#include "types/text/varchar.h"

using namespace sv_text;

TType* make_type_char() { return new_sys_type(TYPE_CHAR, "CHAR", -1, 0, str_cmp, str_output); }

// ---------------------------------------------------------------- comparisons
static inline int coll_cmp(const char* a, int alen, const char* b, int blen) {
    CharSet* cs = cur_cs();
    return cs->coll->strnncollsp(cs, a, alen, b, blen);
}

int str_cmp(const void* a, int alen, const void* b, int blen) {
    if (!a) return b ? 1 : 0;
    if (!b) return -1;
    const char* pa = static_cast<const char*>(a);
    const char* pb = static_cast<const char*>(b);
    while (alen > 0 && pa[alen - 1] == 0) alen--;
    while (blen > 0 && pb[blen - 1] == 0) blen--;
    int d = coll_cmp(pa, alen, pb, blen);
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

uint32_t str_hash(const void* p, int len) {
    const char* t = static_cast<const char*>(p);
    while (len > 0 && t[len - 1] == 0) len--;  // as str_cmp strips them
    CharSet* cs = cur_cs();
    uint64_t nr1 = 1, nr2 = 4;
    cs->coll->hash_sort(cs, t, len, &nr1, &nr2);
    return static_cast<uint32_t>(nr1 ^ (nr1 >> 32));
}

bool str_sort_images_usable() { return cs_sort_image_usable(cur_cs()); }

bool str_sort_image(const void* p, int len, uint64_t out[2]) {
    const char* t = static_cast<const char*>(p);
    while (len > 0 && t[len - 1] == 0) len--;  // as str_cmp strips them
    return cs_sort_image(cur_cs(), t, len, out);
}

int str_cell_cmp(const OMVar* a, const OMVar* b) {
    return str_cmp(var_is_null(a) ? nullptr : var_data(a), tlen(a), var_is_null(b) ? nullptr : var_data(b), tlen(b));
}

enum CmpOp { OP_EQ, OP_NE, OP_LT, OP_GT, OP_LE, OP_GE };

static inline void compare_op(OMVar* args, OMVar* res, CmpOp op) {
    if (any_null(args, 2)) {
        var_set_unknown(res);
        return;
    }
    int d = coll_cmp(tptr(&args[0]), tlen(&args[0]), tptr(&args[1]), tlen(&args[1]));
    bool t = false;
    switch (op) {
    case OP_EQ: t = d == 0; break;
    case OP_NE: t = d != 0; break;
    case OP_LT: t = d < 0; break;
    case OP_GT: t = d > 0; break;
    case OP_LE: t = d <= 0; break;
    case OP_GE: t = d >= 0; break;
    }
    var_set_bool(res, t);
}

void str_e_cmp(OMVar* args, OMVar* r) { compare_op(args, r, OP_EQ); }
void str_ne_cmp(OMVar* args, OMVar* r) { compare_op(args, r, OP_NE); }
void str_l_cmp(OMVar* args, OMVar* r) { compare_op(args, r, OP_LT); }
void str_g_cmp(OMVar* args, OMVar* r) { compare_op(args, r, OP_GT); }
void str_le_cmp(OMVar* args, OMVar* r) { compare_op(args, r, OP_LE); }
void str_ge_cmp(OMVar* args, OMVar* r) { compare_op(args, r, OP_GE); }

// Catalog names: upper-cased copies of equal length compared through the collation.
static void cata_eq(OMVar* args, OMVar* res, bool always_fold) {
    if (any_null(args, 2)) {
        var_set_unknown(res);
        return;
    }
    int n = tlen(&args[0]);
    if (n != tlen(&args[1])) {
        var_set_bool(res, 0);
        return;
    }
    const char* a = tptr(&args[0]);
    const char* b = tptr(&args[1]);
    if (always_fold || g_cata_caps) {
        char sa[256], sb[256];
        char* ca = n <= 256 ? sa : static_cast<char*>(mc_alloc(curr_mem(), static_cast<size_t>(n) * 2));
        char* cb = n <= 256 ? sb : ca + n;
        memcpy(ca, a, static_cast<size_t>(n));
        memcpy(cb, b, static_cast<size_t>(n));
        char* copies[2] = {ca, cb};
        for (char* c : copies)
            for (int i = 0; i < n && c[i]; i++)
                if (c[i] >= 'a' && c[i] <= 'z') c[i] = static_cast<char>(c[i] - 32);
        bool eq = coll_cmp(ca, n, cb, n) == 0;
        if (ca != sa) mc_free(ca);
        var_set_bool(res, eq);
        return;
    }
    for (int i = 0; i < n; i++) {
        if (a[i] != b[i]) {
            var_set_bool(res, 0);
            return;
        }
        if (a[i] == 0) break;
    }
    var_set_bool(res, 1);
}
void cata_istr_e_cmp(OMVar* args, OMVar* r) { cata_eq(args, r, true); }
void cata_str_e_cmp(OMVar* args, OMVar* r) { cata_eq(args, r, false); }

int astrnicmp(const char* a, const char* b, int n) {
    for (int i = 0; i < n; i++) {
        signed char ca = static_cast<signed char>(a[i]);
        signed char cb = static_cast<signed char>(b[i]);
        if (ca == 0 && cb == 0) return 0;
        if (cb == 0) return 1;
        if (ca == 0) return -1;
        if (ca >= 'a' && ca <= 'z') ca = static_cast<signed char>(ca - 32);
        if (cb >= 'a' && cb <= 'z') cb = static_cast<signed char>(cb - 32);
        if (ca != cb) return ca > cb ? 1 : -1;
    }
    return 0;
}

// ---------------------------------------------------------------- LIKE
// 0 match, else no match; raises 962/973 for a bad escape. args: text, pattern, escape.
static int str_like_match(OMVar* args) {
    int esc = 0;
    const char* p = tptr(&args[1]);
    int plen = tlen(&args[1]);
    if (!var_is_null(&args[2])) {
        if (tlen(&args[2]) != 1) om_raise(ERR_LVL_ERROR, ERR_BAD_ESCAPE_EXPR);
        char e = tptr(&args[2])[0];
        for (int i = 0; i < plen; i++) {
            if (p[i] != e) continue;
            if (i + 1 >= plen) om_raise(ERR_LVL_ERROR, ERR_BAD_LIKE_ESCAPE);
            char nx = p[i + 1];
            if (nx != '%' && nx != '_' && nx != e) om_raise(ERR_LVL_ERROR, ERR_BAD_LIKE_ESCAPE);
            i++;
        }
        esc = static_cast<signed char>(e);
    }
    CharSet* cs = cur_cs();
    const char* t = tptr(&args[0]);
    return cs->coll->wildcmp(cs, t, t + tlen(&args[0]), p, p + plen, esc, '_', '%');
}

void str_like(OMVar* args, OMVar* r) {
    if (any_null(args, 2)) {
        var_set_unknown(r);
        return;
    }
    var_set_bool(r, str_like_match(args) == 0);
}
void str_notlike(OMVar* args, OMVar* r) {
    if (any_null(args, 2)) {
        var_set_unknown(r);
        return;
    }
    var_set_bool(r, str_like_match(args) != 0);
}

// ---------------------------------------------------------------- BETWEEN, IS NULL
static void between(OMVar* args, OMVar* r, bool low_in, bool high_in) {
    if (any_null(args, 3)) {
        var_set_unknown(r);
        return;
    }
    const char* v = tptr(&args[0]);
    int vl = tlen(&args[0]);
    int lo = coll_cmp(v, vl, tptr(&args[1]), tlen(&args[1]));
    if (low_in ? lo < 0 : lo <= 0) {
        var_set_bool(r, 0);
        return;
    }
    int hi = coll_cmp(v, vl, tptr(&args[2]), tlen(&args[2]));
    var_set_bool(r, high_in ? hi <= 0 : hi < 0);
}
void str_between00(OMVar* args, OMVar* r) { between(args, r, false, false); }
void str_between01(OMVar* args, OMVar* r) { between(args, r, false, true); }
void str_between10(OMVar* args, OMVar* r) { between(args, r, true, false); }
void str_between11(OMVar* args, OMVar* r) { between(args, r, true, true); }
void str_isnull(OMVar* args, OMVar* r) { var_set_bool(r, var_is_null(&args[0]) ? 1 : 0); }

// ---------------------------------------------------------------- aggregates
// A state is one value cell that owns its buffer (LISTAGG: a second cell, the separator).
static inline OMVar* st_cell(void* s) { return static_cast<OMVar*>(s); }

// Makes the state cell hold n bytes from p; its own buffer grows to 2n + 8 when too small.
// Nothing changes before the allocation succeeded, so a failed step leaves the state as it was.
static void state_set(OMVar* st, const char* p, uint32_t n, uint32_t min_cap) {
    if (n <= 8) {
        uint8_t tmp[8] = {0};
        if (n) memcpy(tmp, p, n);
        memcpy(st->val.b, tmp, 8);
        st->len_word = (st->len_word & VAR_RESERVED30) | VAR_NOTNULL | n;
        return;
    }
    uint32_t want = n < min_cap ? min_cap : n;
    if (!st->own_buf || var_cap(st) < n) {
        uint64_t cap = st->own_buf ? static_cast<uint64_t>(n) * 2 + 8 : want;
        if (cap > VAR_CAP_MASK) cap = check_text_size(n);
        void* nb = mc_alloc(curr_mem(), static_cast<size_t>(cap));
        memcpy(nb, p, n);
        if (st->own_buf) mc_free(st->own_buf);
        st->own_buf = nb;
        st->buf_word = (st->buf_word & ~(VAR_CAP_MASK | VAR_OWNS_OBJ)) | static_cast<uint32_t>(cap);
    } else if (p != st->own_buf) {
        memmove(st->own_buf, p, n);
    }
    st->val.ptr = st->own_buf;
    st->len_word = (st->len_word & VAR_RESERVED30) | VAR_NOTNULL | VAR_INDIRECT | n;
}

// Appends sep (may be empty) and the text to the state, growing its buffer to twice
// (old + added + 20) bytes when too small.
static void state_append(OMVar* st, const char* sep, uint32_t sl, const char* p, uint32_t n) {
    uint32_t old = var_len(st);
    uint64_t total = static_cast<uint64_t>(old) + sl + n;
    uint32_t tot = check_text_size(total);
    char* dst;
    if ((st->len_word & VAR_INDIRECT) && st->own_buf && st->val.ptr == st->own_buf && var_cap(st) >= tot) {
        dst = static_cast<char*>(st->own_buf);
    } else {
        uint64_t cap = (total + 20) * 2;
        if (cap > VAR_CAP_MASK) cap = tot;
        dst = static_cast<char*>(mc_alloc(curr_mem(), static_cast<size_t>(cap)));
        memcpy(dst, var_data(st), old);
        if (st->own_buf) mc_free(st->own_buf);
        st->own_buf = dst;
        st->buf_word = (st->buf_word & ~(VAR_CAP_MASK | VAR_OWNS_OBJ)) | static_cast<uint32_t>(cap);
    }
    if (sl) memcpy(dst + old, sep, sl);
    memcpy(dst + old + sl, p, n);
    st->val.ptr = dst;
    st->len_word = (st->len_word & VAR_RESERVED30) | VAR_NOTNULL | VAR_INDIRECT | tot;
}

static void agg_ini(void* s) {
    OMVar* st = st_cell(s);
    var_clear(st);
}

static void minmax_step(void* s, OMVar* v, bool is_max) {
    OMVar* st = st_cell(s);
    if (var_is_null(v)) {
        om_raise(ERR_LVL_NOTICE, ERR_AGG_NULLS_IGNORED);
        return;
    }
    if (!var_is_null(st)) {
        int d = str_cell_cmp(st, v);
        if (is_max ? d >= 0 : d <= 0) return;
    }
    if (v->len_word & VAR_OBJECT) {
        // a composite is deep-copied and owned by the state
        obj_copy(st, v);
        return;
    }
    state_set(st, tptr(v), var_len(v), 0);
}

// Transfer form: a u32 byte count in host order, then the bytes; NULL is the count 0.
static void to_transfer(void* s, OMVar* cell) {
    OMVar* st = st_cell(s);
    uint32_t n = var_is_null(st) ? 0 : var_len(st);
    uint32_t total = check_text_size(static_cast<uint64_t>(n) + 4);
    if (cell->buf_word & VAR_OWNS_OBJ) var_clear(cell);
    char* dst;
    if (total <= 8) {
        cell->val.i8 = 0;
        dst = reinterpret_cast<char*>(cell->val.b);
        cell->len_word = (cell->len_word & VAR_RESERVED30) | VAR_NOTNULL | total;
    } else {
        dst = static_cast<char*>(var_reserve(cell, total));
        cell->val.ptr = dst;
        cell->len_word = (cell->len_word & VAR_RESERVED30) | VAR_NOTNULL | VAR_INDIRECT | total;
    }
    memcpy(dst, &n, 4);
    if (n) memcpy(dst + 4, var_data(st), n);
}

// Reads a transfer form, checking its count against the cell (it may come from another
// node): a malformed one raises ERR_BAD_PARAMETER. Returns the count; *p the bytes.
static uint32_t from_transfer(void* other, const char** p) {
    const OMVar* c = static_cast<const OMVar*>(other);
    if (var_is_null(c)) {
        *p = nullptr;
        return 0;
    }
    uint32_t len = var_len(c);
    if (len < 4) om_raise(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    uint32_t n;
    memcpy(&n, var_data(c), 4);
    if (static_cast<uint64_t>(n) + 4 != len) om_raise(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    *p = tptr(c) + 4;
    return n;
}

static void minmax_merge(void* s, void* other, bool is_max) {
    const char* p;
    uint32_t n = from_transfer(other, &p);
    if (n == 0) return;
    OMVar* st = st_cell(s);
    if (!var_is_null(st)) {
        int d = str_cmp(var_data(st), tlen(st), p, static_cast<int>(n));
        if (is_max ? d >= 0 : d <= 0) return;
    }
    state_set(st, p, n, 0);
}

// The result owns a copy of the state's text (the state is reset by the next group's ini).
static void agg_result(void* s, OMVar* r) {
    OMVar* st = st_cell(s);
    if (var_is_null(st)) {
        var_set_null(r);
        return;
    }
    if (st->len_word & VAR_OBJECT) {
        obj_copy(r, st);
        return;
    }
    text_result(r, tptr(st), var_len(st));
}

void str_min_ini(void* s) { agg_ini(s); }
void str_min(void* s, OMVar* v) { minmax_step(s, v, false); }
void str_min_final(void*) {}
void str_min2var(void* s, OMVar* c) { to_transfer(s, c); }
void str_min_merge(void* s, void* o) { minmax_merge(s, o, false); }
void str_min_result(void* s, OMVar* r) { agg_result(s, r); }
void str_max_ini(void* s) { agg_ini(s); }
void str_max(void* s, OMVar* v) { minmax_step(s, v, true); }
void str_max_final(void*) {}
void str_max2var(void* s, OMVar* c) { to_transfer(s, c); }
void str_max_merge(void* s, void* o) { minmax_merge(s, o, true); }
void str_max_result(void* s, OMVar* r) { agg_result(s, r); }
void str_concat2var(void* s, OMVar* c) { to_transfer(s, c); }

constexpr uint64_t CONCAT_LIMIT = 59999;  // joined bytes a text aggregate may hold

void wm_concat_ini(void* s) { agg_ini(s); }
void wm_concat(void* s, OMVar* v) {
    OMVar* st = st_cell(s);
    if (var_is_null(v)) {
        om_raise(ERR_LVL_NOTICE, ERR_AGG_NULLS_IGNORED);
        return;
    }
    if (var_is_null(st)) {
        state_set(st, tptr(v), var_len(v), 32);
        return;
    }
    if (static_cast<uint64_t>(var_len(st)) + var_len(v) > CONCAT_LIMIT) om_raise(ERR_LVL_ERROR, ERR_REC_LEN);
    state_append(st, ",", 1, tptr(v), var_len(v));
}
void wm_concat_final(void*) {}
void wm_concat_merge(void* s, void* other) {
    const char* p;
    uint32_t n = from_transfer(other, &p);
    if (n < 1) return;
    OMVar* st = st_cell(s);
    if (var_is_null(st)) state_set(st, p, n, 32);
    else state_append(st, ",", 1, p, n);
}
void wm_concat_result(void* s, OMVar* r) { agg_result(s, r); }

// LISTAGG: the separator cell follows the state cell (placed there by the grouping).
static inline const OMVar* listagg_sep(void* s) { return st_cell(s) + 1; }

void listagg_ini(void* s) { agg_ini(s); }
void listagg(void* s, OMVar* v) {
    OMVar* st = st_cell(s);
    if (var_is_null(v)) {
        om_raise(ERR_LVL_NOTICE, ERR_AGG_NULLS_IGNORED);
        return;
    }
    if (var_is_null(st)) {
        state_set(st, tptr(v), var_len(v), 32);
        return;
    }
    const OMVar* sep = listagg_sep(s);
    uint32_t sl = var_is_null(sep) ? 0 : var_len(sep);
    if (static_cast<uint64_t>(var_len(st)) + var_len(v) + sl > CONCAT_LIMIT) om_raise(ERR_LVL_ERROR, ERR_REC_LEN);
    state_append(st, sl ? tptr(sep) : "", sl, tptr(v), var_len(v));
}
void listagg_final(void*) {}
// Partial states are joined with the separator, so a merged LISTAGG equals one pass over
// the same values in the same order.
void listagg_merge(void* s, void* other) {
    const char* p;
    uint32_t n = from_transfer(other, &p);
    if (n < 1) return;
    OMVar* st = st_cell(s);
    if (var_is_null(st)) {
        state_set(st, p, n, 32);
        return;
    }
    const OMVar* sep = listagg_sep(s);
    uint32_t sl = var_is_null(sep) ? 0 : var_len(sep);
    state_append(st, sl ? tptr(sep) : "", sl, p, n);
}
void listagg_result(void* s, OMVar* r) { agg_result(s, r); }

// ---------------------------------------------------------------- wire writer
void str_output(OMVar* v, DBC* c) {
    if (var_is_null(v)) {
        dbc_send_u32be(c, 0);
        return;
    }
    uint32_t n = var_len(v);
    if (n == 0) {
        dbc_send_lv(c, "", 1);  // the empty text is one zero byte, never the NULL form
        return;
    }
    CharSet* db = cur_cs();
    CharSet* to = c->client_charset;
    if (!to || charset_same_ops(db, to)) {
        dbc_send_lv(c, var_data(v), n);
        return;
    }
    int out_len = 0;
    MemCtx* m = curr_mem();
    char* conv = strconv(m, db, to, tptr(v), static_cast<int>(n), &out_len);
    if (out_len == 0) {
        // nothing survived the conversion: still an empty text, never the NULL form
        dbc_send_lv(c, "", 1);
        mc_free(conv);
        return;
    }
    dbc_send_lv(c, conv, static_cast<uint32_t>(out_len));
    mc_free(conv);
}
