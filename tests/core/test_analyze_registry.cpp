// test_analyze_registry.cpp: the registry's counters, the threshold and interval jobs,
// the analyses due before the daily run and the commits' store notes, the daily schedule, the requests' modes and
// sampling, the analysis step and the pipe payload's count check.
#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "core/threads/analyze_registry.h"
#include "core/threads/analyze_registry_test_hooks.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/settings.h"
#include "core/base/utils.h"

namespace {

int64_t now_s() { return get_sys_time() / 1000000; }

struct AnalyzeTest : ::testing::Test {
    void SetUp() override { test_init_statis_registry(64); }
    void TearDown() override { analyze_ops = saved_ops; }
    const AnalyzeOps* saved_ops = analyze_ops;
};

TEST_F(AnalyzeTest, ThresholdDecidesAndQueuedTablesAreSkipped) {
    sys_reg_statis(1, 5, 77, 1000, 1000, ANA_OPT_THRESHOLD, 0, 10, 3);
    sys_reg_statis(1, 5, 77, 1100, 1100, ANA_OPT_THRESHOLD, 0, 10, 3);
    int64_t now = now_s();
    test_check_tables_immediate_at(now);
    EXPECT_EQ(test_take_analyze_req(), nullptr);  // 100 changes of 1,000 rows: not due at 10%

    sys_reg_statis(1, 5, 77, 1101, 1101, ANA_OPT_THRESHOLD, 0, 10, 3);
    test_check_tables_immediate_at(now);
    AnalyzeReq* r = test_take_analyze_req();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->db_id, 5);
    EXPECT_EQ(r->obj_id, 77);
    EXPECT_TRUE(r->over_threshold);
    EXPECT_FALSE(r->index_only);
    EXPECT_EQ(r->samp_interval, 8);      // level 3
    EXPECT_EQ(r->mode, g_analyze_mode);  // neither mode bit
    StatisEntry* e = test_find_statis(5, 77);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->busy, 1);
    EXPECT_EQ(e->ana_lsn, 1101u);  // counters moved forward when queued
    EXPECT_EQ(e->ana_rows, 1101u);

    // Busy: skipped by both jobs even when due again.
    sys_reg_statis(1, 5, 77, 9000, 9000, ANA_OPT_THRESHOLD | ANA_OPT_DAILY, 0, 10, 3);
    test_check_tables_immediate_at(now);
    g_schedule_time = 1;  // long past
    test_check_tables_timer_at(now);
    EXPECT_EQ(test_take_analyze_req(), nullptr);

    // The analysis ends (here with an error, traced): the entry is free again.
    analyze_ops = new AnalyzeOps{
        nullptr, [](int, int, int, int, int, int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }, nullptr, nullptr};
    test_run_analyze_req(r);
    delete analyze_ops;
    analyze_ops = saved_ops;
    EXPECT_EQ(e->busy, 0);
    test_check_tables_immediate_at(now);
    EXPECT_NE(test_take_analyze_req(), nullptr);
}

// A table of the daily policy is analysed before its daily run when it holds enough rows
// and was never analysed (counting every change since it was made) or, reported after a
// load, has changed more rows than it had at its last analysis; a report that makes it
// due queues it at once.
TEST_F(AnalyzeTest, LargeOrFarChangedTablesAreDueBeforeTheirDailyRun) {
    const uint64_t N = ANA_FIRST_ROWS;
    struct Report {
        uint64_t lsn, rows;
    };
    struct Case {
        const char* what;
        int options;
        std::vector<Report> reports;  // the last one is the one that must queue, or not
        bool due;
    };
    const int D = ANA_OPT_DAILY, U = ANA_OPT_UNANALYSED, L = ANA_OPT_LOADED;
    const Case cases[] = {
        {"never analysed, loaded before its first report", D | U, {{N, N}}, true},
        {"never analysed, one row short", D | U, {{N - 1, N - 1}}, false},
        {"never analysed, grown past the size since its first report", D | U, {{5, 0}, {N + 5, N}}, true},
        {"never analysed, no automatic analysis asked", ANA_OPT_MODE1 | U, {{N, N}}, false},
        {"threshold policy, never analysed", ANA_OPT_THRESHOLD | U, {{4 * N, 4 * N}}, true},
        {"analysed: its first report is its baseline", D | L, {{4 * N, 4 * N}}, false},
        {"analysed, changed as many rows as it had", D | L, {{4 * N, 4 * N}, {8 * N, 8 * N}}, false},
        {"analysed, doubled by a load", D | L, {{4 * N, 4 * N}, {8 * N + 1, 8 * N}}, true},
        {"analysed, doubled by updates or trickling rows", D, {{4 * N, 4 * N}, {8 * N + 1, 8 * N}}, false},
        {"analysed, emptied and filled again", D | L, {{4 * N, 4 * N}, {12 * N + 1, 4 * N}}, true},
        {"analysed, doubled but still small", D | L, {{N / 4, N / 4}, {N / 2 + 1, N / 2}}, false},
    };
    int obj = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++obj;
        for (size_t i = 0; i < c.reports.size(); i++) {
            sys_reg_statis(1, 3, obj, c.reports[i].lsn, c.reports[i].rows, c.options, 0, 0, 0);
            if (i + 1 < c.reports.size()) ASSERT_EQ(test_take_analyze_req(), nullptr);
        }
        AnalyzeReq* r = test_take_analyze_req();  // queued by the report itself
        EXPECT_EQ(r != nullptr, c.due);
        if (r) {
            EXPECT_EQ(r->obj_id, obj);
            EXPECT_FALSE(r->index_only);
            StatisEntry* e = test_find_statis(3, obj);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->busy, 1);
            EXPECT_EQ(e->ana_rows, c.reports.back().rows);  // the next analysis counts from here
            test_run_analyze_req(r);                        // refused (no catalog): traced, freed
        }
        test_check_tables_immediate_at(now_s());  // the minute's check agrees
        AnalyzeReq* again = test_take_analyze_req();
        EXPECT_EQ(again, nullptr) << "queued again without new changes";
        if (again) test_run_analyze_req(again);
    }
}

