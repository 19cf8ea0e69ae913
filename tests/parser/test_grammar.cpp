// test_grammar.cpp: the parser driver (results, syntax messages and their positions, the
// stack limit, heap blocks freed on every way out) and the grammar of type names, names
// and keyword classes, read through the parse modes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/containers/list.h"
#include "parser/parse_test_util.h"
#include "nodes/parse_nodes.h"
#include "sql/parser/parser.h"

namespace {

// Parse errors are queued on the thread's record, not on the parse, so they outlive the test that
// caused them. Clearing before and after keeps one test's entries out of another's counts.
class GrammarTest : public ::testing::Test {
protected:
    void SetUp() override { clear_error_slot(); }
    void TearDown() override { clear_error_slot(); }
};

// Parses text as a lone type name and hands back the single list element. The errors are copied
// out before the null check, so a caller sees them when no type came back as well as when a range
// error was queued beside a type that was still built.
Typenam* type_of(const char* text, std::vector<std::string>* errors = nullptr) {
    clear_error_slot();
    Parsed p = parse(text, PARSE_TYPE_NAME);
    if (errors) *errors = queued_errors();
    if (p.rc != 0 || length(p.result) != 1) return nullptr;
    return static_cast<Typenam*>(lfirst(p.result));
}

// The counterpart of type_of for modes whose one result is a plain string. The cast is unchecked,
// so mode must be one that yields text. A syntax error gives rc 1 and a raised error leaves rc at
// -1, and both come back as null with the queue left for the caller to read.
const char* text_of(const char* text, int mode) {
    clear_error_slot();
    Parsed p = parse(text, mode);
    if (p.rc != 0 || length(p.result) != 1) return nullptr;
    return static_cast<const char*>(lfirst(p.result));
}

// Bare semicolons and comments add no list cell, so the result is a null list. The queue is not
// cleared between the texts, so an error from one would also show up under those after it.
TEST_F(GrammarTest, EmptyRequestsGiveNoStatements) {
    for (const char* text : {"", "   ", "-- only a comment", "/* c */ ;; ;", "\n\t"}) {
        Parsed p = parse(text);
        EXPECT_EQ(p.rc, 0) << text;
        EXPECT_EQ(p.result, nullptr) << text;
        EXPECT_TRUE(queued_errors().empty()) << text;
    }
}

TEST_F(GrammarTest, ScalarTypes) {
    struct Case {
        const char* text;
        const char* name;
        // Numeric and interval types pack two numbers: the first in the high 16 bits, the second
        // in the low 16. NUMERIC(10,2) is 10 << 16 | 2 = 655362, and the default 0xC0000 is 12 <<
        // 16, precision 12 with scale 0. Character types hold the plain length, and -1 means no
        // modifier is recorded.
        int32_t type_mod;
        // Tells VARCHAR from CHAR and BIT VARYING from BIT, which share a name in the built type.
        int varying;
        const char* error;  // queued error code and text fragment, or null
    } cases[] = {
        {"FLOAT", "FLOAT", -1, 0, nullptr},
        {"FLOAT(20)", "FLOAT", -1, 0, nullptr},
        {"float(53)", "DOUBLE", -1, 0, nullptr},
        {"FLOAT(0)", "FLOAT", -1, 0, "19019|The precision of FLOAT cannot be below 1"},
        {"FLOAT(200)", "FLOAT", -1, 0, "19020|The precision of FLOAT cannot be above 128"},
        {"DOUBLE", "DOUBLE", -1, 0, nullptr},
        {"DOUBLE PRECISION", "DOUBLE", -1, 0, nullptr},
        {"NUMERIC", "NUMERIC", 0xC0000, 0, nullptr},
        {"NUMERIC(10,2)", "NUMERIC", 10 << 16 | 2, 0, nullptr},
        {"NUMERIC(10, 12)", "NUMERIC", 10 << 16 | 12, 0, "19022|NUMERIC scale 12 is not between 0 and 10"},
        {"NUMERIC(39)", "NUMERIC", 39 << 16, 0, "19021|NUMERIC precision 39 is not between 1 and 38"},
        {"DECIMAL", "NUMERIC", 0xC0000, 0, nullptr},
        {"DECIMAL(*, 4)", "NUMERIC", 12 << 16 | 4, 0, nullptr},
        {"DEC(10, *)", "NUMERIC", 10 << 16 | 3, 0, nullptr},
        {"DECIMAL(2, *)", "NUMERIC", 2 << 16 | 3, 0, "19024|DECIMAL scale 3 is not between 0 and 2"},
        {"NUMBER(2, *)", "NUMERIC", 2 << 16 | 3, 0, "19024|DECIMAL scale 3 is not between 0 and 2"},
        {"DECIMAL(*, 13)", "NUMERIC", 12 << 16 | 13, 0, "19024|DECIMAL scale 13 is not between 0 and 12"},
        {"DECIMAL(*)", "NUMERIC", 0xC0000, 0, nullptr},
        {"DECIMAL(*,*)", "NUMERIC", 0xC0003, 0, nullptr},
        {"DECIMAL(0)", "NUMERIC", 0, 0, "19023|DECIMAL precision 0 is not between 1 and 38"},
        {"VARCHAR(10)", "CHAR", 10, 1, nullptr},
        {"NCHAR VARYING(10)", "CHAR", 10, 1, nullptr},
        {"CHARACTER VARYING(10 CHAR)", "CHAR", 10, 1, nullptr},
        {"VARCHAR2(10)", "CHAR", 10, 1, nullptr},
        {"NATIONAL CHARACTER(4)", "CHAR", 4, 0, nullptr},
        {"CHAR", "CHAR", -1, 0, nullptr},
        {"CHAR(0)", "CHAR", 0, 0, "19025|A type's precision cannot be below 1"},
        {"CHAR(60001)", "CHAR", 60001, 0, "19026|A type's precision cannot be above 60000"},
        {"BIT VARYING(8)", "BIT", 8, 1, nullptr},
        {"BIT", "BIT", -1, 0, nullptr},
        {"RAW(16)", "BINARY", 16, 0, nullptr},
        {"BINARY", "BINARY", -1, 0, nullptr},
        {"DATE", "DATE", -1, 0, nullptr},
        {"TIME", "TIME", 3, 0, nullptr},
        {"TIME(2) WITH TIME ZONE", "TIME WITH TIME ZONE", 2, 0, nullptr},
        {"TIME(4)", "TIME", 4, 0, "2032|The largest scale of type TIME is 3"},
        {"DATETIME(3)", "DATETIME", 3, 0, nullptr},
        // Two unpositioned errors (961, then 971) share a position: one entry.
        {"DATETIME(11)", "DATETIME", 11, 0, "19207|Precision or scale subscript too large"},
        {"INTERVAL YEAR TO MONTH", "INTERVAL YEAR TO MONTH", 8 << 16, 0, nullptr},
        {"INTERVAL DAY(3) TO SECOND(2)", "INTERVAL DAY TO SECOND", 3 << 16 | 2, 0, nullptr},
        {"INTERVAL DAY TO SECOND", "INTERVAL DAY TO SECOND", 6 << 16 | 6, 0, nullptr},
        {"INTERVAL DAY(7) TO SECOND", "INTERVAL DAY TO SECOND", 7 << 16 | 6, 0,
         "2032|The largest precision of type INTERVAL DAY TO SECOND is 6"},
        {"INTERVAL SECOND", "INTERVAL SECOND", 9 << 16 | 6, 0, nullptr},
        {"INTERVAL SECOND(12, 9)", "INTERVAL SECOND", 12 << 16 | 9, 0, "2032|The largest scale of type INTERVAL SECOND is 6"},
        {"INTERVAL MINUTE(2) TO SECOND(1)", "INTERVAL MINUTE TO SECOND", 2 << 16 | 1, 0, nullptr},
        {"INTERVAL HOUR(10)", "INTERVAL HOUR", 10 << 16, 0, "2032|The largest precision of type INTERVAL HOUR is 9"},
        {"my_type", "MY_TYPE", -1, 0, nullptr},
    };
    // Rows with an error go through the same field checks as the others: a value out of range is
    // queued as an error, yet the parse succeeds and the type keeps the value as written, so
    // CHAR(60001) still has type_mod 60001.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> errors;
        Typenam* t = type_of(c.text, &errors);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->tag, T_Typenam);
        EXPECT_EQ(t->kind, 0);
        EXPECT_STREQ(t->name, c.name);
        EXPECT_EQ(t->type_mod, c.type_mod);
        EXPECT_EQ(t->varying, c.varying);
        if (c.error) {
            // The size must hold before errors[0] is read. ASSERT leaves the whole test function,
            // so a failure here also skips the remaining rows.
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0], c.error);
        } else {
            // The streamed errors[0] is evaluated only when the expectation fails, that is when
            // the vector has an element, so the empty case does not index into it.
            EXPECT_TRUE(errors.empty()) << errors[0];
        }
    }
}

