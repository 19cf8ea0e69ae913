// test_regexp.cpp: REGEXP_LIKE, REGEXP_COUNT, REGEXP_INSTR, REGEXP_SUBSTR and REGEXP_REPLACE
// in every arity: options, NULL rules, empty matches, positions in UTF-8 and GBK databases,
// replacement expansion, errors, and a catastrophic pattern stopped by the match limit.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "registry_routines.h"
#include "text_test_util.h"

using namespace texttest;

namespace {

using Fn = void (*)(OMVar*, OMVar*);

// Calls fn on the cells; the result cell is returned (errors propagate as OMEx).
OMVar call(Fn fn, std::vector<OMVar> args) {
    OMVar r{};
    fn(args.data(), &r);
    return r;
}

int as_int(const OMVar& v) { return var_is_null(&v) ? -999 : v.val.i4; }

int err_of(Fn fn, std::vector<OMVar> args) {
    try {
        call(fn, std::move(args));
    } catch (const OMEx& e) {
        clear_error_slot();
        return e.number;
    }
    return 0;
}

std::string gbk(const char* utf8) {
    int n;
    char* p = strconv(om_charset_utf8_general_ci, load_charset("gbk"), utf8, 0, nullptr, 0, &n);
    return std::string(p, n);
}

}  // namespace

TEST(Regexp, LikeOptionsAndNull) {
    CsScope cs("utf8");
    FlagScope fs(&g_cata_case_sensitive, false);
    struct Case {
        const char *text, *pat, *opt;  // opt null: two-argument form
        int truth;
    } cases[] = {
        {"Abc", "a", nullptr, 0}, {"Abc", "a", "", 1},      {"Abc", "a", "c", 0},    {"Abc", "a", "ic", 0},
        {"Abc", "a", "ci", 1},    {"a\nb", "a.b", "n", 1},  {"a\nb", "a.b", "i", 0}, {"x\nab", "^a", "m", 1},
        {"x\nab", "^a", "c", 0},  {"abc", "a b c", "x", 1}, {"", "^$", nullptr, 1},  {"abc", "z", nullptr, 0},
    };
    for (const Case& c : cases) {
        OMVar r = c.opt ? call(regexp_like3, {txt(c.text), txt(c.pat), txt(c.opt)})
                        : call(regexp_like2, {txt(c.text), txt(c.pat)});
        EXPECT_EQ(truth(r), c.truth) << c.text << " ~ " << c.pat << " / " << (c.opt ? c.opt : "-");
    }
    EXPECT_EQ(truth(call(regexp_like2, {tnull(), txt("a")})), -1);
    EXPECT_EQ(truth(call(regexp_like3, {txt("a"), tnull(), txt("i")})), -1);
    EXPECT_EQ(truth(call(regexp_like3, {txt("Abc"), txt("a"), tnull()})), 1);
    EXPECT_EQ(err_of(regexp_like3, {txt("abc"), txt("b"), txt("z")}), ERR_BAD_PARAMETER);
    EXPECT_EQ(err_of(regexp_like3, {txt("abc"), txt("b"), txt("I")}), ERR_BAD_PARAMETER);
    {
        FlagScope on(&g_cata_case_sensitive, true);
        EXPECT_EQ(truth(call(regexp_like3, {txt("Abc"), txt("a"), txt("")})), 0);
    }
    // the pattern ends at its first NUL byte
    EXPECT_EQ(truth(call(regexp_like2, {txt("ab"), txt(std::string("a\0z", 3))})), 1);
}

