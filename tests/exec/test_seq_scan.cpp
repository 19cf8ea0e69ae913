// test_seq_scan.cpp: the table-scan base over heap tables made in the test: key ranges
// merged per execution (parameters included), the partition and store walk (a growing
// chain, offline partitions, stores without a usable copy, moved stores, cancel, a dropped
// table), the sequential scan's forms and its distributed form through the recording
// seam, and the stored-row scan.
#include <algorithm>

#include "catalog/tables/partition.h"
#include "core/base/log.h"
#include "dist_recorder.h"
#include "scan_fixture.h"
#include "storage/btree/btree.h"
#include "storage/store/store.h"
#include "txn/lock/lock.h"
#include "types/param.h"

namespace {

// These tests drive the table scans over small heap tables built in each test body, either step by
// step or through the rows and all helpers. The direct path is init, begin, next until it answers
// 0, stop, then clean, with everything an execution changes kept in its own workspace, so one plan
// can serve several executions. The merging of key ranges is checked on the workspace's state
// before any store is read. The distributed path calls run, which makes ejector calls that a
// recorder captures, so the tests check those calls and the answered ejector count instead of
// rows.
struct SeqScanTest : ScanTest {
    // The merged ranges of one execution as "[lo,hi]" texts (-inf, +inf, NULL).
    static std::string key_text(const Key* k) {
        // The sign of bound is tested first, because the value counts only when bound is 0: an
        // open end prints as an infinity whatever val holds. Only the first key column is printed,
        // read as a four-byte integer.
        const KeyCol& c = k->cols[0];
        if (c.bound < 0) return "-inf";
        if (c.bound > 0) return "+inf";
        return var_is_null(&c.val) ? "NULL" : std::to_string(c.val.val.i4);
    }
    static V merged(TabState* s) {
        V out;
        for (int i = 0; i < s->parti_range_num; i++) {
            // Keys lie end to end at a stride of key_size(1) bytes, the size for one column, so
            // the address is computed in bytes. Indexing a Key pointer would step by sizeof(Key)
            // instead. Entry i of the lows pairs with entry i of the highs.
            const Key* lo = reinterpret_cast<const Key*>(reinterpret_cast<char*>(s->parti_lows) + i * key_size(1));
            const Key* hi = reinterpret_cast<const Key*>(reinterpret_cast<char*>(s->parti_highs) + i * key_size(1));
            out.push_back("[" + key_text(lo) + "," + key_text(hi) + "]");
        }
        return out;
    }
    // A planner-form scan of column V with partition ranges, a clip and filters.
    static Plan<SeqScan> seq(Table* t, Ranges r, PartitionClip* clip = nullptr, Eval* filter = nullptr,
                             bool upd = false) {
        // The 20 is the scan's step number, which the distributed tests expect back from the
        // recorded calls; a post filter's ejectors then take step 21.
        return plan<SeqScan>(curr_mem(), t, arr({col_v(t)}), 1, r.lows, r.highs, r.n, nullptr, nullptr, 0, clip, filter,
                             nullptr, upd, uint16_t(20), uint8_t(1));
    }
    // Null keys with a count of 0 mean no restriction at all, so every online partition is walked.
    // This differs from ranges that match nothing, which prune every partition.
    static Plan<SeqScan> seq(Table* t) { return seq(t, Ranges{nullptr, nullptr, 0}); }
};

TEST_F(SeqScanTest, RangesMergeSortedWithoutOverlapOrTouch) {
    const int ID = 0x300100;
    Table* t = parted(ID, {gstore(ID), gstore(ID), gstore(ID)});
    struct Case {
        // In the first case 4 lies inside [1,5], which extends that range to [1,12], and [9,10] is
        // then already covered. In the second, [1,5] and [5,6] share only the value 5, and that
        // touch is enough to join them, while [9,10] stays apart. Input order must not matter, but
        // the output is in ascending order.
        std::vector<std::pair<int, int>> in;
        V out;
    } cases[] = {
        {{{1, 5}, {9, 10}, {4, 12}}, {"[1,12]"}},
        {{{9, 10}, {5, 6}, {1, 5}}, {"[1,6]", "[9,10]"}},
        {{{1, 5}, {5, 8}}, {"[1,8]"}},
        {{{7, 9}, {1, 2}, {4, 5}}, {"[1,2]", "[4,5]", "[7,9]"}},
        {{{3, 4}, {1, 20}}, {"[1,20]"}},
        {{{OPEN, OPEN}, {3, 4}}, {"[-inf,+inf]"}},
        // A NULL bound lies below every value.
        {{{1, 5}, {NUL_BOUND, 2}}, {"[NULL,5]"}},
    };
    for (const Case& c : cases) {
        Plan<SeqScan> p = seq(t, ranges(c.in));
        char* ws = p.ws();
        p.scan->init(ws);
        // The merge is called directly after init, without begin, so the result can be read from
        // the state before any partition is opened.
        init_parti_keys(p.scan.get(), p.scan->st(ws), ws);
        EXPECT_EQ(merged(p.scan->st(ws)), c.out) << c.out[0];
        // A second evaluation in the same execution starts afresh.
        init_parti_keys(p.scan.get(), p.scan->st(ws), ws);
        EXPECT_EQ(merged(p.scan->st(ws)), c.out);
        p.scan->clean(ws);
    }
}

TEST_F(SeqScanTest, PruningReadsOnlyTheReachedPartitions) {
    const int ID = 0x300200;
    uint32_t g[3] = {gstore(ID), gstore(ID), gstore(ID)};
    Table* t = parted(ID, {g[0], g[1], g[2]});
    put(g[0], 1, "p1");
    put(g[1], 15, "p2");
    put(g[2], 25, "p3");
    struct Case {
        // The ranges choose partitions, not rows: 12 to 14 returns the row keyed 15 because both
        // fall in the second partition. Partition upper bounds are exclusive, so 10 to 20 leaves
        // out the first partition, and its end value 20 already belongs to the third.
        std::vector<std::pair<int, int>> in;
        V rows;
    } cases[] = {
        {{}, {"p1", "p2", "p3"}},           {{{OPEN, OPEN}}, {"p1", "p2", "p3"}}, {{{12, 14}}, {"p2"}},
        {{{25, 26}, {1, 2}}, {"p1", "p3"}}, {{{10, 20}}, {"p2", "p3"}},  // a bound equal to a partition's bound reaches
                                                                         // the next
    };
    for (const Case& c : cases) {
        // An empty list becomes null ranges here, so the first case tests a scan without ranges
        // and the second one with a single range open at both ends. Both must read all three
        // partitions.
        Plan<SeqScan> p = seq(t, c.in.empty() ? Ranges{nullptr, nullptr, 0} : ranges(c.in));
        EXPECT_EQ(all(std::move(p)), c.rows);
    }
    // Every partition pruned: begin answers false at once.
    Plan<SeqScan> none = seq(t, ranges({{100, 200}}));
    char* ws = none.ws();
    none.scan->init(ws);
    EXPECT_EQ(none.scan->begin(ws), 0);
    // After a begin that answered 0, next must still answer 0 instead of touching a store that was
    // not opened, and clean follows without a stop.
    EXPECT_EQ(none.scan->next(ws), 0);
    none.scan->clean(ws);
}

TEST_F(SeqScanTest, AParameterBoundTakesItsValueInEachExecution) {
    const int ID = 0x300300;
    uint32_t g[3] = {gstore(ID), gstore(ID), gstore(ID)};
    Table* t = parted(ID, {g[0], g[1], g[2]});
    put(g[0], 1, "p1");
    put(g[1], 15, "p2");
    put(g[2], 25, "p3");
    Ranges r{make_ikeys(curr_mem(), 1, 1), make_ikeys(curr_mem(), 1, 1), 1};
    Eval* param = make_param_node(curr_mem(), TYPE_I4, nullptr, 0);
    // The same parameter node serves as low and high bound, making the range [p,p]. It is
    // evaluated per execution: 3 reaches the first partition and 22 the third, where the row keyed
    // 25 comes back although it does not equal 22.
    ikey_at(r.lows, 0, 1)->parts[0] = param;
    ikey_at(r.highs, 0, 1)->parts[0] = param;
    Plan<SeqScan> p = seq(t, r);
    OMParam params[1] = {};
    params[0].type = TYPE_I4;
    var_set_fixed(&params[0].value, 4);
    Thd* thd = _curr_thd;
    // The parameter array is a local of this test, so the session's old pointer and count are
    // saved and put back at the end; otherwise the session would keep a pointer to a dead stack
    // array. A failed EXPECT does not leave the test, so the restore is still reached.
    void* saved = thd->params;
    int saved_n = thd->n_params;
    thd->params = params;
    thd->n_params = 1;
    params[0].value.val.i4 = 3;
    EXPECT_EQ(rows(*p.scan, p.ws()), V{"p1"});
    params[0].value.val.i4 = 22;
    EXPECT_EQ(rows(*p.scan, p.ws()), V{"p3"});
    thd->params = saved;
    thd->n_params = saved_n;
}

TEST_F(SeqScanTest, StoresAppendedDuringTheWalkAreNotReadButLaterPartitionsAre) {
    for (bool stored_rows : {false, true}) {
        // Each turn of the loop uses its own table number, so the second scan type starts from a
        // chain of one store and not from the one grown in the first turn.
        const int ID = stored_rows ? 0x300410 : 0x300400;
        uint32_t g0 = gstore(ID), g1 = gstore(ID);
        Table* t = parted(ID, {g0, g1});
        put(g0, 1, "a");
        put(g0, 2, "b");
        put(g1, 11, "c");
        std::unique_ptr<Scan> sc;
        {
            PlanBuild pb;
            if (stored_rows) sc = std::make_unique<SRowScan>(curr_mem(), t);
            else sc = std::make_unique<SeqScan>(curr_mem(), t, arr({col_v(t)}), 1, nullptr, nullptr, false, false);
            // The workspace size comes from pb.done(), so it is asked for only after the scan has
            // been constructed under this PlanBuild. The memory starts zeroed.
            char* ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(pb.done())));
            sc->init(ws);
            ASSERT_EQ(sc->begin(ws), 1);
            ASSERT_EQ(sc->next(ws), 1);
            // The first partition's chain grows while the walk is in it.
            uint32_t extra = append(g0);
            put(extra, 3, "late");
            // Counting starts at 1 for the row already taken by the ASSERT above. The total of 3
            // is a, b and c: "late" is left out, yet the walk still moves on to the second
            // partition.
            int n = 1;
            while (sc->next(ws)) n++;
            EXPECT_EQ(n, 3) << (stored_rows ? "stored rows" : "sequential");
            sc->stop(ws);
            sc->clean(ws);
            // A new execution reads the grown chain.
            sc->init(ws);
            n = 0;
            if (sc->begin(ws))
                while (sc->next(ws)) n++;
            EXPECT_EQ(n, 4);
            sc->stop(ws);
            sc->clean(ws);
        }
    }
}

