// wild_match.h: the LIKE matcher shared by every collation family, written as a loop.
// Results: 0 match, 1 no match, -1 no match and no later start can match either.
// Only the innermost '%' ever needs retrying, so the matcher keeps one retry point instead
// of recursing: a user pattern of any length cannot exhaust the stack.
// Design: src/types/DESIGN-charsets.md ("Character sets", LIKE).
#pragma once
#include <stdint.h>

// A family supplies: read(p, end, Chr*) -> byte length of the character at p (> 0), or
// <= 0 when it does not decode; eq(pattern char, text char); and kOneAtEnd, the result
// of a '_' that meets the end of the text (0 = the running result of the classic rule).
struct WildChr {
    int64_t code;  // what escape and wildcards are recognised by (-1: never special)
    uint64_t key;  // what equality compares
    int len;       // bytes
};

namespace wild_detail {

constexpr int kStar = 2;  // internal: the call reached '%' and left a retry point

struct Retry {
    const char* s;        // first text position to try
    const char* p_after;  // pattern after the literal c that follows the '%' run
    const char* p_c;      // where c itself starts (to re-read it)
    WildChr c;
};

// One call of the classic recursive matcher, up to the point where it would recurse.
// Inlined into both of its call sites: the per-character reads then inline too.
template <class F>
__attribute__((always_inline)) inline int call(const F& f, const char* s, const char* se, const char* p, const char* pe,
                                               int64_t escape, int64_t w_one, int64_t w_many, Retry* r) {
    int result = -1;
    WildChr pc, tc;
    while (p < pe) {
        // literal characters
        for (;;) {
            int pl = f.read(p, pe, &pc);
            if (pl <= 0) return 1;
            if (pc.code == w_many || pc.code == w_one) break;
            if (escape >= 0 && pc.code == escape && p + pl < pe) {
                p += pl;
                pl = f.read(p, pe, &pc);
                if (pl <= 0) return 1;
            }
            if (s == se) return 1;
            int tl = f.read(s, se, &tc);
            if (tl <= 0) return 1;
            if (!f.eq(pc, tc, se - s)) return 1;
            s += tl;
            p += pl;
            if (p == pe) return s != se ? 1 : 0;
            result = 1;
        }
        int pl = f.read(p, pe, &pc);
        if (pc.code == w_one) {
            do {
                if (s == se) return F::kOneAtEnd ? F::kOneAtEnd : result;
                int tl = f.read(s, se, &tc);
                if (tl <= 0) return 1;
                s += tl;
                p += pl;
                if (p < pe && (pl = f.read(p, pe, &pc)) <= 0) return 1;
            } while (p < pe && pc.code == w_one);
            if (p == pe) return s != se ? 1 : 0;
        }
        if (pc.code == w_many) {
            p += pl;
            for (; p < pe; p += pl) {
                if ((pl = f.read(p, pe, &pc)) <= 0) return 1;
                if (pc.code == w_many) continue;
                if (pc.code != w_one) break;
                if (s == se) return F::kOneAtEnd ? F::kOneAtEnd : -1;
                int tl = f.read(s, se, &tc);
                if (tl <= 0) return 1;
                s += tl;
            }
            if (p == pe) return 0;
            if (s == se) return -1;
            if (escape >= 0 && pc.code == escape && p + pl < pe) {
                p += pl;
                if ((pl = f.read(p, pe, &pc)) <= 0) return 1;
            }
            r->s = s;
            r->p_c = p;
            r->p_after = p + pl;
            r->c = pc;
            return kStar;
        }
    }
    return s != se ? 1 : 0;
}

}  // namespace wild_detail

template <class F>
int wild_match(const F& f, const char* s, const char* se, const char* p, const char* pe, int64_t escape, int64_t w_one,
               int64_t w_many) {
    using namespace wild_detail;
    Retry r;
    int v = call(f, s, se, p, pe, escape, w_one, w_many, &r);
    while (v == kStar) {
        // Try each text position whose character equals c; the first answer that is not
        // "try the next one" (1) is final.
        const char* t = r.s;
        for (;;) {
            if (t == se) return -1;
            WildChr tc;
            int tl = f.read(t, se, &tc);
            if (tl <= 0) return 1;
            t += tl;
            if (!f.eq(r.c, tc, se - (t - tl))) continue;
            Retry inner;
            v = call(f, t, se, r.p_after, pe, escape, w_one, w_many, &inner);
            if (v == kStar) {
                r = inner;  // the deeper '%' decides from here on
                break;
            }
            if (v != 1) return v;
            if (t == se) return -1;
            if (r.p_after < pe) {
                WildChr nc;
                if (f.read(r.p_after, pe, &nc) > 0 && nc.code == w_many) return -1;
            }
        }
    }
    return v;
}
