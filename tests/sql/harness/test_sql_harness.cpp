// test_sql_harness.cpp: the SQL script runner on recorded answer bytes: statement and
// error records, the error-row match with placeholders, result rows with rowsort, and
// the first difference reported with file and line.
#include <gtest/gtest.h>

#include <map>

#include "harness/sql_script.h"
#include "harness/wire_bytes.h"

namespace {

std::string u32(uint32_t v) { return wire_u32(v); }
std::string text(const std::string& t) { return wire_text(t); }

// A result set of (INTEGER, CHAR) rows, then 'K'.
std::string rows_answer(const std::vector<std::pair<int, std::string>>& rows) {
    std::string a = "A" + u32(2) + text("N") + u32(5) + u32(0) + u32(0) + text("S") + u32(30) + u32(10) + u32(0);
    for (auto& [n, s] : rows) a += "R" + text(u32(uint32_t(n))) + text(s);
    return a + "K";
}
std::string error_answer(const std::string& t) { return "E" + text(t + std::string(1, '\0')) + "K"; }

struct Recorded {
    std::map<std::string, std::string> answers;  // statement -> recorded bytes
    SqlExecutor exec() {
        return [this](const std::string& sql, ClientAnswer* a) {
            auto it = answers.find(sql);
            *a = decode_answer_bytes(it == answers.end() ? std::string("K") : it->second);
            return true;
        };
    }
};

TEST(SqlHarness, RecordsPassOnMatchingAnswers) {
    Recorded r;
    r.answers["select n, s from t"] = rows_answer({{2, "b"}, {1, "a"}});
    // Row 1009 "期待符号: %s" of code 19132: its placeholder matches any text.
    r.answers["select ("] = error_answer("[E19132 L1 C8] \xe6\x9c\x9f\xe5\xbe\x85\xe7\xac\xa6\xe5\x8f\xb7: )");
    std::string script = "# name: recorded\n\nstatement ok\ncreate table t(n int)\n\nstatement error 1009\nselect (\n\n"
                         "query IT rowsort names=N,S\nselect n, s from t\n----\n1\ta\n2\tb\n";
    ScriptResult res = run_sql_script("rec.test", script, r.exec());
    EXPECT_TRUE(res.ok) << res.message;
    EXPECT_EQ(res.records, 3);
}

// A value holding CR LF line breaks (a plan text) is one expected line per line, CR shown
// as \r and no empty line after a final break; a value without one is unchanged.
TEST(SqlHarness, AValueWithLineBreaksIsComparedLineByLine) {
    Recorded r;
    r.answers["explain"] = rows_answer({{1, "a\r\nb\r\n\r\n"}});
    r.answers["one"] = rows_answer({{1, "a\rb"}});
    ScriptResult res = run_sql_script("m.test", "query IT\nexplain\n----\n1\ta\\r\nb\\r\n\\r\n\nquery IT\none\n----\n1\ta\rb\n",
                                      r.exec());
    EXPECT_TRUE(res.ok) << res.message;
    res = run_sql_script("m.test", "query IT\nexplain\n----\n1\ta\\r\nb\n", r.exec());
    EXPECT_FALSE(res.ok);
}

// "{{N*text}}" in a statement is N copies of text; braces without a count stay as written.
TEST(SqlHarness, ARepeatInAStatementIsExpanded) {
    Recorded r;
    r.answers["select 1 union all select 1 union all select 1 {{x*y}} {{}}"] = rows_answer({{1, "a"}});
    ScriptResult res =
        run_sql_script("rep.test", "query IT\nselect 1{{2* union all select 1}} {{x*y}} {{}}\n----\n1\ta\n", r.exec());
    EXPECT_TRUE(res.ok) << res.message;
}

TEST(SqlHarness, FirstDifferenceIsReportedWithFileAndLine) {
    Recorded r;
    r.answers["select n, s from t"] = rows_answer({{1, "a"}, {2, "x"}});
    r.answers["bad"] = error_answer("[E19132] \xe6\x9c\x9f\xe5\xbe\x85\xe7\xac\xa6\xe5\x8f\xb7: )");
    struct Case {
        std::string script;
        std::string want_prefix;
    } cases[] = {
        {"query IT\nselect n, s from t\n----\n1\ta\n2\tb\n", "f.test:5: expected row: 2\tb got: 2\tx"},
        {"query I\nselect n, s from t\n----\n1\ta\n", "f.test:1: expected 1 columns, got 2"},
        {"statement ok\nbad\n", "f.test:1: statement failed: [E19132]"},
        {"\n\nstatement error 1010\nbad\n", "f.test:3: expected error 1010, got:"},
        {"statement error 1009\nfine\n", "f.test:1: statement succeeded, expected error 1009"},
        {"query IT\nselect n, s from t\n----\n1\ta\n2\tx\n3\tc\n", "f.test:6: missing row, expected: 3\tc"},
        {"frobnicate\n", "f.test:1: unknown record: frobnicate"},
        {"query IT names=N,T\nselect n, s from t\n----\n1\ta\n2\tx\n", "f.test:1: expected columns N,T, got: N,S"},
    };
    for (const Case& c : cases) {
        ScriptResult res = run_sql_script("f.test", c.script, r.exec());
        EXPECT_FALSE(res.ok) << c.script;
        EXPECT_EQ(res.message.substr(0, c.want_prefix.size()), c.want_prefix) << res.message;
    }
}

TEST(SqlHarness, ErrorRowMatchNeedsCodeAndText) {
    struct Case {
        const char* text;
        int row;
        bool match;
    } cases[] = {
        {"[E19132] \xe6\x9c\x9f\xe5\xbe\x85\xe7\xac\xa6\xe5\x8f\xb7: x", 1009, true},
        {"[E19132] other text", 1009, false},                                           // same code, other row's text
        {"[E19133] \xe6\x9c\x9f\xe5\xbe\x85\xe7\xac\xa6\xe5\x8f\xb7: x", 1009, false},  // other code
        {"[E1] head\r\n\t[E19132 L2 C3] \xe6\x9c\x9f\xe5\xbe\x85\xe7\xac\xa6\xe5\x8f\xb7: y", 1009, true},
    };
    for (const Case& c : cases) EXPECT_EQ(error_matches_row(c.text, c.row), c.match) << c.text;
}

TEST(SqlHarness, ErrorCodeMatchTakesTheHeadsCodeAndText) {
    struct Case {
        const char* text;
        int code;
        const char* want;
        bool match;
    } cases[] = {
        {"[E50001 L3 C5] quota exceeded", 50001, "quota exceeded", true},
        {"[E50001] quota exceeded", 50001, "", true},
        {"[E50001] quota exceeded", 50001, "quota", false},
        {"[E50002] quota exceeded", 50001, "", false},
        {"[E1] head\r\n\t[E50001] x", 50001, "", false},  // only the head counts
    };
    for (const Case& c : cases) EXPECT_EQ(error_matches_code(c.text, c.code, c.want), c.match) << c.text;
    Recorded r;
    r.answers["raise"] = error_answer("[E50001 L1 C1] quota exceeded");
    EXPECT_TRUE(run_sql_script("c.test", "statement error code 50001 quota exceeded\nraise\n", r.exec()).ok);
    EXPECT_FALSE(run_sql_script("c.test", "statement error code 50002\nraise\n", r.exec()).ok);
}

}  // namespace