TEST_F(SeqScanTest, OfflinePartitionsAreNeverRead) {
    const int ID = 0x300500;
    uint32_t g[3] = {gstore(ID), gstore(ID), gstore(ID)};
    // The flags say which partitions are online. The second is not, so its row p2 must be missing
    // from both the sequential and the stored-row scan.
    Table* t = parted(ID, {g[0], g[1], g[2]}, {true, false, true});
    put(g[0], 1, "p1");
    put(g[1], 15, "p2");
    put(g[2], 25, "p3");
    EXPECT_EQ(all(seq(t)), (V{"p1", "p3"}));
    Plan<SRowScan> sr = plan<SRowScan>(curr_mem(), t);
    char* ws = sr.ws();
    sr.scan->init(ws);
    int n = 0;
    if (sr.scan->begin(ws))
        while (sr.scan->next(ws)) {
            int len = 0;
            EXPECT_NE(sr.scan->row(ws, &len), nullptr);
            EXPECT_GT(len, 0);
            n++;
        }
    EXPECT_EQ(n, 2);
    sr.scan->stop(ws);
    sr.scan->clean(ws);
}

TEST_F(SeqScanTest, StoredRowScanOverAnEmptyTable) {
    const int ID = 0x300600;
    Table* t = plain(ID, gstore(ID));
    Plan<SRowScan> sr = plan<SRowScan>(curr_mem(), t);
    char* ws = sr.ws();
    sr.scan->init(ws);
    // For an empty table begin may answer either way; the rule is only that no row follows.
    if (sr.scan->begin(ws)) {
        EXPECT_EQ(sr.scan->next(ws), 0);
    }
    sr.scan->stop(ws);
    sr.scan->clean(ws);
}

