// rowid.cpp: the ROWID type (16 opaque bytes held out of line, compared byte by byte, text
// form base64) and the ROWVERSION type (unsigned 64 bits inline). A text becomes a ROWID
// only when it decodes to exactly 16 bytes; comparisons never read past either operand.
// Design: types/scalar/README.md (integers and reals).
#include "core/base/error.h"
#include "core/base/utils.h"
#include "core/session.h"
#include "registry_routines.h"
#include "types/scalar/intreal_int.h"

using namespace sv_ir;

namespace {

constexpr int ROWID_BYTES = 16;

// Byte order over the common length, then the shorter first.
int bytes_order(const void* a, uint32_t alen, const void* b, uint32_t blen) {
    uint32_t n = alen < blen ? alen : blen;
    int c = n ? memcmp(a, b, n) : 0;
    if (c == 0) c = (alen > blen) - (alen < blen);
    return (c > 0) - (c < 0);
}
void rowid_compare(OMVar* args, OMVar* res, CmpOp op) {
    if (any_null(args, 2)) {
        var_set_unknown(res);
        return;
    }
    int c = bytes_order(var_data(&args[0]), var_len(&args[0]), var_data(&args[1]), var_len(&args[1]));
    var_set_bool(res, cmp_holds(c, op));
}

// ROWID MIN/MAX state: the 16 value bytes, then the has-a-value byte.
void ri_take(void* s, const uint8_t* v, bool is_max) {
    uint8_t* st = static_cast<uint8_t*>(s);
    if (st[ROWID_BYTES]) {
        int c = memcmp(st, v, ROWID_BYTES);
        if (is_max ? c >= 0 : c <= 0) return;
    }
    memcpy(st, v, ROWID_BYTES);
    st[ROWID_BYTES] = 1;
}
void ri_step(void* s, OMVar* v, bool is_max) {
    if (var_is_null(v)) return;
    uint8_t b[ROWID_BYTES] = {};
    uint32_t n = var_len(v);
    memcpy(b, var_data(v), n < ROWID_BYTES ? n : ROWID_BYTES);
    ri_take(s, b, is_max);
}
void ri_merge(void* s, void* o, bool is_max) {
    const uint8_t* other = static_cast<const uint8_t*>(o);
    if (other[ROWID_BYTES]) ri_take(s, other, is_max);
}

// Base64 text of the value's bytes into buf (room for 4 * ((n + 2) / 3) + 1).
int rowid_text(const OMVar* v, char* buf) { return base64_encode(var_data(v), static_cast<int>(var_len(v)), buf); }
constexpr int ROWID_TEXT_ROOM = 4 * ((24 + 2) / 3) + 1;  // a ROWID cell holds at most 24 bytes

void rowver_compare(OMVar* args, OMVar* res, CmpOp op) {
    if (any_null(args, 2)) {
        var_set_unknown(res);
        return;
    }
    uint64_t a = static_cast<uint64_t>(args[0].val.i8), b = static_cast<uint64_t>(args[1].val.i8);
    var_set_bool(res, cmp_holds((a > b) - (a < b), op));
}
void rowver_between(OMVar* args, OMVar* res, bool low_incl, bool high_incl) {
    if (any_null(args, 3)) {
        var_set_unknown(res);
        return;
    }
    uint64_t x = static_cast<uint64_t>(args[0].val.i8), lo = static_cast<uint64_t>(args[1].val.i8),
             hi = static_cast<uint64_t>(args[2].val.i8);
    var_set_bool(res, (low_incl ? lo <= x : lo < x) && (high_incl ? x <= hi : x < hi));
}

// The value's bytes, capped at what a ROWID cell may hold (a longer cell is not a ROWID).
uint32_t rowid_len(const OMVar* v) {
    uint32_t n = var_len(v);
    return n > 24 ? 24 : n;
}

}  // namespace

// ---------------------------------------------------------------- ROWID
TType* make_type_rowid() { return new_sys_type(TYPE_ROWID, "ROWID", 24, 0, ri_cmp, rowid_output); }

int ri_cmp(const void* a, int alen, const void* b, int blen) {
    int c;
    if (raw_nulls(a, b, &c)) return c;
    return bytes_order(a, alen < 0 ? 0 : static_cast<uint32_t>(alen), b, blen < 0 ? 0 : static_cast<uint32_t>(blen));
}

void rowid_output(OMVar* v, DBC* c) {
    if (var_is_null(v) || var_len(v) == 0) {
        dbc_send_u32be(c, 0);
        return;
    }
    OMVar view = *v;
    view.len_word = (v->len_word & ~VAR_LEN_MASK) | rowid_len(v);
    char buf[ROWID_TEXT_ROOM];
    int n = rowid_text(&view, buf);
    dbc_send_lv(c, buf, static_cast<uint32_t>(n));
}

