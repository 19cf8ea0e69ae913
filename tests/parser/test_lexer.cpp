// test_lexer.cpp: the lexer: tokens and their values and positions, case folding per
// compatibility mode, literals and quoted names, the keyword merges and filter, lexical
// errors with their positions, and the secrets registered for redaction.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "core/base/redact.h"
#include "nodes/analyze_names.h"
#include "parser/parse_test_util.h"
#include "types/charset.h"

namespace {

class LexerTest : public ::testing::Test {
protected:
    void SetUp() override {
        clear_error_slot();
        clear_sql_secrets();
    }
    void TearDown() override {
        clear_error_slot();
        clear_sql_secrets();
    }
};

inline int32_t W(int line, int col) { return line << 16 | col; }

TEST_F(LexerTest, TokensCarryOffsetsAndLineColumnWords) {
    auto t = lex_all("select a,\n  bb from\tt");
    ASSERT_EQ(t.size(), 6u);
    struct Want {
        const char* name;
        int start_off, end_off;
        int32_t start_pos, end_pos;
    } want[] = {
        {"SELECT", 0, 6, W(0, 0), W(0, 6)},  {"IDENT", 7, 8, W(0, 7), W(0, 8)},  {"','", 8, 9, W(0, 8), W(0, 9)},
        {"IDENT", 12, 14, W(1, 2), W(1, 4)}, {"FROM", 15, 19, W(1, 5), W(1, 9)}, {"IDENT", 20, 21, W(1, 10), W(1, 11)},
    };
    for (size_t i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t[i].name, want[i].name);
        EXPECT_EQ(t[i].loc.start_off, want[i].start_off);
        EXPECT_EQ(t[i].loc.end_off, want[i].end_off);
        EXPECT_EQ(t[i].loc.start_pos, want[i].start_pos);
        EXPECT_EQ(t[i].loc.end_pos, want[i].end_pos);
    }
}

TEST_F(LexerTest, WordsFoldPerCompatibilityMode) {
    struct Case {
        int mode;  // -1: no session
        const char* want;
    } cases[] = {
        {-1, "SELECT IDENT:ABC FROM IDENT:T"},
        {COMPAT_NONE, "SELECT IDENT:ABC FROM IDENT:T"},
        {COMPAT_ORACLE, "SELECT IDENT:ABC FROM IDENT:T"},
        {COMPAT_POSTGRESQL, "SELECT:select IDENT:abc FROM:from IDENT:t"},
        {COMPAT_MYSQL, "SELECT:select IDENT:aBc FROM IDENT:t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        if (c.mode < 0) {
            EXPECT_EQ(lex_str("select aBc FROM t"), c.want);
        } else {
            SessionGuard s(c.mode);
            EXPECT_EQ(lex_str("select aBc FROM t"), c.want);
        }
    }
    // A multi-byte word folds by the UTF-8 case tables and stays one identifier.
    EXPECT_EQ(lex_str("\xC3\xA9t\xC3\xA9"), "IDENT:\xC3\x89T\xC3\x89");
}

TEST_F(LexerTest, QuotedNamesKeepCaseAndHideDots) {
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"\"a.Bc\"", "IDENT:a\x01"
                     "Bc"},
        {"`x y`", "IDENT:x y"},
        {"\"  pad  \"", "IDENT:pad"},
        {"\"a\"\"b\"", "IDENT:a\"b"},
        {"\"ab`", "IDENT:ab"},           // either quote closes
        {"\"select\"", "IDENT:select"},  // never a keyword
    };
    for (const Case& c : cases) EXPECT_EQ(lex_str(c.text), c.want) << c.text;
}