// A table that became due while its analysis ran is queued by the minute's check once
// the analysis ended, not by the report that found it busy.
TEST_F(AnalyzeTest, ATableDueWhileBusyIsQueuedByTheNextCheck) {
    const uint64_t N = ANA_FIRST_ROWS;
    const int opt = ANA_OPT_DAILY | ANA_OPT_UNANALYSED;
    sys_reg_statis(1, 4, 9, N, N, opt, 0, 0, 0);
    AnalyzeReq* r = test_take_analyze_req();
    ASSERT_NE(r, nullptr);
    sys_reg_statis(1, 4, 9, 3 * N, 3 * N, opt, 0, 0, 0);
    test_check_tables_immediate_at(now_s());
    EXPECT_EQ(test_take_analyze_req(), nullptr);
    test_run_analyze_req(r);
    test_check_tables_immediate_at(now_s());
    r = test_take_analyze_req();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->obj_id, 9);
    test_run_analyze_req(r);
}

// An early analysis that met a writer holding the table (ERR_OBJECT_LOCK_TIMEOUT, often the commit that
// reported the load, still ending) is tried again later, each wait twice the one before,
// the entry busy meanwhile, until it runs or its last try gives way too; another error, or
// an analysis of the daily run, is not tried again.
int g_calls = 0, g_refusals = 0, g_error = ERR_OBJECT_LOCK_TIMEOUT;
void analysis_meets_writer(int, int, int, int, int, int) {
    if (g_calls++ < g_refusals) om_raise(ERR_LVL_ERROR, g_error, "");
}

TEST_F(AnalyzeTest, AnEarlyAnalysisThatGaveWayToAWriterIsTriedAgainLater) {
    const uint64_t N = ANA_FIRST_ROWS;
    const int opt = ANA_OPT_DAILY | ANA_OPT_UNANALYSED;
    const AnalyzeOps ops = {nullptr, analysis_meets_writer, nullptr, nullptr, nullptr};
    analyze_ops = &ops;
    struct Case {
        const char* what;
        int refusals, error;
        bool early;
        int runs;  // tries made before the entry is free
    } cases[] = {
        {"gives way twice, then runs", 2, ERR_OBJECT_LOCK_TIMEOUT, true, 3},
        {"gives way every time", 100, ERR_OBJECT_LOCK_TIMEOUT, true, ANA_EARLY_TRIES},
        {"another error", 100, ERR_NO_SUPPORT, true, 1},
        {"the daily run's analysis", 100, ERR_OBJECT_LOCK_TIMEOUT, false, 1},
    };
    int obj = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_calls = 0;
        g_refusals = c.refusals;
        g_error = c.error;
        ++obj;
        if (c.early) {
            sys_reg_statis(1, 4, obj, N, N, opt, 0, 0, 0);  // due at once: early
        } else {
            sys_reg_statis(1, 4, obj, N, N, ANA_OPT_DAILY, 0, 0, 0);
            add_analyze_task(1, 4, obj, ANA_OPT_DAILY, 0, false, false);
        }
        AnalyzeReq* r = test_take_analyze_req();
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->early != 0, c.early);
        StatisEntry* e = test_find_statis(4, obj);
        int64_t wait = 0;
        for (int k = 1; r; k++) {
            test_run_analyze_req(r);
            r = test_take_analyze_retry();
            EXPECT_EQ(e->busy, r ? 1 : 0) << "after try " << k;
            if (!r) break;
            EXPECT_EQ(r->tries, k);
            EXPECT_EQ(test_take_analyze_req(), nullptr) << "a retry waits apart from the queue";
            timespec t;
            clock_gettime(CLOCK_MONOTONIC, &t);
            const int64_t in = r->retry_at_ms - (int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
            EXPECT_GT(in, wait) << "after try " << k;
            EXPECT_LE(in, int64_t(ANA_EARLY_RETRY_MS) << (k - 1));
            wait = in;
        }
        EXPECT_EQ(g_calls, c.runs);
    }
}

