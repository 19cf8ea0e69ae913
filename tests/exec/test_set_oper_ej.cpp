// test_set_oper_ej.cpp: the set operation ejector over two producer pipes dealt out by the
// whole-row hash: each operation with and without ALL (one ejector and three), UNION ALL's
// order, rows told apart by their packed bytes only, an empty left input ending INTERSECT
// and EXCEPT early without reading the right one, a producer's error ending the run, and
// the partition mode when work memory runs out.
#include <algorithm>

#include "ej_fixture.h"
#include "exec/row_set/set_oper_ej.h"
#include "ej_spill_fixture.h"

using namespace ejtest;

namespace {

constexpr int64_t NUL = INT64_MIN;  // a NULL second column

// Row {v, w} (w NULL when NUL).
SRow* row_of(int64_t v, int64_t w, int* len) { return int_row({v, w == NUL ? 0 : w}, len, {false, w == NUL}); }

// Sends rows {v, w} in order, then ends (or fails with `fail`).
void feed(DataEj* p, const std::vector<std::pair<int64_t, int64_t>>& rows, int fail = 0) {
    for (auto [v, w] : rows) {
        int len = 0;
        SRow* r = row_of(v, w, &len);
        p->eject_srow(nullptr, r, len);
        mc_free(r);
    }
    if (fail) p->eject_error(3, fail);
    else p->end_eject();
}

using Rows = std::vector<std::pair<int64_t, int64_t>>;

struct SetOperEjTest : EjTest {
    void SetUp() override {
        EjTest::SetUp();
        start_pool(4);
    }
    // Makes `deg` set operation ejectors (step 5, units 0..deg-1) sending to one sink, feeds
    // the left and right producers from a runner and returns the sink's rows as {v, w} in
    // arrival order; `right_senders` 0 makes ejectors without a second pipe.
    Rows run(int op, bool all, int deg, const Rows& left, const Rows& right, int right_senders = 1,
             Sink** sink_out = nullptr, DataEj** right_out = nullptr, int fail = 0) {
        uint64_t qid = ej_new_query_id();
        auto pes = units(deg);
        for (int u = 0; u < deg; u++) {
            auto* e = ej_new<SetOperEj>(qid, 5, 6, uint8_t(u), 1, 6, 0, deg, pes.data(), 1 << 16, 0, nullptr, 0,
                                        nullptr, nullptr, op, all, 1, right_senders);
            reg_ejector(e);  // started by its first message or signal; the task destroys it
        }
        Sink* s = keep(ej_new<Sink>(qid, 6, 0, deg));
        auto* l = keep(ej_new<Feeder>(0, qid, 3, 5, 0, 1, uint8_t(3), 0, deg, pes.data(), 0, 0, nullptr, 0, nullptr,
                                      nullptr));
        auto* r = keep(ej_new<Feeder>(0, qid, 4, 5, 0, 2, uint8_t(3), 0, deg, pes.data(), 0, 0, nullptr, 0, nullptr,
                                      nullptr));
        for (int u = 0; u < deg; u++) on_fire_ejector(qid, 5, uint8_t(u));
        Runner w;
        w.start([&] {
            feed(l, left, fail);
            if (right_senders) feed(r, right);
        });
        Rows got;
        try {
            for (;;) {
                SRow* row = s->get_srow(1);
                if (!row) break;
                got.push_back({col_i8(row, s->row_len, 0), col_i8(row, s->row_len, 1)});
            }
        } catch (OMEx&) {
            got.push_back({-1, _curr_thd->err_no});
            clear_error_slot();
        }
        w.join();
        if (sink_out) *sink_out = s;
        if (right_out) *right_out = r;
        return got;
    }
};

Rows sorted(Rows v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(SetOperEjTest, EachOperationWithAndWithoutAllOnOneAndThreeEjectors) {
    // left 1, 1, 2, 3, (4, NULL), (4, NULL); right 1, 3, 3, 5, (4, NULL)
    Rows left = {{1, 0}, {1, 0}, {2, 0}, {3, 0}, {4, NUL}, {4, NUL}};
    Rows right = {{1, 0}, {3, 0}, {3, 0}, {5, 0}, {4, NUL}};
    struct Case {
        const char* name;
        int op;
        bool all;
        Rows want;
    };
    std::vector<Case> cases = {
        {"UNION", SETOP_UNION, false, {{1, 0}, {2, 0}, {3, 0}, {4, NUL}, {5, 0}}},
        {"UNION ALL", SETOP_UNION, true,
         {{1, 0}, {1, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 0}, {3, 0}, {4, NUL}, {4, NUL}, {4, NUL}, {5, 0}}},
        {"INTERSECT", SETOP_INTERSECT, false, {{1, 0}, {3, 0}, {4, NUL}}},
        // min(m, n) copies
        {"INTERSECT ALL", SETOP_INTERSECT, true, {{1, 0}, {3, 0}, {4, NUL}}},
        {"EXCEPT", SETOP_EXCEPT, false, {{2, 0}}},
        // max(m - n, 0) copies
        {"EXCEPT ALL", SETOP_EXCEPT, true, {{1, 0}, {2, 0}, {4, NUL}}},
        {"unknown operation", 9, false, {}},
    };
    for (int deg : {1, 3})
        for (auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " degree " + std::to_string(deg));
            EXPECT_EQ(sorted(run(c.op, c.all, deg, left, right)), sorted(c.want));
        }
}

TEST_F(SetOperEjTest, UnionAllSendsTheLeftRowsFirstAndRowsDifferByTheirBytes) {
    Rows got = run(SETOP_UNION, true, 1, {{1, 0}, {2, 0}}, {{3, 0}, {1, 0}});
    EXPECT_EQ(got, (Rows{{1, 0}, {2, 0}, {3, 0}, {1, 0}}));
    // (1, 0) and (1, NULL) pack differently: both kept by UNION, neither removed by EXCEPT
    got = run(SETOP_UNION, false, 1, {{1, 0}, {1, NUL}}, {{1, NUL}});
    EXPECT_EQ(sorted(got), (Rows{{1, NUL}, {1, 0}}));
    got = run(SETOP_EXCEPT, false, 1, {{1, 0}, {1, NUL}}, {{1, NUL}});
    EXPECT_EQ(got, (Rows{{1, 0}}));
    // no producers on the right: INTERSECT keeps nothing, EXCEPT every distinct left row
    EXPECT_EQ(run(SETOP_INTERSECT, false, 1, {{1, 0}}, {}, 0), Rows{});
    EXPECT_EQ(sorted(run(SETOP_EXCEPT, false, 1, {{2, 0}, {1, 0}, {2, 0}}, {}, 0)), (Rows{{1, 0}, {2, 0}}));
}

TEST_F(SetOperEjTest, AnEmptyLeftEndsIntersectAndExceptEarlyWithoutReadingTheRight) {
    for (int op : {SETOP_INTERSECT, SETOP_EXCEPT}) {
        SCOPED_TRACE(op);
        Sink* s = nullptr;
        DataEj* r = nullptr;
        Rows right;
        for (int i = 0; i < 200; i++) right.push_back({i, 0});  // more than the credit window
        EXPECT_EQ(run(op, false, 1, {}, right, 1, &s, &r), Rows{});
        EXPECT_TRUE(s->ended_early);
        EXPECT_TRUE(r->out_pipes[0].closed);  // the unread messages were answered as gone
    }
    // UNION with an empty left still sends the right rows
    EXPECT_EQ(sorted(run(SETOP_UNION, false, 1, {}, {{2, 0}, {2, 0}})), (Rows{{2, 0}}));
}

TEST_F(SetOperEjTest, AProducersErrorEndsTheRun) {
    for (auto [op, all] : {std::pair{SETOP_UNION, true}, {SETOP_INTERSECT, false}}) {
        Rows got = run(op, all, 1, {{1, 0}, {2, 0}}, {{1, 0}}, 1, nullptr, nullptr, 974);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), (std::pair<int64_t, int64_t>{-1, 974}));
    }
}

