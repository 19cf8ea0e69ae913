// test_shell.cpp: the SQL shell without a server: statements split by ';' and '/', answers
// rendered from recorded bytes as tables, errors with their position, and script status.
#include <gtest/gtest.h>

#include "harness/sql_script.h"
#include "harness/wire_bytes.h"
#include "shell/shell.h"

namespace {

std::string u32(uint32_t v) { return wire_u32(v); }
std::string text(const std::string& t) { return wire_text(t); }

TEST(Shell, StatementsEndWithSemicolonOrSlash) {
    StatementSplitter sp;
    std::vector<std::string> got;
    const char* lines[] = {"select 1;", "",    "select 'a;", "b';", "declare x int", "begin",
                           "  x = 1",   "end", "/",          "/",   "y ;  "};
    for (const char* l : lines)
        if (sp.add_line(l)) got.push_back(sp.take());
    // A ';' inside quotes does not end a statement; a lone '/' ends one (and nothing when
    // no statement is pending).
    std::vector<std::string> want = {"select 1", "select 'a;\nb'", "declare x int\nbegin\n  x = 1\nend", "y"};
    EXPECT_EQ(got, want);
}

// A procedural block or routine definition keeps its inner ';' lines: only '/' ends it.
// BEGIN alone on a line ending in ';' (with TRANSACTION, TRAN or WORK or not) starts a
// transaction and ends there.
TEST(Shell, BlocksEndOnlyWithSlash) {
    StatementSplitter sp;
    std::vector<std::string> got;
    const char* lines[] = {"DECLARE",   "  x INT := 1;", "BEGIN",       "  x := x + 1;", "END;",
                           "/",         "begin;",       "Begin Work;",  "begin",         "  null;",
                           "end;",      "/",            "create or replace procedure p as", "begin",
                           "  null;",   "end;",         "/",            "create table t (a int);",
                           "declare y int; begin y := 2; end;", "/"};
    for (const char* l : lines)
        if (sp.add_line(l)) got.push_back(sp.take());
    std::vector<std::string> want = {"DECLARE\n  x INT := 1;\nBEGIN\n  x := x + 1;\nEND",
                                     "begin",
                                     "Begin Work",
                                     "begin\n  null;\nend",
                                     "create or replace procedure p as\nbegin\n  null;\nend",
                                     "create table t (a int)",
                                     "declare y int; begin y := 2; end"};
    EXPECT_EQ(got, want);
}

TEST(Shell, AnswersAsTablesAndErrorsWithPosition) {
    std::string bytes = "A" + u32(2) + text("ID") + u32(5) + u32(0) + u32(0) + text("NAME") + u32(30) + u32(10) +
                        u32(0) + "R" + text(u32(7)) + text("seven") + "R" + text(u32(12)) + u32(0) + "U" + u32(2) +
                        "E" + text(std::string("[E19132 L3 C5] bad\0", 19)) + "K";
    bool failed = false;
    std::string shown = render_answer(decode_answer_bytes(bytes), &failed);
    EXPECT_TRUE(failed);
    EXPECT_EQ(shown, "ID | NAME\n"
                     "---+------\n"
                     "7  | seven\n"
                     "12 | NULL\n"
                     "(2 rows)\n"
                     "2 rows affected\n"
                     "ERROR 19132 at line 3, column 5: bad\n");
}

// A column reference with an alias comes as "table.column%alias" (a set operation's
// columns as "X%X"): the heading is the alias; other names are shown whole.
TEST(Shell, HeadingsShowTheAlias) {
    struct Case {
        const char* wire;
        const char* shown;
    } cases[] = {{"X%X", "X"}, {"TT.X%Y", "Y"}, {"S.TT.X%Y", "Y"}, {"TT.X", "TT.X"}, {"EXPR1", "EXPR1"}, {"A%", "A%"}};
    for (const Case& c : cases) {
        std::string bytes = "A" + u32(1) + text(c.wire) + u32(5) + u32(0) + u32(0) + "R" + text(u32(1)) + "K";
        bool failed = false;
        std::string shown = render_answer(decode_answer_bytes(bytes), &failed);
        std::string h = c.shown;
        EXPECT_EQ(shown, h + "\n" + std::string(h.size(), '-') + "\n1\n(1 row)\n") << c.wire;
    }
}

TEST(Shell, ScriptStatusAndFailingLine) {
    auto exec = [](const std::string& sql, ClientAnswer* a) {
        *a = decode_answer_bytes(sql == "bad" ? "E" + text(std::string("[E7] no\0", 8)) + "K" : std::string("K"));
        return true;
    };
    std::string out;
    EXPECT_EQ(run_script("good;\n\nbad;\ngood;\n", "s.sql", exec, &out), 1);
    EXPECT_EQ(out, "s.sql:3: ERROR 7: no\n");
    out.clear();
    EXPECT_EQ(run_script("good;\ngood\n", "s.sql", exec, &out), 0);
}

}  // namespace
