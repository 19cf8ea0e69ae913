// str_funcs_build.cpp: string functions that build texts from others: CONCAT, CONCAT_WS,
// the two-operand concatenation of "||", "+" and "|", REPEAT, SPACE, REPLACE, TRANSLATE,
// STUFF, LOWER, UPPER, INITCAP, REVERSE. Operands are never changed or robbed of their
// buffers; result sizes are computed in 64 bits and checked. Design: types/README.md.
#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "registry_routines.h"
#include "types/text/text_int.h"

using namespace sv_text;

// ---------------------------------------------------------------- CONCAT, CONCAT_WS
// Joins the non-NULL texts args[first..last] (sep between them when given) into r in one
// allocation; NULL when every text is NULL, and for an empty result with the setting on.
static void concat_cells(OMVar* args, int first, int last, const OMVar* sep, OMVar* r) {
    uint64_t total = 0;
    int present = 0;
    uint32_t sl = sep ? var_len(sep) : 0;
    for (int i = first; i <= last; i++) {
        if (var_is_null(&args[i])) continue;
        total += var_len(&args[i]) + (present ? sl : 0);
        present++;
    }
    if (!present || (total == 0 && g_empty_str_as_null)) {
        if (r->buf_word & VAR_OWNS_OBJ) var_clear(r);
        var_set_null(r);
        return;
    }
    TextOut o;
    char* d = o.begin(r, total);
    uint64_t k = 0;
    bool any = false;
    for (int i = first; i <= last; i++) {
        if (var_is_null(&args[i])) continue;
        if (any && sl) {
            memcpy(d + k, var_data(sep), sl);
            k += sl;
        }
        memcpy(d + k, var_data(&args[i]), var_len(&args[i]));
        k += var_len(&args[i]);
        any = true;
    }
    o.commit(total);
}

void str_concat(OMVar* args, OMVar* r) {
    int n = args[0].val.i4;
    if (var_is_null(&args[0]) || n < 1) om_raise(ERR_LVL_ERROR, ERR_TOO_FEW_ARGS);
    concat_cells(args, 1, n, nullptr, r);
}

void str_concat_ws(OMVar* args, OMVar* r) {
    int n = args[0].val.i4;
    if (var_is_null(&args[0]) || n < 2) om_raise(ERR_LVL_ERROR, ERR_TOO_FEW_ARGS);
    if (var_is_null(&args[1])) {
        var_set_null(r);
        return;
    }
    concat_cells(args, 2, n, &args[1], r);
}

// "||", "+", "|", CONCAT(a, b): the left text without its trailing NUL bytes, then the right.
// A NULL side gives a copy of the other (never its buffer: operands may be constants or
// row cells that stay in use).
void str_link(OMVar* args, OMVar* r) {
    OMVar* a = &args[0];
    OMVar* b = &args[1];
    if (var_is_null(a) && var_is_null(b)) {
        var_set_null(r);
        return;
    }
    if (var_is_null(b) || var_is_null(a)) {
        OMVar* v = var_is_null(b) ? a : b;
        if (v->len_word & VAR_OBJECT) obj_copy(r, v);
        else text_result(r, tptr(v), var_len(v));
        return;
    }
    const char* pa = tptr(a);
    uint32_t al = var_len(a);
    while (al > 0 && pa[al - 1] == 0) al--;
    uint64_t total = static_cast<uint64_t>(al) + var_len(b);
    TextOut o;
    char* d = o.begin(r, total);
    memcpy(d, pa, al);
    memcpy(d + al, var_data(b), var_len(b));
    o.commit(total, true);
}

// ---------------------------------------------------------------- REPEAT, SPACE
void str_replicate(OMVar* args, OMVar* r) {
    if (any_null(args, 2) || args[1].val.i4 <= 0) {
        var_set_null(r);
        return;
    }
    uint64_t n = static_cast<uint64_t>(args[1].val.i4);
    uint64_t len = var_len(&args[0]);
    uint64_t total = n * len;  // at most 2^31 * 2^28: no 64-bit overflow
    TextOut o;
    char* d = o.begin(r, total);
    const char* p = tptr(&args[0]);
    if (len == 1) memset(d, p[0], total);
    else
        for (uint64_t i = 0; i < n && len; i++) memcpy(d + i * len, p, len);
    o.commit(total);
}

