// test_shell.cpp: the SQL shell without a server: statements split by ';' and '/', answers
// rendered from recorded bytes as tables, errors with their position, script status, the
// shell's own commands and the types describe shows.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <algorithm>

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
    const char* lines[] = {"DECLARE",
                           "  x INT := 1;",
                           "BEGIN",
                           "  x := x + 1;",
                           "END;",
                           "/",
                           "begin;",
                           "Begin Work;",
                           "begin",
                           "  null;",
                           "end;",
                           "/",
                           "create or replace procedure p as",
                           "begin",
                           "  null;",
                           "end;",
                           "/",
                           "create table t (a int);",
                           "declare y int; begin y := 2; end;",
                           "/"};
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

// An import's warning carries its text, a zero and the refused line (and may come with
// zeros after): both are shown, then a line end and what follows.
TEST(Shell, AnImportWarningShowsItsTextItsLineAndWhatFollows) {
    struct Case {
        std::string wire, shown;
    } cases[] = {
        {std::string("Unique constraint violated\0" "1,a\0\0", 30), "WARNING: Unique constraint violated | 1,a\n"},
        {std::string("Unique constraint violated\0\0\0\0", 30), "WARNING: Unique constraint violated\n"},
    };
    for (const Case& c : cases) {
        bool failed = false;
        EXPECT_EQ(render_answer(decode_answer_bytes("W" + text(c.wire) + "I" + text("1") + "K"), &failed),
                  c.shown + "1 row inserted\n");
        EXPECT_FALSE(failed);
    }
}

// A column reference with an alias comes as "table.column%alias" (a set operation's
// columns as "X%X"): the heading is the alias; other names are shown whole.
TEST(Shell, HeadingsShowTheAlias) {
    struct Case {
        const char* wire;
        const char* shown;
    } cases[] = {{"X%X", "X"},       {"TT.X%Y", "Y"},    {"S.TT.X%Y", "Y"}, {"TT.X", "X"}, {"S.TT.X", "X"},
                 {"T.A+1", "T.A+1"}, {"EXPR1", "EXPR1"}, {"A%", "A%"},      {".X", ".X"}};
    for (const Case& c : cases) {
        std::string bytes = "A" + u32(1) + text(c.wire) + u32(5) + u32(0) + u32(0) + "R" + text(u32(1)) + "K";
        bool failed = false;
        std::string shown = render_answer(decode_answer_bytes(bytes), &failed);
        std::string h = c.shown;
        EXPECT_EQ(shown, h + "\n" + std::string(h.size(), '-') + "\n1\n(1 row)\n") << c.wire;
    }
}

TEST(Shell, ScriptStatusAndFailingLine) {
    std::vector<std::string> ran;
    auto exec = [&](const std::string& sql, ClientAnswer* a) {
        ran.push_back(sql);
        *a = decode_answer_bytes(sql == "bad" ? "E" + text(std::string("[E7] no\0", 8)) + "K" : std::string("K"));
        return true;
    };
    std::vector<std::string> shown;
    auto show = [&](const std::string& s) { shown.push_back(s); };
    // Each statement's answer is handed over as it comes, in order; a failure names its line.
    EXPECT_EQ(run_script("good;\n\nbad;\ngood;\n", "s.sql", exec, show), 1);
    EXPECT_EQ(shown, (std::vector<std::string>{"OK\n", "s.sql:3: ERROR 7: no\n", "OK\n"}));
    shown.clear(), ran.clear();
    EXPECT_EQ(run_script("good;\nbad;\ngood;\n", "s.sql", exec, show, true), 1);
    EXPECT_EQ(ran, (std::vector<std::string>{"good", "bad"}));
    shown.clear();
    EXPECT_EQ(run_script("good;\ngood\n", "s.sql", exec, show), 0);
    // A statement reading a stream cannot run from a script: refused without a request.
    ran.clear(), shown.clear();
    EXPECT_EQ(run_script("import table t from stream;\n", "s.sql", exec, show), 1);
    EXPECT_TRUE(ran.empty());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("s.sql:1: ERROR: a statement reading FROM STREAM"), std::string::npos) << shown[0];
}

