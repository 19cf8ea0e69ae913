// str_convert.cpp: conversions into CHAR (integers, NUMERIC, reals, BINARY, CHAR to a
// declared length) and the text functions TO_CHAR, ATOL, ATOF, POINT, BOX, MD5, HEX,
// UNHEX, CHR, CONV and CONVERT. A converter never changes its source cell (it may be a plan
// constant or a row cell). Design: types/DESIGN-text.md ("Text values").
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/containers/hash.h"
#include "registry_routines.h"
#include "types/scalar/decimal.h"
#include "types/scalar/real.h"
#include "types/text/str_convert.h"
#include "types/text/text_int.h"

using namespace sv_text;

static const char DIGITS36[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
static const char HEXU[] = "0123456789ABCDEF";

// A number's text into CHAR(n): a text longer than n raises 963 whatever
// str_trunc_warning says, since a number cut to its first n characters is another number
// ('123' of 12345, '12.' of 12.345), not a shortened text.
static void number_text(OMVar* to, const char* s, int len, int32_t n) {
    if (n > 0 && n < len) om_raise(ERR_LVL_ERROR, ERR_STRING_TOO_LONG);
    var_set_bytes(to, s, static_cast<uint32_t>(len));
}

// Decimal digits of x; the most negative value is written from its negative digits.
static int i64_text(int64_t x, char* out) {
    char tmp[24];
    int n = 0;
    bool neg = x < 0;
    do {
        int d = static_cast<int>(x % 10);
        tmp[n++] = static_cast<char>('0' + (d < 0 ? -d : d));
        x /= 10;
    } while (x != 0);
    int k = 0;
    if (neg) out[k++] = '-';
    while (n) out[k++] = tmp[--n];
    return k;
}

static void int_to_text(OMVar* from, int32_t prec, OMVar* to, int64_t x) {
    if (var_is_null(from)) {
        var_set_null(to);
        return;
    }
    char b[24];
    number_text(to, b, i64_text(x, b), prec);
}
void i1_to_str(OMVar* from, int32_t prec, OMVar* to) { int_to_text(from, prec, to, from->val.i1); }
void i2_to_str(OMVar* from, int32_t prec, OMVar* to) { int_to_text(from, prec, to, from->val.i2); }
void i4_to_str(OMVar* from, int32_t prec, OMVar* to) { int_to_text(from, prec, to, from->val.i4); }
void i8_to_str(OMVar* from, int32_t prec, OMVar* to) { int_to_text(from, prec, to, from->val.i8); }

void num_to_str(OMVar* from, int32_t prec, OMVar* to) {
    if (var_is_null(from)) {
        var_set_null(to);
        return;
    }
    char b[NUMERIC_STR_SIZE];
    int n = numeric2str(static_cast<const Decimal*>(var_data(from)), tlen(from), b);
    number_text(to, b, n, prec);
}

// DOUBLE and FLOAT as text: the types' own shortest text (FLOAT read as FLOAT, never
// widened first), the same that TO_CHAR, the SQL printers and the text wire form give.
void r4_to_str(OMVar* from, int32_t prec, OMVar* to) {
    if (var_is_null(from)) {
        var_set_null(to);
        return;
    }
    char b[REAL_TEXT_SIZE];
    number_text(to, b, float_to_text(from->val.r4, b), prec);
}

void r8_to_str(OMVar* from, int32_t prec, OMVar* to) {
    if (var_is_null(from)) {
        var_set_null(to);
        return;
    }
    char b[REAL_TEXT_SIZE];
    number_text(to, b, double_to_text(from->val.r8, b), prec);
}

// Two upper-case hexadecimal digits per byte.
static void hex_text(const uint8_t* p, uint32_t n, OMVar* to) {
    TextOut o;
    char* d = o.begin(to, static_cast<uint64_t>(n) * 2);
    for (uint32_t i = 0; i < n; i++) {
        d[2 * i] = HEXU[p[i] >> 4];
        d[2 * i + 1] = HEXU[p[i] & 15];
    }
    o.commit(static_cast<uint64_t>(n) * 2);
}

void bin_to_str(OMVar* from, int32_t, OMVar* to) {
    if (var_is_null(from)) {
        var_set_null(to);
        return;
    }
    hex_text(static_cast<const uint8_t*>(var_data(from)), var_len(from), to);
}

// CHAR(n): trailing blanks and NULs never count; a longer text raises 963 (or records it
// while str_trunc_warning is on and keeps the first n characters). The source cell is read
// through a local length only.
void str_to_str(OMVar* from, int32_t prec, OMVar* to) {
    if (var_is_null(from)) {
        var_set_null(to);
        return;
    }
    if (from->len_word & VAR_OBJECT) {
        obj_copy(to, from);
        return;
    }
    const char* p = tptr(from);
    int len = tlen(from);
    while (len > 0 && (p[len - 1] == ' ' || p[len - 1] == 0)) len--;
    if (prec >= 1 && len >= prec) {
        int keep = strnlen(cur_cs(), p, len, prec);
        if (keep < len) {
            if (g_str_trunc_warning) om_raise(ERR_LVL_NOTICE, ERR_STRING_TOO_LONG);
            else om_raise(ERR_LVL_ERROR, ERR_STRING_TOO_LONG);
            len = keep;
        }
    }
    if (to == from) {
        // in place: only the length shrinks
        to->len_word = (to->len_word & ~VAR_LEN_MASK) | static_cast<uint32_t>(len);
        return;
    }
    text_result(to, p, static_cast<uint64_t>(len));
}

void str_to_nstr(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) {
        var_set_null(r);
        return;
    }
    text_result(r, tptr(&args[0]), var_len(&args[0]));
}