// Commits note their stores for the analysis thread: each store once however often noted,
// with the sums of what the noted commits changed, store 0 never, at most 64 waiting (the
// rest left to the 600-second report), nothing before the registry is made.
TEST_F(AnalyzeTest, StoreNotesAreKeptOnceAndBounded) {
    StoreNote got[64];
    test_enable_store_notes(false);
    note_store_changes(5, 1000, 1000);
    EXPECT_EQ(test_take_store_notes(got), 0);

    test_enable_store_notes(true);
    note_store_changes(5, 3000, 3000);
    note_store_changes(0, 1000, 1000);
    note_store_changes(6, 1200, -1200);
    note_store_changes(5, 1500, 500);
    ASSERT_EQ(test_take_store_notes(got), 2);
    EXPECT_EQ(got[0].gsto, 5u);
    EXPECT_EQ(got[0].changes, 4500u);
    EXPECT_EQ(got[0].net, 3500);
    EXPECT_EQ(got[1].gsto, 6u);
    EXPECT_EQ(got[1].net, -1200);
    EXPECT_EQ(test_take_store_notes(got), 0);

    for (uint32_t g = 1; g <= 70; g++) note_store_changes(g, 1000, 1000);
    ASSERT_EQ(test_take_store_notes(got), 64);
    EXPECT_EQ(got[63].gsto, 64u);
    test_enable_store_notes(false);
}

TEST_F(AnalyzeTest, OlderReportKeepsCountersButTakesOptions) {
    sys_reg_statis(2, 1, 10, 500, 50, ANA_OPT_THRESHOLD, 0, 0, 0);
    sys_reg_statis(3, 1, 10, 400, 40, ANA_OPT_INTERVAL | ANA_OPT_IDX_MODE1, 5, 20, 6);
    StatisEntry* e = test_find_statis(1, 10);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->lsn, 500u);
    EXPECT_EQ(e->rows, 50u);
    EXPECT_EQ(e->options, ANA_OPT_INTERVAL | ANA_OPT_IDX_MODE1);
    EXPECT_EQ(e->interval_min, 5);
    EXPECT_EQ(e->threshold, 20);
    EXPECT_EQ(e->node, 3);

    // Interval: an index-only analysis once more than interval x 60 s passed.
    test_check_tables_immediate_at(e->ana_time + 300);
    EXPECT_EQ(test_take_analyze_req(), nullptr);
    test_check_tables_immediate_at(e->ana_time + 301);
    AnalyzeReq* r = test_take_analyze_req();
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->index_only);
    EXPECT_FALSE(r->over_threshold);
    EXPECT_EQ(r->mode, 1);
    EXPECT_EQ(r->samp_interval, 1);  // level 6
    EXPECT_EQ(r->node, 3);
}

TEST_F(AnalyzeTest, RequestModesAndSampling) {
    struct Case {
        int options, level;
        bool index_only;
        int mode, samp;
    } cases[] = {
        {ANA_OPT_MODE1, 1, false, 1, 32},
        {ANA_OPT_MODE2, 2, false, 2, 16},
        {ANA_OPT_MODE1 | ANA_OPT_MODE2, 5, false, 1, 2},
        {0, 0, false, g_analyze_mode, g_analyze_level == 2 ? 16 : 0},
        {ANA_OPT_IDX_MODE2, 4, true, 2, 4},
        {ANA_OPT_IDX_MODE3, 4, true, 3, 4},
        {0, 4, true, 2, 4},
    };
    for (const Case& c : cases) {
        add_analyze_task(1, 1, 1, c.options, c.level, c.index_only, false);
        AnalyzeReq* r = test_take_analyze_req();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->mode, c.mode) << c.options;
        if (c.samp) {
            EXPECT_EQ(r->samp_interval, c.samp) << c.level;
        }
    }
}