TEST_F(SeqScanTest, AStoreWithoutAUsableCopyIsSkippedOnlyWhenAllowed) {
    const int ID = 0x300700;
    uint32_t g0 = gstore(ID);
    Table* t = plain(ID, g0);
    uint32_t g1 = append(g0), g2 = append(g0);
    put(g0, 1, "a");
    put(g1, 2, "lost");
    put(g2, 3, "c");
    g_major_retry_num = 0;
    move_major(g1, 9, false);  // its only copy is on a node that is down
    EXPECT_EQ(error_of([&] { all(seq(t)); }).number, ERR_STORE_SWITCHING);
    // The flag changes the outcome for the same table: without it the missing copy of g1 raises
    // ERR_STORE_SWITCHING, with it that store is left out, the walk goes on to g2 behind it, and a
    // trace line names the store.
    g_seqscan_skip_err = true;
    EXPECT_EQ(all(seq(t)), (V{"a", "c"}));
    EXPECT_EQ(_curr_thd->err_level, 0);  // nothing left in the error slot
    // The text is searched for literally in the trace, so its spelling, "marjor" included, has to
    // stay the same as what the scan writes.
    std::string line = "tab=T,gsto=" + std::to_string(g1) + " not have marjor";
    EXPECT_NE(read_file("OMLOG/TRACE.LOG").find(line), std::string::npos);
    EXPECT_NE(read_file("OMLOG/TRACE.LOG").find("STORE_ERR"), std::string::npos);
    // The distributed form leaves it out of the tablets the same way.
    disttest::Recorder rec;
    // The array holds pairs that begin with a node number, and run takes the number of pairs, here
    // 1, not the length of the array. The 30 passed after it is the consuming step.
    int16_t pes[2] = {1, 0};
    Plan<SeqScan> p = seq(t);
    EXPECT_EQ(p.scan->run(p.ws(), 7, 1, pes, 30, 0, DIST_SINGLE, 0, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].last(), 2);  // two tablets
    EXPECT_NE(read_file("OMLOG/TRACE.LOG").find("ej " + line), std::string::npos);
}

