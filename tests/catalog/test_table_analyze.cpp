// test_table_analyze.cpp: column statistics sampled from a table's rows: the values and
// counts written to SYS_COLUMNS, the sampling interval, NULLs, the character histogram,
// the 1024-byte cut on a character boundary, and the automatic choice of columns; the
// index analysis from the parts' key bounds, the analysis thread's requests each in a
// transaction of its own, and the periodic report of opened tables to the registry.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "catalog/cache/listeners.h"
#include "core/threads/analyze_registry.h"
#include "core/threads/analyze_registry_test_hooks.h"
#include "core/base/cluster_facts.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "catalog/table_ddl/table_analyze.h"
#include "catalog/tables/table_load.h"
#include "catalog/tables/table_open.h"
#include "storage/gstore/gstore.h"
#include "storage/table/table_row.h"
#include "txn/trans.h"
#include "types/charset.h"
#include "table_fixture.h"

namespace {

std::vector<int> g_actions;
int fake_notify(int, int, int action, int, OMVar*) {
    g_actions.push_back(action);
    return 0;
}
int fake_reg(int, int) { return 0; }
const ListenerOps g_listeners = {fake_reg, fake_reg, fake_notify, fake_notify};

struct TableAnalyzeTest : TableLoadTest {
    static constexpr int ID = 0x103000;
    void TearDown() override {
        listener_ops = &listener_ops_default;
        TableLoadTest::TearDown();
    }
    // A heap table (ID INTEGER, NAME VARCHAR) with the given rows (nullopt: NULL).
    // With index, a primary index on ID.
    static Table* make(const std::vector<std::pair<std::optional<int>, std::optional<std::string>>>& rows, int id = ID,
                       bool index = false) {
        add_table(id, id == ID ? "AN" : "AK", 2, {{"GSTO_NO", int(index_store(id))}});
        add_two_cols(id);
        if (index) add_index(id, id + 1, "AN_PK", "\"ID\"", true, index_store(id));
        add_obj(DB, id, id == ID ? "AN" : "AK");
        {  // NAME holds up to 2,000 characters
            OMVar kt = i4(id), kc = i4(1);
            CScan s(DB, tab(SYSTAB_COLUMNS), "TABLE_ID", &kt, true);
            s.add_key("COL_NO", &kc);
            if (s.begin() && s.next()) {
                Record* r = new_sys_record(tab(SYSTAB_COLUMNS));
                set_field_i4(r, tab(SYSTAB_COLUMNS), "SCALE", 2000);
                s.update(r);
            }
        }
        Table* t = load_table(DB, id);
        t->charset_id = int32_t(om_charset_utf8_general_ci->position);  // the rows below are UTF-8
        for (auto& [id, name] : rows) {
            Record* r = new_sys_record(t);
            if (id) {
                var_set_fixed(&r->cols[0], 4);
                r->cols[0].val.i4 = *id;
            }
            if (name) var_set_bytes(&r->cols[1], name->data(), uint32_t(name->size()));
            insert_table_row(t, r, 0);
        }
        return t;
    }
    struct Stats {
        std::string min, max, histo;
        bool min_null = true;
        double dispersion = 0, repeat = 0;
    };
    static Stats stats(int col, int id = ID) {
        OMVar kt = i4(id), kc = i4(col);
        CScan s(DB, tab(SYSTAB_COLUMNS), "TABLE_ID", &kt, false);
        s.add_key("COL_NO", &kc);
        Stats st;
        if (!s.begin() || !s.next()) return st;
        char* mn = get_field_str(&s, "MIN_VAL");
        char* mx = get_field_str(&s, "MAX_VAL");
        char* h = get_field_clob(&s, "HISTOGRAM");
        st.min_null = mn == nullptr;
        st.min = mn ? mn : "";
        st.max = mx ? mx : "";
        st.histo = h ? h : "";
        st.dispersion = get_field_r8(&s, "DISPERSION");
        st.repeat = get_field_r8(&s, "REPET_RATE");
        return st;
    }
};

TEST_F(TableAnalyzeTest, EveryRowOrEveryIntervalthRowGivesTheColumnsStatistics) {
    Table* t = make({{1, "aa1"},
                     {2, "aa2"},
                     {3, "ab1"},
                     {4, "b"},
                     {5, std::nullopt},
                     {6, "aa1"},
                     {7, "aa2"},
                     {8, "ab1"},
                     {9, "b"},
                     {10, std::nullopt}});
    analyze_column(t, 0, 1, 0);
    Stats id = stats(0);
    EXPECT_EQ(id.min, "1");
    EXPECT_EQ(id.max, "10");  // by value, not by text
    EXPECT_DOUBLE_EQ(id.dispersion, 10);
    EXPECT_DOUBLE_EQ(id.repeat, 1);
    EXPECT_EQ(id.histo, "") << "only character columns get a histogram";
    analyze_column(t, 1, 1, 0);
    Stats name = stats(1);
    EXPECT_EQ(name.min, "aa1");
    EXPECT_EQ(name.max, "b");
    EXPECT_DOUBLE_EQ(name.dispersion, 4);  // NULLs are no value
    EXPECT_DOUBLE_EQ(name.repeat, 10.0 / 4);
    // one-character prefixes {a, b}, two-character {aa, ab, b}; three characters tell
    // every value apart
    EXPECT_EQ(name.histo, "2[0.5,0.33333333333333331]");
    // every second row: 1, 3, 5, 7, 9
    analyze_column(t, 0, 2, 0);
    id = stats(0);
    EXPECT_EQ(id.max, "9");
    EXPECT_DOUBLE_EQ(id.dispersion, 5);
    EXPECT_DOUBLE_EQ(id.repeat, 2);
    free_table(t);
}

TEST_F(TableAnalyzeTest, NullColumnsAndLongValuesAreWrittenSafely) {
    std::string wide;
    for (int i = 0; i < 600; i++) wide += "\xE4\xB8\xAD";  // 1,800 bytes of three-byte characters
    Table* t = make({{std::nullopt, wide}, {std::nullopt, "x"}});
    analyze_column(t, 0, 1, 0);
    Stats id = stats(0);
    EXPECT_TRUE(id.min_null);
    EXPECT_DOUBLE_EQ(id.dispersion, 0);
    EXPECT_DOUBLE_EQ(id.repeat, 0);
    analyze_column(t, 1, 1, 0);
    Stats name = stats(1);
    EXPECT_EQ(name.min, "x");  // 'x' (0x78) sorts before 0xE4
    EXPECT_EQ(name.max.size(), 1023u) << "cut before the character that would cross 1024 bytes";
    EXPECT_EQ(name.max, wide.substr(0, 1023));
    analyze_column(t, 7, 1, 0);  // no such column: nothing
    free_table(t);
}

TEST_F(TableAnalyzeTest, TheAutomaticAnalysisChoosesColumnsByTheirFlagAndKeys) {
    listener_ops = &g_listeners;
    g_actions.clear();
    Table* t = make({{1, "a"}, {2, "b"}, {2, "c"}});
    free_table(t);
    auto flag = [](int col, int v) {
        OMVar kt = i4(ID), kc = i4(col);
        CScan s(DB, tab(SYSTAB_COLUMNS), "TABLE_ID", &kt, true);
        s.add_key("COL_NO", &kc);
        ASSERT_TRUE(s.begin() && s.next());
        Record* r = new_sys_record(tab(SYSTAB_COLUMNS));
        set_field_i1(r, tab(SYSTAB_COLUMNS), "ANA_FLAG", int8_t(v));
        s.update(r);
        // what the change notice of ALTER does on every node
        if (Table* c = open_table(DB, ID, LOCK_NONE)) reget_table_col_cfg(c);
    };
    // mode 1, flag 0 and no index: nothing is sampled (the rows' figures stay), the
    // others are told all the same
    auto_analyze_table(DB, ID, 1, 1, 0, 0);
    EXPECT_DOUBLE_EQ(stats(0).dispersion, 40);
    ASSERT_EQ(g_actions.size(), 1u);
    EXPECT_EQ(g_actions[0], 36);
    // mode 2 takes comparable scalar columns; flag 2 keeps NAME out
    flag(1, 2);
    auto_analyze_table(DB, ID, 2, 1, 0, 0);
    EXPECT_DOUBLE_EQ(stats(0).dispersion, 2);
    EXPECT_TRUE(stats(1).min_null);
    // flag 1 takes NAME in any mode
    flag(1, 1);
    auto_analyze_table(DB, ID, 1, 1, 0, 0);
    EXPECT_DOUBLE_EQ(stats(1).dispersion, 3);
    // flag 0 in mode 1: the key columns of B-tree indexes
    constexpr int KEYED = ID + 0x100;
    free_table(make({{1, "a"}, {2, "a"}, {3, "a"}}, KEYED, true));
    auto_analyze_table(DB, KEYED, 1, 1, 0, 0);
    EXPECT_DOUBLE_EQ(stats(0, KEYED).dispersion, 3);
    EXPECT_DOUBLE_EQ(stats(1, KEYED).dispersion, 40);
}

// A sample of every k-th row sees a key's values k times fewer: the whole key of a unique
// index still counts one row a value (its bounds are the sample's).
TEST_F(TableAnalyzeTest, ASampledUniqueKeyKeepsOneRowAValue) {
    constexpr int KEYED = ID + 0x100;
    free_table(make({{1, "a"}, {2, "a"}, {3, "b"}, {4, "b"}, {5, "c"}, {6, "c"}}, KEYED, true));
    auto_analyze_table(DB, KEYED, 2, 2, 0, 0);  // rows 1, 3, 5
    Stats id = stats(0, KEYED);
    EXPECT_EQ(id.min, "1");
    EXPECT_EQ(id.max, "5");
    EXPECT_DOUBLE_EQ(id.dispersion, 6);
    EXPECT_DOUBLE_EQ(id.repeat, 1);
}

// Ends the fixture's transaction (analyses run in transactions of their own) and starts
// its next command afterwards.
struct OwnTransAnalyzeTest : TableAnalyzeTest {
    const AnalyzeOps* saved_ops = nullptr;
    void start() override {
        TableAnalyzeTest::start();
        saved_ops = analyze_ops;
        test_init_statis_registry(64);
    }
    void TearDown() override {
        analyze_ops = saved_ops;
        TableAnalyzeTest::TearDown();
    }
    static void commit_fixture() { commit_trans(nullptr); }
};

TEST_F(OwnTransAnalyzeTest, IndexAnalysisTakesThePartsKeyBounds) {
    listener_ops = &g_listeners;
    g_actions.clear();
    free_table(make({{4, "a"}, {9, "b"}, {1, "c"}, {7, "d"}}, ID, true));
    commit_fixture();
    fast_analyze_indexes(DB, ID, 3, 8, 0);
    Stats id = stats(0);
    EXPECT_EQ(id.min, "1");
    EXPECT_EQ(id.max, "9");
    EXPECT_DOUBLE_EQ(id.dispersion, 2);  // one part: its smallest and largest key
    EXPECT_DOUBLE_EQ(id.repeat, 4.0 / 2);
    EXPECT_DOUBLE_EQ(stats(1).dispersion, 40) << "NAME is no key column";
    ASSERT_EQ(g_actions.size(), 1u);
    EXPECT_EQ(g_actions[0], 36);
    // Refused: a level mode outside 1 to 3, and every entry of a level (not readable yet);
    // nothing is written by either.
    EXPECT_EQ(raised([] { fast_analyze_indexes(DB, ID, 4, 8, 0); }), ERR_NO_SUPPORT);
    EXPECT_EQ(raised([] { fast_analyze_indexes(DB, ID, 3, 8, 1); }), ERR_NO_SUPPORT);
    EXPECT_EQ(raised([] { fast_analyze_indexes(DB, ID + 0x777, 3, 8, 0); }), ERR_TAB_NO_EXIST);
    EXPECT_EQ(g_actions.size(), 1u);
}

TEST_F(OwnTransAnalyzeTest, TheAnalysisThreadRunsEachRequestInItsOwnTransaction) {
    listener_ops = &g_listeners;
    g_actions.clear();
    free_table(make({{3, "x"}, {5, "y"}, {8, "z"}}, ID, true));
    commit_fixture();
    analyze_ops = &analyze_ops_catalog;
    // An index-only request of this node, then a table request (mode 2: every
    // comparable column).
    add_analyze_task(my_node_id, DB, ID, 0, 6, true, false);
    AnalyzeReq* r = test_take_analyze_req();
    ASSERT_NE(r, nullptr);
    test_run_analyze_req(r);
    EXPECT_EQ(stats(0).max, "8");
    EXPECT_DOUBLE_EQ(stats(0).dispersion, 2);
    add_analyze_task(my_node_id, DB, ID, ANA_OPT_MODE2, 6, false, false);
    test_run_analyze_req(test_take_analyze_req());
    EXPECT_DOUBLE_EQ(stats(0).dispersion, 3);  // now from every row
    EXPECT_EQ(g_actions.size(), 2u);
    // Committed: another transaction reads them (the statistics survive the request).
    {  // (the thread's memory is reset after each request: the scan ends before the next)
        OMVar kt = i4(ID), kc = i4(0);
        CScan s(DB, tab(SYSTAB_COLUMNS), "TABLE_ID", &kt, false);
        s.add_key("COL_NO", &kc);
        ASSERT_TRUE(s.begin() && s.next());
        EXPECT_DOUBLE_EQ(get_field_r8(&s, "DISPERSION"), 3);
    }
    // A failing analysis is rolled back and traced; the thread goes on. A request of
    // another node cannot run here yet.
    add_analyze_task(my_node_id, DB, ID + 0x777, 0, 6, false, false);
    test_run_analyze_req(test_take_analyze_req());
    add_analyze_task(my_node_id + 1, DB, ID, 0, 6, true, false);
    test_run_analyze_req(test_take_analyze_req());
    EXPECT_EQ(g_actions.size(), 2u);
    // The analysis thread starts without a transaction control block: it gets its own.
    Thd* thd = _curr_thd;
    TransCtl *saved_own = thd->own_trans, *saved_cur = thd->trans;
    bind_trans(nullptr);
    thd->own_trans = nullptr;
    add_analyze_task(my_node_id, DB, ID, 0, 6, true, false);
    test_run_analyze_req(test_take_analyze_req());
    EXPECT_EQ(g_actions.size(), 3u) << "the index analysis ran";
    ASSERT_NE(thd->own_trans, nullptr);
    EXPECT_EQ(thd->own_trans->iso_level, 1);
    TransCtl* made = thd->own_trans;
    thd->own_trans = saved_own;
    bind_trans(saved_cur);
    release_trans_ctl(made);
}

TEST_F(OwnTransAnalyzeTest, OpenedTablesAreReportedWhenTheyAskForAnalysis) {
    constexpr int QUIET = ID + 0x200;
    free_table(make({{1, "a"}, {2, "b"}}, ID, true));
    free_table(make({{1, "a"}}, QUIET, false));
    change_table(ID, {{"ANA_POLICY", ANA_OPT_THRESHOLD}, {"ANA_PERIOD", 5}, {"ANA_THRESHOLD", 20}, {"ANA_LEVEL", 4}});
    commit_fixture();
    // Both published on opened_tables (their transaction keeps no lock after commit).
    begin_trans(false, false);
    ASSERT_NE(open_table(DB, ID, LOCK_S), nullptr);
    ASSERT_NE(open_table(DB, QUIET, LOCK_S), nullptr);
    commit_trans(nullptr);
    recompute_tables_statis_info(nullptr, 0);
    StatisEntry* e = test_find_statis(DB, ID);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->rows, 2u);
    EXPECT_GT(e->lsn, 0u);
    EXPECT_EQ(e->options, ANA_OPT_THRESHOLD);
    EXPECT_EQ(e->interval_min, 5);
    EXPECT_EQ(e->threshold, 20);
    EXPECT_EQ(e->level, 4);
    EXPECT_EQ(test_find_statis(DB, QUIET), nullptr) << "ANA_POLICY 0 is not reported";
    Table* t = open_cached_table(DB, ID, LOCK_NONE);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->record_num, 2);
}

