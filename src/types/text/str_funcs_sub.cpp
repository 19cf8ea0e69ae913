// str_funcs_sub.cpp: string functions that cut, pad or trim a text: SUBSTR and its
// synonyms, SUBSTRB, LEFT, RIGHT, LEFTB, RIGHTB, SUBSTRING_INDEX, LPAD, RPAD, TRIM, LTRIM,
// RTRIM. Result sizes are computed in 64 bits; a result over the value cell's length field
// raises 963 before anything is allocated. Design: types/DESIGN-text.md ("Text values").
#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "registry_routines.h"
#include "types/text/str_funcs.h"
#include "types/text/text_int.h"

using namespace sv_text;

// ---------------------------------------------------------------- SUBSTR
static void str_substr(const char* p, const char* end, int start, int count, OMVar* r) {
    if (count < 0) {
        empty_or_null(r);
        return;
    }
    CharSet* cs = cur_cs();
    int len = static_cast<int>(end - p);
    if (start >= 0 && cs->cset->ismbchar) {
        // counting from the front needs no character count: charpos answers len + 2 past
        // the end, so only the characters up to the end of the result are walked
        int d = start <= 1 ? 0 : start - 1;
        int off = cs->cset->charpos(cs, p, end, d);
        if (off >= len || count == 0) {
            text_result(r, "", 0);
            return;
        }
        int bytes = cs->cset->charpos(cs, p + off, end, count);
        if (bytes > len - off) bytes = len - off;
        text_result(r, p + off, static_cast<uint64_t>(bytes));
        return;
    }
    int nc = num_chars(cs, p, len);
    int64_t d = start < 0 ? static_cast<int64_t>(start) + nc : (start <= 1 ? 0 : static_cast<int64_t>(start) - 1);
    if (d > nc || d < 0) {
        text_result(r, "", 0);
        return;
    }
    int64_t n = nc - d;
    if (count < n) n = count;
    if (n <= 0) {
        text_result(r, "", 0);
        return;
    }
    int off, bytes;
    if (cs->cset->ismbchar) {
        off = cs->cset->charpos(cs, p, end, static_cast<int>(d));
        if (off > len) off = len;
        bytes = cs->cset->charpos(cs, p + off, end, static_cast<int>(n));
        if (bytes > len - off) bytes = len - off;
    } else {
        off = static_cast<int>(d);
        bytes = static_cast<int>(n);
    }
    text_result(r, p + off, static_cast<uint64_t>(bytes));
}

void str_substr2(OMVar* args, OMVar* r) {
    if (any_null(args, 2)) {
        var_set_null(r);
        return;
    }
    const char* p = tptr(&args[0]);
    str_substr(p, p + tlen(&args[0]), args[1].val.i4, 2147483647, r);
}
void str_substr3(OMVar* args, OMVar* r) {
    if (any_null(args, 3)) {
        var_set_null(r);
        return;
    }
    const char* p = tptr(&args[0]);
    str_substr(p, p + tlen(&args[0]), args[1].val.i4, args[2].val.i4, r);
}

// ---------------------------------------------------------------- SUBSTRB
static void str_substrb(const char* p, int len, int start, int count, OMVar* r) {
    int64_t L = len;
    int64_t as = start < 0 ? -static_cast<int64_t>(start) : start;
    if (as > L) {
        var_set_null(r);
        return;
    }
    int64_t s0 = start < 0 ? L + start : (start == 0 ? 0 : static_cast<int64_t>(start) - 1);
    int64_t n = L - s0;
    if (count != 2147483647 && count < n) n = count;
    if (n < 0) n = 0;
    CharSet* cs = cur_cs();
    if (!cs->cset->ismbchar) {
        text_result(r, p + s0, static_cast<uint64_t>(n));
        return;
    }
    TextOut o;
    char* d = o.begin(r, static_cast<uint64_t>(n));
    memset(d, ' ', static_cast<size_t>(n));
    const char* end = p + len;
    int64_t e0 = s0 + n;
    for (int64_t pos = 0; pos < e0;) {
        int64_t cl = char_bytes(cs, p + pos, end);
        if (pos >= s0 && pos + cl <= e0) memcpy(d + (pos - s0), p + pos, static_cast<size_t>(cl));
        pos += cl;
    }
    o.commit(static_cast<uint64_t>(n));
}