TEST(Regexp, CountInstrSubstr) {
    CsScope cs("utf8");
    FlagScope fs(&g_cata_case_sensitive, false);
    EXPECT_EQ(as_int(call(regexp_count2, {txt("aXa"), txt("x")})), 1);
    {
        FlagScope on(&g_cata_case_sensitive, true);
        EXPECT_EQ(as_int(call(regexp_count2, {txt("aXa"), txt("x")})), 0);
    }
    EXPECT_EQ(as_int(call(regexp_count3, {txt("abab"), txt("ab"), i4(2)})), 1);
    EXPECT_EQ(as_int(call(regexp_count2, {txt("abc"), txt("x*")})), 4);
    EXPECT_EQ(as_int(call(regexp_count4, {txt("aAa"), txt("a"), i4(1), txt("c")})), 2);
    EXPECT_EQ(as_int(call(regexp_count3, {txt("abc"), txt("b"), i4(9)})), 0);
    EXPECT_EQ(err_of(regexp_count3, {txt("abc"), txt("b"), i4(0)}), ERR_BAD_FUNC_ARG);
    EXPECT_EQ(as_int(call(regexp_count2, {txt(""), txt("a")})), -999);
    EXPECT_EQ(as_int(call(regexp_count3, {txt("abc"), txt("b"), tnull()})), -999);
    EXPECT_EQ(as_int(call(regexp_count2, {txt("abc"), txt("")})), -999);

    EXPECT_EQ(as_int(call(regexp_instr4, {txt("中文中"), txt("中"), i4(1), i4(2)})), 3);
    EXPECT_EQ(as_int(call(regexp_instr2, {txt("abc"), txt("x")})), 0);
    EXPECT_EQ(as_int(call(regexp_instr3, {txt("abc"), txt("b"), tnull()})), 2);
    EXPECT_EQ(as_int(call(regexp_instr4, {txt("abc"), txt("x*"), i4(1), i4(2)})), 2);
    EXPECT_EQ(as_int(call(regexp_instr4, {txt("abcb"), txt("b"), i4(-3), i4(0)})), 2);
    EXPECT_EQ(as_int(call(regexp_instr3, {txt("abcb"), txt("b"), i4(3)})), 4);
    EXPECT_EQ(as_int(call(regexp_instr2, {txt("a\nb"), txt(".b")})), 0);  // no DOTALL here
    EXPECT_EQ(as_int(call(regexp_instr5, {txt("xAb"), txt("ab"), i4(1), i4(1), txt("c")})), 0);
    EXPECT_EQ(as_int(call(regexp_instr2, {tnull(), txt("x")})), -999);
    EXPECT_EQ(as_int(call(regexp_instr2, {txt(""), txt("^")})), 1);  // empty texts are searched

    EXPECT_EQ(str(call(regexp_substr4, {txt("abc123def456"), txt("[0-9]+"), i4(1), i4(2)})), "456");
    EXPECT_EQ(str(call(regexp_substr2, {txt("abc"), txt("b*")})), "<NULL>");
    EXPECT_EQ(str(call(regexp_substr2, {txt("abc"), txt("z")})), "<NULL>");
    EXPECT_EQ(str(call(regexp_substr3, {txt("中文abc文"), txt("文"), i4(3)})), "文");
    EXPECT_EQ(str(call(regexp_substr5, {txt("ABC"), txt("b"), i4(1), i4(1), txt("i")})), "B");
}