// n blanks, as long as a text can be (REPEAT(' ', n) alike); a longer one raises 963 in
// TextOut::begin, never a NULL that would pass for an answer.
void str_space(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) om_raise(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    int n = args[0].val.i4;
    if (n < 0) n = 0;
    TextOut o;
    char* d = o.begin(r, static_cast<uint64_t>(n));
    memset(d, ' ', static_cast<size_t>(n));
    o.commit(static_cast<uint64_t>(n));
}

// ---------------------------------------------------------------- REPLACE
static inline char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// from matches at t (which has at least m bytes): ASCII letters folded, C-string rule.
static inline bool rep_match(const char* t, const char* from, int m) {
    for (int j = 0; j < m; j++) {
        if (fold(t[j]) != fold(from[j])) return false;
        if (t[j] == 0) return true;
    }
    return true;
}

// The same at a character start of a multi-byte text ending at end: the match must cover
// whole characters, single-byte characters compare folded, longer ones by their bytes (a
// trail byte that happens to be an ASCII letter is not folded).
static inline bool rep_match_chars(const CharSet* cs, const char* t, const char* end, const char* from, int m) {
    for (int j = 0; j < m;) {
        int l = char_bytes(cs, t + j, end);
        if (l == 1) {
            if (fold(t[j]) != fold(from[j])) return false;
            if (t[j] == 0) return true;
        } else if (j + l > m || memcmp(t + j, from + j, static_cast<size_t>(l)) != 0) {
            return false;
        }
        j += l;
    }
    return true;
}

void str_replace(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) {
        var_set_null(r);
        return;
    }
    const char* t = tptr(&args[0]);
    int64_t L = tlen(&args[0]);
    if (var_is_null(&args[1]) || L == 0 || var_len(&args[1]) == 0) {
        text_result(r, t, static_cast<uint64_t>(L));
        return;
    }
    const char* from = tptr(&args[1]);
    int64_t M = tlen(&args[1]);
    const char* to = var_is_null(&args[2]) ? "" : tptr(&args[2]);
    int64_t T = var_is_null(&args[2]) ? 0 : tlen(&args[2]);
    CharSet* cs = cur_cs();
    // A byte scan finds only whole characters in single-byte sets and in UTF-8 with a
    // well-formed search text (no character starts inside another); elsewhere (GBK, Big5,
    // GB18030, whose second bytes may be ASCII) the scan steps by characters.
    bool by_bytes = !cs->cset->ismbchar ||
                    (charset_same_ops(cs, om_charset_utf8_general_ci) && strwlen(cs, from, static_cast<int>(M)) == M);
    const char* end = t + L;
    // worst case, unless that passes the length field: then the exact size from a count
    uint64_t cap =
        T <= M ? static_cast<uint64_t>(L) : static_cast<uint64_t>(L) + static_cast<uint64_t>(L / M) * (T - M);
    if (cap > TEXT_MAX_BYTES) {
        uint64_t hits = 0;
        for (int64_t i = 0; i + M <= L;) {
            if (by_bytes ? rep_match(t + i, from, static_cast<int>(M))
                         : rep_match_chars(cs, t + i, end, from, static_cast<int>(M))) {
                hits++;
                i += M;
            } else {
                i += by_bytes ? 1 : char_bytes(cs, t + i, end);
            }
        }
        cap = static_cast<uint64_t>(L) + hits * static_cast<uint64_t>(T - M);
    }
    TextOut o;
    char* d = o.begin(r, cap);
    uint64_t k = 0;
    char f0 = fold(from[0]);
    int64_t i = 0;
    if (by_bytes) {
        while (i + M <= L) {
            if (fold(t[i]) == f0 && rep_match(t + i, from, static_cast<int>(M))) {
                memcpy(d + k, to, static_cast<size_t>(T));
                k += T;
                i += M;
            } else {
                d[k++] = t[i++];
            }
        }
    } else {
        while (i + M <= L) {
            if (fold(t[i]) == f0 && rep_match_chars(cs, t + i, end, from, static_cast<int>(M))) {
                memcpy(d + k, to, static_cast<size_t>(T));
                k += T;
                i += M;
            } else {
                int l = char_bytes(cs, t + i, end);
                memcpy(d + k, t + i, static_cast<size_t>(l));
                k += l;
                i += l;
            }
        }
    }
    while (i < L) d[k++] = t[i++];
    o.commit(k);
}

