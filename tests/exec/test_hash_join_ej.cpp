// The hash join ejector: every join type over two producer pipes with hashes, the edge
// cases of empty inputs, hash collisions and filters, the spill to partition files, and
// errors that end the run with every file and block released at clearing.
#include "exec/join/hash_join_ej.h"

#include <algorithm>

#include "join_ej_fixture.h"

namespace {

struct HashJoinEjTest : JoinEjTest {
    // The join ejector on `npe` elements, sending to the sink alone.
    HashJoinEj* make(JType type, Eval* filter, Eval* join_filter, int inner_senders = 1, int npe = 1) {
        pes = ejtest::units(npe);
        return keep(ej_new<HashJoinEj>(q, 5, 6, 0, 1, 6, 0, npe, pes.data(), 1 << 16, 0, nullptr, 4, both_sides(),
                                       filter, 1, arr({slot_col(0, 1)}), arr({slot_col(0, 2)}), join_filter, type,
                                       inner_senders, 1));
    }
    // Rows with the hash given per row (column 0 when none is given).
    void send_hashed(int pipe, const Rows& rows, const std::vector<uint32_t>& hashes = {}) {
        for (size_t i = 0; i < rows.size(); i++) {
            uint32_t h = i < hashes.size() ? hashes[i] : uint32_t(rows[i][0]);
            send(pipe, rows[i], &h);
        }
        feed[pipe]->end_eject();
    }
    std::vector<int16_t> pes;
};

const Rows kInner = {{1, 10}, {2, 20}, {2, 21}, {4, 40}};
const Rows kOuter = {{1, 100}, {2, 200}, {3, 300}};

TEST_F(HashJoinEjTest, JoinTypesAndTheirEdgeCases) {
    struct Case {
        const char* name;
        JType type;
        Rows inner, outer;
        std::vector<uint32_t> inner_h, outer_h;  // column 0 when empty
        Eval* filter;
        Eval* join_filter;
        Rows want;
    };
    Eval* jf = keys_equal();
    std::vector<Case> cases = {
        {"inner", JOIN_INNER, kInner, kOuter, {}, {}, nullptr, jf,
         {{1, 100, 1, 10}, {2, 200, 2, 20}, {2, 200, 2, 21}}},
        {"inner ignores the filter", JOIN_INNER, kInner, kOuter, {}, {}, inner_b_not(20), jf,
         {{1, 100, 1, 10}, {2, 200, 2, 20}, {2, 200, 2, 21}}},
        {"left", JOIN_LEFT, kInner, kOuter, {}, {}, nullptr, jf,
         {{1, 100, 1, 10}, {2, 200, 2, 20}, {2, 200, 2, 21}, {3, 300, NUL, NUL}}},
        {"right", JOIN_RIGHT, kInner, kOuter, {}, {}, nullptr, jf,
         {{1, 100, 1, 10}, {2, 200, 2, 20}, {2, 200, 2, 21}, {NUL, NUL, 4, 40}}},
        {"full", JOIN_FULL, kInner, kOuter, {}, {}, nullptr, jf,
         {{1, 100, 1, 10}, {2, 200, 2, 20}, {2, 200, 2, 21}, {3, 300, NUL, NUL}, {NUL, NUL, 4, 40}}},
        // a qualifying pair rejected by the filter matches all the same
        {"left, pair rejected", JOIN_LEFT, kInner, kOuter, {}, {}, inner_b_not(10), jf,
         {{2, 200, 2, 20}, {2, 200, 2, 21}, {3, 300, NUL, NUL}}},
        {"right, pair rejected", JOIN_RIGHT, kInner, kOuter, {}, {}, inner_b_not(10), jf,
         {{2, 200, 2, 20}, {2, 200, 2, 21}, {NUL, NUL, 4, 40}}},
        {"full, pair rejected", JOIN_FULL, kInner, kOuter, {}, {}, inner_b_not(21), jf,
         {{1, 100, 1, 10}, {2, 200, 2, 20}, {3, 300, NUL, NUL}, {NUL, NUL, 4, 40}}},
        // equal hashes of different keys: the join filter decides; without one they join
        {"collision, join filter", JOIN_LEFT, {{5, 50}}, {{6, 60}}, {9}, {9}, nullptr, jf, {{6, 60, NUL, NUL}}},
        {"collision, no join filter", JOIN_LEFT, {{5, 50}}, {{6, 60}}, {9}, {9}, nullptr, nullptr, {{6, 60, 5, 50}}},
        // a different hash never pairs, whatever the join filter
        {"different hashes", JOIN_INNER, {{5, 50}}, {{5, 60}}, {8}, {9}, nullptr, nullptr, {}},
        // a join filter that is NULL is no match
        {"NULL key", JOIN_FULL, {{NUL, 50}}, {{NUL, 60}}, {3}, {3}, nullptr, jf,
         {{NUL, 60, NUL, NUL}, {NUL, NUL, NUL, 50}}},
        {"left, no inner rows", JOIN_LEFT, {}, kOuter, {}, {}, outer_b_not(200), jf,
         {{1, 100, NUL, NUL}, {3, 300, NUL, NUL}}},
        {"full, no inner rows", JOIN_FULL, {}, kOuter, {}, {}, nullptr, jf,
         {{1, 100, NUL, NUL}, {2, 200, NUL, NUL}, {3, 300, NUL, NUL}}},
        {"full, no outer rows", JOIN_FULL, kInner, {}, {}, {}, inner_b_not(20), jf,
         {{NUL, NUL, 1, 10}, {NUL, NUL, 2, 21}, {NUL, NUL, 4, 40}}},
        {"right, no outer rows", JOIN_RIGHT, kInner, {}, {}, {}, nullptr, jf,
         {{NUL, NUL, 1, 10}, {NUL, NUL, 2, 20}, {NUL, NUL, 2, 21}, {NUL, NUL, 4, 40}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        HashJoinEj* e = make(c.type, c.filter, c.join_filter);
        send_hashed(2, c.inner, c.inner_h);
        send_hashed(1, c.outer, c.outer_h);
        EXPECT_EQ(run(e), c.want);
        EXPECT_EQ(e->ended_early, 0);
        EXPECT_EQ(e->tab.parti, nullptr);  // nothing spilled
    }
}

// An inner or right join without inner rows produces nothing, never reads in-pipe 1 and
// ends early; its unread rows are answered with gone receipts at clearing.
TEST_F(HashJoinEjTest, NoInnerRowsEndsEarlyForInnerAndRightJoins) {
    for (JType type : {JOIN_INNER, JOIN_RIGHT}) {
        for (int inner_senders : {1, 0}) {
            SCOPED_TRACE(testing::Message() << type << " " << inner_senders);
            fresh();
            HashJoinEj* e = make(type, nullptr, keys_equal(), inner_senders);
            if (inner_senders) send_hashed(2, {});
            send_hashed(1, kOuter);
            int before = ejtest::posted(EJ_MSG_RECPT);
            EXPECT_EQ(run(e), Rows{});
            EXPECT_EQ(e->ended_early, 1);
            EXPECT_EQ(e->in_pipes[0].head != nullptr, true);  // in-pipe 1 never read
            unreg_ejector(e);
            e->clear(nullptr);
            EXPECT_GT(ejtest::posted(EJ_MSG_RECPT), before);
            EXPECT_EQ(e->in_pipes[0].head, nullptr);
        }
    }
}

// The hash is divided by the step's degree before a bucket is chosen: rows of equal
// hash still meet, rows of unequal hash in one bucket do not pair.
TEST_F(HashJoinEjTest, BucketsOverTheDegreeAndTheirCount) {
    HashJoinEj* e = make(JOIN_LEFT, nullptr, nullptr, 1, 2);
    send_hashed(2, {{1, 10}, {2, 20}}, {14, 15});  // 14 / 2 and 15 / 2 share bucket 7
    send_hashed(1, {{1, 100}, {2, 200}, {3, 300}}, {14, 15, 16});
    EXPECT_EQ(run(e), (Rows{{1, 100, 1, 10}, {2, 200, 2, 20}, {3, 300, NUL, NUL}}));
    EXPECT_EQ(e->tab.n_buckets, 12);

    int saved = g_max_hash_size;
    g_max_hash_size = 10005;
    EXPECT_EQ(ej_hash_bucket_count(0), 10);
    EXPECT_EQ(ej_hash_bucket_count(9999), 10009);
    EXPECT_EQ(ej_hash_bucket_count(9994), 10004);
    EXPECT_EQ(ej_hash_bucket_count(10000), 10005);
    EXPECT_EQ(ej_hash_bucket_count(5000000), 10005);
    g_max_hash_size = saved;
}

// Sorted copies, for comparing a partitioned run with the rows it must give.
Rows sorted(Rows r) {
    std::sort(r.begin(), r.end());
    return r;
}
uint32_t spread(int64_t a) { return uint32_t(a) * 2654435761u; }

// When work memory refuses, both inputs go to partition files and the join gives the
// rows the in-memory join gives; a partition that does not fit is error 64. Every file
// and block is released at clearing, also after an error.
TEST_F(HashJoinEjTest, SpillsToPartitionsAndReleasesEverything) {
    refuse_sga_after(1);
    const int n = HASH_MEM_ROWS + sga_buff_len / 24 + 500;  // past the 2000 rows and one block
    for (JType type : {JOIN_INNER, JOIN_LEFT, JOIN_RIGHT, JOIN_FULL}) {
        SCOPED_TRACE(type);
        fresh();
        HashJoinEj* e = make(type, inner_b_not(30), keys_equal());
        Rows inner, outer, want;
        std::vector<uint32_t> ih, oh;
        for (int64_t a = 0; a < n; a++) inner.push_back({a, a}), ih.push_back(spread(a));
        for (int64_t a = -5; a < n + 5; a += 3) outer.push_back({a, -a}), oh.push_back(spread(a));
        for (int64_t a = -5; a < n + 5; a += 3) {
            bool hit = a >= 0 && a < n;
            if (hit && a != 30) want.push_back({a, -a, a, a});
            if (!hit && (type == JOIN_LEFT || type == JOIN_FULL)) want.push_back({a, -a, NUL, NUL});
        }
        if (type == JOIN_RIGHT || type == JOIN_FULL)
            for (int64_t a = 0; a < n; a++)
                if ((a + 5) % 3 && a != 30) want.push_back({NUL, NUL, a, a});
        send_hashed(2, inner, ih);
        send_hashed(1, outer, oh);
        Rows got = run(e);
        ASSERT_NE(e->tab.parti, nullptr);
        EXPECT_EQ(e->tab.n_parti, g_hash_parti_num);
        EXPECT_GE(e->inner_rows, HASH_MEM_ROWS);
        EXPECT_LT(e->inner_rows, n);
        EXPECT_EQ(sorted(got), sorted(want));
        unreg_ejector(e);
        e->clear(nullptr);
        EXPECT_EQ(thread_resources(), 0);
        EXPECT_EQ(sga_blocks_held(), 0);
    }

    // every row in one partition, more than work memory holds: ERR_MEM_ALLOC
    fresh();
    HashJoinEj* e = make(JOIN_INNER, nullptr, keys_equal());
    Rows inner;
    for (int64_t a = 0; a < 2 * n; a++) inner.push_back({a, a});
    send_hashed(2, inner, std::vector<uint32_t>(inner.size(), 7));
    send_hashed(1, {{1, 1}}, {7});
    EXPECT_EQ(run_error(e), ERR_MEM_ALLOC);
    EXPECT_GT(thread_resources(), 0);  // the partition files
    unreg_ejector(e);
    e->clear(nullptr);
    EXPECT_EQ(thread_resources(), 0);
    EXPECT_EQ(sga_blocks_held(), 0);

    // a producer's error ends the run; clearing releases what the run built
    fresh();
    e = make(JOIN_FULL, nullptr, keys_equal());
    std::vector<uint32_t> ih;
    for (int64_t a = 0; a < n; a++) ih.push_back(spread(a));
    send_hashed(2, Rows(inner.begin(), inner.begin() + n), ih);
    uint32_t h = 1;
    send(1, {1, 1}, &h);
    feed[1]->eject_error(ERR_LVL_ERROR, ERR_STORE_DISK_ALLOC);
    EXPECT_EQ(run_error(e), ERR_STORE_DISK_ALLOC);
    unreg_ejector(e);
    e->clear(nullptr);
    EXPECT_EQ(thread_resources(), 0);
    EXPECT_EQ(sga_blocks_held(), 0);
}

}  // namespace

namespace {

// As a task: started by the first message its producers send, the ejector joins, ends
// its consumer and is destroyed by the task; a producer's error reaches the consumer.
struct HashJoinEjTaskTest : ejtest::EjTest {
    void SetUp() override {
        EjTest::SetUp();
        ensure_type_registry();
        start_pool(3);
    }
    std::vector<DataEj*> feeders() {
        std::vector<DataEj*> f = {nullptr};
        auto pe = ejtest::units(1);
        for (int p = 1; p <= 2; p++)
            f.push_back(keep(ej_new<ejtest::Feeder>(0, q, uint16_t(2 + p), 5, 0, uint16_t(p), uint8_t(6), 0, 1,
                                                    pe.data(), 1 << 16, 0, nullptr, 0, nullptr, nullptr)));
        return f;
    }
    static void send(DataEj* f, std::vector<int64_t> v) {
        int len = 0;
        SRow* r = ejtest::int_row(v, &len);
        f->eject_data(0, uint32_t(v[0]), r, len);
        mc_free(r);
    }
};

TEST_F(HashJoinEjTaskTest, RunsAsATaskAndPassesAProducersError) {
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        q = ej_new_query_id();
        auto pe = ejtest::units(1);
        reg_ejector(ej_new<HashJoinEj>(q, 5, 6, 0, 1, 6, 0, 1, pe.data(), 1 << 16, 0, nullptr, 4, both_sides(),
                                       nullptr, 1, arr({slot_col(0, 1)}), arr({slot_col(0, 2)}), keys_equal(),
                                       JOIN_LEFT, 1, 1));
        auto* sink = keep(ej_new<ejtest::Sink>(q, 6, 0, 1));
        auto f = feeders();
        send(f[2], {1, 10});
        send(f[2], {2, 20});
        f[2]->end_eject();
        send(f[1], {2, 200});
        send(f[1], {3, 300});
        if (fail) f[1]->eject_error(ERR_LVL_ERROR, ERR_STORE_DISK_ALLOC);
        else f[1]->end_eject();
        Rows got;
        int err = 0;
        try {
            while (SRow* r = sink->get_srow(1)) {
                std::vector<int64_t> row;
                for (int i = 0; i < 4; i++) row.push_back(ejtest::col_i8(r, sink->row_len, i));
                got.push_back(row);
            }
        } catch (OMEx&) {
            err = _curr_thd->err_no;
            clear_error_slot();
        }
        EXPECT_EQ(err, fail ? ERR_STORE_DISK_ALLOC : 0);
        if (!fail) {
            EXPECT_EQ(got, (Rows{{2, 200, 2, 20}, {3, 300, NUL, NUL}}));
        }
        // the task unregistered and destroyed it
        EXPECT_TRUE(ejtest::eventually([&] { return get_data_ej(q, 5, 0) == nullptr; }));
    }
}

}  // namespace