TEST(Regexp, Replace) {
    CsScope cs("utf8");
    FlagScope fs(&g_cata_case_sensitive, false);
    struct Case {
        std::vector<OMVar> args;
        std::string out;
    } cases[] = {
        {{txt("a1b2"), txt("[0-9]"), txt("#")}, "a#b#"},
        {{txt("a1b2"), txt("[0-9]"), txt("#"), i4(1), i4(2)}, "a1b#"},
        {{txt("a1b2"), txt("[0-9]")}, "ab"},
        {{txt("ab"), txt("(a)(b)"), txt("\\2\\1")}, "ba"},
        {{txt("ab"), txt("a"), txt("\\0")}, "\\0b"},
        {{txt("ab"), txt("a"), txt("x\\\\y\\")}, "x\\y\\b"},
        {{txt("ab"), txt("(x)?a"), txt("[\\1\\9]")}, "[]b"},
        {{txt("ab"), txt("x*"), txt("-")}, "-a-b-"},
        {{txt("中文"), txt("x*"), txt("-")}, "-中-文-"},
        {{txt("a.b"), txt("."), txt("x")}, "xxx"},
        {{txt("a\nb"), txt("."), txt("x")}, "xxx"},  // DOTALL without a match parameter
        {{txt("abca"), txt("a"), txt("x"), i4(2)}, "abcx"},
        {{txt("abc"), txt("a"), txt("x"), i4(10)}, "abc"},
        {{txt("ab"), txt("a"), tnull()}, "<NULL>"},
        {{txt(""), txt("a"), txt("x")}, "<NULL>"},
        {{txt("ab"), txt("z"), txt("x")}, "ab"},
        // six arguments: the match parameter replaces DOTALL; 'ic' is case-sensitive
        {{txt("a\nb"), txt("."), txt("x"), i4(1), i4(0), txt("c")}, "x\nx"},
        {{txt("a\nb"), txt("."), txt("x"), i4(1), i4(0), tnull()}, "xxx"},
        {{txt("aAa"), txt("a"), txt("x"), i4(1), i4(0), txt("ic")}, "xAx"},
        {{txt("aAa"), txt("a"), txt("x"), i4(1), i4(0), txt("")}, "xxx"},
        {{txt("aAa"), txt("a"), txt("x"), i4(1), i4(0), txt("ci")}, "xxx"},
    };
    Fn by_arity[] = {nullptr,         nullptr,         regexp_replace2, regexp_replace3,
                     regexp_replace4, regexp_replace5, regexp_replace6};
    for (Case& c : cases) {
        size_t n = c.args.size();
        std::string label = str(c.args[0]) + " / " + str(c.args[1]) + " / " + std::to_string(n);
        EXPECT_EQ(str(call(by_arity[n], c.args)), c.out) << label;
    }
    EXPECT_EQ(err_of(regexp_replace4, {txt("ab"), txt("a"), txt("x"), i4(0)}), ERR_BAD_PARAMETER);
    EXPECT_EQ(err_of(regexp_replace5, {txt("ab"), txt("a"), txt("x"), i4(1), i4(-1)}), ERR_BAD_PARAMETER);
    EXPECT_EQ(err_of(regexp_replace5, {tnull(), txt("a"), txt("x"), tnull(), i4(1)}), ERR_BAD_PARAMETER);
    EXPECT_EQ(err_of(regexp_replace6, {txt("ab"), txt("a"), txt("x"), i4(1), i4(0), txt("q")}), ERR_BAD_PARAMETER);
}

TEST(Regexp, GbkDatabaseMatchesInUtf8AndAnswersInGbk) {
    CsScope cs("gbk");
    FlagScope fs(&g_cata_case_sensitive, false);
    EXPECT_EQ(as_int(call(regexp_instr4, {txt(gbk("中文中")), txt(gbk("中")), i4(1), i4(2)})), 3);
    EXPECT_EQ(truth(call(regexp_like2, {txt(gbk("中文")), txt(gbk("^.文$"))})), 1);
    EXPECT_EQ(str(call(regexp_replace3, {txt(gbk("中文")), txt("x*"), txt("-")})), gbk("-中-文-"));
    EXPECT_EQ(str(call(regexp_substr3, {txt(gbk("ab中文")), txt(gbk("文")), i4(2)})), gbk("文"));
    EXPECT_EQ(as_int(call(regexp_count3, {txt(gbk("中a中a")), txt("a"), i4(3)})), 1);
    // a single-byte database matches bytes
    CsScope l1("latin1");
    EXPECT_EQ(as_int(call(regexp_instr2, {txt("\xE9t\xE9"), txt("t")})), 2);
}

TEST(Regexp, ErrorsCarryTheLibrarysText) {
    CsScope cs("utf8");
    try {
        call(regexp_like2, {txt("abc"), txt("(")});
        ADD_FAILURE() << "nothing raised";
    } catch (const OMEx& e) {
        EXPECT_EQ(e.level, ERR_LVL_ERROR);
        EXPECT_EQ(e.number, ERR_REGEX);
        std::string msg = _curr_thd->err_text;
        EXPECT_NE(msg.find("(1:"), std::string::npos) << msg;
        EXPECT_NE(msg.find("missing closing parenthesis"), std::string::npos) << msg;
        clear_error_slot();
    }
}

