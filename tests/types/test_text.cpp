// test_text.cpp: the CHAR type: raw comparator, comparison and catalog-name operators,
// LIKE with ESCAPE, BETWEEN, IS NULL, the text aggregates (steps, limits, transfer form,
// merges) and the wire writer, called as the interpreter and the grouping call them.
#include <gtest/gtest.h>

#include "harness/fake_session.h"
#include "registry_routines.h"
#include "text_test_util.h"
#include "types/text/varchar.h"

using namespace texttest;

namespace {

// A namespace-scope object whose constructor loads the character sets. It runs before main starts
// the tests, so no test here has to do it.
struct Init {
    Init() { init_charsets(); }
} init_once;

TEST(Text, RawComparatorDropsTrailingNulsAndBlanks) {
    // The length is passed explicitly; the constructor that takes just a pointer would stop at the
    // first NUL and lose the two bytes under test.
    std::string nul2("abc\0\0", 5);
    EXPECT_EQ(str_cmp("abc", 3, nul2.data(), 5), 0);
    EXPECT_EQ(str_cmp("abc", 3, "abc   ", 6), 0);
    // The result is exactly -1, not merely some negative number.
    EXPECT_EQ(str_cmp("abc", 3, "abd", 3), -1);
    EXPECT_EQ(str_cmp(nullptr, 0, "a", 1), 1);  // NULL sorts last
    EXPECT_EQ(str_cmp("a", 1, nullptr, 0), -1);
    EXPECT_EQ(str_cmp(nullptr, 0, nullptr, 0), 0);
    // A null pointer stands for NULL and a zero length for the empty text. Two NULs shrink to the
    // empty text and so equal "", without becoming NULL.
    std::string nuls("\0\0", 2);
    EXPECT_EQ(str_cmp(nuls.data(), 2, "", 0), 0);  // NULs only: the empty text
}

TEST(Text, ComparisonOperatorTable) {
    // Under the default collation case and trailing blanks do not matter, so "abc" equals "ABC"
    // and "a" <= "A" holds. A NULL on either side makes the answer unknown, even for the ordering
    // operators.
    struct Case {
        BuiltinFn fn;
        const char* a;  // nullptr: NULL
        const char* b;
        int want;  // 1, 0, -1 unknown
    } cases[] = {
        {str_e_cmp, "abc", "abc   ", 1}, {str_e_cmp, "abc", "ABC", 1},  {str_ne_cmp, "abc", "abd", 1},
        {str_l_cmp, "abc", "abd", 1},    {str_g_cmp, "b", "a", 1},      {str_le_cmp, "a", "A", 1},
        {str_ge_cmp, "a", "b", 0},       {str_e_cmp, nullptr, "a", -1}, {str_l_cmp, "a", nullptr, -1},
    };
    for (const Case& c : cases) {
        OMVar args[2] = {c.a ? txt(c.a) : tnull(), c.b ? txt(c.b) : tnull()};
        OMVar r{};
        c.fn(args, &r);
        EXPECT_EQ(truth(r), c.want) << (c.a ? c.a : "NULL") << " vs " << (c.b ? c.b : "NULL");
        // Checks the raw byte as well: 1 for true, 0 for false and 0xFF for unknown. Code that
        // treats the byte as a plain boolean would take unknown for true.
        EXPECT_EQ(r.val.b[0], c.want < 0 ? 0xFF : c.want);
    }
    // the operator does not drop trailing NULs (they weigh under the collation)
    OMVar args[2] = {txt("abc"), txt(std::string("abc\0\0", 5))}, r{};
    str_e_cmp(args, &r);
    EXPECT_EQ(truth(r), 0);
    // a binary collation compares case
    CsScope bin("utf8.utf8_bin");
    // The same pair was equal in the table above. The CsScope object stays alive to the end of the
    // test, so this comparison runs under the binary collation.
    OMVar a2[2] = {txt("abc"), txt("ABC")};
    str_e_cmp(a2, &r);
    EXPECT_EQ(truth(r), 0);
}

TEST(Text, CatalogNameEquality) {
    // Lengths count here: "ab" is not equal to "abc", so a shared prefix is not enough. NULL gives
    // unknown, as with the ordinary operators.
    struct Case {
        BuiltinFn fn;
        const char* a;
        const char* b;
        int want;
    } cases[] = {
        {cata_str_e_cmp, "sys_users", "SYS_USERS", 1},
        {cata_str_e_cmp, "ab", "abc", 0},
        {cata_istr_e_cmp, "Tab1", "TAB1", 1},
        {cata_istr_e_cmp, "tab1", "tab2", 0},
        {cata_str_e_cmp, nullptr, "a", -1},
    };
    for (const Case& c : cases) {
        OMVar args[2] = {c.a ? txt(c.a) : tnull(), c.b ? txt(c.b) : tnull()}, r{};
        c.fn(args, &r);
        EXPECT_EQ(truth(r), c.want) << c.a << " ~ " << c.b;
    }
    // without catalog caps "~2" compares bytes; "~1" still folds
    FlagScope caps(&g_cata_caps, false);
    OMVar args[2] = {txt("sys_users"), txt("SYS_USERS")}, r{};
    cata_str_e_cmp(args, &r);
    EXPECT_EQ(truth(r), 0);
    cata_istr_e_cmp(args, &r);
    EXPECT_EQ(truth(r), 1);
}

TEST(Text, AsciiFoldingCompare) {
    EXPECT_EQ(astrnicmp("select", "SELECT", 6), 0);
    // The count of 3 goes past the end of "ab". The shorter text ends first and sorts lower, and
    // the next line shows the mirrored case.
    EXPECT_EQ(astrnicmp("ab", "abc", 3), -1);
    EXPECT_EQ(astrnicmp("abc", "ab", 3), 1);
    // The count of 2 stops the comparison before the third characters, which are the ones that
    // differ.
    EXPECT_EQ(astrnicmp("abx", "aby", 2), 0);
    EXPECT_EQ(astrnicmp("b", "A", 1), 1);
}

TEST(Text, LikeWithEscape) {
    // With escape "!", the pattern "a!_b" wants a real underscore, so "a_b" matches and "axb" does
    // not. The escape must be one character: "ab" and "" are refused. It must also stand before a
    // wildcard or itself, so "a!x" and a trailing "!" raise the other error. An unescaped
    // underscore takes one character and not one byte, which is why it covers the three bytes of
    // the second Chinese character.
    struct Case {
        const char* text;
        const char* pattern;
        const char* escape;  // nullptr: no ESCAPE clause
        int like;            // expected LIKE truth, or the error number when err
        bool err;
    } cases[] = {
        {"a_b", "a!_b", "!", 1, false},
        {"axb", "a!_b", "!", 0, false},
        {"a%", "a!%", "!", 1, false},
        {"a!", "a!!", "!", 1, false},
        {"ABC", "a%", nullptr, 1, false},
        {"abc", "a_", nullptr, 0, false},
        {"中文", "中_", nullptr, 1, false},
        {"x", "a%", "ab", ERR_BAD_ESCAPE_EXPR, true},
        {"x", "a!x", "!", ERR_BAD_LIKE_ESCAPE, true},
        {"x", "ab!", "!", ERR_BAD_LIKE_ESCAPE, true},
        {"x", "a%", "", ERR_BAD_ESCAPE_EXPR, true},
    };
    for (const Case& c : cases) {
        // A NULL third argument means that there is no ESCAPE clause; it does not make the result
        // unknown.
        OMVar args[3] = {txt(c.text), txt(c.pattern), c.escape ? txt(c.escape) : tnull()}, r{}, nr{};
        int e = raised([&] { str_like(args, &r); });
        if (c.err) {
            EXPECT_EQ(e, c.like) << c.text << " LIKE " << c.pattern;
            // NOT LIKE must raise the same error as LIKE. The result cells hold nothing to compare
            // after a raise, so the loop moves on.
            EXPECT_EQ(raised([&] { str_notlike(args, &nr); }), c.like);
            continue;
        }
        ASSERT_EQ(e, 0) << c.text << " LIKE " << c.pattern;
        str_notlike(args, &nr);
        EXPECT_EQ(truth(r), c.like) << c.text << " LIKE " << c.pattern;
        EXPECT_EQ(truth(nr), 1 - c.like);
    }
    // A NULL text, unlike a NULL escape, gives unknown.
    OMVar args[3] = {tnull(), txt("a%"), tnull()}, r{};
    str_like(args, &r);
    EXPECT_EQ(truth(r), -1);
}

TEST(Text, BetweenAndIsNull) {
    // The two digits of the name say whether the lower and the upper bound are included. For b..c,
    // str_between10 accepts "b" and refuses "c", while str_between01 accepts "c". "B " lies inside
    // b..c because case and trailing blanks are ignored. A NULL lower bound leaves the answer
    // unknown when the upper bound holds.
    struct Case {
        BuiltinFn fn;
        const char* v;
        const char* lo;
        const char* hi;
        int want;
    } cases[] = {
        {str_between10, "b", "b", "c", 1},  {str_between00, "b", "b", "c", 0},      {str_between01, "c", "b", "c", 1},
        {str_between11, "c", "b", "c", 1},  {str_between10, "c", "b", "c", 0},      {str_between11, "a", "b", "c", 0},
        {str_between11, "B ", "b", "c", 1}, {str_between00, "b", nullptr, "c", -1},
    };
    for (const Case& c : cases) {
        OMVar args[3] = {txt(c.v), c.lo ? txt(c.lo) : tnull(), txt(c.hi)}, r{};
        c.fn(args, &r);
        EXPECT_EQ(truth(r), c.want) << c.v << " in " << (c.lo ? c.lo : "NULL") << ".." << c.hi;
    }
    OMVar n[1] = {tnull()}, r{};
    str_isnull(n, &r);
    EXPECT_EQ(truth(r), 1);
    // The empty text is a value of its own and is not NULL.
    OMVar s[1] = {txt("")};
    str_isnull(s, &r);
    EXPECT_EQ(truth(r), 0);
}

// ---------------------------------------------------------------- aggregates
struct AggState {
    OMVar cells[2]{};  // state, then LISTAGG's separator
    // Frees what the aggregates stored in the cells, so a test that leaves early on a failed
    // assertion still releases its states.
    ~AggState() {
        var_clear(&cells[0]);
        var_clear(&cells[1]);
    }
};

TEST(Text, MinMaxSkipNullsWithNotice) {
    AggState mn, mx;
    str_min_ini(mn.cells);
    str_max_ini(mx.cells);
    // Cleared first, so the notice checked after the loop must come from the NULL in the list.
    _curr_thd->err_no = 0;
    // "a" is a prefix of the long text and therefore still the minimum; the long text passes
    // through both aggregates without becoming either result.
    const char* vals[] = {"b", nullptr, "a", "a long text of more than eight bytes", "c"};
    for (const char* v : vals) {
        OMVar x = v ? txt(v) : tnull();
        str_min(mn.cells, &x);
        str_max(mx.cells, &x);
        // The input is released after each step, so a state has to keep its own copy of the text
        // it has chosen.
        var_clear(&x);
    }
    EXPECT_EQ(_curr_thd->err_no, ERR_AGG_NULLS_IGNORED);
    EXPECT_EQ(_curr_thd->err_level, ERR_LVL_NOTICE);
    OMVar r{};
    str_min_result(mn.cells, &r);
    EXPECT_EQ(str(r), "a");
    str_max_result(mx.cells, &r);
    EXPECT_EQ(str(r), "c");
    // the result owns its copy: a new group's ini does not take it away
    OMVar long_v = txt("zzzzzzzzzzzzzzzzzzzz");
    str_max(mx.cells, &long_v);
    str_max_result(mx.cells, &r);
    str_max_ini(mx.cells);
    EXPECT_EQ(str(r), "zzzzzzzzzzzzzzzzzzzz");
    var_clear(&r);
    var_clear(&long_v);
}

TEST(Text, ConcatAggregatesAndLimit) {
    AggState wm, la, lnull;
    wm_concat_ini(wm.cells);
    listagg_ini(la.cells);
    listagg_ini(lnull.cells);
    // LISTAGG takes its separator from the second cell, which is filled after the ini call. lnull
    // keeps a NULL there, so its parts are joined with nothing in between.
    la.cells[1] = txt("; ");
    for (const char* v : {"a", "b", "c"}) {
        OMVar x = txt(v);
        wm_concat(wm.cells, &x);
        listagg(la.cells, &x);
        listagg(lnull.cells, &x);
    }
    OMVar r{};
    wm_concat_result(wm.cells, &r);
    EXPECT_EQ(str(r), "a,b,c");
    listagg_result(la.cells, &r);
    EXPECT_EQ(str(r), "a; b; c");
    listagg_result(lnull.cells, &r);
    EXPECT_EQ(str(r), "abc");
    var_clear(&r);

    // 59,999 joined bytes pass (commas not counted); one more raises 230 and keeps the state
    AggState big;
    wm_concat_ini(big.cells);
    // 30000 and 29999 bytes together make 59,999, the largest total allowed. The state is then
    // 60000 bytes long because it also holds the comma between the parts, which the limit leaves
    // out.
    OMVar part = txt(std::string(30000, 'x'));
    OMVar rest = txt(std::string(29999, 'y'));
    OMVar one = txt("z");
    wm_concat(big.cells, &part);
    wm_concat(big.cells, &rest);
    EXPECT_EQ(var_len(&big.cells[0]), 60000u);
    EXPECT_EQ(raised([&] { wm_concat(big.cells, &one); }), ERR_REC_LEN);
    // Same length as before the refused step, so the failed call did not add a comma or part of
    // the text.
    EXPECT_EQ(var_len(&big.cells[0]), 60000u);
    AggState lbig;
    listagg_ini(lbig.cells);
    lbig.cells[1] = txt(",");
    listagg(lbig.cells, &part);
    // The same two parts that passed above fail here: 30000 + 1 + 29999 is 60000, one over the
    // limit.
    EXPECT_EQ(raised([&] { listagg(lbig.cells, &rest); }), ERR_REC_LEN);  // the separator counts
    for (OMVar* c : {&part, &rest, &one}) var_clear(c);
}

TEST(Text, TransferFormAndMerges) {
    // LISTAGG over a, b | c, d merged equals one pass over a, b, c, d
    AggState whole, p1, p2;
    for (AggState* s : {&whole, &p1, &p2}) {
        listagg_ini(s->cells);
        s->cells[1] = txt(" - ");
    }
    // The first two values go to p1 and the last two to p2, while whole receives all four in the
    // same order.
    const char* vals[] = {"alpha", "b", "gamma-long-value", "d"};
    for (int i = 0; i < 4; i++) {
        OMVar x = txt(vals[i]);
        listagg(whole.cells, &x);
        listagg(i < 2 ? p1.cells : p2.cells, &x);
        var_clear(&x);
    }
    OMVar t{};
    // The transfer form is a 4-byte count followed by the text. "gamma-long-value - d" has 16 + 3
    // + 1 = 20 bytes, so the count is 20 and the cell is 24 bytes long.
    str_concat2var(p2.cells, &t);
    uint32_t count;
    memcpy(&count, var_data(&t), 4);
    EXPECT_EQ(count, strlen("gamma-long-value - d"));
    EXPECT_EQ(var_len(&t), count + 4);
    // The merge puts p1's separator between the two halves. The transferred text carries the
    // separators inside p2 but none at its front.
    listagg_merge(p1.cells, &t);
    OMVar a{}, b{};
    listagg_result(whole.cells, &a);
    listagg_result(p1.cells, &b);
    EXPECT_EQ(str(a), str(b));
    EXPECT_EQ(str(b), "alpha - b - gamma-long-value - d");

    // a NULL state travels as the count 0 alone and merges as nothing
    AggState empty, w;
    wm_concat_ini(empty.cells);
    wm_concat_ini(w.cells);
    str_concat2var(empty.cells, &t);
    EXPECT_EQ(var_len(&t), 4u);
    wm_concat_merge(w.cells, &t);
    // The state must stay NULL and not become an empty text; otherwise the next value would be
    // joined to it with a leading comma.
    EXPECT_TRUE(var_is_null(&w.cells[0]));
    OMVar x = txt("q");
    wm_concat(w.cells, &x);
    // The state is merged with a copy of itself, which gives "q,q". The copy in t is complete
    // before the merge changes the state.
    str_concat2var(w.cells, &t);
    wm_concat_merge(w.cells, &t);
    wm_concat_result(w.cells, &a);
    EXPECT_EQ(str(a), "q,q");

    // MIN/MAX merge through the same form
    AggState m1, m2;
    str_min_ini(m1.cells);
    str_min_ini(m2.cells);
    OMVar hi = txt("m"), lo = txt("c");
    str_min(m1.cells, &hi);
    str_min(m2.cells, &lo);
    str_min2var(m2.cells, &t);
    str_min_merge(m1.cells, &t);
    str_min_result(m1.cells, &a);
    EXPECT_EQ(str(a), "c");

    // a count that disagrees with the cell (bytes from a peer) is refused
    OMVar bad{};
    // The first four bytes announce 9 bytes of text, but the 6-byte cell has room for just two
    // after them. Trusting the count would read past the cell.
    uint8_t raw[8] = {9, 0, 0, 0, 'a', 'b', 0, 0};
    var_set_bytes(&bad, raw, 6);
    EXPECT_EQ(raised([&] { wm_concat_merge(w.cells, &bad); }), ERR_BAD_PARAMETER);
    EXPECT_EQ(raised([&] { listagg_merge(w.cells, &bad); }), ERR_BAD_PARAMETER);
    EXPECT_EQ(raised([&] { str_max_merge(w.cells, &bad); }), ERR_BAD_PARAMETER);
    // Two bytes are too few even for the count, so the length must be checked before the count is
    // read.
    var_set_bytes(&bad, raw, 2);
    EXPECT_EQ(raised([&] { str_min_merge(w.cells, &bad); }), ERR_BAD_PARAMETER);
    for (OMVar* c : {&t, &a, &b, &x}) var_clear(c);
}

// ---------------------------------------------------------------- wire
TEST(Text, WireForm) {
    // The fake session collects the bytes written to the client in fs.sent. They pile up from call
    // to call, hence the clears in between.
    FakeSession fs;
    fs.dbc.client_charset = om_charset_utf8_general_ci;
    OMVar n = tnull(), e = txt(""), s = txt("ab");
    // The text is preceded by a 4-byte length, high byte first. Since length 0 is taken by NULL,
    // an empty text goes out as length 1 with one zero byte, and the client can tell the two
    // apart. Ordinary text such as "ab" is sent with its true length, 2.
    str_output(&n, &fs.dbc);
    EXPECT_EQ(fs.sent, std::string("\0\0\0\0", 4));
    fs.sent.clear();
    str_output(&e, &fs.dbc);
    EXPECT_EQ(fs.sent, std::string("\0\0\0\1\0", 5));
    fs.sent.clear();
    str_output(&s, &fs.dbc);
    EXPECT_EQ(fs.sent, std::string("\0\0\0\2ab", 6));
    // a latin1 client gets the converted bytes and their length
    fs.sent.clear();
    fs.dbc.client_charset = load_charset("latin1.latin1_swedish_ci");
    // This letter takes two bytes in UTF-8 and one, 0xE9, in latin1. The length must be taken
    // after the conversion, or it would say 2 for one byte.
    OMVar u = txt("é");
    str_output(&u, &fs.dbc);
    EXPECT_EQ(fs.sent, std::string("\0\0\0\1\xE9", 5));
}

}  // namespace