// TIMESTAMP is built under the name DATETIME, so is_timestamp and auto_update are what keep the
// two apart. Without a precision it gets 6, and AUTO UPDATE turns the 'i' mark into 'u'.
TEST_F(GrammarTest, TimestampFlagsAndCharsets) {
    Typenam* t = type_of("TIMESTAMP");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name, "DATETIME");
    EXPECT_EQ(t->type_mod, 6);
    EXPECT_EQ(t->is_timestamp, 1);
    EXPECT_EQ(t->auto_update, 'i');
    t = type_of("TIMESTAMP(3) WITH TIME ZONE AUTO UPDATE");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name, "DATETIME WITH TIME ZONE");
    EXPECT_EQ(t->type_mod, 3);
    EXPECT_EQ(t->auto_update, 'u');
    t = type_of("DATETIME");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->is_timestamp, 0);
    EXPECT_EQ(t->auto_update, 0);
    // The length may follow the character set clause and still lands in type_mod. A bare charset
    // name is folded to upper case, while the quoted one below keeps its spelling.
    t = type_of("VARCHAR CHARACTER SET gbk (20)");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->charset, "GBK");
    EXPECT_EQ(t->type_mod, 20);
    t = type_of("CHAR CHARACTER SET 'utf8'");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->charset, "utf8");
    // After "::" a TIMESTAMP takes no time zone.
    clear_error_slot();
    EXPECT_EQ(parse("TIMESTAMP WITH TIME ZONE", PARSE_TYPE_NAME1).rc, 1);
    clear_error_slot();
    // The time zone is refused for TIMESTAMP in this mode, not for DATETIME, so the same clause
    // must still parse here.
    Parsed p = parse("DATETIME(2) WITH TIME ZONE", PARSE_TYPE_NAME1);
    ASSERT_EQ(p.rc, 0);
    EXPECT_STREQ(static_cast<Typenam*>(lfirst(p.result))->name, "DATETIME WITH TIME ZONE");
}