// quote_name always quotes: whatever the name and the session's folding of plain words,
// the text reads back as that one name (an empty name is refused, never another name).
TEST_F(LexerTest, QuoteNameReadsBackAsTheSameName) {
    struct Case {
        const char* name;
        const char* quoted;
        const char* lexed;  // the name as the lexer gives it back
    } cases[] = {
        {"T1", "\"T1\"", "IDENT:T1"},
        {"abc", "\"abc\"", "IDENT:abc"},       // lower case is kept, not folded
        {"a\"b", "\"a\"\"b\"", "IDENT:a\"b"},  // an embedded quote is doubled
        {"SELECT", "\"SELECT\"", "IDENT:SELECT"},  // a reserved word stays a name
        {"x; DROP TABLE t", "\"x; DROP TABLE t\"", "IDENT:x; DROP TABLE t"},
        {"1a b", "\"1a b\"", "IDENT:1a b"},
        {"\xE4\xB8\xAD\xC3\xA9", "\"\xE4\xB8\xAD\xC3\xA9\"", "IDENT:\xE4\xB8\xAD\xC3\xA9"},  // bytes as they are
        // a full stop of a quoted name (kept as 0x01) is written back as a full stop
        {"a\x01"
         "b",
         "\"a.b\"", "IDENT:a\x01"
                     "b"},
    };
    for (int mode : {COMPAT_NONE, COMPAT_POSTGRESQL, COMPAT_MYSQL}) {
        SessionGuard s(mode);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(mode));
            const std::string q = quote_name(c.name);
            EXPECT_EQ(q, c.quoted);
            EXPECT_EQ(lex_str(q.c_str()), c.lexed);
        }
    }
    EXPECT_EQ(quote_name(nullptr), "\"\"");
    EXPECT_EQ(lex_error_of(quote_name("").c_str()), ERR_IDENT_EMPTY);
    // schema.object: each part quoted on its own, a full stop inside a part kept inside
    EXPECT_EQ(quote_name("s", "T.x"), "\"s\".\"T.x\"");
    EXPECT_EQ(lex_str(quote_name("s", "T.x").c_str()), "IDENT:s '.' IDENT:T\x01x");
}

TEST_F(LexerTest, DoubleQuotesAreStringsOnlyInMysqlRequests) {
    SessionGuard s(COMPAT_MYSQL);
    EXPECT_EQ(lex_str("SELECT \"x\"", true), "SELECT SCONST:x");
    EXPECT_EQ(lex_str("SELECT \"x\"", false), "SELECT IDENT:x");
    EXPECT_EQ(lex_str("\"it\"\"s\"", true), "SCONST:it\"s");
}

TEST_F(LexerTest, StringLiterals) {
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"'It''s'", "SCONST:It's"},
        {"q'[It's]'", "SCONST:It's"},
        {"Q'(a)b)'", "SCONST:a)b"},
        {"q'{x}'", "SCONST:x"},
        {"q'<x>'", "SCONST:x"},
        {"q'!a'b!'", "SCONST:a'b"},
        {"q'\\x\\'", "SCONST:x"},
        {"N'abc'", "SCONST:abc"},
        {"M'abc'", "SCONST:abc"},
        {"''", ""},  // an empty SCONST has no text to show
        {"'\xE4\xB8\xAD'", "SCONST:\xE4\xB8\xAD"},
        {"abc'x'", "IDENT:ABC SCONST:x"},  // a quote ends a word; no prefix inside it
        {"n'abc'", "IDENT:N SCONST:abc"},  // only upper-case N and M prefix a string
    };
    for (const Case& c : cases) {
        std::string got = lex_str(c.text);
        if (c.want[0] == 0) EXPECT_EQ(got, "SCONST") << c.text;
        else EXPECT_EQ(got, c.want) << c.text;
    }
    // Lines inside a literal count: the next token is on line 1.
    auto t = lex_all("'a\nb' x");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].text, "a\nb");
    EXPECT_EQ(t[0].loc.end_pos, W(1, 2));
    EXPECT_EQ(t[1].loc.start_pos, W(1, 3));
}

TEST_F(LexerTest, HexStrings) {
    EXPECT_EQ(lex_str("X'0aFh'"), "BITCONST:0aF");
    EXPECT_EQ(lex_str("B'01'"), "BITCONST:01");
    EXPECT_EQ(lex_str("H'Ff'"), "BITCONST:Ff");
    EXPECT_EQ(lex_str("x'12'"), "BITCONST:12");
    EXPECT_EQ(lex_error_of("X'0G'"), ERR_BIT_STR);
    EXPECT_EQ(lex_error_of("X'0A''1'"), ERR_BIT_STR);  // a doubled quote is no hex digit
    EXPECT_EQ(lex_error_of("X'0A"), ERR_UNMATCHED_QUOTE);
}

