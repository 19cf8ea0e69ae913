// test_redact.cpp: the text that change capture records for the running statement: only
// that statement of a request holding several, its secrets masked; the whole text when no
// statement is selected or the current text is another; "***" for a text never parsed.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/base/memctx.h"
#include "core/base/redact.h"
#include "core/base/shown_sql.h"
#include "core/base/thd.h"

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

// The status views' copy of each thread's running request: masked, exactly the latest
// text (a kept buffer reused for a shorter text), gone between requests, and kept apart
// per thread, also when idle threads' records are swept.
TEST_F(StmtCaptureTest, ShownTextFollowsEachRequest) {
    Thd* thd = _curr_thd;
    auto shown = [](Thd* t) -> std::string {
        int n = -1;
        char* c = thd_shown_sql(t, curr_mem(), &n);
        if (!c) return "<none>";
        std::string r(c, size_t(n));
        EXPECT_EQ(strlen(c), size_t(n));
        mc_free(c);
        return r;
    };
    EXPECT_EQ(shown(thd), "<none>");
    static const char secret_sql[] = "CREATE USER U1 IDENTIFIED BY 'Pw#1'";
    const int pw = int(strstr(secret_sql, "'Pw#1'") - secret_sql);
    const SqlSpan span{pw, pw + 6};
    thd->cur_sql = secret_sql;
    set_sql_secrets(secret_sql, &span, 1);
    publish_shown(thd, secret_sql, int(strlen(secret_sql)));
    std::string masked = shown(thd);
    EXPECT_EQ(masked.find("Pw#1"), std::string::npos) << masked;
    EXPECT_EQ(masked.rfind("CREATE USER U1", 0), 0u) << masked;
    clear_sql_secrets();
    unpublish_shown(thd);
    EXPECT_EQ(shown(thd), "<none>");
    const std::string texts[] = {"SELECT 1 FROM DUAL", std::string(10000, 'x'), "SELECT 22", "SELECT 333 FROM T", "S"};
    for (const std::string& t : texts) {
        thd->cur_sql = t.c_str();
        publish_shown(thd, t.c_str(), int(t.size()));
        EXPECT_EQ(shown(thd), t);
        unpublish_shown(thd);
        EXPECT_EQ(shown(thd), "<none>");
    }
    // other threads' records (only their addresses are used), more than are kept idle
    std::vector<char> fake(3000);
    auto other = [&](int i) { return reinterpret_cast<Thd*>(fake.data() + i); };
    static const char busy[] = "SELECT 'still running'";
    publish_shown(other(0), busy, int(strlen(busy)));
    for (int i = 1; i < 3000; i++) {
        std::string t = "SELECT " + std::to_string(i);
        publish_shown(other(i), t.c_str(), int(t.size()));
        if (i % 997 == 0) EXPECT_EQ(shown(other(i)), t);
        unpublish_shown(other(i));
    }
    EXPECT_EQ(shown(other(0)), busy);
    EXPECT_EQ(shown(other(1500)), "<none>");
    unpublish_shown(other(0));
    EXPECT_EQ(shown(other(0)), "<none>");
}

}  // namespace