// A script takes the prompt's commands: \x and \timing change how later answers show,
// describe and its list query the catalog, \import reads its file, a bad command fails
// the run with its line, and quit ends the run there.
TEST(Shell, ScriptsRunTheShellsCommands) {
    std::vector<std::string> ran;
    const std::string row = "A" + u32(1) + text("X") + u32(30) + u32(5) + u32(0) + "R" + text("a") + "K";
    auto exec = [&](const std::string& sql, ClientAnswer* a) {
        ran.push_back(sql);
        *a = decode_answer_bytes(
            sql.rfind("select", 0) == 0 && sql.find("all_") == std::string::npos ? row : std::string("K"));
        return true;
    };
    std::vector<std::string> imported;
    ShellImport import = [&](const std::string& stmt, const std::vector<std::string>& lines, ClientAnswer* a) {
        imported = lines;
        imported.insert(imported.begin(), stmt);
        *a = decode_answer_bytes("K");
        return true;
    };
    std::string file = ::testing::TempDir() + "shell_import.csv";
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("1,a\r\n2,b\n", f);
    fclose(f);
    std::vector<std::string> shown;
    auto show = [&](const std::string& s) { shown.push_back(s); };
    std::string script = "\\x on\nselect 1;\n\\timing on\nselect 2;\ndescribe t1\n\\d\n\\import " + file +
                         " import table t from stream\n\\import /no/such.csv import table t from stream\n"
                         "\\nope\nquit\nselect 3;\n";
    EXPECT_EQ(run_script(script, "s.sql", exec, show, false, import), 1);
    ASSERT_GE(shown.size(), 9u);
    EXPECT_EQ(shown[0], "Expanded display is on\n");
    EXPECT_EQ(shown[1], "-[ RECORD 1 ]-\nX | a\n(1 row)\n");  // expanded, no time yet
    EXPECT_EQ(shown[2], "Timing is on\n");
    EXPECT_EQ(shown[3].rfind("-[ RECORD 1 ]-\nX | a\n(1 row)\ntime: ", 0), 0u) << shown[3];
    EXPECT_NE(shown[4].find("s.sql:5: ERROR: no table or view t1"), std::string::npos) << shown[4];
    EXPECT_EQ(shown[5].rfind("no tables or views\n", 0), 0u) << shown[5];
    EXPECT_EQ(shown[6].rfind("OK\n", 0), 0u) << shown[6];
    EXPECT_EQ(imported, (std::vector<std::string>{"import table t from stream", "1,a", "2,b"}));
    EXPECT_EQ(shown[7], "s.sql:8: ERROR: cannot read /no/such.csv\n");
    EXPECT_EQ(shown[8], "s.sql:9: ERROR: unknown command \\nope (help lists the commands)\n");
    EXPECT_EQ(shown.size(), 9u);  // quit ended the run: select 3 never ran
    EXPECT_EQ(std::count(ran.begin(), ran.end(), std::string("select 3")), 0);
    unlink(file.c_str());
}

// Inserted rows are counted like changed ones; a statement that shows nothing says OK;
// binary values print as hexadecimal; the expanded display gives one block per row.
TEST(Shell, CountsOkBinaryAndExpanded) {
    bool failed = false;
    EXPECT_EQ(render_answer(decode_answer_bytes("I" + text("1") + "I" + text("2") + "K"), &failed),
              "2 rows inserted\n");
    EXPECT_EQ(render_answer(decode_answer_bytes("I" + text("7") + "K"), &failed), "1 row inserted\n");
    EXPECT_EQ(render_answer(decode_answer_bytes("K"), &failed), "OK\n");
    EXPECT_FALSE(failed);
    std::string bytes = "A" + u32(2) + text("B") + u32(33) + u32(3) + u32(0) + text("LONG_NAME") + u32(30) + u32(10) +
                        u32(0) + "R" + text(std::string("\x01\xab\0", 3)) + text("x") + "R" + u32(0) + text("y") + "K";
    EXPECT_EQ(render_answer(decode_answer_bytes(bytes), &failed), "B        | LONG_NAME\n"
                                                                  "---------+----------\n"
                                                                  "0x01AB00 | x\n"
                                                                  "NULL     | y\n"
                                                                  "(2 rows)\n");
    EXPECT_EQ(render_answer(decode_answer_bytes(bytes), &failed, true), "-[ RECORD 1 ]-\n"
                                                                        "B         | 0x01AB00\n"
                                                                        "LONG_NAME | x\n"
                                                                        "-[ RECORD 2 ]-\n"
                                                                        "B         | NULL\n"
                                                                        "LONG_NAME | y\n"
                                                                        "(2 rows)\n");
}