void str_substrb2(OMVar* args, OMVar* r) {
    if (any_null(args, 2)) {
        var_set_null(r);
        return;
    }
    str_substrb(tptr(&args[0]), tlen(&args[0]), args[1].val.i4, 2147483647, r);
}
void str_substrb3(OMVar* args, OMVar* r) {
    if (any_null(args, 3) || args[2].val.i4 <= 0) {
        var_set_null(r);
        return;
    }
    str_substrb(tptr(&args[0]), tlen(&args[0]), args[1].val.i4, args[2].val.i4, r);
}

// ---------------------------------------------------------------- LEFT, RIGHT, LEFTB, RIGHTB
static void left_right(OMVar* args, OMVar* r, bool left) {
    if (any_null(args, 2)) {
        var_set_null(r);
        return;
    }
    int n = args[1].val.i4;
    int len = tlen(&args[0]);
    if (len == 0 || n <= 0) {
        empty_or_null(r);
        return;
    }
    CharSet* cs = cur_cs();
    const char* p = tptr(&args[0]);
    if (left) {
        int64_t bytes = cs->cset->ismbchar ? cs->cset->charpos(cs, p, p + len, n) : n;
        text_result(r, p, static_cast<uint64_t>(bytes < len ? bytes : len));
        return;
    }
    int nc = num_chars(cs, p, len);
    if (n >= nc) {
        text_result(r, p, static_cast<uint64_t>(len));
        return;
    }
    int skip = cs->cset->ismbchar ? cs->cset->charpos(cs, p, p + len, nc - n) : len - n;
    if (skip > len) skip = len;
    text_result(r, p + skip, static_cast<uint64_t>(len - skip));
}
void str_left(OMVar* args, OMVar* r) { left_right(args, r, true); }
void str_right(OMVar* args, OMVar* r) { left_right(args, r, false); }

static void left_right_b(OMVar* args, OMVar* r, bool left) {
    if (any_null(args, 2) || var_len(&args[0]) == 0 || args[1].val.i4 <= 0) {
        var_set_null(r);
        return;
    }
    int len = tlen(&args[0]);
    int n = args[1].val.i4 < len ? args[1].val.i4 : len;
    // n bytes as SUBSTRB cuts them: a character the cut would split becomes blanks, so
    // the result has n bytes and never half a character
    str_substrb(tptr(&args[0]), len, left ? 1 : len - n + 1, n, r);
}
void str_leftb(OMVar* args, OMVar* r) { left_right_b(args, r, true); }
void str_rightb(OMVar* args, OMVar* r) { left_right_b(args, r, false); }

// ---------------------------------------------------------------- SUBSTRING_INDEX
void str_substr_idx(OMVar* args, OMVar* r) {
    if (any_null(args, 3)) {
        var_set_null(r);
        return;
    }
    int count = args[2].val.i4;
    const char* dl = tptr(&args[1]);
    int dlen = tlen(&args[1]);
    if (count == 0 || dlen == 0 || dl[0] == 0) {
        empty_or_null(r);
        return;
    }
    const char* p = tptr(&args[0]);
    int len = tlen(&args[0]);
    if (len == 0 && g_empty_str_as_null) {
        var_set_null(r);
        return;
    }
    if (count > 0) {
        int c = str_str_p(p, len, dl, dlen, 1, count);
        if (c > 0) str_substr(p, p + len, 1, c - 1, r);
        else text_result(r, p, static_cast<uint64_t>(len));
        return;
    }
    int occ = count == INT32_MIN ? INT32_MAX : -count;
    int c = str_str_p(p, len, dl, dlen, -1, occ);
    if (c <= 0) {
        text_result(r, p, static_cast<uint64_t>(len));
        return;
    }
    CharSet* cs = cur_cs();
    int k = num_chars(cs, p, len) - c - num_chars(cs, dl, dlen) + 1;
    if (k <= 0) text_result(r, "", 0);
    else str_substr(p, p + len, -k, k, r);
}