TEST_F(SeqScanTest, ALockingScanOverAMovedStoreRetriesEvery100msThenRaises1148) {
    const int ID = 0x300800;
    uint32_t g = gstore(ID);
    Table* t = plain(ID, g);
    put(g, 1, "a");
    Store* local = heap_major_store(g);
    // The replacement sleep captures nothing, so whatever it shares with the test must be static.
    // Statics outlive the test body, hence the clear before use.
    static std::vector<int> waits;
    static Store* heal_at_third = nullptr;
    waits.clear();
    // Starting from a copy of the default operations replaces the sleep alone. The replacement
    // only records the wait, so the 1000 retries of 100 ms below do not cost 100 real seconds.
    UScanOps ops = uscan_ops_default;
    ops.sleep_ms = [](int ms) {
        waits.push_back(ms);
        if (heal_at_third && waits.size() == 3) store_set_state_bits(heal_at_third, STORE_MAJOR);
    };
    uscan_ops = &ops;
    // The copy becomes writable again after three waits: the rows follow.
    store_set_state_bits(local, STORE_COPY);
    heal_at_third = local;
    EXPECT_EQ(all(seq(t, Ranges{nullptr, nullptr, 0}, nullptr, nullptr, true)), V{"a"});
    EXPECT_EQ(waits, std::vector<int>(3, 100));
    // It never does: 1148 after 1000 retries.
    waits.clear();
    heal_at_third = nullptr;
    store_set_state_bits(local, STORE_COPY);
    Plan<SeqScan> p = seq(t, Ranges{nullptr, nullptr, 0}, nullptr, nullptr, true);
    OMEx e = error_of([&] { rows(*p.scan, p.ws()); });
    // The state is put back before the checks, so the store is a major copy again whatever they
    // find.
    store_set_state_bits(local, STORE_MAJOR);
    EXPECT_EQ(e.number, ERR_STORAGE_UNIT_MOVED);
    EXPECT_EQ(e.level, ERR_LVL_ERROR);
    EXPECT_EQ(waits.size(), 1000u);
}

TEST_F(SeqScanTest, ACancelStopsTheScanAtLevel4) {
    const int ID = 0x300900;
    uint32_t g = gstore(ID);
    Table* t = plain(ID, g);
    put(g, 1, "a");
    put(g, 2, "b");
    Plan<SeqScan> p = seq(t);
    char* ws = p.ws();
    p.scan->init(ws);
    ASSERT_EQ(p.scan->begin(ws), 1);
    ASSERT_EQ(p.scan->next(ws), 1);
    // The flag is set between two calls of next, so the request has to be noticed inside the walk
    // and not only at begin. Raising the error also consumes the flag, which is back at 0
    // afterwards.
    _curr_thd->kill_flag = 101;
    OMEx e = error_of([&] { p.scan->next(ws); });
    EXPECT_EQ(e.level, ERR_LVL_ABORT);
    EXPECT_EQ(e.number, ERR_ABORT);
    EXPECT_EQ(_curr_thd->kill_flag, 0);
    // Any other value is cleared and the scan goes on.
    _curr_thd->kill_flag = 7;
    // After the raised error the same workspace is stopped and begun again without a new init, and
    // it must deliver rows.
    p.scan->stop(ws);
    ASSERT_EQ(p.scan->begin(ws), 1);
    EXPECT_EQ(p.scan->next(ws), 1);
    EXPECT_EQ(_curr_thd->kill_flag, 0);
    p.scan->stop(ws);
    p.scan->clean(ws);
}

TEST_F(SeqScanTest, ADroppedTableRaises1126) {
    // This constructor takes a database and a table number in place of a Table pointer. Building
    // the plan therefore succeeds for a number that no table has, and the error comes from init.
    // Clean must then cope with an init that did not finish.
    Plan<SeqScan> p = plan<SeqScan>(curr_mem(), DB, 0x3009ff, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                    nullptr, nullptr, false, uint16_t(1), uint8_t(1));
    char* ws = p.ws();
    OMEx e = error_of([&] { p.scan->init(ws); });
    EXPECT_EQ(e.number, ERR_TABLE_DROPPED);
    EXPECT_EQ(e.level, ERR_LVL_ERROR);
    p.scan->clean(ws);
}

