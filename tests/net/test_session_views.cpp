// test_session_views.cpp: the rows of SYS_SESSIONS and SYS_FORBIDDEN_IPS made from live
// sessions and the ban table (status codes by ring, NULL columns outside a transaction,
// the keyword filter, the ban window), and the text setters of their cells.
#include <string.h>

#include <string>

#include "core/thd.h"
#include "harness/srow_cells.h"
#include "net/login.h"
#include "net/net_test_util.h"
#include "net/sess_params.h"
#include "net/session_views.h"
#include "storage/sysview_row.h"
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
    const PreparedText one[] = {{"s1", "select 1"}};
    EXPECT_EQ(sessions_sql_text(one, 1), "s1:select 1\n");
    const PreparedText nameless[] = {{nullptr, nullptr}};
    EXPECT_EQ(sessions_sql_text(nameless, 1), ":\n");
    std::string big(5000, 'x');
    std::vector<PreparedText> many(6, PreparedText{"p", big.c_str()});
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
    OMVar* row_of(DBC* d, int ring) {
        MutexGuard g(&net_mutex[d->bucket]);
        make_sessions_record(d, rec->rec, ring);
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

TEST_F(ViewTest, ABannedAddressIsForbiddenFor180SecondsAndItsRowStays) {
    int saved = g_conn_fail_cnt;
    g_conn_fail_cnt = 3;
    for (int i = 0; i < 3; i++) cache_add_forbid(0x0A000001);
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