// A text holding a NUL byte is shown whole, the rest of its row and answer with it.
TEST(Shell, ATextWithANulByteIsShownWhole) {
    std::string value("+\0\0x", 4);
    std::string bytes = "A" + u32(2) + text("C") + u32(32) + u32(0) + u32(0) + text("N") + u32(5) + u32(0) + u32(0) +
                        "R" + text(value) + text(u32(7)) + "K";
    bool failed = false;
    std::string shown = render_answer(decode_answer_bytes(bytes), &failed);
    std::string want = "C    | N\n"
                       "-----+--\n" +
                       value + " | 7\n(1 row)\n";
    EXPECT_EQ(shown, want);
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    write_shown(f, shown);
    rewind(f);
    std::string back(shown.size() + 8, '?');
    back.resize(fread(back.data(), 1, back.size(), f));
    fclose(f);
    EXPECT_EQ(back, want);
}

// The shell's own commands, read on a line of their own; anything else is SQL.
TEST(Shell, CommandsAreRecognisedAndCheckedAndTheRestIsSql) {
    struct Case {
        const char* line;
        ShellCmdKind kind;
        const char* arg;
    } cases[] = {
        {"help", ShellCmdKind::HELP, ""},
        {"\\?", ShellCmdKind::HELP, ""},
        {"  QUIT ;", ShellCmdKind::QUIT, ""},
        {"exit", ShellCmdKind::QUIT, ""},
        {"\\q", ShellCmdKind::QUIT, ""},
        {"exit when x > 1;", ShellCmdKind::NONE, ""},  // a block's EXIT statement
        {"\\timing off", ShellCmdKind::TIMING, "off"},
        {"\\x", ShellCmdKind::EXPANDED, ""},
        {"\\x maybe", ShellCmdKind::BAD, "\\x takes on or off"},
        {"describe s.t1", ShellCmdKind::DESCRIBE, "s.t1"},
        {"desc t1;", ShellCmdKind::DESCRIBE, "t1"},
        {"\\d", ShellCmdKind::DESCRIBE, ""},  // no name: the list of tables and views
        {"\\import /tmp/a.csv import table t from stream", ShellCmdKind::IMPORT, "/tmp/a.csv"},
        {"\\import /tmp/a.csv select 1", ShellCmdKind::BAD, "usage: \\import FILE IMPORT|LOAD ... FROM STREAM ..."},
        {"\\nope", ShellCmdKind::BAD, "unknown command \\nope (help lists the commands)"},
        {"select 1;", ShellCmdKind::NONE, ""},
        {"helper_table;", ShellCmdKind::NONE, ""},
    };
    for (const Case& c : cases) {
        ShellCommand got = shell_command(c.line);
        EXPECT_EQ(got.kind, c.kind) << c.line;
        EXPECT_EQ(got.arg, c.arg) << c.line;
    }
    EXPECT_EQ(shell_command("\\import f.txt LOAD into t from stream").rest, "LOAD into t from stream");
    EXPECT_NE(shell_help().find("describe"), std::string::npos);
    EXPECT_TRUE(needs_stream("load data into t FROM\n stream"));
    EXPECT_FALSE(needs_stream("import table t from streams"));
    EXPECT_FALSE(needs_stream("select * from stream"));
}

TEST(Shell, DescribedTypesReadAsDeclared) {
    EXPECT_EQ(column_type_text("CHAR", 10, true), "VARCHAR(10)");
    EXPECT_EQ(column_type_text("CHAR", 3, false), "CHAR(3)");
    EXPECT_EQ(column_type_text("BINARY", 4, true), "VARBINARY(4)");
    EXPECT_EQ(column_type_text("NUMERIC", (12 << 16) | 2, false), "NUMERIC(12,2)");
    EXPECT_EQ(column_type_text("NUMERIC", 0, false), "NUMERIC");
    EXPECT_EQ(column_type_text("INTEGER", 0, false), "INTEGER");
}

}  // namespace