TEST_F(AnalyzeTest, DailyScheduleForTodayOrTomorrow) {
    bool saved = g_enable_analyze;
    g_enable_analyze = true;
    const int64_t midnight = 20000 * int64_t(86400);
    const int64_t now = midnight + 10 * 3600;  // 10:00
    sys_reg_statis(1, 9, 9, 10, 10, ANA_OPT_DAILY, 0, 0, 0);

    // 12:00 is still ahead: the run comes today at 12:00.
    ASSERT_TRUE(test_alter_analyze_time_at("12:00:00", now));
    EXPECT_EQ(g_analyze_time, 12 * 3600);
    test_check_tables_timer_at(midnight + 12 * 3600 - 1);
    EXPECT_EQ(test_take_analyze_req(), nullptr);
    test_check_tables_timer_at(midnight + 12 * 3600);
    AnalyzeReq* r = test_take_analyze_req();
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->over_threshold);
    test_run_analyze_req(r);  // refused by the interim catalog, traced; the entry is free

    // 08:00 has passed: the next run is tomorrow at 08:00.
    ASSERT_TRUE(test_alter_analyze_time_at("08:00:00", now));
    test_check_tables_timer_at(now + 3600);
    EXPECT_EQ(test_take_analyze_req(), nullptr);
    test_check_tables_timer_at(midnight + 86400 + 8 * 3600);
    EXPECT_NE(test_take_analyze_req(), nullptr);

    EXPECT_FALSE(test_alter_analyze_time_at("25:00:00", now));
    EXPECT_FALSE(test_alter_analyze_time_at("noon", now));
    g_enable_analyze = false;
    g_schedule_time = 1;
    test_check_tables_timer_at(now);
    EXPECT_EQ(g_schedule_time, 1);  // switched off: nothing happens
    g_enable_analyze = saved;
}

TEST_F(AnalyzeTest, UnregisterAndRemoteForms) {
    sys_unreg_statis(4, 4);  // not registered: nothing happens
    sys_reg_statis(1, 4, 4, 1, 1, 0, 0, 0, 0);
    sys_reg_statis(1, 4, 5, 1, 1, 0, 0, 0, 0);
    unreg_statis(4, 4);
    EXPECT_EQ(test_find_statis(4, 4), nullptr);
    EXPECT_NE(test_find_statis(4, 5), nullptr);
    rfc_unreg_statis(1, 4, 5);  // this node: served locally
    EXPECT_EQ(test_find_statis(4, 5), nullptr);
    for (int node : {0, 2}) {
        try {
            rfc_unreg_statis(node, 4, 5);
            ADD_FAILURE() << "node " << node << " accepted";
        } catch (OMEx& e) {
            EXPECT_EQ(e.number, ERR_NODE_FAILED);
        }
    }
}

void put32(std::vector<uint8_t>& m, int32_t v) {
    uint8_t b[4];
    memcpy(b, &v, 4);
    m.insert(m.end(), b, b + 4);
}
void put64(std::vector<uint8_t>& m, int64_t v) {
    uint8_t b[8];
    memcpy(b, &v, 8);
    m.insert(m.end(), b, b + 8);
}

TEST_F(AnalyzeTest, PipePayloadCountIsCheckedAgainstItsBytes) {
    std::vector<uint8_t> m;
    put32(m, 2);
    for (int32_t obj : {11, 12}) {
        put32(m, 8);
        put32(m, obj);
        put64(m, obj == 11 ? 300 : 0);  // a table without changes is not registered
        put64(m, 30);
        put32(m, ANA_OPT_THRESHOLD);
        put32(m, 0);
        put32(m, 15);
        put32(m, 2);
    }
    reg_statis_from_msg(4, m.data(), m.size());
    StatisEntry* e = test_find_statis(8, 11);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->lsn, 300u);
    EXPECT_EQ(e->node, 4);
    EXPECT_EQ(e->threshold, 15);
    EXPECT_EQ(test_find_statis(8, 12), nullptr);

    // A count the bytes do not hold, or a short payload: refused, nothing registered.
    std::vector<uint8_t> bad(m);
    int32_t big = 3;
    memcpy(bad.data(), &big, 4);
    bad.resize(bad.size() - 1);
    for (size_t len : {bad.size(), size_t(2)}) {
        try {
            reg_statis_from_msg(4, bad.data(), len);
            ADD_FAILURE() << "accepted " << len;
        } catch (OMEx& e2) {
            EXPECT_EQ(e2.number, ERR_NET_FIELD_LEN);
        }
    }
    int32_t neg = -1;
    memcpy(bad.data(), &neg, 4);
    EXPECT_THROW(reg_statis_from_msg(4, bad.data(), bad.size()), OMEx);
}

}  // namespace