void str_replace2(OMVar* args, OMVar* r) {
    OMVar a[3] = {args[0], args[1], OMVar{}};
    // a text cell of length 0 as "to": the cells are views, nothing is owned here
    var_set_bytes(&a[2], "", 0);
    a[0].own_buf = a[1].own_buf = nullptr;
    str_replace(a, r);
}

// ---------------------------------------------------------------- TRANSLATE
void str_translate(OMVar* args, OMVar* r) {
    if (any_null(args, 3) || !var_len(&args[0]) || !var_len(&args[1]) || !var_len(&args[2])) {
        var_set_null(r);
        return;
    }
    CharSet* cs = cur_cs();
    const char* t = tptr(&args[0]);
    const char* f = tptr(&args[1]);
    const char* to = tptr(&args[2]);
    int tl = tlen(&args[0]), fl = tlen(&args[1]), tol = tlen(&args[2]);
    // byte offsets of the characters of "to" (at most tol + 1 of them)
    int stack_off[257];
    int* to_off =
        tol < 256 ? stack_off : static_cast<int*>(mc_alloc(curr_mem(), (static_cast<size_t>(tol) + 1) * sizeof(int)));
    int nto = 0;
    for (int q = 0; q < tol; q += char_bytes(cs, to + q, to + tol)) to_off[nto++] = q;
    to_off[nto] = tol;
    // index of the character [c, c + cl) among the characters of "from", or -1
    auto find = [&](const char* c, int cl) {
        int j = 0;
        for (int q = 0; q < fl; j++) {
            int l = char_bytes(cs, f + q, f + fl);
            if (l == cl && memcmp(f + q, c, static_cast<size_t>(cl)) == 0) return j;
            q += l;
        }
        return -1;
    };
    // two passes: the exact size, then the bytes (no guess at the replacements' width)
    auto run = [&](char* d) {
        uint64_t k = 0;
        for (int q = 0; q < tl;) {
            int cl = char_bytes(cs, t + q, t + tl);
            if (cl > tl - q) cl = tl - q;
            int j = find(t + q, cl);
            if (j < 0) {
                if (d) memcpy(d + k, t + q, static_cast<size_t>(cl));
                k += cl;
            } else if (j < nto) {
                int l = to_off[j + 1] - to_off[j];
                if (d) memcpy(d + k, to + to_off[j], static_cast<size_t>(l));
                k += l;
            }
            q += cl;
        }
        return k;
    };
    uint64_t total = run(nullptr);
    TextOut o;
    char* d = o.begin(r, total);
    run(d);
    if (to_off != stack_off) mc_free(to_off);
    o.commit(total);
}

// ---------------------------------------------------------------- STUFF, INSERT
void str_stuff(OMVar* args, OMVar* r) {
    if (any_null(args, 4)) {
        var_set_null(r);
        return;
    }
    CharSet* cs = cur_cs();
    const char* t = tptr(&args[0]);
    int64_t L = tlen(&args[0]);
    int64_t start = args[1].val.i4;
    int count = args[2].val.i4;
    int64_t s0, k;
    if (count < 0 || start - 1 < 0) {
        text_view(r, &args[0]);
        return;
    }
    if (cs->cset->ismbchar) {
        s0 = cs->cset->charpos(cs, t, t + L, static_cast<int>(start - 1));
        k = s0 < L ? cs->cset->charpos(cs, t + s0, t + L, count) : 0;
    } else {
        s0 = start - 1;
        k = count;
    }
    if (s0 >= L) {
        text_view(r, &args[0]);
        return;
    }
    const char* nw = tptr(&args[3]);
    uint64_t nl = var_len(&args[3]);
    uint64_t tail = k < L - s0 ? static_cast<uint64_t>(L - s0 - k) : 0;
    uint64_t total = static_cast<uint64_t>(s0) + nl + tail;
    TextOut o;
    char* d = o.begin(r, total);
    memcpy(d, t, static_cast<size_t>(s0));
    memcpy(d + s0, nw, nl);
    if (tail) memcpy(d + s0 + nl, t + s0 + k, tail);
    o.commit(total);
}