namespace {

// "connect <words>" hands its words to the connector; a refused login, or a script run
// without a connector, stops at that record.
TEST(SqlHarness, ConnectRecordLogsInAgainWithItsWords) {
    Recorded r;
    std::vector<std::string> logins;
    SqlConnector ok = [&](const std::string& words) {
        logins.push_back(words);
        return true;
    };
    std::string script = "statement ok\nset a to 1\n\nconnect RESULT=CHAR\n\nconnect\n\nstatement ok\nset a to 2\n";
    ScriptResult res = run_sql_script("c.test", script, r.exec(), ok);
    EXPECT_TRUE(res.ok) << res.message;
    EXPECT_EQ(res.records, 4);
    EXPECT_EQ(logins, (std::vector<std::string>{"RESULT=CHAR", ""}));

    SqlConnector refused = [](const std::string&) { return false; };
    res = run_sql_script("c.test", script, r.exec(), refused);
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(res.line, 4);
    res = run_sql_script("c.test", script, r.exec());
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(res.line, 4);
}

}  // namespace

namespace {

// "connect refused" passes only when the login fails; "restart" and "file" reach the
// server's hooks, the file's lines compared with a CR shown as "\r".
TEST(SqlHarness, RefusedLoginRestartAndFileRecords) {
    Recorded r;
    int restarts = 0;
    std::string file_text = "#head:\r\n trust a b from anywhere\r\n";
    SqlServerHooks hooks;
    hooks.restart = [&] { return ++restarts > 0; };
    hooks.read_file = [&](const std::string& path, std::string* out) {
        if (path != "SETUP/trust.ini") return false;
        *out = file_text;
        return true;
    };
    SqlConnector refuse = [](const std::string& words) { return words.find("GUEST") == std::string::npos; };
    std::string good = "connect refused USER=GUEST\n\nrestart\n\nfile SETUP/trust.ini\n----\n#head:\\r\n"
                       " trust a b from anywhere\\r\n";
    ScriptResult res = run_sql_script("h.test", good, r.exec(), refuse, &hooks);
    EXPECT_TRUE(res.ok) << res.message;
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(res.records, 3);

    struct Case {
        std::string script;
        std::string want_prefix;
    } cases[] = {
        {"connect refused USER=SYSDBA\n", "h.test:1: login succeeded"},
        {"file SETUP/trust.ini\n----\n#head:\n", "h.test:3: expected line: #head: got: #head:\\r"},
        {"file SETUP/trust.ini\n----\n#head:\\r\n", "h.test:1: unexpected line:  trust a b"},
        {"file SETUP/trust.ini\n----\n#head:\\r\n trust a b from anywhere\\r\nmore\n",
         "h.test:5: missing line, expected: more"},
        {"file SETUP/other\n----\n", "h.test:1: cannot read file SETUP/other"},
    };
    for (const Case& c : cases) {
        res = run_sql_script("h.test", c.script, r.exec(), refuse, &hooks);
        EXPECT_FALSE(res.ok) << c.script;
        EXPECT_EQ(res.message.substr(0, c.want_prefix.size()), c.want_prefix) << res.message;
    }
    // Without hooks the records are unknown.
    res = run_sql_script("h.test", "restart\n", r.exec(), refuse);
    EXPECT_FALSE(res.ok);
}

// "write" hands the lines after "----", each with a line feed, to the server's hook.
TEST(SqlHarness, WriteRecords) {
    Recorded r;
    std::map<std::string, std::string> files;
    SqlServerHooks hooks;
    hooks.write_file = [&](const std::string& path, const std::string& text) {
        if (path == "RO/x") return false;
        files[path] = text;
        return true;
    };
    ScriptResult res = run_sql_script("h.test", "write OVOCA/W.TXT\n----\nabc def\n中文\n\nwrite E\n----\n",
                                      r.exec(), nullptr, &hooks);
    EXPECT_TRUE(res.ok) << res.message;
    EXPECT_EQ(res.records, 2);
    EXPECT_EQ(files["OVOCA/W.TXT"], "abc def\n中文\n");
    EXPECT_EQ(files["E"], "");
    res = run_sql_script("h.test", "write RO/x\n----\na\n", r.exec(), nullptr, &hooks);
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(res.message, "h.test:1: cannot write file RO/x");
    res = run_sql_script("h.test", "write A\n----\na\n", r.exec());
    EXPECT_FALSE(res.ok);
}

// "stream" sends the file's lines with the import number and pieces asked for, and
// compares the position, the refused lines and the error with the lines after "----".
TEST(SqlHarness, StreamRecords) {
    Recorded r;
    SqlServerHooks hooks;
    hooks.read_file = [&](const std::string& path, std::string* text) {
        *text = path == "d.txt" ? "1,a\n2,b\n" : "";
        return path == "d.txt";
    };
    std::vector<std::string> sent;
    int64_t number = -1;
    int pieces = -1;
    hooks.stream = [&](const std::string&, int64_t n, const std::vector<std::string>& lines, int k, int64_t* pos,
                       ClientAnswer* a) {
        sent = lines;
        number = n;
        pieces = k;
        *pos = 3;
        *a = decode_answer_bytes("W" + text(std::string("bad") + '\0' + "2,b") + "K");
        return true;
    };
    ScriptResult res = run_sql_script("s.test",
                                      "stream d.txt number 9 pieces 2\nimport table t from stream\n----\nposition 3\n"
                                      "warning bad | 2,b\n",
                                      r.exec(), nullptr, &hooks);
    EXPECT_TRUE(res.ok) << res.message;
    EXPECT_EQ(sent, (std::vector<std::string>{"1,a", "2,b"}));
    EXPECT_EQ(number, 9);
    EXPECT_EQ(pieces, 2);
    res = run_sql_script("s.test", "stream d.txt\nimport table t from stream\n----\nposition 3\n", r.exec(), nullptr,
                         &hooks);
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(res.message, "s.test:1: unexpected line: warning bad | 2,b");
    res = run_sql_script("s.test", "stream e.txt\nimport table t from stream\n", r.exec(), nullptr, &hooks);
    EXPECT_FALSE(res.ok);
}

}  // namespace
