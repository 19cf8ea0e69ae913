// str_funcs_search.cpp: string functions that measure texts or find positions in them:
// LEN, BLEN, BIT_LENGTH, ASCII, STRCMP, INSTR/POSITION/LOCATE (character positions, KMP
// over characters), INSTRB (byte positions), FIND_IN_SET and CONTAINS. Characters are
// those of the current character set; matching compares bytes. Design: types/README.md.
#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "registry_routines.h"
#include "types/text/str_funcs.h"
#include "types/text/text_int.h"
#include "types/text/varchar.h"

using namespace sv_text;

// ---------------------------------------------------------------- lengths
void str_len(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) {
        var_set_null(r);
        return;
    }
    int_result(r, num_chars(cur_cs(), tptr(&args[0]), tlen(&args[0])));
}
void str_blen(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) {
        var_set_null(r);
        return;
    }
    int_result(r, tlen(&args[0]));
}
void str_bit_length(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) {
        var_set_null(r);
        return;
    }
    // 28-bit length times 8 still fits 31 bits
    int_result(r, tlen(&args[0]) * 8);
}

void char_ascii(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0]) || var_len(&args[0]) == 0) {
        var_set_null(r);
        return;
    }
    CharSet* cs = cur_cs();
    const char* p = tptr(&args[0]);
    const char* e = p + tlen(&args[0]);
    int n = cs->cset->ismbchar ? cs->cset->ismbchar(cs, p, e) : 0;
    if (n >= 2) {
        uint32_t v = 0;
        for (int i = 0; i < n && i < 4; i++) v = v << 8 | static_cast<uint8_t>(p[i]);
        int_result(r, static_cast<int32_t>(v));
        return;
    }
    int_result(r, static_cast<uint8_t>(p[0]));
}

void str_strcmp(OMVar* args, OMVar* r) {
    if (any_null(args, 2)) {
        var_set_null(r);
        return;
    }
    var_set_fixed(r, 1);
    r->val.i8 = 0;
    r->val.i1 = static_cast<int8_t>(str_cell_cmp(&args[0], &args[1]));
}

// ---------------------------------------------------------------- character search
// Bytes equal under the C-string rule: a NUL at the same place in both ends as equal.
static inline bool cstr_eq(const char* a, const char* b, int n) {
    for (int i = 0; i < n; i++) {
        if (a[i] != b[i]) return false;
        if (a[i] == 0) return true;
    }
    return true;
}

// Whether m bytes from the character start at off end on a character boundary of [t, t + tl)
// (a search text cut inside a character, such as a lone lead byte, never matches half of one).
static bool whole_chars(const CharSet* cs, const char* t, int64_t tl, int64_t off, int64_t m) {
    if (!cs->cset->ismbchar) return true;
    int64_t end = off + m;
    while (off < end) off += char_bytes(cs, t + off, t + tl);
    return off == end;
}

namespace {
// Byte offsets of the characters of a text: off[i] .. off[i + 1] is character i.
struct CharOffsets {
    int stack[257];
    int* off = stack;
    int n = 0;
    void build(const CharSet* cs, const char* p, int len) {
        int cap = len + 1;
        if (cap > static_cast<int>(sizeof(stack) / sizeof(int)))
            off = static_cast<int*>(mc_alloc(curr_mem(), static_cast<size_t>(cap) * sizeof(int)));
        int pos = 0;
        n = 0;
        while (pos < len) {
            off[n++] = pos;
            pos += char_bytes(cs, p + pos, p + len);
        }
        off[n] = len > pos ? len : pos;
        if (off[n] > len) off[n] = len;
    }
    ~CharOffsets() {
        if (off != stack) mc_free(off);
    }
    int len(int i) const { return off[i + 1] - off[i]; }
};
}  // namespace