// (a+)+b over a long run of a's that is not followed by b backtracks exponentially (the 'b'
// later in the text keeps the library's required-character shortcut from refusing at once):
// the match limit stops it with an error, promptly, instead of pinning the worker.
TEST(Regexp, CatastrophicPatternStopsAtTheLimit) {
    CsScope cs("utf8");
    std::string text = std::string(40, 'a') + "cb";
    auto t0 = std::chrono::steady_clock::now();
    try {
        call(regexp_like2, {txt(text), txt("(a+)+b")});
        ADD_FAILURE() << "nothing raised";
    } catch (const OMEx& e) {
        EXPECT_EQ(e.number, ERR_REGEX);
        std::string msg = _curr_thd->err_text;
        EXPECT_NE(msg.find("limit"), std::string::npos) << msg;
        EXPECT_NE(msg.find("(-47:"), std::string::npos) << msg;  // PCRE2_ERROR_MATCHLIMIT
        clear_error_slot();
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(s, 10.0);
    // an ordinary pattern over a long text stays well inside the limits
    std::string big(1 << 20, 'x');
    big += "needle";
    EXPECT_EQ(as_int(call(regexp_instr2, {txt(big), txt("ne+dle")})), (1 << 20) + 1);
}

// A subject, pattern or replacement that is not valid in the database's set is an error
// (1075 with the library's text, or the set's name for a converted set), never "no match"
// nor an answer over a text with bytes dropped.
TEST(Regexp, InvalidTextRaisesInsteadOfAnswering) {
    struct Case {
        const char* set;
        Fn fn;
        std::vector<std::string> args;  // texts; the positions of the longer forms are 1
        const char* in_message;
    } cases[] = {
        {"utf8",
         regexp_count2,
         {"a\xFF"
          "a",
          "a"},
         "UTF-8 error"},
        {"utf8", regexp_like2, {"\xC3", "x"}, "UTF-8 error"},
        {"utf8", regexp_instr2, {"ab\x80", "z"}, "UTF-8 error"},
        {"utf8", regexp_substr2, {"\xE4\xB8", "."}, "UTF-8 error"},
        {"utf8", regexp_replace3, {"a\xFE", "a", "b"}, "UTF-8 error"},
        {"utf8", regexp_like2, {"abc", "a\xFF"}, "UTF-8 error"},  // the pattern (compile error)
        {"gbk",
         regexp_count2,
         {"a\x81\x7F"
          "a",
          "a"},
         "gbk"},  // 0x7F is no GBK second byte
        {"gbk", regexp_replace3, {"ab", "a", "\xFF"}, "gbk"},
        {"big5", regexp_like2, {"\xA5", "x"}, "big5"},
    };
    for (const Case& c : cases) {
        CsScope cs(c.set);
        std::vector<OMVar> args;
        for (const std::string& s : c.args) args.push_back(txt(s));
        try {
            call(c.fn, args);
            ADD_FAILURE() << c.set << " " << testing::PrintToString(c.args) << ": nothing raised";
        } catch (const OMEx& e) {
            EXPECT_EQ(e.number, ERR_REGEX);
            std::string msg = _curr_thd->err_text;
            EXPECT_NE(msg.find(c.in_message), std::string::npos) << msg;
            clear_error_slot();
        }
        for (OMVar& a : args) var_clear(&a);
    }
    // valid texts still match, however many times the subject is searched
    CsScope cs("utf8");
    std::string many;
    for (int i = 0; i < 1000; i++) many += "中a";
    EXPECT_EQ(as_int(call(regexp_count2, {txt(many), txt("a")})), 1000);
    EXPECT_EQ(str(call(regexp_replace3, {txt("é\xC3\xA9x"), txt("é"), txt("e")})), "eex");
}