void rowid_e_cmp(OMVar* a, OMVar* r) { rowid_compare(a, r, CMP_EQ); }
void rowid_ne_cmp(OMVar* a, OMVar* r) { rowid_compare(a, r, CMP_NE); }
void rowid_l_cmp(OMVar* a, OMVar* r) { rowid_compare(a, r, CMP_LT); }
void rowid_le_cmp(OMVar* a, OMVar* r) { rowid_compare(a, r, CMP_LE); }
void rowid_g_cmp(OMVar* a, OMVar* r) { rowid_compare(a, r, CMP_GT); }
void rowid_ge_cmp(OMVar* a, OMVar* r) { rowid_compare(a, r, CMP_GE); }

void ri_min_ini(void* s) { memset(s, 0, ROWID_BYTES + 1); }
void ri_min(void* s, OMVar* v) { ri_step(s, v, false); }
void ri_min_final(void*) {}
void ri_min_merge(void* s, void* o) { ri_merge(s, o, false); }
void ri_min_result(void* s, OMVar* r) {
    const uint8_t* st = static_cast<const uint8_t*>(s);
    if (!st[ROWID_BYTES]) var_set_null(r);
    else var_set_bytes(r, st, ROWID_BYTES);
}
void ri_max_ini(void* s) { memset(s, 0, ROWID_BYTES + 1); }
void ri_max(void* s, OMVar* v) { ri_step(s, v, true); }
void ri_max_final(void*) {}
void ri_max_merge(void* s, void* o) { ri_merge(s, o, true); }
void ri_max_result(void* s, OMVar* r) { ri_min_result(s, r); }

void rowid2char(OMVar* a, OMVar* r) {
    if (var_is_null(&a[0])) {
        var_set_null(r);
        return;
    }
    OMVar view = a[0];
    view.len_word = (a[0].len_word & ~VAR_LEN_MASK) | rowid_len(&a[0]);
    char buf[ROWID_TEXT_ROOM];
    int n = rowid_text(&view, buf);
    var_set_bytes(r, buf, static_cast<uint32_t>(n));
}

// ROWID to CHAR(n): the base64 text, cut to n when n is above 0 and shorter.
void rowid_to_str(OMVar* from, int32_t prec, OMVar* to) {
    if (var_is_null(from)) {
        var_set_null(to);
        return;
    }
    rowid2char(from, to);
    if (prec > 0 && var_len(to) > static_cast<uint32_t>(prec)) {
        char buf[ROWID_TEXT_ROOM];
        memcpy(buf, var_data(to), static_cast<size_t>(prec));
        var_set_bytes(to, buf, static_cast<uint32_t>(prec));
    }
}

// CHAR to ROWID: the first 31 bytes (to the first zero byte) decoded as base64; anything
// but exactly 16 decoded bytes raises ERR_DATA_FORMAT, so no stale or partial row address is made.
void str_to_rowid(OMVar* from, int32_t, OMVar* to) {
    if (var_is_null(from)) {
        var_set_null(to);
        return;
    }
    char text[32];
    int len = text_prefix31(from, text);
    uint8_t bytes[32];  // base64_decode_room(31) = 25
    int got = base64_decode(text, len, bytes);
    if (got != ROWID_BYTES) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    var_set_bytes(to, bytes, ROWID_BYTES);
}

// ---------------------------------------------------------------- ROWVERSION
TType* make_type_rowver() { return new_sys_type(TYPE_ROWVER, "ROWVERSION", 8, 0, nullptr, rowver_output); }

// Always the typed form: the length (8), then the bytes as held (host order).
void rowver_output(OMVar* v, DBC* c) {
    if (var_is_null(v)) {
        dbc_send_u32be(c, 0);
        return;
    }
    uint32_t n = var_len(v);
    if (n > 8) n = 8;
    dbc_send_lv(c, var_data(v), n);
}

void rowver_e_cmp(OMVar* a, OMVar* r) { rowver_compare(a, r, CMP_EQ); }
void rowver_ne_cmp(OMVar* a, OMVar* r) { rowver_compare(a, r, CMP_NE); }
void rowver_l_cmp(OMVar* a, OMVar* r) { rowver_compare(a, r, CMP_LT); }
void rowver_le_cmp(OMVar* a, OMVar* r) { rowver_compare(a, r, CMP_LE); }
void rowver_g_cmp(OMVar* a, OMVar* r) { rowver_compare(a, r, CMP_GT); }
void rowver_ge_cmp(OMVar* a, OMVar* r) { rowver_compare(a, r, CMP_GE); }
void rowvar_between00(OMVar* a, OMVar* r) { rowver_between(a, r, false, false); }
void rowvar_between01(OMVar* a, OMVar* r) { rowver_between(a, r, false, true); }
void rowvar_between10(OMVar* a, OMVar* r) { rowver_between(a, r, true, false); }
void rowvar_between11(OMVar* a, OMVar* r) { rowver_between(a, r, true, true); }
void rowver_isnull(OMVar* a, OMVar* r) { isnull_result(a, r); }
