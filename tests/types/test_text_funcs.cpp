// test_text_funcs.cpp: the string functions (lengths, searches, sub-strings, padding,
// trimming, concatenation, repetition, replacement, case, reversal), one table of calls per
// group, under UTF-8 unless a case names another set, with def_empty_str_as_null off or on.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "registry_routines.h"
#include "text_test_util.h"

using namespace texttest;

namespace {

// The constructor of this namespace-scope object sets up the character sets before main starts the
// tests, so no single test has to do it or depend on another having run first.
struct Init {
    Init() { init_charsets(); }
} init_once;

// A cell from a compact spelling: "s:text", "i:123", "n" (NULL).
OMVar cell(const std::string& s) {
    // Compared as a whole, so the text "n" can still be spelled as "s:n".
    if (s == "n") return tnull();
    // The number is parsed as 64 bits and then narrowed, so a row must stay within the INTEGER
    // range; 2147483647 is the largest used.
    if (s.rfind("i:", 0) == 0) return i4(static_cast<int32_t>(std::stoll(s.substr(2))));
    // Anything else is taken as text with its first two characters removed, so a mistyped prefix
    // is not reported. Zero bytes inside the string are kept, which one of the "||" rows needs.
    return txt(s.substr(2));
}

struct Call {
    const char* what;  // for messages
    // Called with the argument array and the place for the result. The number of arguments is not
    // passed, so functions that take a variable number get it as their first cell.
    BuiltinFn fn;
    std::vector<std::string> args;
    std::string want;  // "<NULL>", "#n" for an INTEGER n, "!n" for error n, else the text
    int setting;       // -1 either, 0 setting off, 1 setting on
    // Null keeps the character set the session already has; a name is loaded just for this call.
    const char* cs = nullptr;
};

// Runs each call once with the empty-as-null setting off and once with it on, unless the row is
// tied to one of them. A row with setting -1 therefore also states that the result does not depend
// on the setting. Each pass builds its own arguments, so nothing a function does to them can reach
// the second pass.
void run(const std::vector<Call>& calls) {
    for (const Call& c : calls) {
        for (int on = 0; on <= 1; on++) {
            if (c.setting >= 0 && c.setting != on) continue;
            FlagScope f(&g_empty_str_as_null, on != 0);
            CharSet* saved = _curr_thd->db_charset;
            // The set is read from the session and not passed as an argument, so it has to be in
            // place before the function runs.
            if (c.cs) _curr_thd->db_charset = load_charset(c.cs);
            std::vector<OMVar> a;
            for (const std::string& s : c.args) a.push_back(cell(s));
            OMVar r{};
            // Gives the error number the call raised, or 0 if it returned normally, so a failing
            // function does not end the whole table.
            int e = raised([&] { c.fn(a.data(), &r); });
            // Put back straight after the call, before any check, so an expected error cannot
            // leave the next row in the wrong character set.
            _curr_thd->db_charset = saved;
            std::string got;
            // The order matters: after an error the result says nothing, and a NULL has no value
            // to read, so both are settled before the number or text is taken out.
            if (e) got = "!" + std::to_string(e);
            else if (var_is_null(&r)) got = "<NULL>";
            else if (c.want[0] == '#') got = "#" + std::to_string(var_len(&r) == 1 ? r.val.i1 : r.val.i4);
            else got = str(r);
            EXPECT_EQ(got, c.want) << c.what << " (setting " << on << ")";
            // Arguments and result are released in each pass, also when the comparison failed,
            // since EXPECT_EQ does not leave the loop.
            for (OMVar& x : a) var_clear(&x);
            var_clear(&r);
        }
    }
}

// The same two characters measure 2, 6 and 48 as characters, bytes and bits. In latin1 a byte is a
// character, so E9 E9 has length 2.
TEST(TextFuncs, LengthsAsciiStrcmp) {
    // ASCII of a multi-byte character joins all its bytes into one number, first byte highest: E4
    // B8 AD is 228 * 65536 + 184 * 256 + 173 = 14989485. An empty text has no first character and
    // gives NULL under both settings, while its LEN is 0.
    run({
        {"LEN('中文')", str_len, {"s:中文"}, "#2", -1},
        {"BLEN('中文')", str_blen, {"s:中文"}, "#6", -1},
        {"BIT_LENGTH('中文')", str_bit_length, {"s:中文"}, "#48", -1},
        {"LEN latin1", str_len, {"s:\xE9\xE9"}, "#2", -1, "latin1"},
        {"LEN('')", str_len, {"s:"}, "#0", -1},
        {"ASCII('A')", char_ascii, {"s:A"}, "#65", -1},
        {"ASCII('中')", char_ascii, {"s:中"}, "#14989485", -1},
        {"ASCII(latin1 E9)", char_ascii, {"s:\xE9"}, "#233", -1, "latin1"},
        {"ASCII('')", char_ascii, {"s:"}, "<NULL>", -1},
        {"STRCMP('a','b')", str_strcmp, {"s:a", "s:b"}, "#-1", -1},
        {"STRCMP('b','a ')", str_strcmp, {"s:b", "s:a "}, "#1", -1},
        {"STRCMP(NULL,'a')", str_strcmp, {"n", "s:a"}, "<NULL>", -1},
    });
}

// Positions count from 1 and 0 means not found. A negative start counts from the end and searches
// backwards: in 'abcabc' the first 'bc' from -1 is at 5 and the second at 2, still numbered from
// the left. Matches may overlap, so the third 'aa' in 'aaaa' is at 3. A start of 0 finds nothing,
// whereas an occurrence of 0 raises an error.
TEST(TextFuncs, InstrTable) {
    // LOCATE takes the searched text second and finds nothing for a negative start, where INSTR
    // would search backwards. INSTRB answers in bytes: '文' follows the three bytes of '中' and is
    // at 4. It still matches whole characters only, so the last two bytes of '中' are not found
    // inside it. An empty search text is found at the start position if that lies inside the text,
    // but gives NULL in INSTR when the setting is on.
    run({
        {"INSTR('abbc','abc')", str_str_p2, {"s:abbc", "s:abc"}, "#0", -1},
        {"INSTR('aaaa','aa',1,3)", str_str_p4, {"s:aaaa", "s:aa", "i:1", "i:3"}, "#3", -1},
        {"INSTR('abcabc','bc',-1)", str_str_p3, {"s:abcabc", "s:bc", "i:-1"}, "#5", -1},
        {"INSTR('abcabc','bc',-1,2)", str_str_p4, {"s:abcabc", "s:bc", "i:-1", "i:2"}, "#2", -1},
        {"INSTR('abcd','cd',-2)", str_str_p3, {"s:abcd", "s:cd", "i:-2"}, "#3", -1},
        {"INSTR('abc','b',4)", str_str_p3, {"s:abc", "s:b", "i:4"}, "#0", -1},
        {"INSTR('abc','b',-4)", str_str_p3, {"s:abc", "s:b", "i:-4"}, "#0", -1},
        {"INSTR('abc','b',0)", str_str_p3, {"s:abc", "s:b", "i:0"}, "#0", -1},
        {"INSTR('abc','b',1,0)", str_str_p4, {"s:abc", "s:b", "i:1", "i:0"}, "!578", -1},
        {"INSTR('abc','b',1,2147483647)", str_str_p4, {"s:abc", "s:b", "i:1", "i:2147483647"}, "!578", -1},
        {"INSTR('abcabc','c',4)", str_str_p3, {"s:abcabc", "s:c", "i:4"}, "#6", -1},
        {"INSTR('中文中文','文',3)", str_str_p3, {"s:中文中文", "s:文", "i:3"}, "#4", -1},
        {"INSTR('ababab','abab',1,2)", str_str_p4, {"s:ababab", "s:abab", "i:1", "i:2"}, "#3", -1},
        {"INSTR('abc','')", str_str_p2, {"s:abc", "s:"}, "#1", 0},
        {"INSTR('abc','') on", str_str_p2, {"s:abc", "s:"}, "<NULL>", 1},
        {"INSTR('','a')", str_str_p2, {"s:", "s:a"}, "#0", 0},
        {"INSTR('','a') on", str_str_p2, {"s:", "s:a"}, "<NULL>", 1},
        {"INSTR('','')", str_str_p2, {"s:", "s:"}, "#1", 0},
        {"INSTR('','',2)", str_str_p3, {"s:", "s:", "i:2"}, "#0", 0},
        {"INSTR('中文','',2)", str_str_p3, {"s:中文", "s:", "i:2"}, "#2", 0},
        {"POSITION NULL", str_str_p2, {"n", "s:a"}, "<NULL>", -1},
        {"LOCATE('b','abc')", str_locate_p2, {"s:b", "s:abc"}, "#2", -1},
        {"LOCATE('b','abc',0)", str_locate_p3, {"s:b", "s:abc", "i:0"}, "#0", -1},
        {"LOCATE('b','abc',-1)", str_locate_p3, {"s:b", "s:abc", "i:-1"}, "#0", -1},
        {"INSTR('abc','b',-1)", str_str_p3, {"s:abc", "s:b", "i:-1"}, "#2", -1},
        {"INSTRB('中文','文')", strb_str_p2, {"s:中文", "s:文"}, "#4", -1},
        {"INSTRB inside a character", strb_str_p2, {"s:中", "s:\xB8\xAD"}, "#0", -1},
        {"INSTRB('aaaa','aa',1,2)", strb_str_p4, {"s:aaaa", "s:aa", "i:1", "i:2"}, "#3", -1},
        {"INSTRB('中文','文',2)", strb_str_p3, {"s:中文", "s:文", "i:2"}, "#4", -1},
        {"INSTRB('abc','',1,5)", strb_str_p4, {"s:abc", "s:", "i:1", "i:5"}, "#1", -1},
        {"FIND_IN_SET('B','a,b,c')", find_in_set, {"s:B", "s:a,b,c"}, "#2", -1},
        {"FIND_IN_SET('','a,,b')", find_in_set, {"s:", "s:a,,b"}, "#2", -1},
        {"FIND_IN_SET('a','')", find_in_set, {"s:a", "s:"}, "#0", -1},
        {"FIND_IN_SET('a,b','a,b')", find_in_set, {"s:a,b", "s:a,b"}, "#0", -1},
        {"FIND_IN_SET('c','a,b,c')", find_in_set, {"s:c", "s:a,b,c"}, "#3", -1},
    });
    // CONTAINS returns a truth value, which the want spelling of the tables cannot express, so
    // these cases have a loop of their own.
    OMVar r{};
    struct {
        const char* t;
        const char* p;
        // 1 for true, 0 for false, -1 for unknown, the outcome when the text is NULL.
        int want;
    } contains[] = {{"abc", "c_", 0}, {"abcd", "c_", 1}, {"abc", "B", 1}, {nullptr, "a", -1}};
    // The rows show that the pattern may match anywhere and ignores case ('B' in 'abc'), and that
    // '_' needs one real character: "c_" fails on "abc", where nothing follows the c, and matches
    // "abcd".
    for (auto& c : contains) {
        OMVar a[2] = {c.t ? txt(c.t) : tnull(), txt(c.p)};
        str_contains(a, &r);
        EXPECT_EQ(truth(r), c.want) << (c.t ? c.t : "NULL") << " CONTAINS " << c.p;
    }
}

// Position 0 works like 1 and a negative one counts from the end; a start outside the text gives
// an empty text for SUBSTR but NULL for SUBSTRB. A length below 1 gives NULL or an empty text
// according to the setting in SUBSTR and LEFT, while the byte forms return NULL either way.
TEST(TextFuncs, SubstringTable) {
    // The byte forms keep the number of bytes asked for and replace each byte of a split character
    // by a blank. Bytes 2 to 4 of '中文' are the last two of '中' and the first of '文', so all three
    // become blanks; bytes 1 to 4 give '中' and one blank. RIGHTB with 4 has the blank on the left,
    // where the cut falls. SUBSTRING_INDEX counts separators from the right when the count is
    // negative and returns the whole text when there are too few.
    run({
        {"SUBSTR('abcdef',3,2)", str_substr3, {"s:abcdef", "i:3", "i:2"}, "cd", -1},
        {"SUBSTR('abcdef',0,2)", str_substr3, {"s:abcdef", "i:0", "i:2"}, "ab", -1},
        {"SUBSTR('abcdef',1,2)", str_substr3, {"s:abcdef", "i:1", "i:2"}, "ab", -1},
        {"SUBSTR('abcdef',-2)", str_substr2, {"s:abcdef", "i:-2"}, "ef", -1},
        {"SUBSTR('abc',-4)", str_substr2, {"s:abc", "i:-4"}, "", -1},
        {"SUBSTR('abc',4)", str_substr2, {"s:abc", "i:4"}, "", -1},
        {"SUBSTR('abc',1,-1) on", str_substr3, {"s:abc", "i:1", "i:-1"}, "<NULL>", 1},
        {"SUBSTR('abc',1,-1) off", str_substr3, {"s:abc", "i:1", "i:-1"}, "", 0},
        {"SUBSTR('中文字',2,1)", str_substr3, {"s:中文字", "i:2", "i:1"}, "文", -1},
        {"SUBSTR('中文字',-1)", str_substr2, {"s:中文字", "i:-1"}, "字", -1},
        {"SUBSTRB('中文',2,3)", str_substrb3, {"s:中文", "i:2", "i:3"}, "   ", -1},
        {"SUBSTRB('中文',1,4)", str_substrb3, {"s:中文", "i:1", "i:4"}, "中 ", -1},
        {"SUBSTRB('中文',-3)", str_substrb2, {"s:中文", "i:-3"}, "文", -1},
        {"SUBSTRB('abc',5)", str_substrb2, {"s:abc", "i:5"}, "<NULL>", -1},
        {"SUBSTRB('abc',2,0)", str_substrb3, {"s:abc", "i:2", "i:0"}, "<NULL>", -1},
        {"SUBSTRB('abc',2)", str_substrb2, {"s:abc", "i:2"}, "bc", -1},
        {"LEFT('abc',0) on", str_left, {"s:abc", "i:0"}, "<NULL>", 1},
        {"LEFT('abc',0) off", str_left, {"s:abc", "i:0"}, "", 0},
        {"LEFT('中文',1)", str_left, {"s:中文", "i:1"}, "中", -1},
        {"LEFT('abc',9)", str_left, {"s:abc", "i:9"}, "abc", -1},
        {"LEFTB('abc',0)", str_leftb, {"s:abc", "i:0"}, "<NULL>", -1},
        {"LEFTB('中文',2)", str_leftb, {"s:中文", "i:2"}, "  ", -1},  // never half a character
        {"LEFTB('中文',4)", str_leftb, {"s:中文", "i:4"}, "中 ", -1},
        {"RIGHT('中文',1)", str_right, {"s:中文", "i:1"}, "文", -1},
        {"RIGHT('abc',5)", str_right, {"s:abc", "i:5"}, "abc", -1},
        {"RIGHTB('中文',2)", str_rightb, {"s:中文", "i:2"}, "  ", -1},
        {"RIGHTB('中文',4)", str_rightb, {"s:中文", "i:4"}, " 文", -1},
        {"RIGHTB('abc',2)", str_rightb, {"s:abc", "i:2"}, "bc", -1},
        {"SUBSTRING_INDEX('a.b.c','.',2)", str_substr_idx, {"s:a.b.c", "s:.", "i:2"}, "a.b", -1},
        {"SUBSTRING_INDEX('a.b.c','.',-2)", str_substr_idx, {"s:a.b.c", "s:.", "i:-2"}, "b.c", -1},
        {"SUBSTRING_INDEX('a.b.c','x',-1)", str_substr_idx, {"s:a.b.c", "s:x", "i:-1"}, "a.b.c", -1},
        {"SUBSTRING_INDEX('中.文.字','x',-1)", str_substr_idx, {"s:中.文.字", "s:x", "i:-1"}, "中.文.字", -1},
        {"SUBSTRING_INDEX('中.文.字','.',-1)", str_substr_idx, {"s:中.文.字", "s:.", "i:-1"}, "字", -1},
        {"SUBSTRING_INDEX('.a','.',1)", str_substr_idx, {"s:.a", "s:.", "i:1"}, "", -1},
        {"SUBSTRING_INDEX count 0 on", str_substr_idx, {"s:a.b", "s:.", "i:0"}, "<NULL>", 1},
        {"SUBSTRING_INDEX count 0 off", str_substr_idx, {"s:a.b", "s:.", "i:0"}, "", 0},
    });
}

// The target length counts characters, not bytes. The fill text is repeated and cut to fit,
// starting afresh at its first character: three places filled from 'xy' are 'xyx', on either side.
// A text longer than the target loses its right end in LPAD too, so 'abcdef' to 3 is 'abc'.
// Targets too long for a text raise 963 instead of being shortened.
TEST(TextFuncs, PadAndTrimTable) {
    // The second argument of TRIM must be one character, and 'xy' raises 978, while LTRIM and
    // RTRIM treat theirs as a set: 'xyxzab' loses x, y and x in turn and stops at z. The functions
    // also differ on empty input with the setting on: TRIM('') stays empty but LTRIM('') becomes
    // NULL. An empty fill text with the setting off returns the text uncut, even beyond the target
    // length.
    run({
        {"LPAD('abc',6,'xy')", str_lpad3, {"s:abc", "i:6", "s:xy"}, "xyxabc", -1},
        {"RPAD('abc',6,'xy')", str_rpad3, {"s:abc", "i:6", "s:xy"}, "abcxyx", -1},
        {"LPAD('abcdef',3,'x')", str_lpad3, {"s:abcdef", "i:3", "s:x"}, "abc", -1},
        {"LPAD('abc',3,'x')", str_lpad3, {"s:abc", "i:3", "s:x"}, "abc", -1},
        {"LPAD('abc',5)", str_lpad2, {"s:abc", "i:5"}, "  abc", -1},
        {"RPAD('abc',5)", str_rpad2, {"s:abc", "i:5"}, "abc  ", -1},
        {"LPAD('abc',-1) on", str_lpad2, {"s:abc", "i:-1"}, "<NULL>", 1},
        {"LPAD('abc',-1) off", str_lpad2, {"s:abc", "i:-1"}, "", 0},
        {"LPAD('abcdef',2,'')", str_lpad3, {"s:abcdef", "i:2", "s:"}, "abcdef", 0},
        {"LPAD('abc',4,'') on", str_lpad3, {"s:abc", "i:4", "s:"}, "<NULL>", 1},
        {"LPAD('中',3,'文字')", str_lpad3, {"s:中", "i:3", "s:文字"}, "文字中", -1},
        {"RPAD('中',4,'文字')", str_rpad3, {"s:中", "i:4", "s:文字"}, "中文字文", -1},
        {"LPAD to 300,000,000", str_lpad3, {"s:abc", "i:300000000", "s:x"}, "!963", -1},
        {"RPAD to 2^31-1", str_rpad2, {"s:abc", "i:2147483647"}, "!963", -1},
        {"TRIM('  a b  ')", str_trim, {"s:  a b  "}, "a b", -1},
        {"TRIM('   ')", str_trim, {"s:   "}, "", -1},
        {"TRIM('') on", str_trim, {"s:"}, "", 1},
        {"TRIM('xxaxx','x')", str_trim2, {"s:xxaxx", "s:x"}, "a", -1},
        {"TRIM('xxaxx','xy')", str_trim2, {"s:xxaxx", "s:xy"}, "!978", -1},
        {"TRIM('中a中','中')", str_trim2, {"s:中a中", "s:中"}, "a", -1},
        {"LTRIM('xyxzab','xy')", str_ltrim2, {"s:xyxzab", "s:xy"}, "zab", -1},
        {"RTRIM('abxyyx','xy')", str_rtrim2, {"s:abxyyx", "s:xy"}, "ab", -1},
        {"LTRIM('  a')", str_ltrim, {"s:  a"}, "a", -1},
        {"RTRIM('a  ')", str_rtrim, {"s:a  "}, "a", -1},
        {"LTRIM('abc','') on", str_ltrim2, {"s:abc", "s:"}, "<NULL>", 1},
        {"LTRIM('abc','') off", str_ltrim2, {"s:abc", "s:"}, "abc", 0},
        {"RTRIM('xxx','x')", str_rtrim2, {"s:xxx", "s:x"}, "", 0},
        {"LTRIM('') on", str_ltrim, {"s:"}, "<NULL>", 1},
    });
}

// CONCAT and CONCAT_WS expect the number of following arguments in their first cell, and for
// CONCAT_WS that number includes the separator. NULL pieces are skipped together with their
// separator, but an empty piece keeps it: 'a', '' and 'b' give 'a--b'. Only a NULL separator, or
// nothing but NULL pieces in CONCAT, makes the result NULL; too few arguments raise 604.
TEST(TextFuncs, BuildTable) {
    // REPLACE ignores case, as 'L' hits both l's in 'Hello', and goes on after each match, so
    // 'aaa' with 'aa' for 'b' gives 'ba'. TRANSLATE pairs characters by position and deletes those
    // without a partner: with 'ab' and 'x', each a turns into x and each b disappears. STUFF
    // returns its text unchanged for a position outside it or a negative length, and a length of 0
    // inserts without removing. The "||" operator drops zero bytes at the end of its left operand.
    run({
        {"CONCAT('a',NULL,'b')", str_concat, {"i:3", "s:a", "n", "s:b"}, "ab", -1},
        {"CONCAT(NULL,NULL)", str_concat, {"i:2", "n", "n"}, "<NULL>", -1},
        {"CONCAT('','') on", str_concat, {"i:2", "s:", "s:"}, "<NULL>", 1},
        {"CONCAT('','') off", str_concat, {"i:2", "s:", "s:"}, "", 0},
        {"CONCAT()", str_concat, {"i:0"}, "!604", -1},
        {"CONCAT_WS('-','a',NULL,'b')", str_concat_ws, {"i:4", "s:-", "s:a", "n", "s:b"}, "a-b", -1},
        {"CONCAT_WS('-','a','','b')", str_concat_ws, {"i:4", "s:-", "s:a", "s:", "s:b"}, "a--b", -1},
        {"CONCAT_WS(NULL,'a')", str_concat_ws, {"i:2", "n", "s:a"}, "<NULL>", -1},
        {"CONCAT_WS('-')", str_concat_ws, {"i:1", "s:-"}, "!604", -1},
        {"'a' || NULL", str_link, {"s:a", "n"}, "a", -1},
        {"NULL || 'b'", str_link, {"n", "s:b"}, "b", -1},
        {"NULL || NULL", str_link, {"n", "n"}, "<NULL>", -1},
        {"'a\\0\\0' || 'b'", str_link, {std::string("s:a\0\0", 5), "s:b"}, "ab", -1},
        {"'' || '' on", str_link, {"s:", "s:"}, "", 1},
        {"REPEAT('ab',3)", str_replicate, {"s:ab", "i:3"}, "ababab", -1},
        {"REPEAT('ab',0)", str_replicate, {"s:ab", "i:0"}, "<NULL>", -1},
        {"REPEAT('',5)", str_replicate, {"s:", "i:5"}, "", -1},
        {"REPEAT('abc',100000000)", str_replicate, {"s:abc", "i:100000000"}, "!963", -1},
        {"SPACE(3)", str_space, {"i:3"}, "   ", -1},
        {"SPACE(0)", str_space, {"i:0"}, "", 1},
        // as long as a text can be, as REPEAT(' ', n); past that 963, never a NULL
        {"SPACE(60001)", str_space, {"i:60001"}, std::string(60001, ' '), -1},
        {"SPACE(268435456)", str_space, {"i:268435456"}, "!963", -1},
        {"SPACE(2000000000)", str_space, {"i:2000000000"}, "!963", -1},
        {"SPACE(NULL)", str_space, {"n"}, "!578", -1},
        {"REPLACE('Hello','L','x')", str_replace, {"s:Hello", "s:L", "s:x"}, "Hexxo", -1},
        {"REPLACE('aaa','aa','b')", str_replace, {"s:aaa", "s:aa", "s:b"}, "ba", -1},
        {"REPLACE('abc',NULL,'x')", str_replace, {"s:abc", "n", "s:x"}, "abc", -1},
        {"REPLACE('abc','b',NULL)", str_replace, {"s:abc", "s:b", "n"}, "ac", -1},
        {"REPLACE('abc','b')", str_replace2, {"s:abc", "s:b"}, "ac", -1},
        {"REPLACE('abc','abc','') on", str_replace, {"s:abc", "s:abc", "s:"}, "", 1},
        {"REPLACE('aXa','a','long')", str_replace, {"s:aXa", "s:a", "s:long"}, "longXlong", -1},
        {"TRANSLATE('abcabc','ab','x')", str_translate, {"s:abcabc", "s:ab", "s:x"}, "xcxc", -1},
        {"TRANSLATE('中文','中','汉')", str_translate, {"s:中文", "s:中", "s:汉"}, "汉文", -1},
        {"TRANSLATE('abc','','x')", str_translate, {"s:abc", "s:", "s:x"}, "<NULL>", -1},
        {"TRANSLATE('aaaa','a','中')", str_translate, {"s:aaaa", "s:a", "s:中"}, "中中中中", -1},
        {"STUFF('abcdef',2,3,'XY')", str_stuff, {"s:abcdef", "i:2", "i:3", "s:XY"}, "aXYef", -1},
        {"STUFF('abc',2,0,'X')", str_stuff, {"s:abc", "i:2", "i:0", "s:X"}, "aXbc", -1},
        {"STUFF('abc',2,10,'X')", str_stuff, {"s:abc", "i:2", "i:10", "s:X"}, "aX", -1},
        {"STUFF('abc',0,1,'X')", str_stuff, {"s:abc", "i:0", "i:1", "s:X"}, "abc", -1},
        {"STUFF('abc',4,1,'X')", str_stuff, {"s:abc", "i:4", "i:1", "s:X"}, "abc", -1},
        {"STUFF('abc',2,-1,'X')", str_stuff, {"s:abc", "i:2", "i:-1", "s:X"}, "abc", -1},
        {"STUFF latin1", str_stuff, {"s:abc", "i:2", "i:-1", "s:X"}, "abc", -1, "latin1"},
        {"STUFF('中文字',2,1,'X')", str_stuff, {"s:中文字", "i:2", "i:1", "s:X"}, "中X字", -1},
        {"UPPER('abcé')", str_upper, {"s:abcé"}, "ABCÉ", -1},
        {"LOWER('ABCÉ')", str_lower, {"s:ABCÉ"}, "abcé", -1},
        {"UPPER latin1", str_upper, {"s:a\xE9"}, "A\xC9", -1, "latin1"},
        {"INITCAP('hello wORLD')", initcap, {"s:hello wORLD"}, "Hello World", -1},
        {"INITCAP('a1b cd')", initcap, {"s:a1b cd"}, "A1b Cd", -1},
        {"INITCAP('')", initcap, {"s:"}, "<NULL>", 0},
        {"REVERSE('中文a')", str_reverse, {"s:中文a"}, "a文中", -1},
        {"REVERSE latin1",
         str_reverse,
         {"s:ab\xE9"},
         "\xE9"
         "ba",
         -1,
         "latin1"},
        {"REVERSE('')", str_reverse, {"s:"}, "", -1},
    });
}

// Big5 '功' is A5 5C (its second byte is '\\'), '丕' A5 41 and '仟' A5 61; GBK '乤' is 81 61
// and '丄' 81 41; GB18030 U+0080 is 81 30 81 30. No function may match, cut, fold or strip
// a byte inside such a character: every one steps by whole characters of the set.
TEST(TextFuncs, WholeCharactersInMultiByteSets) {
    // The second bytes of pi and qian are 'A' and 'a', so folding case byte by byte would make the
    // two characters equal. Replacing qian in the pair must therefore leave pi alone.
    const std::string gong = "\xA5\x5C", pi = "\xA5\x41", qian = "\xA5\x61";
    // ya and shang form the same kind of pair in GBK. The four-byte u80 holds '0' as its second
    // and fourth byte, so removing zeros from the right must not eat its tail.
    const std::string ya = "\x81\x61", shang = "\x81\x41", u80 = "\x81\x30\x81\x30";
    // A lone lead byte as search text must not match the first half of a character either.
    // Positions keep their unit: after one two-byte character a backslash is at 3 for INSTRB and
    // at 2 for INSTR. Searching backwards, trimming from the right and reversing are the harder
    // cases, because looking at the last byte alone does not show whether it is a character or the
    // end of one.
    run({
        // REPLACE
        {"big5 REPLACE(功,'\\','/')", str_replace, {"s:" + gong, "s:\\", "s:/"}, gong, -1, "big5"},
        {"big5 REPLACE('\\功\\','\\','/')",
         str_replace,
         {"s:\\" + gong + "\\", "s:\\", "s:/"},
         "/" + gong + "/",
         -1,
         "big5"},
        {"big5 REPLACE(a功b,'\\')", str_replace2, {"s:a" + gong + "b", "s:\\"}, "a" + gong + "b", -1, "big5"},
        {"big5 REPLACE(丕仟,仟,y)", str_replace, {"s:" + pi + qian, "s:" + qian, "s:y"}, pi + "y", -1, "big5"},
        {"gbk REPLACE(乤,'a','b')", str_replace, {"s:" + ya, "s:a", "s:b"}, ya, -1, "gbk"},
        {"gbk REPLACE(a乤A,'A','x')", str_replace, {"s:a" + ya + "A", "s:A", "s:x"}, "x" + ya + "x", -1, "gbk"},
        {"gbk REPLACE(丄乤,乤,y)", str_replace, {"s:" + shang + ya, "s:" + ya, "s:y"}, shang + "y", -1, "gbk"},
        {"gbk REPLACE(乤,lone lead,z)", str_replace, {"s:" + ya, "s:\x81", "s:z"}, ya, -1, "gbk"},
        {"gb18030 REPLACE(U+0080,'0','z')", str_replace, {"s:" + u80, "s:0", "s:z"}, u80, -1, "gb18030"},
        {"utf8 REPLACE(é,lone lead,z)", str_replace, {"s:é", "s:\xC3", "s:z"}, "é", -1},
        {"utf8 REPLACE over bad bytes",
         str_replace,
         {"s:\xFF"
          "a\xFF",
          "s:\xFF", "s:-"},
         "-a-",
         -1},
        // TRIM, LTRIM, RTRIM
        {"big5 RTRIM(功,'\\')", str_rtrim2, {"s:" + gong, "s:\\"}, gong, -1, "big5"},
        {"big5 RTRIM(功\\\\,'\\')", str_rtrim2, {"s:" + gong + "\\\\", "s:\\"}, gong, -1, "big5"},
        {"big5 LTRIM('\\功','\\')", str_ltrim2, {"s:\\" + gong, "s:\\"}, gong, -1, "big5"},
        {"big5 TRIM('\\' FROM '\\功\\')", str_trim2, {"s:\\" + gong + "\\", "s:\\"}, gong, -1, "big5"},
        {"big5 TRIM('\\' FROM 功)", str_trim2, {"s:" + gong, "s:\\"}, gong, -1, "big5"},
        {"big5 LTRIM(功,lone lead)", str_ltrim2, {"s:" + gong, "s:\xA5"}, gong, -1, "big5"},
        {"gbk RTRIM(a乤,'a')", str_rtrim2, {"s:a" + ya, "s:a"}, "a" + ya, -1, "gbk"},
        {"gbk RTRIM(乤aa,'a')", str_rtrim2, {"s:" + ya + "aa", "s:a"}, ya, -1, "gbk"},
        {"gbk RTRIM(x乤乤a,'a乤')", str_rtrim2, {"s:x" + ya + ya + "a", "s:a" + ya}, "x", -1, "gbk"},
        {"gbk LTRIM(乤乤a,乤)", str_ltrim2, {"s:" + ya + ya + "a", "s:" + ya}, "a", -1, "gbk"},
        {"gbk RTRIM(乤  )", str_rtrim, {"s:" + ya + "  "}, ya, -1, "gbk"},
        {"gb18030 RTRIM(U+0080,'0')", str_rtrim2, {"s:" + u80, "s:0"}, u80, -1, "gb18030"},
        {"gb18030 LTRIM(00U+0080,'0')", str_ltrim2, {"s:00" + u80, "s:0"}, u80, -1, "gb18030"},
        // positions and pieces
        {"big5 INSTRB(功\\,'\\')", strb_str_p2, {"s:" + gong + "\\", "s:\\"}, "#3", -1, "big5"},
        {"gbk INSTRB(乤a,'a')", strb_str_p2, {"s:" + ya + "a", "s:a"}, "#3", -1, "gbk"},
        {"big5 INSTRB(a功,a+lead)", strb_str_p2, {"s:a" + gong, "s:a\xA5"}, "#0", -1, "big5"},
        {"big5 INSTR(a功,a+lead,-1)", str_str_p3, {"s:a" + gong, "s:a\xA5", "i:-1"}, "#0", -1, "big5"},
        {"big5 INSTR(功\\,'\\')", str_str_p2, {"s:" + gong + "\\", "s:\\"}, "#2", -1, "big5"},
        {"big5 SUBSTRING_INDEX(a功\\b,'\\',1)",
         str_substr_idx,
         {"s:a" + gong + "\\b", "s:\\", "i:1"},
         "a" + gong,
         -1,
         "big5"},
        {"big5 SUBSTRING_INDEX(a功\\b,'\\',-1)",
         str_substr_idx,
         {"s:a" + gong + "\\b", "s:\\", "i:-1"},
         "b",
         -1,
         "big5"},
        {"big5 SUBSTR(a功\\,2,1)", str_substr3, {"s:a" + gong + "\\", "i:2", "i:1"}, gong, -1, "big5"},
        {"big5 LEFTB(功a,1)", str_leftb, {"s:" + gong + "a", "i:1"}, " ", -1, "big5"},
        {"big5 RIGHTB(a功,1)", str_rightb, {"s:a" + gong, "i:1"}, " ", -1, "big5"},
        {"big5 LPAD(a,3,功)", str_lpad3, {"s:a", "i:3", "s:" + gong}, gong + gong + "a", -1, "big5"},
        {"big5 RPAD(功,2,'\\')", str_rpad3, {"s:" + gong, "i:2", "s:\\"}, gong + "\\", -1, "big5"},
        {"big5 LPAD(功功,1)", str_lpad2, {"s:" + gong + gong, "i:1"}, gong, -1, "big5"},
        {"big5 REVERSE(功\\)", str_reverse, {"s:" + gong + "\\"}, "\\" + gong, -1, "big5"},
        {"big5 TRANSLATE(功,'\\','/')", str_translate, {"s:" + gong, "s:\\", "s:/"}, gong, -1, "big5"},
        // case
        {"big5 LOWER(丕A)", str_lower, {"s:" + pi + "A"}, pi + "a", -1, "big5"},
        {"gbk UPPER(乤a)", str_upper, {"s:" + ya + "a"}, ya + "A", -1, "gbk"},
    });
}

// UPPER and LOWER copy bytes that do not decode and map the rest; nothing is dropped.
// INITCAP finds words by the set's letter class (é, ω and ideographs are letters).
TEST(TextFuncs, CaseKeepsEveryByteAndKnowsLetters) {
    // Some literals are split in two because a hex escape takes in all the hex digits that follow:
    // "\xFF" written directly before "cd" would be read as one oversized escape. For INITCAP an
    // ideograph counts as a letter, so the a in '中文abc' is inside a word and stays small, while a
    // byte that does not decode ends the word and the next letter is raised. The GBK and Big5 rows
    // show that a two-byte character inside a word does not end it.
    run({
        {"UPPER(X'FFFE')", str_upper, {"s:\xFF\xFE"}, "\xFF\xFE", -1},
        {"UPPER('ab' X'FF' 'cd')",
         str_upper,
         {"s:ab\xFF"
          "cd"},
         "AB\xFF"
         "CD",
         -1},
        {"LOWER(cut é)", str_lower, {"s:\xC3\x89\xC3"}, "\xC3\xA9\xC3", -1},
        {"LOWER(lone continuation)",
         str_lower,
         {"s:A\x80"
          "B"},
         "a\x80"
         "b",
         -1},
        {"INITCAP('déjà vu')", initcap, {"s:déjà vu"}, "Déjà Vu", -1},
        {"INITCAP('élan ÉLAN')", initcap, {"s:élan ÉLAN"}, "Élan Élan", -1},
        {"INITCAP('ωμέγα')", initcap, {"s:ωμέγα"}, "Ωμέγα", -1},
        {"INITCAP('中文abc d')", initcap, {"s:中文abc d"}, "中文abc D", -1},
        {"INITCAP(a byte that does not decode separates words)",
         initcap,
         {"s:a\xFF"
          "b c"},
         "A\xFF"
         "B C",
         -1},
        {"INITCAP latin1 'été x'", initcap, {"s:\xE9t\xE9 x"}, "\xC9t\xE9 X", -1, "latin1"},
        {"INITCAP gbk x乤a",
         initcap,
         {"s:x\x81\x61"
          "a"},
         "X\x81\x61"
         "a",
         -1,
         "gbk"},
        {"INITCAP big5 a丕B c",
         initcap,
         {"s:a\xA5\x41"
          "B c"},
         "A\xA5\x41"
         "b C",
         -1,
         "big5"},
    });
}

// The interpreter hands constants and column cells to "||": they must come back unchanged
// and still own their buffers, whichever side is NULL.
TEST(TextFuncs, ConcatLeavesOperandsIntact) {
    // Round 0 has two texts, round 1 a NULL on the right and round 2 a NULL on the left. The NULL
    // rounds matter because the result then equals one operand, which makes handing over its
    // buffer tempting.
    for (int null_side = 0; null_side < 3; null_side++) {
        OMVar args[2] = {txt("a constant longer than eight"), txt("another constant text")};
        if (null_side == 1) var_clear(&args[1]);
        if (null_side == 2) var_clear(&args[0]);
        // Copies the structures themselves, including their buffer pointers, to compare after the
        // call. The copies own nothing, so only args are cleared at the end.
        OMVar before[2] = {args[0], args[1]};
        // The texts are saved separately because comparing the structures would not notice a
        // change to the bytes their buffers hold.
        std::string text0 = str(args[0]), text1 = str(args[1]);
        OMVar r{};
        str_link(args, &r);
        for (int i = 0; i < 2; i++) {
            // Compares the whole structure, so a changed length, flag or pointer is caught as well
            // as a changed value.
            EXPECT_EQ(memcmp(&args[i], &before[i], sizeof(OMVar)), 0) << "operand " << i << " changed";
            EXPECT_EQ(str(args[i]), i ? text1 : text0);
        }
        // Result and operands are each cleared below; a buffer shared between them would be
        // released twice.
        EXPECT_NE(r.own_buf, args[0].own_buf);
        EXPECT_TRUE(r.own_buf == nullptr || r.own_buf != args[1].own_buf);
        var_clear(&r);
        var_clear(&args[0]);
        var_clear(&args[1]);
    }
}

// LPAD returning its argument refers to the argument's bytes; everything else is a copy.
TEST(TextFuncs, ResultsNeverAliasBeyondTheArgument) {
    // The text has exactly 12 characters and the target is 12, so there is nothing to pad or cut
    // and the function can hand back its argument.
    OMVar a[3] = {txt("abcdefghijkl"), i4(12), txt("x")}, r{};
    str_lpad3(a, &r);
    EXPECT_EQ(var_data(&r), var_data(&a[0]));
    // A null own_buf marks a borrowed result: it is valid only as long as the argument lives, and
    // there is no buffer of its own to release. That is why only the two text arguments are
    // cleared.
    EXPECT_EQ(r.own_buf, nullptr);
    var_clear(&a[0]);
    var_clear(&a[2]);
}

}  // namespace