int str_str_p(const char* t, int tl, const char* s, int sl, int start, int occurrence) {
    CharSet* cs = cur_cs();
    if ((tl == 0 || sl == 0) && g_empty_str_as_null) return -1;
    if (tl == 0) return (sl == 0 && start == 1) ? 1 : 0;
    if (start == 0) return 0;
    int nchars = num_chars(cs, t, tl);
    int64_t abs_start = start < 0 ? -static_cast<int64_t>(start) : start;
    if (sl > 0 && nchars < abs_start) return 0;
    int skipped = 0, skip_bytes = 0;
    if (start > 1) {
        if (sl == 0 && nchars < start - 1) return 0;
        for (; skipped < start - 1 && skip_bytes < tl; skipped++) skip_bytes += char_bytes(cs, t + skip_bytes, t + tl);
    }
    if (sl == 0) return start > 1 ? start : 1;  // the position of the empty text, in characters
    const char* rest = t + skip_bytes;
    int rl = tl - skip_bytes;
    if (rl < sl) return 0;
    if (start >= 1) {
        CharOffsets so, to;
        so.build(cs, s, sl);
        to.build(cs, rest, rl);
        int m = so.n;
        int stack_pi[256];
        int* pi = m <= 256 ? stack_pi : static_cast<int*>(mc_alloc(curr_mem(), static_cast<size_t>(m) * sizeof(int)));
        auto eq_ss = [&](int a, int b) {
            return so.len(a) == so.len(b) && cstr_eq(s + so.off[a], s + so.off[b], so.len(a));
        };
        auto eq_ts = [&](int i, int j) {
            return to.len(i) == so.len(j) && cstr_eq(rest + to.off[i], s + so.off[j], so.len(j));
        };
        pi[0] = 0;
        for (int i = 1, k = 0; i < m; i++) {
            while (k > 0 && !eq_ss(i, k)) k = pi[k - 1];
            if (eq_ss(i, k)) k++;
            pi[i] = k;
        }
        int found = 0, count = 0;
        for (int i = 0, j = 0; i < to.n; i++) {
            while (j > 0 && !eq_ts(i, j)) j = pi[j - 1];
            if (eq_ts(i, j)) j++;
            if (j == m) {
                if (++count == occurrence) {
                    found = i - m + 2 + (start > 1 ? start - 1 : 0);
                    break;
                }
                j = pi[j - 1];
            }
        }
        if (pi != stack_pi) mc_free(pi);
        return found;
    }
    // backward from character nchars + start + 1 (start < 0)
    CharOffsets to;
    to.build(cs, t, tl);
    int first_len = char_bytes(cs, s, s + sl);
    int count = 0;
    for (int c = nchars + start; c >= 0; c--) {
        if (to.len(c) != first_len) continue;
        if (to.off[c] + sl > tl) continue;
        if (!cstr_eq(t + to.off[c], s, sl)) continue;
        if (!whole_chars(cs, t, tl, to.off[c], sl)) continue;
        if (++count == occurrence) return c + 1;
    }
    return 0;
}

static void search_result(OMVar* r, int pos) {
    if (pos < 0) var_set_null(r);
    else int_result(r, pos);
}