TEST_F(SeqScanTest, TheRebuildFormOpensTheTableInEachExecution) {
    const int ID = 0x300a00;
    uint32_t g = gstore(ID);
    Table* t = plain(ID, g);
    put(g, 1, "a");
    Plan<SeqScan> p = plan<SeqScan>(curr_mem(), DB, ID, arr({col_v(t)}), 1, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                    nullptr, nullptr, false, uint16_t(1), uint8_t(1));
    // The plan itself holds no table pointer, so each of the two executions below has to find the
    // table by its number again.
    EXPECT_EQ(p.scan->table, nullptr);
    EXPECT_EQ(rows(*p.scan, p.ws()), V{"a"});
    EXPECT_EQ(rows(*p.scan, p.ws()), V{"a"});
}

TEST_F(SeqScanTest, AConstantFalseFilterOpensNoStore) {
    const int ID = 0x300b00;
    uint32_t g = gstore(ID);
    Table* t = plain(ID, g);
    put(g, 1, "a");
    Plan<SeqScan> p = seq(t, Ranges{nullptr, nullptr, 0}, nullptr, konst_bool(false));
    char* ws = p.ws();
    p.scan->init(ws);
    EXPECT_EQ(p.scan->begin(ws), 0);
    // The null store and the store number 0 show that begin gave its answer from the constant
    // alone, before the walk reached the partition's store.
    EXPECT_EQ(p.scan->useq.us(ws)->store, nullptr);
    EXPECT_EQ(p.scan->st(ws)->gsto_no, 0u);
    EXPECT_EQ(p.scan->next(ws), 0);
    p.scan->clean(ws);
    // A filter over the rows is the storage scan's, a post filter the scan's own.
    put(g, 2, "b");
    put(g, 3, "c");
    EXPECT_EQ(all(seq(t, Ranges{nullptr, nullptr, 0}, nullptr, v_equals(t, "b"))), V{"b"});
    Plan<SeqScan> post = seq(t);
    post.scan->post_filter = v_equals(t, "c");
    EXPECT_EQ(rows(*post.scan, post.ws()), V{"c"});
}

TEST_F(SeqScanTest, APartitionClipLimitsTheWalkAndTheDistributedForm) {
    const int ID = 0x300c00;
    uint32_t g[3] = {gstore(ID), gstore(ID), gstore(ID)};
    Table* t = parted(ID, {g[0], g[1], g[2]});
    put(g[0], 1, "p1");
    put(g[1], 15, "p2");
    put(g[2], 25, "p3");
    PartitionClip clip{};
    // The list carries partition names, and "P2" is the second partition. The same plan is then
    // executed directly and distributed, and both have to honour the clip: one row in the first,
    // one tablet in the second.
    clip.names = lappend(nullptr, const_cast<char*>("P2"));
    Plan<SeqScan> p = seq(t, Ranges{nullptr, nullptr, 0}, &clip);
    EXPECT_EQ(rows(*p.scan, p.ws()), V{"p2"});
    disttest::Recorder rec;
    int16_t pes[2] = {1, 0};
    EXPECT_EQ(p.scan->run(p.ws(), 7, 1, pes, 30, 0, DIST_SINGLE, 0, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].last(), 1);  // one tablet: P2's store
}

TEST_F(SeqScanTest, TheExportFormFiltersOnAKeyAndRefusesATypeWithoutEquality) {
    const int ID = 0x300d00;
    uint32_t g = gstore(ID);
    add_table(ID, "E", 3, {{"GSTO_NO", int(g)}});
    cols(ID);
    add_col(ID, {2, "B", "GEOMETRY"});
    Table* t = load(ID);
    put(g, 1, "a");
    put(g, 2, "b");
    // The key compares column 0 with 2, so of the rows 1/a and 2/b only b remains. Column 2, added
    // above as GEOMETRY, has no equality, so add_key refuses it for the same value.
    OMVar two{};
    var_set_fixed(&two, 4);
    two.val.i4 = 2;
    Plan<SeqScan> p =
        plan<SeqScan>(curr_mem(), t, arr({make_field_val(curr_mem(), t, 1, 0, 0)}), 1, &two, 0, false, false);
    EXPECT_EQ(rows(*p.scan, p.ws()), V{"b"});
    EXPECT_EQ(error_of([&] { p.scan->add_key(2, &two); }).number, ERR_COL_NOT_INDEXABLE);
}