// ---------------------------------------------------------------- LPAD, RPAD
static void pad(OMVar* args, OMVar* r, bool front, bool has_pad) {
    int nargs = has_pad ? 3 : 2;
    if (any_null(args, nargs)) {
        var_set_null(r);
        return;
    }
    int len = tlen(&args[0]);
    int pad_len = has_pad ? tlen(&args[2]) : 1;
    if (g_empty_str_as_null && (len == 0 || pad_len == 0)) {
        var_set_null(r);
        return;
    }
    int n = args[1].val.i4;
    int64_t N = n > 0 ? n : 0;
    CharSet* cs = cur_cs();
    const char* p = tptr(&args[0]);
    int nc = num_chars(cs, p, len);
    if (N == nc || pad_len == 0) {
        text_view(r, &args[0]);
        return;
    }
    if (nc > N) {
        if (n <= 0) {
            empty_or_null(r);
            return;
        }
        SetStr(r, p, static_cast<uint32_t>(strnlen(cs, p, len, static_cast<int>(N))));
        return;
    }
    const char* pd = has_pad ? tptr(&args[2]) : " ";
    int pc = has_pad ? num_chars(cs, pd, pad_len) : 1;
    int64_t g = N - nc;
    int64_t copies = g / pc;
    int64_t tail = strnlen(cs, pd, pad_len, static_cast<int>(g % pc));
    uint64_t fill = static_cast<uint64_t>(copies) * static_cast<uint64_t>(pad_len) + static_cast<uint64_t>(tail);
    uint64_t total = fill + static_cast<uint64_t>(len);
    TextOut o;
    char* d = o.begin(r, total);  // raises 963 past the length field, before allocating
    char* f = front ? d : d + len;
    if (pad_len == 1) {
        memset(f, pd[0], static_cast<size_t>(fill));
    } else {
        for (int64_t i = 0; i < copies; i++) memcpy(f + i * pad_len, pd, static_cast<size_t>(pad_len));
        memcpy(f + copies * pad_len, pd, static_cast<size_t>(tail));
    }
    memcpy(front ? d + fill : d, p, static_cast<size_t>(len));
    o.commit(total);
}
void str_lpad2(OMVar* args, OMVar* r) { pad(args, r, true, false); }
void str_lpad3(OMVar* args, OMVar* r) { pad(args, r, true, true); }
void str_rpad2(OMVar* args, OMVar* r) { pad(args, r, false, false); }
void str_rpad3(OMVar* args, OMVar* r) { pad(args, r, false, true); }

// ---------------------------------------------------------------- TRIM, LTRIM, RTRIM
void str_trim(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) {
        var_set_null(r);
        return;
    }
    const char* p = tptr(&args[0]);
    int b = 0, e = tlen(&args[0]);
    while (b < e && p[b] == ' ') b++;
    while (e > b && p[e - 1] == ' ') e--;
    text_result(r, p + b, static_cast<uint64_t>(e - b));
}

// Whether a byte comparison at any offset finds only whole characters of the set: bytes
// below 0x30 are never the second or a later byte of a character in any multi-byte set
// (UTF-8 continuations are 0x80 and above, GBK and Big5 second bytes 0x40 and above,
// GB18030's 0x30 and above), so stripping blanks, tabs or most punctuation needs no walk.
static bool bytes_are_chars(const CharSet* cs, const char* set, int set_len) {
    if (!cs->cset->ismbchar) return true;
    for (int i = 0; i < set_len; i++)
        if (static_cast<uint8_t>(set[i]) >= 0x30) return false;
    return true;
}

// Whether the character [c, c + l) is one of the characters of set (same bytes).
static bool in_set(const CharSet* cs, const char* c, int l, const char* set, int set_len) {
    for (int i = 0; i < set_len;) {
        int d = char_bytes(cs, set + i, set + set_len);
        if (d == l && memcmp(set + i, c, static_cast<size_t>(l)) == 0) return true;
        i += d;
    }
    return false;
}

