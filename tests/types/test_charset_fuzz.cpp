// test_charset_fuzz.cpp: every slot that reads client text, fed with random bytes in
// exactly-sized buffers (so that the sanitizer build catches any read past the end), and
// the invariants that must hold whatever the bytes: results within the text, conversion
// and case mapping never longer than their buffers, comparison antisymmetric.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "types/charset.h"

namespace {

// Returns 0 to max_len bytes, each drawn from one of four sources with equal chance. Fully random
// bytes alone would seldom form valid UTF-8, wildcards or numbers.
std::vector<char> random_bytes(std::mt19937& rng, size_t max_len) {
    // Holds letters in both cases, the pair c and h that Czech sorts as one letter, blanks, LIKE
    // wildcards with their escape, and digits with a sign.
    static const char pick[] = {'a', 'A', 'c', 'h', ' ', '\t', '%', '_', '\\', '0', '9', '-'};
    std::vector<char> v(rng() % (max_len + 1));
    for (char& c : v) {
        switch (rng() % 4) {
        case 0: c = pick[rng() % sizeof pick]; break;
        case 1:
            c = (char)(0xC0 + rng() % 0x3E);  // UTF-8 lead bytes
            break;
        case 2:
            c = (char)(0x80 + rng() % 0x40);  // continuation bytes
            break;
        default: c = (char)(rng() & 0xFF);
        }
    }
    return v;
}

int sgn(int v) { return (v > 0) - (v < 0); }

}  // namespace

TEST(CharsetFuzz, EqualAsciiRunsInExactBuffers) {
    // texts that agree for whole 8-byte words up to their end
    std::mt19937 rng(11);
    for (int iter = 0; iter < 2000; iter++) {
        // The common run is 8, 16, 24 or 32 bytes long, and b goes on for 0, 8 or 16 bytes more.
        size_t n = 8 * (1 + rng() % 4);
        std::vector<char> a(n), b(n + (rng() % 3) * 8);
        for (size_t i = 0; i < b.size(); i++) b[i] = (char)('a' + rng() % 3);
        for (size_t i = 0; i < n; i++) a[i] = b[i];
        // A blank right after the run must not end the padded comparison early: the letters behind
        // it still make b the greater text.
        if (b.size() > n && rng() % 2) b[n] = ' ';
        for (int id : {16, 17}) {
            CharSet* cs = get_charset_by_id(id);
            int x = cs->coll->strnncollsp(cs, a.data(), (int)n, b.data(), (int)b.size());
            int y = cs->coll->strnncoll(cs, a.data(), (int)n, b.data(), (int)b.size(), false);
            if (b.size() == n) {
                ASSERT_EQ(x, 0);
                ASSERT_EQ(y, 0);
            } else {
                ASSERT_EQ(sgn(x), -1);  // the longer text has letters after the run
                ASSERT_LT(y, 0);
            }
        }
    }
}

TEST(CharsetFuzz, RandomBytesStayInBounds) {
    std::mt19937 rng(7);
    const int ids[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    for (int iter = 0; iter < 3000; iter++) {
        for (int id : ids) {
            CharSet* cs = get_charset_by_id(id);
            std::vector<char> a = random_bytes(rng, 24), b = random_bytes(rng, 24);
            const char* ab = a.data();
            const char* ae = ab + a.size();
            int len = (int)a.size();

            int n = cs->cset->numchars(cs, ab, ae);
            ASSERT_LE(n, len);
            int pos = cs->cset->charpos(cs, ab, ae, n);
            // For multi-byte sets, the position after all counted characters must be exactly the
            // end, even when the bytes are malformed.
            if (cs->cset->ismbchar) {
                ASSERT_EQ(pos, len) << cs->name;
            }
            int err;
            // The character limit is far above any text here, so only the bytes themselves can
            // stop the scan.
            int wfl = cs->cset->well_formed_len(cs, ab, ae, 1 << 30, &err);
            ASSERT_LE(wfl, len);
            for (const char* p = ab; p < ae;) {
                uint64_t wc;
                int l = cs->cset->mb_wc(cs, &wc, p, ae);
                ASSERT_LE(l, ae - p);
                // A byte that does not decode returns 0 or less; stepping over it keeps the loop
                // moving.
                p += l > 0 ? l : 1;
            }

            // The mapping runs in place on a copy, so the later checks still see the original
            // bytes.
            std::vector<char> up(a);
            int ul = cs->cset->caseup(cs, up.data(), len, up.data(), len);
            ASSERT_LE(ul, len);

            // conversion into an exactly-sized buffer of the worst case (a length of 0 would
            // mean a zero-terminated text)
            CharSet* to = get_charset_by_id(ids[rng() % 18]);
            // The commas put all four steps under the condition. The push may allocate new
            // storage, so both pointers and the length have to be set again.
            if (a.empty()) a.push_back('x'), ab = a.data(), ae = ab + 1, len = 1;
            // Each source character takes at least mbminlen bytes and yields at most mbmaxlen. For
            // 10 bytes, a minimum of 1 and a maximum of 3 this gives 34 with the spare 4.
            std::vector<char> out(to->mbmaxlen * a.size() / cs->mbminlen + 4);
            int out_len = -1;
            char* r = strconv(cs, to, ab, len, out.data(), (int)out.size(), &out_len);
            if (to != cs) {
                ASSERT_EQ(r, out.data());
                ASSERT_LE(out_len + 2, (int)out.size());
            }

            int x = cs->coll->strnncollsp(cs, ab, len, b.data(), (int)b.size());
            int y = cs->coll->strnncollsp(cs, b.data(), (int)b.size(), ab, len);
            ASSERT_EQ(sgn(x), -sgn(y)) << cs->name;
            ASSERT_EQ(cs->coll->strnncollsp(cs, ab, len, ab, len), 0) << cs->name;
            // The result is not checked; the call is made for its reads, with the prefix mode
            // chosen at random.
            cs->coll->strnncoll(cs, ab, len, b.data(), (int)b.size(), rng() & 1);

            int w = cs->coll->wildcmp(cs, ab, ae, b.data(), b.data() + b.size(), '\\', '_', '%');
            ASSERT_TRUE(w == 0 || w == 1 || w == -1);

            const int res_len = 1 + (int)(rng() % 16);
            std::vector<char> mn(res_len), mx(res_len);
            // Starting at -1 makes the check for min_len below fail if the slot never sets it.
            int min_len = -1, max_len = -1;
            cs->coll->like_range(cs, b.data(), (int)b.size(), '\\', '_', '%', res_len, mn.data(), mx.data(), &min_len,
                                 &max_len);
            ASSERT_GE(min_len, 0);
            ASSERT_LE(min_len, res_len);
            ASSERT_LE(max_len, res_len);

            // The key has 1 to 40 bytes, often fewer than the text needs, so cutting it short is
            // exercised too.
            std::vector<char> key(1 + rng() % 40);
            cs->coll->strnxfrm(cs, key.data(), (int)key.size(), ab, len);
            uint64_t h1 = 1, h2 = 4;
            cs->coll->hash_sort(cs, ab, len, &h1, &h2);
            char* end;
            // The base runs from 2 to 36. Whatever the parse makes of the bytes, the end pointer
            // must stay within the text.
            cs->cset->strntoull(cs, ab, len, 2 + (int)(rng() % 35), &end, &err);
            ASSERT_TRUE(end >= ab && end <= ae);
        }
    }
}