TEST_F(SeqScanTest, TwoInterleavedExecutionsOfOnePlanKeepTheirOwnWalks) {
    const int ID = 0x300e00;
    uint32_t g[2] = {gstore(ID), gstore(ID)};
    Table* t = parted(ID, {g[0], g[1]});
    for (int i = 0; i < 3; i++) put(g[0], i, "a" + std::to_string(i));
    for (int i = 0; i < 3; i++) put(g[1], 10 + i, "b" + std::to_string(i));
    Plan<SeqScan> p = seq(t);
    char* w1 = p.ws();
    char* w2 = p.ws();
    p.scan->init(w1);
    p.scan->init(w2);
    ASSERT_EQ(p.scan->begin(w1), 1);
    // The first walk is two rows ahead, past a0 and a1, before the second begins, so its collected
    // rows start at a2.
    ASSERT_EQ(p.scan->next(w1), 1);
    ASSERT_EQ(p.scan->next(w1), 1);
    ASSERT_EQ(p.scan->begin(w2), 1);
    V r1, r2;
    for (bool more1 = true, more2 = true; more1 || more2;) {
        // Each flag is both the guard and the result of next, so a walk that has ended is not
        // asked again while the other continues. In the second turn one walk reads a1 while the
        // other is already at b0, so the two stand in different partitions at the same time.
        if (more2 && (more2 = p.scan->next(w2))) r2.push_back(text(p.scan->state(w2)->row[0]));
        if (more1 && (more1 = p.scan->next(w1))) r1.push_back(text(p.scan->state(w1)->row[0]));
    }
    EXPECT_EQ(r1, (V{"a2", "b0", "b1", "b2"}));
    EXPECT_EQ(r2, (V{"a0", "a1", "a2", "b0", "b1", "b2"}));
    for (char* w : {w1, w2}) {
        p.scan->stop(w);
        p.scan->clean(w);
    }
    EXPECT_EQ(p.scan->isdel(w1), 0);  // a table scan never reports a deletion
}

TEST_F(SeqScanTest, AnIntervalPartitionedTableIsReadThroughAPrivateCopy) {
    const int ID = 0x300e80;
    uint32_t g[2] = {gstore(ID), gstore(ID)};
    Table* t = parted(ID, {g[0], g[1]});
    put(g[0], 1, "a");
    put(g[1], 11, "b");
    // Setting this field by hand makes init treat the table as interval partitioned and work from
    // a private copy, so s->tab must differ from t while showing the same names and partition
    // count.
    t->auto_parti_type = 1;
    Plan<SeqScan> p = seq(t);
    char* ws = p.ws();
    p.scan->init(ws);
    WalkState* s = p.scan->st(ws);
    ASSERT_NE(s->tab, t);
    EXPECT_EQ(s->tab_owned, 2);
    EXPECT_EQ(s->tab->parti_num, 2);
    EXPECT_STREQ(s->tab->parti_names[1], "P2");
    EXPECT_STREQ(s->tab->hdr.name, "PT");
    // The table lock is given back once the copy is made.
    const uint64_t lock_id = 0xC000000000000000ull | uint64_t(DB) << 32 | uint32_t(ID);
    EXPECT_EQ(trans_get_owner(lock_id | LOCK_GLOBAL_BIT), nullptr);
    // A change of the table's layout after init is not seen by this execution.
    const uint32_t saved = t->gsto_nos[1];
    // Zeroing the second partition's store number in the shared table would hide row b from a walk
    // that still read t. Getting both a and b proves that the walk uses the copy. The field is
    // restored before the result is checked.
    t->gsto_nos[1] = 0;
    V got;
    if (p.scan->begin(ws))
        while (p.scan->next(ws)) got.push_back(text(p.scan->state(ws)->row[0]));
    t->gsto_nos[1] = saved;
    t->auto_parti_type = 0;
    EXPECT_EQ(got, (V{"a", "b"}));
    p.scan->stop(ws);
    p.scan->clean(ws);
    // The state pointer stays usable because it points into the workspace, while clean has let go
    // of the private table and cleared the pointer to it.
    EXPECT_EQ(s->tab, nullptr);
}

// ---------------------------------------------------------------- the distributed form
struct SeqRunTest : SeqScanTest {
    uint32_t g[3] = {};
    Table* t = nullptr;
    void start() override {
        // The base start comes first, because the stores and the table made below need the
        // environment it sets up.
        SeqScanTest::start();
        const int ID = 0x300f00;
        for (uint32_t& s : g) s = gstore(ID);
        t = parted(ID, {g[0], g[1], g[2]});
        // The copies to read lie on nodes 2, 3 and 4.
        for (int i = 0; i < 3; i++) move_major(g[i], 2 + i);
    }
};