TEST_F(LexerTest, Numbers) {
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"123456789", "ICONST:123456789"},
        {"1234567890", "FCONST:1234567890"},
        {"0000000001", "FCONST:0000000001"},
        {"1e5", "FCONST:1e5"},
        {"1.5", "FCONST:1.5"},
        {".5", "FCONST:.5"},
        {"1.", "FCONST:1."},
        {"1.5e-3", "FCONST:1.5e-3"},
        {"2E+10", "FCONST:2E+10"},
        {"1e", "FCONST:1e"},
        {"1..5", "ICONST:1 TWO_DOT:.. ICONST:5"},
        {"1abc", "ICONST:1 IDENT:ABC"},
        {"1.e5", "FCONST:1. IDENT:E5"},
        {"1.2.3", "FCONST:1.2 FCONST:.3"},
        {"t.c", "IDENT:T '.' IDENT:C"},
    };
    for (const Case& c : cases) EXPECT_EQ(lex_str(c.text), c.want) << c.text;
}

TEST_F(LexerTest, OperatorsAndPunctuation) {
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"a(+)", "IDENT:A _O_JOIN:(+)"},
        {"a (+ )", "IDENT:A '(' '+' ')'"},
        {"!= <> <= >= ||", "NE:<> NE:<> LE:<= GE:>= Op:||"},
        {":: := : ..", "TYPECAST::: ASSIGN::= ':' TWO_DOT:.."},
        {"% & * , ; = ? @ [ ] ^ ~ / - +", "'%' '&' '*' ',' ';' '=' '?' '@' '[' ']' '^' '~' '/' '-' '+'"},
        {"!", "invalid token"},
        {"{ } \\", "invalid token invalid token invalid token"},
        {"a--comment\nb", "IDENT:A IDENT:B"},
        {"a /* c \n */ b -- end", "IDENT:A IDENT:B"},
        {"/*+ INDEX(t i) */", "_HINT_TEXT: INDEX(t i) "},
    };
    for (const Case& c : cases) EXPECT_EQ(lex_str(c.text), c.want) << c.text;
    // The single byte 0xA1 is a blank.
    EXPECT_EQ(lex_str("a\xA1"
                      "b"),
              "IDENT:A IDENT:B");
}

TEST_F(LexerTest, LexicalErrorsAndTheirPositions) {
    struct Case {
        const char* text;
        int number;
        int32_t pos;  // the thread's error position (start word)
    } cases[] = {
        {"a\n /* open", ERR_UNTERMINATED_COMMENT, W(1, 1)},
        {"x /*+ hint", ERR_UNTERMINATED_COMMENT, W(0, 2)},
        {"'abc", ERR_UNMATCHED_QUOTE, W(0, 0)},
        {"a \"abc", ERR_UNMATCHED_DQUOTE, W(0, 2)},
        {"\"\"", ERR_IDENT_EMPTY, W(0, 0)},
        {"\"   \"", ERR_IDENT_EMPTY, W(0, 0)},
        {"a \"x%y\"", ERR_UNEXPECTED_TOKEN, W(0, 2)},
        {"q'#x#'", ERR_INCOMPLETE_CHAR, W(0, 0)},
        {"q'", ERR_UNMATCHED_QUOTE, W(0, 0)},
        {"ab \x01", ERR_INCOMPLETE_CHAR, W(0, 0)},  // reported at the last token returned
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        clear_error_slot();
        EXPECT_EQ(lex_error_of(c.text), c.number);
        EXPECT_EQ(me()->parse_pos, c.pos);
        EXPECT_EQ(me()->err_no, c.number);
    }
    // 586 carries the limit in its text.
    clear_error_slot();
    EXPECT_EQ(lex_error_of(("a " + std::string(128, 'x')).c_str()), ERR_IDENT_TOO_LONG);
    EXPECT_NE(strstr(me()->err_text, "128"), nullptr);
}