static void instr(OMVar* args, OMVar* r, int nargs, bool locate) {
    if (any_null(args, nargs)) {
        var_set_null(r);
        return;
    }
    const OMVar* text = locate ? &args[1] : &args[0];
    const OMVar* search = locate ? &args[0] : &args[1];
    int start = nargs >= 3 ? args[2].val.i4 : 1;
    int occ = 1;
    if (nargs == 4) {
        occ = args[3].val.i4;
        if (occ < 1 || occ > 2147483646) om_raise(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    }
    if (locate && start <= 0) {
        int_result(r, 0);
        return;
    }
    search_result(r, str_str_p(tptr(text), tlen(text), tptr(search), tlen(search), start, occ));
}
void str_str_p2(OMVar* args, OMVar* r) { instr(args, r, 2, false); }
void str_str_p3(OMVar* args, OMVar* r) { instr(args, r, 3, false); }
void str_str_p4(OMVar* args, OMVar* r) { instr(args, r, 4, false); }
void str_locate_p2(OMVar* args, OMVar* r) { instr(args, r, 2, true); }
void str_locate_p3(OMVar* args, OMVar* r) { instr(args, r, 3, true); }

// ---------------------------------------------------------------- byte search
static void instrb(OMVar* args, OMVar* r, int nargs) {
    if (any_null(args, nargs)) {
        var_set_null(r);
        return;
    }
    CharSet* cs = cur_cs();
    const char* t = tptr(&args[0]);
    const char* s = tptr(&args[1]);
    int64_t L = tlen(&args[0]), M = tlen(&args[1]);
    int start = nargs >= 3 ? args[2].val.i4 : 1;
    int occ = nargs == 4 ? args[3].val.i4 : 1;
    int64_t p = 0;
    for (int i = 1; i < start && p < L; i++) p += char_bytes(cs, t + p, t + L);
    int count = 0;
    while (p <= L - M) {
        if (M == 0 || (cstr_eq(t + p, s, static_cast<int>(M)) && whole_chars(cs, t, L, p, M))) {
            if (M == 0 || ++count >= occ) {
                int_result(r, static_cast<int32_t>(p + 1));
                return;
            }
            p += M;
            continue;
        }
        p += char_bytes(cs, t + p, t + L);
    }
    int_result(r, 0);
}
void strb_str_p2(OMVar* args, OMVar* r) { instrb(args, r, 2); }
void strb_str_p3(OMVar* args, OMVar* r) { instrb(args, r, 3); }
void strb_str_p4(OMVar* args, OMVar* r) { instrb(args, r, 4); }

// ---------------------------------------------------------------- FIND_IN_SET, CONTAINS
void find_in_set(OMVar* args, OMVar* r) {
    if (any_null(args, 2)) {
        var_set_null(r);
        return;
    }
    if (var_len(&args[1]) == 0) {
        int_result(r, 0);
        return;
    }
    CharSet* cs = cur_cs();
    MemCtx* m = curr_mem();
    int nl = 0, ll = 0;
    char* needle = strconv(m, cs, om_charset_utf8_general_ci, tptr(&args[0]), tlen(&args[0]), &nl);
    char* list = strconv(m, cs, om_charset_utf8_general_ci, tptr(&args[1]), tlen(&args[1]), &ll);
    nl = static_cast<int>(strnlen(needle, static_cast<size_t>(nl)));
    ll = static_cast<int>(strnlen(list, static_cast<size_t>(ll)));
    int result = 0;
    if (!memchr(needle, ',', static_cast<size_t>(nl))) {
        int idx = 1;
        const char* p = list;
        const char* end = list + ll;
        while (true) {
            const char* c = static_cast<const char*>(memchr(p, ',', static_cast<size_t>(end - p)));
            const char* e = c ? c : end;
            if (e - p == nl) {
                bool eq = true;
                for (int i = 0; i < nl && eq; i++) {
                    char a = p[i], b = needle[i];
                    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
                    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
                    eq = a == b;
                }
                if (eq) {
                    result = idx;
                    break;
                }
            }
            if (!c) break;
            p = c + 1;
            idx++;
        }
    }
    mc_free(needle);
    mc_free(list);
    int_result(r, result);
}

void str_contains(OMVar* args, OMVar* r) {
    if (any_null(args, 2)) {
        var_set_unknown(r);
        return;
    }
    int n = tlen(&args[1]);
    char stack[256];
    char* pat = n + 2 <= 256 ? stack : static_cast<char*>(mc_alloc(curr_mem(), static_cast<size_t>(n) + 2));
    pat[0] = '%';
    memcpy(pat + 1, tptr(&args[1]), static_cast<size_t>(n));
    pat[n + 1] = '%';
    CharSet* cs = cur_cs();
    const char* t = tptr(&args[0]);
    int m = cs->coll->wildcmp(cs, t, t + tlen(&args[0]), pat, pat + n + 2, 0, '_', '%');
    if (pat != stack) mc_free(pat);
    var_set_bool(r, m == 0);
}