TEST_F(GrammarTest, CompositeAndReferenceTypes) {
    Typenam* t = type_of("sys_refcursor");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind, 1008);
    t = type_of("REF CURSOR");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind, 1008);
    // A reference may be written with a suffix or with a leading OF form, and both must give the
    // same kind and name. For example, "s.t % ROW TYPE" and "ROW TYPE OF s.t" both give 1009 and
    // "S.T", with the blanks around the percent sign dropped.
    struct Ref {
        const char* text;
        int kind;
        const char* name;
    } refs[] = {
        {"t%ROWTYPE", 1009, "T"},         {"s.t % ROW TYPE", 1009, "S.T"}, {"ROWTYPE OF t", 1009, "T"},
        {"ROW TYPE OF s.t", 1009, "S.T"}, {"t.c%TYPE", 1010, "T.C"},       {"TYPE OF v", 1010, "V"},
    };
    for (const Ref& r : refs) {
        SCOPED_TRACE(r.text);
        t = type_of(r.text);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->kind, r.kind);
        EXPECT_STREQ(t->name, r.name);
    }
    t = type_of("TABLE OF NUMBER(5) INDEX BY VARCHAR(10)");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind, 1006);
    // NUMBER(5) has no scale, so the low 16 bits stay 0 and the value is 327680.
    EXPECT_EQ(t->element->type_mod, 5 << 16);
    EXPECT_STREQ(t->index_type->name, "CHAR");
    t = type_of("VARYING ARRAY(10) OF DATE");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind, 1004);
    EXPECT_EQ(t->array_limit, 10);
    EXPECT_STREQ(t->element->name, "DATE");
    t = type_of("RECORD(a INT, b VARCHAR(3))");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind, 1003);
    ASSERT_EQ(length(t->fields), 2);
    // nth counts from 0, so this is the second member; the length check above makes sure it
    // exists.
    VarDef* b = static_cast<VarDef*>(nth(1, t->fields));
    EXPECT_EQ(b->tag, T_VarDef);
    EXPECT_STREQ(b->name, "B");
    EXPECT_EQ(b->type->type_mod, 3);
}

