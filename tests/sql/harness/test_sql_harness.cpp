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
                         "query IT rowsort\nselect n, s from t\n----\n1\ta\n2\tb\n";
    ScriptResult res = run_sql_script("rec.test", script, r.exec());
    EXPECT_TRUE(res.ok) << res.message;
    EXPECT_EQ(res.records, 3);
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