// Copies at most max bytes of a text cell into buf as a NUL-terminated string.
static int prefix_cstr(const OMVar* v, char* buf, int max) {
    int n = tlen(v);
    if (n > max) n = max;
    memcpy(buf, tptr(v), static_cast<size_t>(n));
    buf[n] = 0;
    return n;
}

void str_to_i4_fn(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0]) || tlen(&args[0]) == 0) {
        var_set_null(r);
        return;
    }
    int st = 0;  // the whole text is read, however long
    int64_t x = str2i8(tptr(&args[0]), tlen(&args[0]), &st);
    if (st == 2) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    if (st == 4) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    var_set_fixed(r, 8);
    r->val.i8 = x;
}

void str_to_r4_fn(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) {
        var_set_null(r);
        return;
    }
    // strtod over the whole text (a copy with its terminator), not over a prefix of it
    int n = tlen(&args[0]);
    char small[64];
    char* b = n < static_cast<int>(sizeof small) ? small
                                                 : static_cast<char*>(mc_alloc(curr_mem(), static_cast<size_t>(n) + 1));
    memcpy(b, tptr(&args[0]), static_cast<size_t>(n));
    b[n] = 0;
    errno = 0;
    double x = strtod(b, nullptr);
    bool past_range = errno == ERANGE && isinf(x);  // '1e400'; an infinity spelt out is kept
    if (b != small) mc_free(b);
    if (past_range) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    var_set_fixed(r, 8);
    r->val.r8 = x;
}

// strtod of [p, e) (empty gives 0); a number past the DOUBLE range raises 73.
static double part_num(const char* p, const char* e) {
    char b[128];
    size_t n = static_cast<size_t>(e - p);
    if (n >= sizeof b) n = sizeof b - 1;
    memcpy(b, p, n);
    b[n] = 0;
    errno = 0;
    double x = strtod(b, nullptr);
    if (errno == ERANGE && isinf(x)) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    return x;
}

void str_to_point(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) {
        var_set_null(r);
        return;
    }
    char b[64];
    int n = prefix_cstr(&args[0], b, 63);
    const char* comma = n ? static_cast<const char*>(memchr(b, ',', static_cast<size_t>(n))) : nullptr;
    if (!comma) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    double xy[2] = {part_num(b, comma), part_num(comma + 1, b + n)};
    if (r->buf_word & VAR_OWNS_OBJ) var_clear(r);
    void* buf = var_reserve(r, 16);
    memcpy(buf, xy, 16);
    r->val.ptr = buf;
    r->len_word = (r->len_word & (VAR_OBJECT | VAR_RESERVED30)) | VAR_NOTNULL | VAR_INDIRECT | 16u;
}

void str_to_box(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) {
        var_set_null(r);
        return;
    }
    char b[128];
    int n = prefix_cstr(&args[0], b, 127);
    const char* cut[4] = {b, nullptr, nullptr, nullptr};
    const char* end = b + n;
    for (int i = 1; i < 4; i++) {
        const char* c = static_cast<const char*>(memchr(cut[i - 1], ',', static_cast<size_t>(end - cut[i - 1])));
        if (!c) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
        cut[i] = c + 1;
    }
    if (cut[3] >= end) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    double v[4];
    for (int i = 0; i < 3; i++) v[i] = part_num(cut[i], cut[i + 1] - 1);
    v[3] = part_num(cut[3], end);
    if (r->buf_word & VAR_OWNS_OBJ) var_clear(r);
    void* buf = var_reserve(r, 32);
    memcpy(buf, v, 32);
    r->val.ptr = buf;
    r->len_word = (r->len_word & (VAR_OBJECT | VAR_RESERVED30)) | VAR_NOTNULL | VAR_INDIRECT | 32u;
}

void str_to_md5(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) {
        var_set_null(r);
        return;
    }
    unsigned char d[16];
    str_md5(var_data(&args[0]), tlen(&args[0]), d);
    hex_text(d, 16, r);
}

void vc2hex(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) {
        var_set_null(r);
        return;
    }
    hex_text(static_cast<const uint8_t*>(var_data(&args[0])), var_len(&args[0]), r);
}

static inline int hex_val(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void hex2char(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) {
        var_set_null(r);
        return;
    }
    const char* p = tptr(&args[0]);
    uint32_t n = var_len(&args[0]);
    for (uint32_t i = 0; i < n; i++)
        if (hex_val(p[i]) < 0) {
            var_set_null(r);
            return;
        }
    TextOut o;
    uint64_t out_n = (static_cast<uint64_t>(n) + 1) / 2;
    char* d = o.begin(r, out_n);
    uint32_t i = 0, k = 0;
    if (n & 1) d[k++] = static_cast<char>(hex_val(p[i++]));
    for (; i < n; i += 2) d[k++] = static_cast<char>(hex_val(p[i]) << 4 | hex_val(p[i + 1]));
    o.commit(out_n);
}