// The stores a commit noted name their tables; a table none of whose analysed columns
// holds statistics is reported with the mark that makes the registry count its every
// change, and once analysed as loaded. Temporary and unknown stores are passed over.
TEST_F(OwnTransAnalyzeTest, NotedStoresReportTheirTablesMarkedUntilFirstAnalysed) {
    Table* t = make({{1, "a"}, {2, "b"}}, ID, true);
    const uint32_t gsto = t->gsto_nos[0];
    free_table(t);
    for (int col : {0, 1}) {  // as CREATE TABLE leaves them
        OMVar kt = i4(ID), kc = i4(col);
        CScan s(DB, tab(SYSTAB_COLUMNS), "TABLE_ID", &kt, true);
        s.add_key("COL_NO", &kc);
        ASSERT_TRUE(s.begin() && s.next());
        Record* r = new_sys_record(tab(SYSTAB_COLUMNS));
        set_field_r8(r, tab(SYSTAB_COLUMNS), "DISPERSION", 0);
        s.update(r);
    }
    change_table(ID, {{"ANA_POLICY", ANA_OPT_DAILY}});
    commit_fixture();
    begin_trans(false, false);  // opened once and committed, as the 600-second report finds its tables
    ASSERT_NE(open_table(DB, ID, LOCK_S), nullptr);
    commit_trans(nullptr);
    const StoreNote noted[] = {{gsto, 0, 0}, {gsto, 0, 0}, {TMP_GSTO_BASE + 1, 0, 0}, {999999, 0, 0}};
    report_store_tables(noted, 4);
    StatisEntry* e = test_find_statis(DB, ID);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->options, ANA_OPT_DAILY | ANA_OPT_UNANALYSED);
    EXPECT_EQ(e->rows, 2u);
    EXPECT_GT(e->lsn, 0u);
    EXPECT_EQ(e->ana_lsn, 0u) << "a table never analysed counts every change since it was made";
    EXPECT_EQ(test_take_analyze_req(), nullptr) << "two rows: too few for an analysis before the daily run";

    analyze_ops = &analyze_ops_catalog;
    add_analyze_task(my_node_id, DB, ID, 0, 6, false, false);
    test_run_analyze_req(test_take_analyze_req());
    ASSERT_EQ(stats(0).max, "2");
    report_store_tables(noted, 1);
    EXPECT_EQ(e->options, ANA_OPT_DAILY | ANA_OPT_LOADED);
    recompute_tables_statis_info(nullptr, 0);  // no load: no mark
    EXPECT_EQ(e->options, ANA_OPT_DAILY);
}