// ---------------------------------------------------------------- case, INITCAP, REVERSE
// Room for the mapped text: its length times the set's case multiplier (the most a case
// partner can grow: UTF-8 and GB18030 2), capped at the longest text. The mapping reads
// the argument and writes the result's buffer; running out of that room can then only
// mean a result past the longest text (963).
static uint64_t case_room(uint64_t len, uint32_t mult) {
    uint64_t room = len * (mult < 1 ? 1 : mult);
    return room > TEXT_MAX_BYTES ? TEXT_MAX_BYTES : room;
}

static void case_map(OMVar* args, OMVar* r, bool up) {
    if (var_is_null(&args[0])) {
        var_set_null(r);
        return;
    }
    CharSet* cs = cur_cs();
    uint64_t len = var_len(&args[0]);
    uint64_t room = case_room(len, up ? cs->caseup_multiply : cs->casedn_multiply);
    TextOut o;
    char* d = o.begin(r, room);
    char* src = const_cast<char*>(tptr(&args[0]));  // read only: the routines write d
    int n = up ? cs->cset->caseup(cs, src, static_cast<int>(len), d, static_cast<int>(room))
               : cs->cset->casedn(cs, src, static_cast<int>(len), d, static_cast<int>(room));
    if (n < 0) om_raise(ERR_LVL_ERROR, ERR_STRING_TOO_LONG);
    o.commit(static_cast<uint64_t>(n));
}
void str_lower(OMVar* args, OMVar* r) { case_map(args, r, false); }
void str_upper(OMVar* args, OMVar* r) { case_map(args, r, true); }

// A word character by the set's letter class: a single byte when its ctype entry is a
// letter or digit (so é in Latin-1); every multi-byte character (accented and Greek
// letters in UTF-8, ideographs), as the UTF-8 table marks all lead bytes.
static inline bool word_char(const CharSet* cs, const char* p, int l) {
    return l > 1 || (cs->ctype[static_cast<uint8_t>(*p) + 1] & (CS_CT_UPPER | CS_CT_LOWER | CS_CT_DIGIT)) != 0;
}

void initcap(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0]) || var_len(&args[0]) == 0) {
        var_set_null(r);
        return;
    }
    CharSet* cs = cur_cs();
    const char* p = tptr(&args[0]);
    int len = tlen(&args[0]);
    const char* end = p + len;
    uint64_t room = case_room(static_cast<uint64_t>(len),
                              cs->caseup_multiply > cs->casedn_multiply ? cs->caseup_multiply : cs->casedn_multiply);
    TextOut o;
    char* d = o.begin(r, room);
    uint64_t k = 0;
    bool in_word = false;
    // Character by character through the set's own case mapping, so a multi-byte character
    // (and its second byte, which may look like an ASCII letter) is mapped or kept whole.
    for (const char* q = p; q < end;) {
        int l = char_bytes(cs, q, end);
        if (!word_char(cs, q, l)) {
            if (k + static_cast<uint64_t>(l) > room) om_raise(ERR_LVL_ERROR, ERR_STRING_TOO_LONG);  // only at the cap
            memcpy(d + k, q, static_cast<size_t>(l));
            k += l;
            in_word = false;
        } else {
            // from the argument into the result (a partner may be longer than its letter)
            char* src = const_cast<char*>(q);  // read only
            int room_left = static_cast<int>(room - k);
            int w = in_word ? cs->cset->casedn(cs, src, l, d + k, room_left)
                            : cs->cset->caseup(cs, src, l, d + k, room_left);
            if (w < 0) om_raise(ERR_LVL_ERROR, ERR_STRING_TOO_LONG);
            k += static_cast<uint64_t>(w);
            in_word = true;
        }
        q += l;
    }
    o.commit(k);
}

void str_reverse(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) {
        var_set_null(r);
        return;
    }
    CharSet* cs = cur_cs();
    const char* p = tptr(&args[0]);
    int len = tlen(&args[0]);
    TextOut o;
    char* d = o.begin(r, static_cast<uint64_t>(len));
    if (!cs->cset->ismbchar) {
        for (int i = 0; i < len; i++) d[i] = p[len - 1 - i];
    } else {
        int w = len;
        for (int q = 0; q < len;) {
            int cl = char_bytes(cs, p + q, p + len);
            if (cl > len - q) cl = len - q;
            w -= cl;
            memcpy(d + w, p + q, static_cast<size_t>(cl));
            q += cl;
        }
    }
    o.commit(static_cast<uint64_t>(len));
}