TEST_F(LexerTest, NamesUpTo127Bytes) {
    std::string w127(127, 'a'), w128(128, 'a');
    auto t = lex_all(w127.c_str());
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].name, "IDENT");
    EXPECT_EQ(t[0].text, std::string(127, 'A'));
    EXPECT_EQ(lex_error_of(w128.c_str()), ERR_IDENT_TOO_LONG);
    // Quoted: 127 bytes pass, 128 do not.
    EXPECT_EQ(lex_all(("\"" + w127 + "\"").c_str()).size(), 1u);
    EXPECT_EQ(lex_error_of(("\"" + w128 + "\"").c_str()), ERR_IDENT_TOO_LONG);
    // Multi-byte: 42 three-byte characters are 126 bytes, 43 are 129.
    std::string c3 = "\xE4\xB8\xAD", n42, n43;
    for (int i = 0; i < 42; i++) n42 += c3;
    n43 = n42 + c3;
    EXPECT_EQ(lex_all(n42.c_str()).size(), 1u);
    EXPECT_EQ(lex_error_of(n43.c_str()), ERR_IDENT_TOO_LONG);
}

TEST_F(LexerTest, MultiByteTestStaysInsideTheText) {
    // Texts ending inside a multi-byte character, in buffers of exactly their size (a
    // read past the end shows under the sanitizers): the lead byte begins no token.
    for (const char* tail : {"\xE4", "\xE4\xB8", "\xF0\x9F\x98"}) {
        std::string text = std::string("ab ") + tail;
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back(0);
        clear_error_slot();
        EXPECT_EQ(lex_error_of(buf.data()), ERR_INCOMPLETE_CHAR) << tail;
    }
    // Inside a string the truncated character is no closing quote either.
    std::vector<char> buf = {'\'', 'a', '\xE4', '\xB8', 0};
    EXPECT_EQ(lex_error_of(buf.data()), ERR_UNMATCHED_QUOTE);
}

// Lexes text in the given set; the error number raised (0 when none).
int lex_error_in(const char* text, CharSet* cs) {
    try {
        LexInfo li;
        lex_init(&li, text, cs, false);
        for (;;) {
            PSQL_YYSTYPE v;
            PSQL_YYLTYPE l;
            if (next_token(&li, &v, &l) == 0) return 0;
        }
    } catch (const OMEx& e) {
        return e.number;
    }
}

// A byte that is no character of the text's set is refused inside quotes as outside them
// (584, the unquoted name's error): a literal, a q-string or a quoted name is never cut
// or given replacement characters by the conversion after the scan.
TEST_F(LexerTest, BytesOutsideTheSetAreRefusedInQuotes) {
    struct Case {
        const char* text;
        const char* set;  // null: UTF-8 (no set given)
        int number;
        int32_t pos;
    } cases[] = {
        {"x\xFFy", nullptr, ERR_INCOMPLETE_CHAR, W(0, 0)},  // the unquoted rule
        {"select 'a\xFF" "b'", nullptr, ERR_INCOMPLETE_CHAR, W(0, 7)},
        {"N'\xC3'", nullptr, ERR_INCOMPLETE_CHAR, W(0, 0)},  // a lead byte without its continuation
        {"'\xE4\xB8'", nullptr, ERR_INCOMPLETE_CHAR, W(0, 0)},
        {"'\xC0\x80'", nullptr, ERR_INCOMPLETE_CHAR, W(0, 0)},  // an overlong form
        {"q'[\x80]'", nullptr, ERR_INCOMPLETE_CHAR, W(0, 0)},
        {"a \"x\xFFy\"", nullptr, ERR_INCOMPLETE_CHAR, W(0, 2)},
        {"`\xED\xA0`", nullptr, ERR_INCOMPLETE_CHAR, W(0, 0)},
        {"'\xC3\xA9' \"\xE4\xB8\xAD\" q'(\xF0\x9F\x98\x80)'", nullptr, 0, 0},
        {"'\xA6\xC1' \"\xA6\xC1\"", "gbk.gbk_chinese_ci", 0, 0},  // α in GBK
        {"'\x81' || 'a'", "gbk.gbk_chinese_ci", ERR_INCOMPLETE_CHAR, W(0, 0)},    // a lead byte alone
        {"\"\xA6\x20\"", "gbk.gbk_chinese_ci", ERR_INCOMPLETE_CHAR, W(0, 0)},
        {"'\xFF\x81' \"\xE9\"", "latin1.latin1_swedish_ci", 0, 0},  // every Latin-1 byte is a character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        clear_error_slot();
        EXPECT_EQ(lex_error_in(c.text, c.set ? load_charset(c.set) : nullptr), c.number);
        if (c.number) {
            EXPECT_EQ(me()->parse_pos, c.pos);
        }
    }
}