// Partition mode needs a temporary space: the ejector runs on the test thread here, so
// that its spill files and work memory are this thread's and checked as left behind.
using SetOperEjSpill = EjSpillTest;

TEST_F(SetOperEjSpill, WorkMemoryRunningOutSpillsToPartitionPairs) {
    eje_wind_num = 255;
    msg_data_size = 8192 - 200;  // the whole result waits in the sink's pipe
    const int n = 30000;
    // work memory for about 8,000 rows: a partition's distinct rows fit, the whole set not
    refuse_sga_after(8000 * 40 / sga_buff_len + 1);
    auto w_of = [](int i) { return int64_t((uint64_t(i) * 2654435761u) & 0xffffffffu); };
    struct Case {
        int op;
        bool all;
        int64_t want;      // rows sent
        int64_t want_odd;  // of which odd values
    };
    // left: 0..n-1 twice; right: the even values
    for (Case c : {Case{SETOP_UNION, false, n, n / 2}, {SETOP_INTERSECT, false, n / 2, 0},
                   {SETOP_INTERSECT, true, n / 2, 0}, {SETOP_EXCEPT, false, n / 2, n / 2},
                   {SETOP_EXCEPT, true, n + n / 2, n}}) {
        SCOPED_TRACE(std::to_string(c.op) + (c.all ? " ALL" : ""));
        uint64_t qid = ej_new_query_id();
        auto one = units(1);
        auto* e = keep(ej_new<SetOperEj>(qid, 5, 6, 0, 1, 6, 0, 1, one.data(), 1 << 16, 0, nullptr, 0, nullptr,
                                             nullptr, c.op, c.all, 1, 1));
        e->running = 1;
        Sink* s = keep(ej_new<Sink>(qid, 6, 0, 1));
        auto* l = keep(ej_new<Feeder>(0, qid, 3, 5, 0, 1, uint8_t(3), 0, 1, one.data(), 0, 0, nullptr, 0,
                                          nullptr, nullptr));
        auto* r = keep(ej_new<Feeder>(0, qid, 4, 5, 0, 2, uint8_t(3), 0, 1, one.data(), 0, 0, nullptr, 0,
                                          nullptr, nullptr));
        Runner w;
        w.start([&] {
            Rows rows;
            for (int k = 0; k < 2; k++)
                for (int i = 0; i < n; i++) rows.push_back({i, w_of(i)});
            feed(l, rows);
            Rows evens;
            for (int i = 0; i < n; i += 2) evens.push_back({i, w_of(i)});
            feed(r, evens);
        });
        try {
            e->execute(nullptr);
        } catch (OMEx&) {
            ADD_FAILURE() << _curr_thd->err_level << "/" << _curr_thd->err_no << " in partition " << e->set.t.cur_parti;
            clear_error_slot();
            e->ended_early = 1;  // the producers' unread messages are answered as gone
            e->DataEj::clear(nullptr);
        }
        w.join();
        EXPECT_EQ(e->set.t.n_parti, g_hash_parti_num);
        int64_t got = 0, odd = 0, marked = 0;
        std::vector<int> seen(n);
        while (SRow* row = s->get_srow(1)) {
            got++;
            int64_t v = col_i8(row, s->row_len, 0);
            odd += v & 1;
            marked += reinterpret_cast<uint8_t*>(row)[0] & 1;
            if (v >= 0 && v < n) seen[v]++;
        }
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(marked, 0);
        EXPECT_EQ(odd, c.want_odd);
        if (c.op == SETOP_UNION) {
            EXPECT_EQ(*std::min_element(seen.begin(), seen.end()), 1);
        }
        e->clear(nullptr);  // spill files and work memory go back
        EXPECT_EQ(thread_resources(), 0);
    }
}

}  // namespace