TEST_F(GrammarTest, TypeNameSpans) {
    Typenam* t = type_of("  NUMBER(5)\n");
    ASSERT_NE(t, nullptr);
    // Two blanks come first and NUMBER(5) is nine characters long, so the span runs from 2 to 11
    // with the end exclusive and the trailing newline left out. On the first line the positions
    // equal the offsets.
    EXPECT_EQ(t->span.start_off, 2);
    EXPECT_EQ(t->span.end_off, 11);
    EXPECT_EQ(t->span.start_pos, 2);
    EXPECT_EQ(t->span.end_pos, 11);
    // A positioned error sits at its rule: the "(0)" of FLOAT(0) on line 1.
    clear_error_slot();
    parse("FLOAT\n  (0)", PARSE_TYPE_NAME);
    ASSERT_NE(me()->parse_errs, nullptr);
    // A position packs the line in the high 16 bits and the column in the low 16, both counted
    // from 0. The bracket is on the second line after two blanks, giving 65538.
    EXPECT_EQ(me()->parse_errs->pos, 1 << 16 | 2);
}

// Trying one word in several modes pins down its keyword class: "type" is accepted as a column
// name and as a label but not as a token id, and "begin" is refused as a label yet accepted as a
// keyword. Unquoted words come back in upper case, quoted ones as written.
TEST_F(GrammarTest, NamesAndKeywordClasses) {
    struct Case {
        int mode;
        const char* text;
        const char* want;  // null: a syntax error
    } cases[] = {
        {PARSE_NAME, "a.b.c", "A.B.C"},
        {PARSE_NAME, "self.x", "SELF.X"},
        {PARSE_NAME, "t.where", "T.WHERE"},  // the extra words of name
        {PARSE_NAME, "t.select", nullptr},
        {PARSE_COLID, "type", "TYPE"},
        {PARSE_COLID, "language", "LANGUAGE"},
        {PARSE_COLID, "name", "NAME"},     // unreserved
        {PARSE_COLID, "select", nullptr},  // reserved: no ColId
        {PARSE_COLID, "join", nullptr},    // a label only
        {PARSE_TOKENID, "type", nullptr},
        {PARSE_COLLABEL, "select", "SELECT"},
        {PARSE_COLLABEL, "join", "JOIN"},
        {PARSE_COLLABEL, "type", "TYPE"},
        {PARSE_COLLABEL, "begin", nullptr},  // in no class
        {PARSE_USERID, "public", "PUBLIC"},
        {PARSE_FUNC_NAME, "between", "BETWEEN"},
        {PARSE_FUNC_NAME, "in", "IN"},
        {PARSE_FUNC_NAME, "pkg.f", "PKG.F"},
        {PARSE_DATABASE_NAME, "db1", "DB1"},
        {PARSE_SPACE_NAME, "main", "MAIN"},
        {PARSE_INDEX_NAME, "idx", "IDX"},
        {PARSE_FILE_NAME, "'/tmp/a.dbf'", "/tmp/a.dbf"},
        {PARSE_COLLATE, "COLLATE utf8_bin", "UTF8_BIN"},
        {PARSE_KEYWORD, "begin", "BEGIN"},
        {PARSE_KEYWORD, "within", "WITHIN"},
        {PARSE_KEYWORD, "'abc'", "abc"},
        {PARSE_KEYWORD, "xyz", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const char* got = text_of(c.text, c.mode);
        if (c.want) {
            EXPECT_STREQ(got, c.want);
        } else {
            EXPECT_EQ(got, nullptr);
            // text_of clears the queue before parsing, so this counts the current row's errors
            // alone.
            EXPECT_EQ(queued_errors().size(), 1u);
        }
    }
}

TEST_F(GrammarTest, LongDottedNameQueues305AndIsBuilt) {
    // Left part (a dotted name itself) plus right part plus 4 may reach 384 bytes.
    std::string a(127, 'a'), b(127, 'b');
    // The left part is 127 + 1 + 127 = 255 bytes, and 255 + 125 + 4 = 384 just fits.
    EXPECT_NE(text_of((a + "." + b + "." + std::string(125, 'c')).c_str(), PARSE_NAME), nullptr);
    EXPECT_TRUE(queued_errors().empty());
    // One byte more gives 255 + 126 + 4 = 385 and queues the error. The parse still succeeds, and
    // the name is built in full: 255 + 1 + 126 = 382 characters.
    Parsed p = parse(a + "." + b + "." + std::string(126, 'c'), PARSE_NAME);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(strlen(static_cast<const char*>(lfirst(p.result))), 382u);
    ASSERT_EQ(queued_errors().size(), 1u);
    EXPECT_EQ(queued_errors()[0], "19077|Name too long (more than 384 bytes)");
}

TEST_F(GrammarTest, SyntaxMessagesListExpectedTokensInSymbolOrder) {
    struct Case {
        int mode;
        const char* text;
        const char* message;
        int32_t pos;  // error position: end of the last good token
    } cases[] = {
        {PARSE_TYPE_NAME, "NUMERIC(", "syntax error, unexpected end of file, expecting ICONST", 8},
        {PARSE_TYPE_NAME, "DECIMAL(x", "syntax error, unexpected IDENT, expecting ICONST or '*'", 8},
        {PARSE_TYPE_NAME, "+", "syntax error, unexpected '+'", 0},
        // (An identifier alone is a statement: the call of a routine.)
        {PARSE_STATEMENTS, "1", "syntax error, unexpected ICONST, expecting end of file", 0},
        {PARSE_STATEMENTS, "; !", "syntax error, unexpected invalid token", 1},
        {PARSE_TYPE_NAME, "INTERVAL DAY TO\n YEAR",
         "syntax error, unexpected _YEAR, expecting _HOUR or _MINUTE or _SECOND", 15},
        // Every object kind may follow a create mode: no short list of them is offered.
        {PARSE_STATEMENTS, "CREATE OR REPLACE X", "syntax error, unexpected IDENT", 17},
        {PARSE_STATEMENTS, "CREATE FORCE", "syntax error, unexpected end of file", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        clear_error_slot();
        Parsed p = parse(c.text, c.mode);
        EXPECT_EQ(p.rc, 1);
        auto errors = queued_errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], std::string("19132|Expected: ") + c.message);
        // The position is where the last accepted token ends, not where the unexpected one starts.
        // In the INTERVAL row YEAR stands on the second line, but TO ends at column 15 of the
        // first, so the position is 15.
        EXPECT_EQ(me()->parse_errs->pos, c.pos);
    }
}