// [*b, *e) of p without the leading and trailing characters of set, walking whole
// characters; a multi-byte character whose bytes end in a set byte is never cut.
static void trim_chars(const CharSet* cs, const char* p, int len, const char* set, int set_len, bool left, bool right,
                       int* b, int* e) {
    int pos = 0;
    if (left) {
        while (pos < len) {
            int l = char_bytes(cs, p + pos, p + len);
            if (!in_set(cs, p + pos, l, set, set_len)) break;
            pos += l;
        }
    }
    *b = pos;
    *e = right ? pos : len;
    if (!right) return;
    // the end of the last character outside the set
    while (pos < len) {
        int l = char_bytes(cs, p + pos, p + len);
        pos += l;
        if (!in_set(cs, p + pos - l, l, set, set_len)) *e = pos;
    }
}

void str_trim2(OMVar* args, OMVar* r) {
    if (any_null(args, 2)) {
        var_set_null(r);
        return;
    }
    CharSet* cs = cur_cs();
    const char* c = tptr(&args[1]);
    int cl = tlen(&args[1]);
    int d = cl ? char_bytes(cs, c, c + cl) : 0;
    if (cl > d) om_raise(ERR_LVL_ERROR, ERR_TRIM_CHAR_COUNT);
    const char* p = tptr(&args[0]);
    int b = 0, e = tlen(&args[0]);
    if (d > 0 && !bytes_are_chars(cs, c, d)) {
        trim_chars(cs, p, e, c, d, true, true, &b, &e);
    } else if (d > 0) {
        while (e - b >= d && memcmp(p + e - d, c, static_cast<size_t>(d)) == 0) e -= d;
        while (e - b >= d && memcmp(p + b, c, static_cast<size_t>(d)) == 0) b += d;
    }
    text_result(r, p + b, static_cast<uint64_t>(e - b));
}

int str_trim(const char* p, int len, const char* set, int set_len, bool from_left) {
    int cut = from_left ? 0 : len;
    if (set_len <= 0) return cut;
    CharSet* cs = cur_cs();
    if (!bytes_are_chars(cs, set, set_len)) {
        int b, e;
        trim_chars(cs, p, len, set, set_len, from_left, !from_left, &b, &e);
        return from_left ? b : e;
    }
    int i = 0;
    while (i < set_len) {
        int d = char_bytes(cs, set + i, set + set_len);
        if (d > set_len - i) d = set_len - i;
        bool stripped = false;
        if (from_left) {
            while (cut + d <= len && memcmp(p + cut, set + i, static_cast<size_t>(d)) == 0) {
                cut += d;
                stripped = true;
            }
        } else {
            while (cut - d >= 0 && memcmp(p + cut - d, set + i, static_cast<size_t>(d)) == 0) {
                cut -= d;
                stripped = true;
            }
        }
        i = stripped ? 0 : i + d;
        if (cut == (from_left ? len : 0)) break;
    }
    return cut;
}

static void side_trim(OMVar* args, OMVar* r, bool left, bool has_set) {
    int nargs = has_set ? 2 : 1;
    if (any_null(args, nargs) ||
        (g_empty_str_as_null && (var_len(&args[0]) == 0 || (has_set && var_len(&args[1]) == 0)))) {
        var_set_null(r);
        return;
    }
    const char* p = tptr(&args[0]);
    int len = tlen(&args[0]);
    const char* set = has_set ? tptr(&args[1]) : " ";
    int sl = has_set ? tlen(&args[1]) : 1;
    int cut = str_trim(p, len, set, sl, left);
    if (left) SetStr(r, p + cut, static_cast<uint32_t>(len - cut));
    else SetStr(r, p, static_cast<uint32_t>(cut));
}
void str_ltrim(OMVar* args, OMVar* r) { side_trim(args, r, true, false); }
void str_ltrim2(OMVar* args, OMVar* r) { side_trim(args, r, true, true); }
void str_rtrim(OMVar* args, OMVar* r) { side_trim(args, r, false, false); }
void str_rtrim2(OMVar* args, OMVar* r) { side_trim(args, r, false, true); }