TEST_F(SeqRunTest, StoresOnThreeNodesMakeThreeCallsAnsweringTheSum) {
    disttest::Recorder rec;
    // The answer depends on the node so that a mix-up would show: nodes 2, 3 and 4 answer 1, 2 and
    // 3, and run has to return their sum, 6.
    rec.answer = [](const disttest::Call& c) { return c.node() - 1; };  // 1, 2 and 3 ejectors
    int16_t pes[4] = {1, 0, 2, 0};
    XList started, placed;
    xlist_init(&started);
    xlist_init(&placed);
    Plan<SeqScan> p = seq(t);
    EXPECT_EQ(p.scan->run(p.ws(), 7, 2, pes, 30, pe_pack(PE{1, 0}), DIST_SINGLE, 0, nullptr, &started, &placed), 6);
    auto calls = rec.named("rpc_cre_seqscan_ej");
    ASSERT_EQ(calls.size(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(calls[size_t(i)].node(), 2 + i);
        EXPECT_EQ(calls[size_t(i)].step(), 20);
        EXPECT_EQ(calls[size_t(i)].cons_step(), 30);
        EXPECT_EQ(calls[size_t(i)].mode(), DIST_SINGLE);
        EXPECT_EQ(calls[size_t(i)].last(), 1);  // one tablet each
    }
    using E = std::vector<std::vector<int>>;
    // Each entry is node, step and ejector number, and the numbers start at 0 again on each node:
    // node 4 answered 3 and so contributes 0, 1 and 2. Without a post filter the scan ejectors are
    // also the ones the consumer sees, so both lists are equal.
    E expect = {{2, 20, 0}, {3, 20, 0}, {3, 20, 1}, {4, 20, 0}, {4, 20, 1}, {4, 20, 2}};
    EXPECT_EQ(disttest::entries(&started), expect);
    EXPECT_EQ(disttest::entries(&placed), expect);
}

TEST_F(SeqRunTest, APostFilterGoesThroughOneFilterEjectorPerElement) {
    disttest::Recorder rec;
    rec.answer = [](const disttest::Call&) { return 2; };
    int16_t pes[8] = {1, 0, 2, 0, 3, 0, 4, 0};
    XList started, placed;
    xlist_init(&started);
    xlist_init(&placed);
    Plan<SeqScan> p = seq(t);
    p.scan->post_filter = v_equals(t, "x");
    // The answer is 4, the number of filter ejectors, and not the 6 scan ejectors (three nodes
    // answering 2 each), because the consumer now reads from the filters.
    EXPECT_EQ(p.scan->run(p.ws(), 7, 4, pes, 30, 0, DIST_HASH_KEYS, 0, nullptr, &started, &placed), 4);
    for (const auto& c : rec.named("rpc_cre_seqscan_ej")) {
        // The scan ejectors now feed step 21, the filter, in round-robin fashion and without keys.
        // The hash distribution asked for moves to the filter's own output towards step 30.
        EXPECT_EQ(c.cons_step(), 21);
        EXPECT_EQ(c.mode(), DIST_ROUND);
        EXPECT_EQ(c.cons_input(), 1);
        EXPECT_EQ(c.key_num(), 0);
    }
    auto filters = rec.named("rfc_cre_filt_ej");
    ASSERT_EQ(filters.size(), 4u);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(filters[size_t(i)].target().node, pes[2 * i]);
        EXPECT_EQ(filters[size_t(i)].step(), 21);
        EXPECT_EQ(filters[size_t(i)].cons_step(), 30);
        EXPECT_EQ(filters[size_t(i)].mode(), DIST_HASH_KEYS);
        // Each filter ejector has to know the full count of its producers, 3 calls times 2
        // answers, to tell when its input has ended.
        EXPECT_EQ(filters[size_t(i)].last(), 6);  // told every scan ejector
        EXPECT_EQ(filters[size_t(i)].own(2), disttest::as_arg(p.scan->post_filter));
    }
    EXPECT_EQ(disttest::entries(&started).size(), 6u);  // only the scan ejectors
    EXPECT_EQ(disttest::entries(&placed),
              (std::vector<std::vector<int>>{{1, 21, 0}, {2, 21, 0}, {3, 21, 0}, {4, 21, 0}}));
}

TEST_F(SeqRunTest, NothingToReadMakesOneEjectorHere) {
    for (int variant = 0; variant < 2; variant++) {
        disttest::Recorder rec;
        int16_t pes[2] = {1, 0};
        XList placed;
        xlist_init(&placed);
        // WHERE 1 = 0, and every partition pruned.
        Plan<SeqScan> p = variant == 0 ? seq(t, Ranges{nullptr, nullptr, 0}, nullptr, konst_bool(false))
                                       : seq(t, ranges({{100, 200}}));
        // Even with nothing to read, run answers 1 and not 0: a single ejector with no tablets is
        // placed on this node, so the consumer still has a producer.
        EXPECT_EQ(p.scan->run(p.ws(), 7, 1, pes, 30, 0, DIST_SINGLE, 0, nullptr, nullptr, &placed), 1);
        ASSERT_EQ(rec.calls.size(), 1u);
        EXPECT_EQ(rec.calls[0].node(), my_node_id);
        EXPECT_EQ(rec.calls[0].last(), 0);
        EXPECT_EQ(disttest::entries(&placed), (std::vector<std::vector<int>>{{my_node_id, 20, 0}}));
    }
}