void int_to_char(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) {
        var_set_null(r);
        return;
    }
    int64_t x = args[0].val.i8;
    if (x < 0) om_raise(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    char b[8];
    int n = 0;
    uint64_t u = static_cast<uint64_t>(x);
    if (u <= 255) {
        b[n++] = static_cast<char>(u);
    } else {
        int shift = 56;
        while (((u >> shift) & 0xFF) == 0) shift -= 8;
        for (; shift >= 0; shift -= 8) b[n++] = static_cast<char>((u >> shift) & 0xFF);
        CharSet* cs = cur_cs();
        // exactly one character: one count, and that character spans every byte
        if (cs->cset->numchars(cs, b, b + n) != 1 || char_bytes(cs, b, b + n) != n)
            om_raise(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    }
    var_set_bytes(r, b, static_cast<uint32_t>(n));
}

int decimal_to_nbase(char* out, int64_t value, int8_t base) {
    char tmp[65];
    int n = 0, k = 0;
    uint64_t mag;
    unsigned b;
    if (base < 0) {
        b = static_cast<unsigned>(-static_cast<int>(base));
        if (value < 0) {
            out[k++] = '-';
            mag = 0 - static_cast<uint64_t>(value);
        } else {
            mag = static_cast<uint64_t>(value);
        }
    } else {
        b = static_cast<unsigned>(base);
        mag = static_cast<uint64_t>(value);
    }
    if (b < 2 || b > 36) b = 10;  // callers pass 2..36; anything else must not divide by 0
    do {
        tmp[n++] = DIGITS36[mag % b];
        mag /= b;
    } while (mag);
    while (n) out[k++] = tmp[--n];
    return k;
}

void nbase_to_nbase(OMVar* args, OMVar* r) {
    if (any_null(args, 3) || var_len(&args[0]) == 0) {
        var_set_null(r);
        return;
    }
    int from = args[1].val.i1, to = args[2].val.i1;
    auto bad = [](int b) { return b == -1 || b == 0 || b == 1 || b > 36 || b < -36; };
    if (bad(from) || bad(to)) {
        var_set_null(r);
        return;
    }
    CharSet* cs = cur_cs();
    int err = 0;
    char* end = nullptr;
    int64_t v;
    int fb = from < 0 ? -from : from;
    if (from < 0) v = cs->cset->strntoll(cs, tptr(&args[0]), tlen(&args[0]), fb, &end, &err);
    else v = static_cast<int64_t>(cs->cset->strntoull(cs, tptr(&args[0]), tlen(&args[0]), fb, &end, &err));
    if (err) v = 0;
    char out[72];
    int n = decimal_to_nbase(out, v, static_cast<int8_t>(to));
    var_set_bytes(r, out, static_cast<uint32_t>(n));
}

// The set a CONVERT name designates: "DEFAULT" (any case) is the current one; an unknown
// name raises ERR_CHARSET_UNSUPPORTED with the name.
static CharSet* convert_set(const OMVar* v) {
    char name[137];
    int n = tlen(v);
    if (n > 136) {
        char shown[137];
        prefix_cstr(v, shown, 136);
        om_raise(ERR_LVL_ERROR, ERR_CHARSET_UNSUPPORTED, shown);
    }
    prefix_cstr(v, name, 136);
    if (n == 7 && strcasecmp(name, "DEFAULT") == 0) return cur_cs();
    if (!check_charset(name)) om_raise(ERR_LVL_ERROR, ERR_CHARSET_UNSUPPORTED, name);
    CharSet* cs = load_charset(name);
    if (!cs) om_raise(ERR_LVL_ERROR, ERR_CHARSET_UNSUPPORTED, name);
    return cs;
}

static void convert_text(OMVar* text, CharSet* from, CharSet* to, OMVar* r) {
    int out_len = 0;
    char* conv = strconv(curr_mem(), from, to, tptr(text), tlen(text), &out_len);
    const char* nul = static_cast<const char*>(memchr(conv, 0, static_cast<size_t>(out_len)));
    text_result(r, conv, nul ? static_cast<uint64_t>(nul - conv) : static_cast<uint64_t>(out_len));
    mc_free(conv);
}

void char_convert01(OMVar* args, OMVar* r) {
    if (any_null(args, 2) || !var_len(&args[0]) || !var_len(&args[1])) {
        var_set_null(r);
        return;
    }
    convert_text(&args[0], cur_cs(), convert_set(&args[1]), r);
}

void char_convert02(OMVar* args, OMVar* r) {
    if (any_null(args, 3) || !var_len(&args[0]) || !var_len(&args[1]) || !var_len(&args[2])) {
        var_set_null(r);
        return;
    }
    CharSet* to = convert_set(&args[1]);
    convert_text(&args[0], convert_set(&args[2]), to, r);
}