TEST_F(LexerTest, KeywordFilterOnlyAfterADmlKeyword) {
    SessionGuard s(COMPAT_NONE, "TYPE,LEVEL");
    EXPECT_EQ(lex_str("SELECT type FROM t"), "SELECT IDENT:TYPE FROM IDENT:T");
    EXPECT_EQ(lex_str("CREATE TABLE t(type INT)"), "CREATE TABLE IDENT:T '(' TYPE IDENT:INT ')'");
    EXPECT_EQ(lex_str("type SELECT level"), "TYPE SELECT IDENT:LEVEL");
    // Exact, case-sensitive search of the folded word: "TYP" is not "TYPE".
    EXPECT_EQ(lex_str("SELECT typ"), "SELECT IDENT:TYP");
}

TEST_F(LexerTest, KeywordMergesAndLookAhead) {
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"UNION JOIN", "UNIONJOIN:UNION"},
        {"UNION ALL", "UNION ALL"},
        {"DOUBLE PRECISION", "_DOUBLE:DOUBLE"},
        {"DOUBLE x", "_DOUBLE:DOUBLE IDENT:X"},
        {"PARALLEL 4", "PARALLEL ICONST:4"},
        {"PARALLEL x", "IDENT:PARALLEL IDENT:X"},
        {"ACCOUNT LOCK", "ACCOUNT _LOCK:LOCK"},
        {"ACCOUNT UNLOCK", "ACCOUNT UNLOCK"},
        {"ACCOUNT x", "IDENT:ACCOUNT IDENT:X"},
        {"FOR i IN REVERSE 1..3", "FOR IDENT:I _IN:IN REVERSE ICONST:1 TWO_DOT:.. ICONST:3"},
        {"REVERSE", "IDENT:REVERSE"},
        {"TRIM(x)", "IDENT:TRIM '(' IDENT:X ')'"},
    };
    for (const Case& c : cases) EXPECT_EQ(lex_str(c.text), c.want) << c.text;

    // A merged token spans both words; after an undone look-ahead the next token keeps
    // its own place.
    auto t = lex_all("UNION\n  JOIN");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].loc.start_off, 0);
    EXPECT_EQ(t[0].loc.end_off, 12);
    EXPECT_EQ(t[0].loc.end_pos, W(1, 6));
    t = lex_all("UNION\n  ALL  PARALLEL\n x");
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[1].loc.start_pos, W(1, 2));
    EXPECT_EQ(t[1].loc.start_off, 8);
    EXPECT_EQ(t[2].name, "IDENT");
    EXPECT_EQ(t[2].loc.start_pos, W(1, 7));
    EXPECT_EQ(t[3].loc.start_pos, W(2, 1));
}

TEST_F(LexerTest, DmlKeywordFlagAndLastToken) {
    LexInfo li;
    lex_init(&li, "CREATE x INSERT", nullptr, false);
    PSQL_YYSTYPE v;
    PSQL_YYLTYPE l;
    EXPECT_EQ(base_yylex(&v, &l, &li), psql_token_code("CREATE"));
    EXPECT_EQ(li.dml_keyword, 0);
    base_yylex(&v, &l, &li);
    EXPECT_EQ(li.last_token, psql_token_code("IDENT"));
    base_yylex(&v, &l, &li);
    EXPECT_EQ(li.dml_keyword, 1);
}

// The secrets of a client request are masked in what the logs record.
std::string redacted(const char* sql) {
    char out[512];
    int n = redact_cur_sql(sql, (int)strlen(sql), out, sizeof out);
    return std::string(out, (size_t)n);
}