TEST_F(SeqRunTest, TheDefaultCallsRefuseClearly) {
    // No recorder is made in this test, so run reaches the default calls, which raise an error
    // instead of answering a count.
    Plan<SeqScan> p = seq(t);
    int16_t pes[2] = {1, 0};
    OMEx e = error_of([&] { p.scan->run(p.ws(), 7, 1, pes, 30, 0, DIST_SINGLE, 0, nullptr, nullptr, nullptr); });
    EXPECT_EQ(e.number, ERR_NO_SUPPORT);
    EXPECT_EQ(e.level, ERR_LVL_ERROR);
}

// A locking walk of an index-organised table whose let splits under it: the walk goes on
// in the lets that hold the rows now, each row returned once in key order, and every row
// carries the walker's lock there, where a later writer looks.
TEST_F(SeqScanTest, ALockingWalkOfAnIndexOrganisedTableGoesOnInTheLiveLetsWhenItsLetSplits) {
    const int ID = 0x300b00;
    const uint32_t g = gstore(ID);
    Table* t = iot(ID, g);
    constexpr int ROWS = 60;
    committed([&] {
        // The keys run from 1001 to 1060, all four digits long, so text order equals key order and
        // the first four characters identify a row. The 200 characters after them give the rows
        // enough bulk to spread over more than one let.
        for (int k = 1; k <= ROWS; k++) iot_put(t, k, std::to_string(1000 + k) + std::string(200, 'v'));
    });
    Index* idx = t->iot_index;
    ASSERT_NE(idx, nullptr);
    Plan<SeqScan> p = seq(t, Ranges{nullptr, nullptr, 0}, nullptr, nullptr, true);
    char* ws = p.ws();
    p.scan->init(ws);
    V got;
    // each row's key, the head of its value
    auto key_of = [&] { return text(p.scan->state(ws)->row[0]).substr(0, 4); };
    ASSERT_EQ(p.scan->begin(ws), 1);
    // The count is tested before next is called, so no eleventh row is fetched and lost. The walk
    // is left standing inside the let when the split comes.
    for (int i = 0; i < 10 && p.scan->next(ws); i++) got.push_back(key_of());
    // the let being walked splits at its group master (this node)
    uint16_t node = 0;
    uint32_t sto = 0, split = 0;
    // The call fills its last three arguments by reference; the store number finds the local store
    // and the split value is handed on to the split itself.
    get_major_info(g, node, sto, split);
    Store* frozen = get_store(sto);
    ASSERT_NE(frozen, nullptr);
    iot_split_full_let(idx, 0, g, split);
    // This confirms that the split really turned the walked store into a plain copy, the state in
    // which a locking scan may not go on. The remaining rows therefore have to come from the lets
    // that replaced it.
    ASSERT_EQ(store_state(frozen), STORE_COPY);
    while (p.scan->next(ws)) got.push_back(key_of());
    p.scan->stop(ws);
    p.scan->clean(ws);
    V want;
    for (int k = 1; k <= ROWS; k++) want.push_back(std::to_string(1000 + k));
    ASSERT_EQ(got, want) << "each row once, in key order";
    // every row, in the lets of the chain as it is now, is locked by the walker
    const uint32_t lid = uint32_t(own->trans_id & 0xFFFFFF);
    int rows = 0, lets = 0;
    // The chain is followed from the index's current head, with 0 as its end, so it covers the
    // lets as they are after the split and not the store the walk started in.
    for (uint32_t at = idx->slots[0].head; at; at = get_next_gstore(at, nullptr), lets++) {
        uint32_t s2 = 0, sp = 0;
        get_major_info(at, node, s2, sp);
        Store* s = get_store(s2);
        ASSERT_NE(s, nullptr);
        IotRowWalk w;
        OMVar img{};
        while (next_visible_iot_row(s, w, &img)) {
            const auto* r = static_cast<const uint8_t*>(var_data(&img));
            // Bytes 20 to 22 of the row image hold the lock number with the highest byte first:
            // 01, 02, 03 reads as 0x010203.
            EXPECT_EQ(uint32_t(r[20]) << 16 | uint32_t(r[21]) << 8 | r[22], lid) << "row " << rows;
            rows++;
            var_clear(&img);
        }
    }
    // At least two lets show that the split took place. The row total is needed as well, since the
    // lock check inside the loop would pass unnoticed if the loop met too few rows.
    EXPECT_GE(lets, 2);
    EXPECT_EQ(rows, ROWS);
}

}  // namespace
