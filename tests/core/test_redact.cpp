// test_redact.cpp: the text that change capture records for the running statement: only
// that statement of a request holding several, its secrets masked; the whole text when no
// statement is selected or the current text is another; "***" for a text never parsed.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/memctx.h"
#include "core/redact.h"
#include "core/thd.h"

namespace {

struct StmtCaptureTest : ::testing::Test {
    const char* saved = nullptr;
    void SetUp() override { saved = _curr_thd->cur_sql; }
    void TearDown() override {
        _curr_thd->cur_sql = saved;
        clear_sql_secrets();
    }
    static std::string captured() {
        char* t = stmt_capture_text(curr_mem());
        std::string s(t);
        mc_free(t);
        return s;
    }
};

TEST_F(StmtCaptureTest, OnlyTheRunningStatementWithItsSecretsMasked) {
    // two statements, the first with a password, the second with none
    static const char sql[] = "CREATE USER U1 IDENTIFIED BY 'Pw#1';GRANT DBA TO U1";
    const int cut = int(strchr(sql, ';') - sql);
    const int pw = int(strstr(sql, "'Pw#1'") - sql);
    const SqlSpan secret{pw, pw + 6};
    struct Case {
        int selected;  // -1: none selected
        std::string expect;
    };
    const Case cases[] = {
        {0, "CREATE USER U1 IDENTIFIED BY ***"},
        {1, "GRANT DBA TO U1"},
        {-1, "CREATE USER U1 IDENTIFIED BY ***;GRANT DBA TO U1"},  // the request as a whole
        {5, "CREATE USER U1 IDENTIFIED BY ***;GRANT DBA TO U1"},   // no such statement
    };
    _curr_thd->cur_sql = sql;
    set_sql_secrets(sql, &secret, 1);
    note_sql_stmt(sql, 0, cut);
    note_sql_stmt(sql, cut + 1, int(strlen(sql)));
    for (const Case& c : cases) {
        select_sql_stmt(sql, c.selected);
        EXPECT_EQ(captured(), c.expect) << c.selected;
    }
}

TEST_F(StmtCaptureTest, OtherTextsAndTextsNeverParsed) {
    static const char request[] = "DROP TABLE A;DROP TABLE B";
    static const char other[] = "ALTER TABLE C ADD X INT";
    set_sql_secrets(request, nullptr, 0);
    note_sql_stmt(request, 0, 12);
    note_sql_stmt(request, 13, 25);
    select_sql_stmt(request, 1);
    _curr_thd->cur_sql = request;
    EXPECT_EQ(captured(), "DROP TABLE B");
    // another current text (internal SQL): it was never parsed as a request, so it may
    // hold a secret anywhere
    _curr_thd->cur_sql = other;
    EXPECT_EQ(captured(), "***");
    // the secrets of a text registered with too many spans cover all of it
    std::vector<SqlSpan> many(SQL_SECRET_MAX + 1, SqlSpan{0, 1});
    set_sql_secrets(other, many.data(), int(many.size()));
    EXPECT_EQ(captured(), "***");
    _curr_thd->cur_sql = nullptr;
    EXPECT_EQ(captured(), "");
    // a request's end forgets its statements
    clear_sql_secrets();
    set_sql_secrets(request, nullptr, 0);
    select_sql_stmt(request, 1);
    _curr_thd->cur_sql = request;
    EXPECT_EQ(captured(), "DROP TABLE A;DROP TABLE B");
}

}  // namespace