// A registry made afresh (a restart) hears first of an analysed table in the report that
// follows a load: its entry counts from the table as it stood before the noted commits, so
// the load counts towards the next analysis; a registry that knew the table keeps the
// figures it had. Cases: what the noted commits changed (inserted and deleted, net).
TEST_F(OwnTransAnalyzeTest, AReportAfterALoadCountsTheLoadInAFreshRegistry) {
    Table* t = make({{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}, {5, "e"}}, ID, true);
    const uint32_t gsto = t->gsto_nos[0];
    free_table(t);
    change_table(ID, {{"ANA_POLICY", ANA_OPT_DAILY}});
    commit_fixture();
    analyze_ops = &analyze_ops_catalog;
    add_analyze_task(my_node_id, DB, ID, 0, 6, false, false);
    test_run_analyze_req(test_take_analyze_req());
    ASSERT_EQ(stats(0).max, "5") << "analysed before the restart";
    struct Case {
        const char* what;
        std::vector<StoreNote> notes;
        uint64_t changed;  // the change number less this is the baseline
        uint64_t rows_before;
    } cases[] = {
        {"one load of two rows", {{gsto, 2, 2}}, 2, 3},
        {"two commits of one store noted together", {{gsto, 1, 1}, {gsto, 1, 1}}, 2, 3},
        {"a delete of two and an insert of one", {{gsto, 3, -1}}, 3, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_init_statis_registry(64);
        report_store_tables(c.notes.data(), int(c.notes.size()));
        StatisEntry* e = test_find_statis(DB, ID);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->options, ANA_OPT_DAILY | ANA_OPT_LOADED);
        EXPECT_EQ(e->rows, 5u);
        ASSERT_GT(e->lsn, c.changed);
        EXPECT_EQ(e->ana_lsn, e->lsn - c.changed) << "the load is not counted";
        EXPECT_EQ(e->ana_rows, c.rows_before);
        // known already: the report leaves the baseline where the registry had it
        const uint64_t base = e->ana_lsn;
        report_store_tables(c.notes.data(), int(c.notes.size()));
        EXPECT_EQ(e->ana_lsn, base);
        EXPECT_EQ(e->lsn, base + c.changed);
    }
}

TEST(StatisMessage, TheReportIsLittleEndianAndTheRegistryReadsItBack) {
    std::vector<StatisItem> items = {{1, 0x100001, 0x0102030405060708ull, 9, 2, 3, 4, 5}};
    std::vector<uint8_t> msg;
    EXPECT_EQ(statis_msg_build(items, msg), 1);
    ASSERT_EQ(msg.size(), 44u);
    const uint8_t head[] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0x10, 0, 8, 7, 6, 5, 4, 3, 2, 1, 9};
    EXPECT_EQ(memcmp(msg.data(), head, sizeof head), 0);
    test_init_statis_registry(64);
    reg_statis_from_msg(3, msg.data(), msg.size());
    StatisEntry* e = test_find_statis(1, 0x100001);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->lsn, 0x0102030405060708ull);
    EXPECT_EQ(e->node, 3);
    EXPECT_EQ(e->level, 5);
}

}  // namespace
