// test_parse_request.cpp: the request parser behind the request handler: a clean request
// gives its statements, a broken or empty one raises 90 with its entries queued, and a
// request's secrets are registered for the logs as the lexer finds them.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/redact.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "parser/parse_test_util.h"
#include "sql/parser/parse_request.h"

namespace {

struct ParseRequest : ::testing::Test {
    SessionGuard s{0};
    void SetUp() override { clear_error_slot(); }
    void TearDown() override {
        clear_error_slot();
        clear_sql_secrets();
    }
};

int raised_by(const char* text) {
    try {
        parse_request(me()->session, text);
    } catch (const OMEx& e) {
        return e.number;
    }
    return 0;
}

TEST_F(ParseRequest, CleanRequestGivesItsStatements) {
    List* stmts = parse_request(&s.dbc, "SELECT 1 FROM dual; DELETE FROM t WHERE a = 2");
    ASSERT_NE(stmts, nullptr);
    EXPECT_EQ(length(stmts), 2);
    EXPECT_TRUE(IsA(lfirst(stmts), T_SelectStmt));
}

TEST_F(ParseRequest, BrokenOrEmptyRequestRaises90) {
    for (const char* text : {"SELEC 1", "SELECT 1 FROM", "", ";"}) {
        SCOPED_TRACE(text);
        clear_error_slot();
        EXPECT_EQ(raised_by(text), ERR_PARSE);
    }
    // The syntax error itself stays queued for the reply.
    clear_error_slot();
    EXPECT_EQ(raised_by("SELEC 1"), ERR_PARSE);
    EXPECT_NE(me()->parse_errs, nullptr);
}

// An internal text that fails leaves its entries queued, but a later text parses on its own.
TEST_F(ParseRequest, AFailedInternalTextDoesNotFailTheNext) {
    const char* bad = "DELETE FROM t RETURNING a INTO ?";
    EXPECT_THROW(parse_str(bad, false, int(strlen(bad))), OMEx);
    ParseErr* queued = me()->parse_errs;
    ASSERT_NE(queued, nullptr);
    const char* good = "SELECT a FROM t";
    List* stmts = parse_str(good, false, int(strlen(good)));
    ASSERT_EQ(length(stmts), 1);
    EXPECT_EQ(me()->parse_errs, queued);  // still there for the reply, in their order
    EXPECT_THROW(parse_str(bad, false, int(strlen(bad))), OMEx);
    EXPECT_EQ(me()->parse_errs, queued);
    EXPECT_NE(queued->next, nullptr);  // the second failure's entries after the first's
}

TEST_F(ParseRequest, SecretsAreRegisteredForTheLogs) {
    const char* text = "CREATE USER u IDENTIFIED BY 'S3cr3t'";
    parse_request(&s.dbc, text);
    char out[256];
    int n = redact_cur_sql(text, int(strlen(text)), out, int(sizeof out));
    std::string shown(out, size_t(n));
    EXPECT_EQ(shown.find("S3cr3t"), std::string::npos) << shown;
    EXPECT_NE(shown.find("CREATE USER"), std::string::npos) << shown;
}

// Each statement of a request is noted with its bytes, so records that outlive the
// request can carry the running statement alone.
TEST_F(ParseRequest, TheStatementsOfARequestAreNotedInOrder) {
    static const char text[] = "CREATE USER u IDENTIFIED BY 'S3cr3t';;  GRANT DBA TO u ; DROP USER v";
    Thd* thd = me();
    const char* saved = thd->cur_sql;
    thd->cur_sql = text;
    List* stmts = parse_request(&s.dbc, text);
    ASSERT_EQ(length(stmts), 3);
    const char* want[] = {"CREATE USER u IDENTIFIED BY ***", "GRANT DBA TO u", "DROP USER v"};
    for (int i = 0; i < 3; i++) {
        select_sql_stmt(text, i);
        char* got = stmt_capture_text(curr_mem());
        EXPECT_STREQ(got, want[i]) << i;
        mc_free(got);
    }
    thd->cur_sql = saved;
}

}  // namespace