// The brackets close only after inner, so the parser has to hold the open levels at once. A depth
// of 2 with INT gives "RECORD(a RECORD(a INT))".
std::string nested_records(int depth, const char* inner) {
    std::string s;
    for (int i = 0; i < depth; i++) s += "RECORD(a ";
    s += inner;
    for (int i = 0; i < depth; i++) s += ")";
    return s;
}

TEST_F(GrammarTest, StackGrowsToTenThousandEntriesThenRunsOut) {
    // Each nesting level holds three entries (RECORD, '(' and the member's name).
    Parsed p = parse(nested_records(1000, "INT"), PARSE_TYPE_NAME);
    EXPECT_EQ(p.rc, 0);
    EXPECT_FALSE(p.blocks_left);
    EXPECT_TRUE(queued_errors().empty());

    clear_error_slot();
    // 3400 levels of three entries need 10200, past the ten thousand limit, whereas the 3000 of
    // the first parse fit. Running out is reported as rc 2 with a queued message, not as a raised
    // error.
    p = parse(nested_records(3400, "INT"), PARSE_TYPE_NAME);
    EXPECT_EQ(p.rc, 2);
    EXPECT_EQ(p.result, nullptr);
    EXPECT_FALSE(p.blocks_left);
    auto errors = queued_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "19132|Expected: memory exhausted");
}

TEST_F(GrammarTest, LexicalErrorInsideADeepParseFreesTheStack) {
    // The quote is not closed, so the closing brackets fall inside the literal and the lexer
    // raises while 500 records are still open. That leaves the parser by an exception instead of a
    // return, and its heap blocks must be released on that path too.
    Parsed p = parse(nested_records(500, "CHAR CHARACTER SET 'open"), PARSE_TYPE_NAME);
    EXPECT_EQ(p.raised, 592);
    EXPECT_FALSE(p.blocks_left);
}

TEST_F(GrammarTest, Atoi8) {
    // The lowest value has no positive counterpart in 64 bits, so it checks that the sign is
    // handled without overflow. The cases after it show that reading stops at the first character
    // that is not a digit and that an empty text gives 0.
    EXPECT_EQ(atoi8("  -9223372036854775808"), INT64_MIN);
    EXPECT_EQ(atoi8("9223372036854775807x"), INT64_MAX);
    EXPECT_EQ(atoi8("12a3"), 12);
    EXPECT_EQ(atoi8(""), 0);
    for (const char* t : {"9223372036854775808", "-9223372036854775809", "99999999999999999999"}) {
        try {
            atoi8(t);
            // Reached only when atoi8 returns. Without it a value that silently wrapped around
            // would pass the test.
            ADD_FAILURE() << t;
        } catch (const OMEx& e) {
            EXPECT_EQ(e.number, ERR_DATA_LEN) << t;
        }
    }
}

}  // namespace
