// test_session_views.cpp: the rows of SYS_SESSIONS and SYS_FORBIDDEN_IPS made from live
// sessions and the ban table (status codes by ring, NULL columns outside a transaction,
// the keyword filter, the ban window), and the text setters of their cells.
#include <string.h>

#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/thd.h"
#include "harness/srow_cells.h"
#include "net/login.h"
#include "net/net_test_util.h"
#include "net/sess_params.h"
#include "net/session_views.h"
#include "core/containers/list.h"
#include "nodes/nodes.h"
#include "stmt/cursor/prepared.h"
#include "types/rows/sysview_row.h"
#include "types/composite/composite.h"
#include "types/value.h"

namespace {

std::string cell_text(const OMVar* c) { return std::string(static_cast<const char*>(var_data(c)), var_len(c)); }

TEST(SessionViewCells, TextCellsKeepShortTextsInsideAndGrowTheBufferToTwiceTheNeed) {
    OMVar c{};
    var_set_bytes(&c, "hello", 5);
    EXPECT_EQ(c.own_buf, nullptr);
    EXPECT_EQ(cell_text(&c), "hello");
    var_set_bytes(&c, "123456789", 9);
    ASSERT_NE(c.own_buf, nullptr);
    EXPECT_EQ(var_cap(&c), 9u);
    EXPECT_EQ(cell_text(&c), "123456789");
    var_set_bytes(&c, "abcdefghijkl", 12);
    EXPECT_EQ(var_cap(&c), 24u);
    EXPECT_EQ(cell_text(&c), "abcdefghijkl");
    var_set_bytes(&c, "ab", 2);  // short again: inside the cell, the buffer kept for later
    EXPECT_EQ(cell_text(&c), "ab");
    SetStrVar(&c, nullptr);
    EXPECT_TRUE(var_is_null(&c));
    SetStrVar(&c, "text of 14 b.");
    EXPECT_EQ(cell_text(&c), "text of 14 b.");
    var_clear(&c);
}

TEST(SessionViewCells, SqlColumnListsPreparedStatementsWithinItsLimits) {
    const SessionSqlEntry one[] = {{"s1", "select 1"}};
    EXPECT_EQ(sessions_sql_text(one, 1), "s1:select 1\n");
    const SessionSqlEntry nameless[] = {{nullptr, nullptr}};
    EXPECT_EQ(sessions_sql_text(nameless, 1), ":\n");
    std::string big(5000, 'x');
    std::vector<SessionSqlEntry> many(6, SessionSqlEntry{"p", big.c_str()});
    std::string s = sessions_sql_text(many.data(), int(many.size()));
    std::string entry = "p:" + std::string(4096, 'x') + "...\n";
    // four entries pass 16,384 bytes: the fifth is not listed
    EXPECT_EQ(s, entry + entry + entry + entry + "......");
}

struct ViewTest : NetTest {
    sysview::RowRecord* rec = nullptr;
    void SetUp() override {
        NetTest::SetUp();
        rec = new sysview::RowRecord(SYS_SESSIONS_COLS);
    }
    void TearDown() override {
        delete rec;
        NetTest::TearDown();
    }
    OMVar* row_of(DBC* d, int ring, bool show_sql = false) {
        MutexGuard g(&net_mutex[d->bucket]);
        make_sessions_record(d, rec->rec, ring, show_sql);
        return rec->rec->cols;
    }
};

TEST_F(ViewTest, SessionsShowStatusByRingAndNullsOutsideATransaction) {
    Conn c = open_conn(true);
    OMVar* row = row_of(c.dbc, 0);
    EXPECT_EQ(row[1].val.i4, c.dbc->session_id);
    EXPECT_EQ(cell_text(&row[10]), "127.0.0.1");
    EXPECT_EQ(row[13].val.i4, 112);
    EXPECT_TRUE(var_is_null(&row[14]));  // CURR_TID
    EXPECT_TRUE(var_is_null(&row[18]));  // TRANS_START_T
    EXPECT_TRUE(var_is_null(&row[19]));  // CMD_START_T
    EXPECT_TRUE(var_is_null(&row[41]));  // KEYWORD_FILTER
    EXPECT_TRUE(var_is_null(&row[42]));  // SQL
    EXPECT_EQ(cell_text(&row[34]), "ALL_ROWS");
    EXPECT_EQ(row_of(c.dbc, 1)[13].val.i4, 1112);

    std::string v = "A,B";
    ASSERT_EQ(set_session_builtin_var(c.dbc, "KEYWORD_FILTER", v.data(), false), 1);
    EXPECT_EQ(cell_text(&row_of(c.dbc, 0)[41]), ",A,B,");

    // the view scans the rings of every bucket: the session is one row
    XVector<SRow*> rows;
    sys_sessions_rows_maker(curr_mem(), rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(srow_int(rows[0], 13), 112);
    EXPECT_EQ(srow_text(rows[0], 41), ",A,B,");
    close_conn(c);
}

TEST_F(ViewTest, AnInternalSessionShowsNoIdentityOfAClient) {
    DBC job{};
    job.sess_type = DBC_INTERNAL;
    job.alive = 1;
    job.state = 4;
    OMVar* row = row_of(&job, 2);
    EXPECT_EQ(row[1].val.i4, 0);
    EXPECT_EQ(cell_text(&row[10]), "");
    EXPECT_EQ(row[11].val.i8, 0);
    EXPECT_EQ(row[13].val.i4, 14);
}

// DB_NAME and SCHEMA come from the catalog; a missing database or schema, id 0, or a
// name that cannot be read all give the empty text, and a failed read leaves no error.
TEST_F(ViewTest, SessionsNameTheirDatabaseAndSchemaOrShowEmptyText) {
    struct Case {
        int db, schema;
        const char* db_name;
        const char* schema_name;
    } cases[] = {
        {1, 33, "SYSTEM", "S1"}, {7, 33, "OTHERDB", "S1"}, {7, 0, "OTHERDB", ""},
        {9, 33, "", "S1"},       {0, 33, "", ""},          {1, 44, "SYSTEM", ""},
        {1, 12, "SYSTEM", ""},
    };
    DBC d{};
    d.sess_type = DBC_INTERNAL;
    clear_error_slot();  // what earlier tests of this thread left
    for (const Case& c : cases) {
        d.db_id = c.db;
        d.schema_id = c.schema;
        OMVar* row = row_of(&d, 2);
        EXPECT_EQ(cell_text(&row[9]), c.db_name) << c.db << "/" << c.schema;
        EXPECT_EQ(cell_text(&row[7]), c.schema_name) << c.db << "/" << c.schema;
        EXPECT_EQ(_curr_thd->err_level, 0) << c.db << "/" << c.schema;
    }
}

// The SQL column lists the prepared statements in list order with their (already masked)
// texts; the scan shows them for the viewer's own session, and for any session only to an
// administrator.
TEST_F(ViewTest, SqlColumnShowsPreparedStatementsToTheirSessionAndAdministratorsOnly) {
    Conn c = open_conn(true);
    PreparedText a{T_PreparedText, const_cast<char*>("S1"), const_cast<char*>("select 1"), 1};
    PreparedText b{T_PreparedText, const_cast<char*>("S2"), const_cast<char*>("alter user u identified by ***"), 0};
    c.dbc->prepares = lappend(lappend(nullptr, &a), &b);
    const std::string listed = "S1:select 1\nS2:alter user u identified by ***\n";
    EXPECT_EQ(cell_text(&row_of(c.dbc, 0, true)[42]), listed);
    EXPECT_TRUE(var_is_null(&row_of(c.dbc, 0)[42]));  // shown only when asked

    Thd* t = _curr_thd;
    DBC* saved_session = t->session;
    int saved_db = t->db_id, saved_user = t->user_id;
    auto scanned_sql = [] {
        XVector<SRow*> rows;
        sys_sessions_rows_maker(curr_mem(), rows);
        EXPECT_EQ(rows.size(), 1u);
        if (rows.size() != 1) return std::string("?");
        const uint8_t* data;
        int n;
        if (srow_get_col(rows[0], 4096 * 8, 42, &data, &n) != 1) return std::string("NULL");
        return std::string(reinterpret_cast<const char*>(data), size_t(n));
    };
    t->session = nullptr;
    t->db_id = 1;
    t->user_id = 105;  // an ordinary user of another session (ids up to 10 are built-in)
    EXPECT_EQ(scanned_sql(), "NULL");
    t->user_id = 1;  // the administrator
    EXPECT_EQ(scanned_sql(), listed);
    t->user_id = 105;
    t->session = c.dbc;  // the session's own scan
    c.dbc->curr_user_id = 105;
    EXPECT_EQ(scanned_sql(), listed);
    t->session = saved_session;
    t->db_id = saved_db;
    t->user_id = saved_user;
    c.dbc->prepares = nullptr;
    close_conn(c);
}

TEST_F(ViewTest, ABannedAddressIsForbiddenFor180SecondsAndItsRowStays) {
    int saved = g_conn_fail_cnt;
    g_conn_fail_cnt = 3;
    for (int i = 0; i < 3; i++) cache_add_forbid(0x0A000001, 1, "U2");
    auto forbidden = [] {
        XVector<SRow*> rows;
        sys_forbidden_ips_rows_maker(curr_mem(), rows);
        EXPECT_EQ(rows.size(), 1u);
        if (rows.size() != 1) return -1;
        EXPECT_EQ(srow_text(rows[0], 1), "10.0.0.1");
        EXPECT_EQ(srow_int(rows[0], 2), 3);
        EXPECT_EQ(srow_int(rows[0], 6), 180);
        return int(srow_text(rows[0], 7)[0]);
    };
    EXPECT_EQ(forbidden(), 1);
    sys_time = sys_time + 180;
    EXPECT_EQ(forbidden(), 1);
    sys_time = sys_time + 1;
    EXPECT_EQ(forbidden(), 0);
    g_conn_fail_cnt = saved;
}

}  // namespace