namespace {

// REPLACE sizes its buffer for the worst case; when that would pass the length field it
// counts the real matches instead, so only a result that really is too long is refused.
TEST(TextFuncs, ReplaceRefusesOnlyResultsThatAreTooLong) {
    // At 300 bytes per replacement the worst case for a text of 1,000,000 characters is
    // 300,000,000 bytes, more than the 268,435,456 that SPACE refuses above.
    std::string to(300, 'x');
    // The text holds no 'a' at all, so the worst-case size is far too large but the real result is
    // just the input.
    OMVar a[3] = {txt(std::string(1000000, 'b')), txt("a"), txt(to)}, r{};
    // Must succeed before the length is read, hence ASSERT instead of EXPECT.
    ASSERT_EQ(raised([&] { str_replace(a, &r); }), 0);
    EXPECT_EQ(var_len(&r), 1000000u);
    // The old text is released before its slot is overwritten, since the assignment that follows
    // replaces the only reference to it.
    var_clear(&a[0]);
    a[0] = txt(std::string(1000000, 'a'));  // 300,000,000 bytes
    // Same input length, but now each character matches, so counting the matches confirms that the
    // result is too long and the call has to fail.
    EXPECT_EQ(raised([&] { str_replace(a, &r); }), ERR_STRING_TOO_LONG);
    for (OMVar& c : a) var_clear(&c);
    var_clear(&r);
}

}  // namespace
