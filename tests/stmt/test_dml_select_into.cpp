// test_dml_select_into.cpp: CREATE TABLE ... AS SELECT through run_command: the new
// table's columns (names from aliases or the last dotted part, NUMERIC without precision
// as NUMERIC(38,6)), the rows copied (LIMIT and OFFSET, without FROM), nothing sent to
// the client, the table kept when the copy fails, and the rebuild limit's rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/settings.h"
#include "ddl_fixture.h"
#include "sql/stored/stored_text.h"
#include "storage/gstore/gstore.h"
#include "storage/heap/heap.h"
#include "storage/heap/ov_store.h"
#include "storage/table/table.h"
#include "stmt/dml/dml_exec.h"
#include "stmt/dml/dml_write.h"
#include "txn/trans.h"
#include "types/value.h"

namespace {

void no_bmp(Store*) {}
const OvStoreOps lob_ops = {ov_store_ops_default.free_ov_blks, no_bmp};

struct SelectIntoTest : DdlCataTest {
    int saved_copies = 0;
    const ConsTextOps* saved_text = nullptr;
    void start() override {
        DdlCataTest::start();
        init_dml_exec();
        saved_text = cons_text_ops;
        install_stored_text_ops();
        saved_copies = g_def_copy_num;
        g_def_copy_num = 1;
        fs.dbc.heap = g_mem;
        ov_store_ops = &lob_ops;
        ASSERT_EQ(run("CREATE TABLE S (A INTEGER, B VARCHAR(20), N NUMERIC, D NUMERIC(10,2))"), 0);
        ASSERT_EQ(run("INSERT INTO S VALUES (1, 'one', 1.5, 2.25), (2, 'two', NULL, 3), (3, '', 7, NULL)"), 0);
        next_statement();
    }
    // The statements here run in one transaction: each is numbered as the request handler
    // numbers them, since a statement does not read what its own command wrote.
    static void next_statement() {
        if (_curr_thd->trans) _curr_thd->trans->cmd_num++;
    }
    void TearDown() override {
        g_def_copy_num = saved_copies;
        cons_text_ops = saved_text;
        ov_store_ops = &ov_store_ops_default;
        DdlCataTest::TearDown();
    }
    Table* table(const char* name) { return open_table(DB, name, LOCK_NONE, 0); }
    // "NAME TYPE precision-word" per column of the table.
    std::vector<std::string> columns(const char* name) {
        std::vector<std::string> out;
        Table* t = table(name);
        if (!t) return out;
        for (int i = 0; i < t->field_num; i++)
            out.push_back(std::string(t->fields[i].name) + " " + t->fields[i].type->name + " " +
                          std::to_string(t->fields[i].prec));
        return out;
    }
    // The rows the transaction sees, each column's stored bytes; sorted.
    std::vector<std::vector<std::string>> rows(const char* name) {
        next_statement();
        std::vector<std::vector<std::string>> out;
        Table* t = table(name);
        if (!t) return out;
        for (uint32_t g = t->gsto_nos[0]; g; g = get_next_gstore(g, nullptr)) {
            Store* s = heap_major_store(g);
            int blk = 0, slot = -1;
            OMVar img{};
            while (next_visible_heap_row(s, blk, slot, &img)) {
                out.push_back(cols(img));
                var_clear(&img);
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(SelectIntoTest, ColumnsComeFromTheSelectList) {
    fs.sent.clear();
    ASSERT_EQ(run("CREATE TABLE N1 AS SELECT S.A, B AS NAME, N, D, A + 1 AS NEXT_A, N + D FROM S"), 0);
    EXPECT_EQ(fs.sent.find('A'), std::string::npos) << "no column description is sent";
    EXPECT_EQ(fs.sent.find('R'), std::string::npos) << "no row is sent";
    // N was declared NUMERIC (12,0); N + D has no precision: NUMERIC(38,6)
    EXPECT_EQ(columns("N1"),
              (std::vector<std::string>{"A INTEGER -1", "NAME CHAR 20", "N NUMERIC " + std::to_string(prec_word(12, 0)),
                                        "D NUMERIC " + std::to_string(prec_word(10, 2)), "NEXT_A BIGINT -1",
                                        "EXPR1 NUMERIC " + std::to_string(prec_word(38, 6))}))
        << "an alias names the column alone; a table-qualified column its last part";
    Table* t = table("N1");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->fields[1].varying) << "a VARCHAR source stays varying";
    auto r = rows("N1");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0][0], "\x01") << "integers are stored in their shortest form";
    EXPECT_EQ(r[0][1], "one");
    EXPECT_EQ(r[2][1], "") << "an empty text stays empty, not NULL";
    EXPECT_EQ(_curr_thd->session->row_count, 0u) << "the form counts no rows for the session";
}

TEST_F(SelectIntoTest, LimitOffsetAndNoFrom) {
    struct Case {
        const char* sql;
        const char* table;
        size_t rows;
    };
    const Case cases[] = {
        {"CREATE TABLE L0 AS SELECT A, B FROM S LIMIT 0", "L0", 0},
        {"CREATE TABLE L2 AS SELECT A FROM S LIMIT 2", "L2", 2},
        {"CREATE TABLE O2 AS SELECT A FROM S LIMIT 5 OFFSET 2", "O2", 1},
        {"CREATE TABLE F1 AS SELECT 1 AS X, 'x' AS Y", "F1", 1},
        {"CREATE TABLE F0 AS SELECT 1 AS X LIMIT 0", "F0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_EQ(run(c.sql), 0);
        ASSERT_NE(table(c.table), nullptr) << "the table is created whatever the rows";
        EXPECT_EQ(rows(c.table).size(), c.rows);
    }
    auto o2 = rows("O2");
    ASSERT_EQ(o2.size(), 1u);
    EXPECT_EQ(o2[0][0], "\x03") << "OFFSET skips the first rows in scan order";
    EXPECT_EQ(columns("F1"), (std::vector<std::string>{"X TINYINT -1", "Y CHAR 3"})) << "the literals' own types";
}

TEST_F(SelectIntoTest, ErrorsAndAFailedCopyKeepsTheTableWithoutRows) {
    ASSERT_EQ(run("CREATE TABLE E1 AS SELECT A FROM S"), 0);
    EXPECT_NE(run("CREATE TABLE E1 AS SELECT B FROM S"), 0) << "the name is in use";
    EXPECT_EQ(columns("E1"), (std::vector<std::string>{"A INTEGER -1"})) << "the existing table is untouched";
    EXPECT_EQ(run("CREATE TABLE IF NOT EXISTS E1 AS SELECT A FROM S"), 0);
    EXPECT_EQ(rows("E1").size(), 3u) << "IF NOT EXISTS over an existing table copies nothing";

    // a row that fails to evaluate: the table was committed on its own and stays; the
    // rows copied before it go with the statement's transaction
    int err = run("CREATE TABLE E2 AS SELECT 10 / (A - 3) AS Q FROM S");
    EXPECT_NE(err, 0);
    rollback_trans(_curr_thd->trans);
    begin_command(false);
    EXPECT_NE(table("E2"), nullptr);
    EXPECT_TRUE(rows("E2").empty());
}

TEST(SelectIntoRule, RebuildLimitCountsMillionsOfRowsExceptForTheAdministrator) {
    const int saved = g_tab_rebuild_limit;
    struct Case {
        int limit;
        int64_t copied;
        int user;
        bool passed;
    };
    const Case cases[] = {
        {0, 50000000, 2, false},  {1, 1048576, 2, false}, {1, 1048577, 2, true},
        {1, 1048577, 1, false},   {2, 2097152, 2, false}, {2, 2097153, 3, true},
    };
    for (const Case& c : cases) {
        g_tab_rebuild_limit = c.limit;
        EXPECT_EQ(dml_rebuild_limit_passed(c.copied, c.user), c.passed)
            << "limit " << c.limit << " rows " << c.copied << " user " << c.user;
    }
    g_tab_rebuild_limit = saved;
}

}  // namespace