TEST_F(LexerTest, SecretsAreRegisteredForRedaction) {
    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"CREATE USER u IDENTIFIED BY 'pw1' ACCOUNT UNLOCK", "CREATE USER u IDENTIFIED BY *** ACCOUNT UNLOCK"},
        {"alter user u identified by Secret2", "alter user u identified by ***"},
        {"START DATABASE WITH PASSWORD 'k'", "START DATABASE WITH PASSWORD ***"},
        {"USE db USER = u PASSWORD = 'p'", "USE db USER = u PASSWORD = ***"},
        {"CREATE ENCRYPTOR 'e1' BY 'key'", "CREATE ENCRYPTOR 'e1' BY ***"},
        {"ALTER USER u PASSWORD EXPIRE", "ALTER USER u PASSWORD EXPIRE"},
        {"ENCRYPT USER u BY 'e1'", "ENCRYPT USER u BY 'e1'"},
        // A routine's body keeps the passwords of its user and link statements; so does
        // the routine's printed text, which is masked the same way wherever it is shown.
        {"CREATE PROCEDURE p IS BEGIN CREATE USER u IDENTIFIED BY 'a;b''c'; CREATE DATABASE LINK l CONNECT TO "
         "'h' USER v IDENTIFIED BY pw2; END",
         "CREATE PROCEDURE p IS BEGIN CREATE USER u IDENTIFIED BY ***; CREATE DATABASE LINK l CONNECT TO 'h' USER v "
         "IDENTIFIED BY ***; END"},
        {"CREATE PROCEDURE \"P\" IS BEGIN ALTER USER \"U\" IDENTIFIED BY 'x''y' ACCOUNT UNLOCK; CREATE PUBLIC "
         "DATABASE LINK \"L\" CONNECT TO 'h' USER \"V\" IDENTIFIED BY 'z'; END",
         "CREATE PROCEDURE \"P\" IS BEGIN ALTER USER \"U\" IDENTIFIED BY *** ACCOUNT UNLOCK; CREATE PUBLIC DATABASE "
         "LINK \"L\" CONNECT TO 'h' USER \"V\" IDENTIFIED BY ***; END"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        clear_sql_secrets();
        lex_all(c.sql, true);
        EXPECT_EQ(redacted(c.sql), c.want);
        // Looked at, secrets or not: the logs show the (masked) text, not "***".
        EXPECT_TRUE(sql_secrets_known(c.sql));
    }
    // Internal texts register nothing.
    clear_sql_secrets();
    const char* internal = "CREATE USER u IDENTIFIED BY 'pw'";
    lex_all(internal, false);
    EXPECT_EQ(redacted(internal), internal);
    EXPECT_FALSE(sql_secrets_known(internal));
    // A secret the lexer fails on is already masked when the error is raised.
    clear_sql_secrets();
    const char* broken = "CREATE USER u IDENTIFIED BY 'unterminated";
    EXPECT_EQ(lex_error_of(broken, true), ERR_UNMATCHED_QUOTE);
    EXPECT_EQ(redacted(broken), "CREATE USER u IDENTIFIED BY***");
}

TEST_F(LexerTest, TheUnscannedRestOfATextNamingASecretIsMasked) {
    // An error raised after the first tokens (a syntax error early in the text) must not
    // log a later password: until the scan ends, the rest counts as secret.
    const char* sql = "CREATE USER u IDENTIFIED BY 'pw'";
    clear_sql_secrets();
    LexInfo li;
    lex_init(&li, sql, nullptr, true);
    EXPECT_EQ(redacted(sql), "***");
    PSQL_YYSTYPE v;
    PSQL_YYLTYPE l;
    base_yylex(&v, &l, &li);  // CREATE
    base_yylex(&v, &l, &li);  // USER
    EXPECT_EQ(redacted(sql), "CREATE USER***");
    lex_all(sql, true);  // scanned to the end: only the secret itself stays masked
    EXPECT_EQ(redacted(sql), "CREATE USER u IDENTIFIED BY ***");
    // A text that names no secret keyword is shown as it is scanned.
    const char* plain = "SELECT a FROM t WHERE b = 'x'";
    clear_sql_secrets();
    lex_init(&li, plain, nullptr, true);
    EXPECT_EQ(redacted(plain), plain);
}

}  // namespace
