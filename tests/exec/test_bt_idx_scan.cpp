// test_bt_idx_scan.cpp: the B-tree index scan and the unique-key lookup scan over heap
// tables with real indexes (rows put into the heap and every index of the table): key
// ranges, index order, the random start, locking runs, probe keys and their routing,
// cancel, remote index parts (answers checked) and the distributed forms.
#include "idx_scan_fixture.h"

namespace {

// Key ranges: each row once however the ranges overlap; a range matching nothing ends
// begin; a wholly open first range reads every entry in place.
TEST_F(IdxScanTest, KeyRangesGiveEachMatchingRowOnce) {
    const int ID = 0x320100;
    uint32_t g = gstore(ID);
    Table* t = indexed(ID, g);
    for (int i = 1; i <= 12; i++) add(t, g, i);
    struct Case {
        std::vector<std::pair<int, int>> ranges;
        V want;
    } cases[] = {
        {{{3, 5}}, {"v3", "v4", "v5"}},
        {{{3, 6}, {5, 8}}, {"v3", "v4", "v5", "v6", "v7", "v8"}},
        {{{11, 11}, {2, 2}, {2, 2}}, {"v11", "v2"}},
        {{{100, 200}}, {}},
        {{{OPEN, 2}}, {"v1", "v2"}},
        {{{OPEN, OPEN}}, {"v1", "v10", "v11", "v12", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9"}},
    };
    for (const Case& c : cases) {
        Plan<BtIdxScan> p = scan(t, c.ranges);
        EXPECT_EQ(sorted(all(std::move(p))), c.want) << c.ranges.size();
    }
    // No match: begin answers false and next stays false.
    Plan<BtIdxScan> p = scan(t, {{100, 200}});
    char* ws = p.ws();
    p.scan->init(ws);
    EXPECT_EQ(p.scan->begin(ws), 0);
    EXPECT_EQ(p.scan->next(ws), 0);
    p.scan->clean(ws);
    // A wholly open first range is marked, and still collected.
    EXPECT_EQ(scan(t, {{OPEN, OPEN}}).scan->full_range, 1);
}

// The index filter runs over each entry while positions are collected.
TEST_F(IdxScanTest, TheIndexFilterRunsOverTheEntries) {
    const int ID = 0x320d00;
    uint32_t g = gstore(ID);
    Table* t = indexed(ID, g);
    for (int i = 1; i <= 6; i++) add(t, g, i);
    auto* k = static_cast<EvalKeyCol*>(mc_alloc0(curr_mem(), sizeof(EvalKeyCol)));
    k->tag = EVAL_KEY_COL;
    k->type = TYPE_I4;
    k->key_cols = 1;
    k->precision = -1;
    TType* i4 = get_sys_type(TYPE_I4);
    Eval* not4 = make_oper_node(curr_mem(), get_operator("<>", i4, i4), k, konst_i4(4));
    Ranges r = ranges({{2, 5}});
    Plan<BtIdxScan> p = plan<BtIdxScan>(curr_mem(), index_of(t), outs(t), 1, (IKey*)nullptr, (IKey*)nullptr, 0,
                                        (IKey*)nullptr, (IKey*)nullptr, 0, r.lows, r.highs, r.n, not4, (Eval*)nullptr,
                                        (Eval*)nullptr, false, false, uint16_t(40), uint8_t(1));
    EXPECT_EQ(all(std::move(p)), (V{"v2", "v3", "v5"}));
}

// Key texts of the session's character set are compared in the table's.
TEST_F(IdxScanTest, TextKeysAreConvertedToTheTablesCharacterSet) {
    const int ID = 0x320e00;
    uint32_t g = gstore(ID);
    Table* t = indexed(ID, g, true);
    CharSet* gbk = load_charset("gbk");
    CharSet* utf8 = load_charset("utf8");
    ASSERT_TRUE(gbk && utf8);
    t->charset_id = int32_t(utf8->position);
    add(t, g, 1);
    // a row whose V is "你好" in UTF-8, indexed
    ROWID rid = put(g, 2, "\xE4\xBD\xA0\xE5\xA5\xBD");
    auto* rec = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + 2 * sizeof(OMVar)));
    rec->kind = RECORD_KIND;
    rec->n_cols = 2;
    var_set_fixed(&rec->cols[0], 4);
    rec->cols[0].val.i4 = 2;
    var_set_bytes(&rec->cols[1], "\xE4\xBD\xA0\xE5\xA5\xBD", 6);
    insert_btidx(index_of(t, 1), rec, int64_t(rid.addr), false);
    CharSet* saved = _curr_thd->client_charset;
    _curr_thd->client_charset = gbk;
    IKey* lo = make_ikeys(curr_mem(), 1, 1);
    IKey* hi = make_ikeys(curr_mem(), 1, 1);
    lo->parts[0] = hi->parts[0] = konst_text("\xC4\xE3\xBA\xC3");  // "你好" in GBK
    auto run = [&] {
        return all(plan<BtIdxScan>(curr_mem(), index_of(t, 1), arr({make_field_val(curr_mem(), t, 0, 0, 0)}), 1,
                                   (IKey*)nullptr, (IKey*)nullptr, 0, (IKey*)nullptr, (IKey*)nullptr, 0, lo, hi, 1,
                                   (Eval*)nullptr, (Eval*)nullptr, (Eval*)nullptr, false, false, uint16_t(40),
                                   uint8_t(1)));
    };
    EXPECT_EQ(run().size(), 1u);
    // Same sets: the bytes are taken as they are, and GBK bytes match nothing stored.
    _curr_thd->client_charset = utf8;
    EXPECT_EQ(run().size(), 0u);
    _curr_thd->client_charset = saved;
}

TEST_F(IdxScanTest, IndexOrderKeepsCollectionOrderAndDuplicates) {
    const int ID = 0x320200;
    uint32_t g = gstore(ID);
    Table* t = indexed(ID, g);
    // Stored in the reverse of their key order.
    for (int i = 9; i >= 1; i--) add(t, g, i);
    Plan<BtIdxScan> p = scan(t, {{5, 6}, {2, 3}, {6, 6}});
    p.scan->index_order = 1;
    EXPECT_EQ(all(std::move(p)), (V{"v5", "v6", "v2", "v3", "v6"}));
    // Without it: storage order, each once.
    EXPECT_EQ(all(scan(t, {{5, 6}, {2, 3}, {6, 6}})), (V{"v6", "v5", "v3", "v2"}));
}

// A constant false filter ends begin before the index is touched: a pending cancel,
// which the first index part would see, is still pending.
TEST_F(IdxScanTest, AConstantFalseFilterNeverTouchesTheIndex) {
    const int ID = 0x320300;
    uint32_t g = gstore(ID);
    Table* t = indexed(ID, g);
    add(t, g, 1);
    Plan<BtIdxScan> p = scan(t, {{OPEN, OPEN}}, false, konst_bool(false));
    char* ws = p.ws();
    p.scan->init(ws);
    _curr_thd->kill_flag = 101;
    EXPECT_EQ(p.scan->begin(ws), 0);
    EXPECT_EQ(_curr_thd->kill_flag, 101);
    _curr_thd->kill_flag = 0;
    p.scan->clean(ws);
}

// A cancel raises level 4, error 1 at the next part boundary and clears the flag.
TEST_F(IdxScanTest, ACancelStopsTheCollection) {
    const int ID = 0x320400;
    uint32_t g = gstore(ID);
    Table* t = indexed(ID, g);
    add(t, g, 1);
    Plan<BtIdxScan> p = scan(t, {{OPEN, OPEN}});
    char* ws = p.ws();
    p.scan->init(ws);
    _curr_thd->kill_flag = 101;
    OMEx e = error_of([&] { p.scan->begin(ws); });
    EXPECT_EQ(e.level, ERR_LVL_ABORT);
    EXPECT_EQ(e.number, ERR_ABORT);
    EXPECT_EQ(_curr_thd->kill_flag, 0);
    p.scan->clean(ws);
}

// Above 1,024 positions a pass starts at a random position s in 1 .. count - 2 and wraps:
// s to the end, then the start up to s - 1, each row exactly once.
TEST_F(IdxScanTest, TheRandomStartWrapsAroundOnce) {
    const int ID = 0x320500;
    uint32_t g = gstore(ID);
    Table* t = indexed(ID, g);
    for (int i = 1; i <= 2000; i++) add(t, g, i);
    for (int pass = 0; pass < 3; pass++) {
        V got = all(scan(t, {{OPEN, OPEN}}));
        ASSERT_EQ(got.size(), 2000u);
        std::vector<int> ids;
        for (const std::string& v : got) ids.push_back(std::stoi(v.substr(1)));
        EXPECT_EQ(std::set<int>(ids.begin(), ids.end()).size(), 2000u);
        EXPECT_GE(ids[0], 2);
        EXPECT_LE(ids[0], 1999);
        for (size_t i = 1; i < ids.size(); i++)
            EXPECT_EQ(ids[i], ids[i - 1] == 2000 ? 1 : ids[i - 1] + 1) << i;
    }
    // With index order (or rows locked) the pass starts at the first position.
    Plan<BtIdxScan> p = scan(t, {{OPEN, OPEN}});
    p.scan->index_order = 1;
    EXPECT_EQ(all(std::move(p))[0], "v1");
}

// One run covers one node; while locking, also one local store.
TEST_F(IdxScanTest, ALockingRunNeverSpansTwoStores) {
    const int ID = 0x320600;
    uint32_t g0 = gstore(ID);
    Table* t = indexed(ID, g0);
    uint32_t g1 = append(g0);
    add(t, g0, 1), add(t, g0, 2), add(t, g1, 3), add(t, g1, 4);
    for (bool upd : {false, true}) {
        Plan<BtIdxScan> p = scan(t, {{OPEN, OPEN}}, upd);
        char* ws = p.ws();
        p.scan->init(ws);
        ASSERT_EQ(p.scan->begin(ws), 1);
        V got;
        int runs = 0, last_first = -1;
        while (p.scan->next(ws)) {
            got.push_back(text(p.scan->state(ws)->row[0]));
            UIdxState* x = p.scan->uidx.is(ws);
            if (x->first_pos == last_first) continue;
            last_first = x->first_pos;
            runs++;
            if (!upd) continue;
            for (int i = x->first_pos; i <= x->last_pos; i++) {
                EXPECT_EQ(lpos_sto(x->positions[i]), lpos_sto(x->positions[x->first_pos]));
            }
        }
        EXPECT_EQ(runs, upd ? 2 : 1);
        EXPECT_EQ(got, (V{"v1", "v2", "v3", "v4"}));
        p.scan->stop(ws);
        p.scan->clean(ws);
    }
}

// Probe keys are sorted (a NULL key first), equal keys are looked up once and a NULL key
// not at all; every row once.
TEST_F(IdxScanTest, ProbeKeysAreSortedAndLookedUpOnce) {
    const int ID = 0x320700;
    uint32_t g = gstore(ID);
    Table* t = indexed(ID, g);
    for (int i = 1; i <= 5; i++) add(t, g, i);
    Plan<BtIdxScan> p = scan(t, {{OPEN, OPEN}});
    char* ws = p.ws();
    p.scan->init(ws);
    XVector<Key*> keys = probe({3, 1, 3, NUL_BOUND, 2});
    ASSERT_EQ(p.scan->begin(ws, keys), 1);
    EXPECT_EQ(sorted(drain(*p.scan, ws)), (V{"v1", "v2", "v3"}));
    EXPECT_TRUE(var_is_null(&keys[0]->cols[0].val));
    const int want[] = {0, 1, 2, 3, 3};
    for (int i = 1; i < 5; i++) EXPECT_EQ(keys[i]->cols[0].val.val.i4, want[i]);
    p.scan->stop(ws);
    // The index part said to lie on node 2: the lookups that travel are one per distinct key.
    move_major(index_store_of(t), 2);
    disttest::Recorder rec;
    rec.pos_answer = serve_keys;
    XVector<Key*> again = probe({3, 1, 3, NUL_BOUND, 2});
    ASSERT_EQ(p.scan->begin(ws, again), 1);
    EXPECT_EQ(sorted(drain(*p.scan, ws)), (V{"v1", "v2", "v3"}));
    auto calls = rec.named("rpc_get_bt_rowposs_keys");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].a[0], 2);  // node
    EXPECT_EQ(calls[0].a[3], 3);  // entries: 1, 2, 3
    p.scan->stop(ws);
    p.scan->clean(ws);
    free_search_keys(keys);
    free_search_keys(again);
}

// One plan, two executions interleaved: each keeps its own probe positions.
TEST_F(IdxScanTest, InterleavedProbeExecutionsKeepTheirOwnMarks) {
    const int ID = 0x320800;
    uint32_t g = gstore(ID);
    Table* t = indexed(ID, g);
    for (int i = 1; i <= 4; i++) add(t, g, i);
    Plan<BtIdxScan> p = scan(t, {{OPEN, OPEN}});
    char* a = p.ws();
    char* b = p.ws();
    p.scan->init(a);
    p.scan->init(b);
    XVector<Key*> ka = probe({1}), kb = probe({4, 2});
    ASSERT_EQ(p.scan->begin(a, ka), 1);
    ASSERT_EQ(p.scan->begin(b, kb), 1);
    // a plain begin after a probe begin keeps the probe positions of its own execution
    EXPECT_EQ(p.scan->begin(a), 1);
    EXPECT_EQ(drain(*p.scan, a), V{"v1"});
    EXPECT_EQ(p.scan->begin(b), 1);
    EXPECT_EQ(sorted(drain(*p.scan, b)), (V{"v2", "v4"}));
    // stop clears the mark: the next begin reads the ranges again
    p.scan->stop(a);
    ASSERT_EQ(p.scan->begin(a), 1);
    EXPECT_EQ(drain(*p.scan, a).size(), 4u);
    for (char* ws : {a, b}) {
        p.scan->stop(ws);
        p.scan->clean(ws);
    }
    free_search_keys(ka);
    free_search_keys(kb);
}

// Probes on an index partitioned by its first column: a primary index routes each key to
// its own partition; a local non-unique one looks every key up in every partition.
TEST_F(IdxScanTest, ProbeRoutingOnAPartitionedIndex) {
    // A key of (ID, "v<ID>") parts, the second only with two parts.
    auto key = [](int id, int parts) {
        auto* k = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(key_size(parts))));
        k->col_num = parts;
        k->cols[0].type_id = TYPE_I4;
        var_set_fixed(&k->cols[0].val, 4);
        k->cols[0].val.val.i4 = id;
        if (parts == 2) {
            k->cols[1].type_id = TYPE_CHAR;
            std::string v = v_of(id);
            var_set_bytes(&k->cols[1].val, v.data(), uint32_t(v.size()));
        }
        return k;
    };
    struct Case {
        bool primary;
        const char* index_keys;
        int parts;           // of each probe key
        int remote_entries;  // entries sent to the node of partition 2's index part
    } cases[] = {
        {true, "\"ID\"", 1, 2},         // each key only in its own partition (15, 16)
        {false, "\"ID\"", 1, 4},        // local and not unique: every key in every partition
        {true, "\"ID\",\"V\"", 2, 2},  // longer keys: the partitions that can hold them (15, 16)
    };
    int n = 0;
    for (const Case& c : cases) {
        const int ID = 0x320900 + 0x10 * n++;
        std::vector<uint32_t> idx_stores;
        Table* t = parted_indexed(ID, 3, c.primary, idx_stores, c.index_keys);
        for (int id : {5, 15, 25}) add_parted(t, id);
        move_major(idx_stores[1], 2);
        disttest::Recorder rec;
        rec.pos_answer = serve_keys;
        Plan<BtIdxScan> p = scan(t, {{OPEN, OPEN}});
        char* ws = p.ws();
        p.scan->init(ws);
        XVector<Key*> keys;
        for (int id : {25, 5, 15, 16}) keys.append(key(id, c.parts));
        ASSERT_EQ(p.scan->begin(ws, keys), 1);
        EXPECT_EQ(sorted(drain(*p.scan, ws)), (V{"v15", "v25", "v5"}));
        auto calls = rec.named("rpc_get_bt_rowposs_keys");
        ASSERT_EQ(calls.size(), 1u) << c.index_keys << c.primary;
        EXPECT_EQ(calls[0].a[3], c.remote_entries) << c.index_keys << c.primary;
        p.scan->stop(ws);
        p.scan->clean(ws);
        free_search_keys(keys);
    }
}

// A node's position answer is believed only when its count fits its bytes.
TEST_F(IdxScanTest, RemotePositionAnswersAreChecked) {
    const int ID = 0x320a00;
    uint32_t g = gstore(ID);
    Table* t = indexed(ID, g);
    ROWID r1 = add(t, g, 1);
    add(t, g, 2);
    move_major(index_store_of(t), 2);
    auto bytes = [&](int32_t count, int positions, int extra) {
        std::vector<uint8_t> b(4 + 8 * size_t(positions) + size_t(extra));
        put_u32le(b.data(), uint32_t(count));
        for (int i = 0; i < positions; i++) put_u64le(b.data() + 4 + 8 * i, r1.addr);
        return b;
    };
    struct Case {
        std::vector<uint8_t> answer;
        int want_error;
    } cases[] = {
        {bytes(1, 1, 0), 0},
        {bytes(5, 1, 0), ERR_ROW_LEN_MISMATCH},
        {bytes(-1, 0, 0), ERR_ROW_LEN_MISMATCH},
        {bytes(1, 1, 3), ERR_ROW_LEN_MISMATCH},
        {std::vector<uint8_t>{1, 0}, ERR_ROW_LEN_MISMATCH},
        {bytes(0x20000000, 0, 0), ERR_ROW_LEN_MISMATCH},
    };
    for (const Case& c : cases) {
        disttest::Recorder rec;
        rec.pos_answer = [&](const disttest::Call&) { return c.answer; };
        V got;
        OMEx e = error_of([&] { got = all(scan(t, {{OPEN, OPEN}})); });
        EXPECT_EQ(e.number, c.want_error) << c.answer.size();
        if (!c.want_error) {
            EXPECT_EQ(got, V{"v1"});
        }
        EXPECT_EQ(rec.named("rpc_get_bt_rowposs").size(), 1u);
    }
    // The range form sends the part's local store and the ranges as evaluated.
    disttest::Recorder rec;
    rec.pos_answer = serve_range;
    EXPECT_EQ(all(scan(t, {{2, 2}})), V{"v2"});
}

// run: one row-position ejector per node holding index parts, one fetching ejector per
// element told R; nothing left after pruning: one fetching ejector here told 0.
TEST_F(IdxScanTest, TheDistributedFormMakesPositionAndFetchingEjectors) {
    const int ID = 0x320b00;
    std::vector<uint32_t> idx_stores;
    Table* t = parted_indexed(ID, 2, true, idx_stores);
    move_major(idx_stores[1], 2);
    int16_t pes[6] = {1, 0, 2, 0, 3, 0};
    {
        disttest::Recorder rec;
        XList started, placed;
        xlist_init(&started);
        xlist_init(&placed);
        Plan<BtIdxScan> p = scan(t, {{OPEN, OPEN}});
        EXPECT_EQ(p.scan->run(p.ws(), 7, 3, pes, 50, 0, DIST_SINGLE, 0, nullptr, &started, &placed), 3);
        auto rpos = rec.named("rpc_cre_bt_rpos_ej");
        ASSERT_EQ(rpos.size(), 2u);
        EXPECT_EQ(rpos[0].node(), 1);
        EXPECT_EQ(rpos[1].node(), 2);
        for (const auto& c : rpos) {
            EXPECT_EQ(c.step(), 40);
            EXPECT_EQ(c.cons_step(), 41);
            EXPECT_EQ(c.last(), 1);  // one part each
        }
        auto fetch = rec.named("rfc_cre_bt_scan_ej");
        ASSERT_EQ(fetch.size(), 3u);
        for (const auto& c : fetch) {
            EXPECT_EQ(c.step(), 41);
            EXPECT_EQ(c.cons_step(), 50);
            EXPECT_EQ(c.last(), 2);
        }
        EXPECT_EQ(disttest::entries(&started), (std::vector<std::vector<int>>{{1, 40, 0}, {2, 40, 0}}));
        EXPECT_EQ(disttest::entries(&placed).size(), 3u);
    }
    {
        // Partition ranges that reach no partition leave no part.
        disttest::Recorder rec;
        XList started, placed;
        xlist_init(&started);
        xlist_init(&placed);
        Ranges pr = ranges({{1000, 2000}}), kr = ranges({{OPEN, OPEN}});
        Plan<BtIdxScan> p = plan<BtIdxScan>(curr_mem(), index_of(t), outs(t), 1, pr.lows, pr.highs, 1, (IKey*)nullptr,
                                            (IKey*)nullptr, 0, kr.lows, kr.highs, 1, (Eval*)nullptr, (Eval*)nullptr,
                                            (Eval*)nullptr, false, false, uint16_t(40), uint8_t(1));
        EXPECT_EQ(p.scan->run(p.ws(), 7, 3, pes, 50, 0, DIST_SINGLE, 0, nullptr, &started, &placed), 1);
        EXPECT_TRUE(rec.named("rpc_cre_bt_rpos_ej").empty());
        auto fetch = rec.named("rfc_cre_bt_scan_ej");
        ASSERT_EQ(fetch.size(), 1u);
        EXPECT_EQ(fetch[0].target().node, my_node_id);
        EXPECT_EQ(fetch[0].step(), 40);
        EXPECT_EQ(fetch[0].last(), 0);
    }
}

TEST_F(IdxScanTest, AMissingTableOrIndexIsRefused) {
    const int ID = 0x320c00;
    uint32_t g = gstore(ID);
    Table* t = indexed(ID, g);
    Ranges r = ranges({{OPEN, OPEN}});
    struct Case {
        int table_id, index_id, error;
    } cases[] = {{ID + 0x55, ID + 1, ERR_TABLE_DROPPED}, {ID, ID + 0x55, ERR_INDEX_DROPPED}};
    for (const Case& c : cases) {
        Plan<BtIdxScan> p = plan<BtIdxScan>(curr_mem(), int(DB), c.table_id, c.index_id, outs(t), 1, (IKey*)nullptr,
                                            (IKey*)nullptr, 0, (IKey*)nullptr, (IKey*)nullptr, 0, r.lows, r.highs, 1,
                                            (Eval*)nullptr, (Eval*)nullptr, (Eval*)nullptr, false, false,
                                            uint16_t(40), uint8_t(1));
        char* ws = p.ws();
        EXPECT_EQ(error_of([&] { p.scan->init(ws); }).number, c.error);
        p.scan->clean(ws);
    }
}

// ---------------------------------------------------------------- BtUniScan
struct UniScanTest : IdxScanTest {
    List* sets = nullptr;
    // A key set on index n of the table for IDs [lo, hi] (n = 0) or V = "v<lo>" (n = 1).
    void set(Table* t, int n, int lo, int hi) {
        auto* s = static_cast<IdxKeySet*>(mc_alloc0(curr_mem(), sizeof(IdxKeySet)));
        s->tag = TAG_IDX_KEY_SET;
        s->index_id = index_of(t, n)->index_id;
        s->low = make_ikeys(curr_mem(), 1, 1);
        s->high = make_ikeys(curr_mem(), 1, 1);
        if (n == 0) {
            s->low->parts[0] = konst_i4(lo);
            s->high->parts[0] = konst_i4(hi);
        } else {
            std::string v = v_of(lo);
            s->low->parts[0] = s->high->parts[0] = konst_text(mc_strdup(curr_mem(), v.c_str()));
        }
        sets = lappend(sets, s);
    }
    Plan<BtUniScan> uni(Table* t, Eval* filter = nullptr, Eval* post = nullptr) {
        return plan<BtUniScan>(curr_mem(), t, outs(t), 1, sets, filter, post, false, uint16_t(40), uint8_t(1));
    }
};

TEST_F(UniScanTest, KeySetsGiveEachRowOnce) {
    const int ID = 0x321000;
    uint32_t g = gstore(ID);
    Table* t = indexed(ID, g, true);
    for (int i = 1; i <= 9; i++) add(t, g, i);
    // two sets on different indexes matching one row
    set(t, 0, 3, 3);
    set(t, 1, 3, 3);
    EXPECT_EQ(all(uni(t)), V{"v3"});
    // a set matching nothing beside one matching three
    sets = nullptr;
    set(t, 0, 100, 200);
    set(t, 0, 4, 6);
    EXPECT_EQ(all(uni(t)), (V{"v4", "v5", "v6"}));
    // the post filter is the scan's own
    EXPECT_EQ(all(uni(t, nullptr, v_equals(t, "v5"))), V{"v5"});
    // a constant false filter: begin answers false before any lookup
    Plan<BtUniScan> p = uni(t, konst_bool(false));
    char* ws = p.ws();
    p.scan->init(ws);
    _curr_thd->kill_flag = 7;
    EXPECT_EQ(p.scan->begin(ws), 0);
    _curr_thd->kill_flag = 0;
    p.scan->clean(ws);
}

// 5,000 positions over overlapping sets, across several batches: one sorted list, each
// position once.
TEST_F(UniScanTest, ManyPositionsMergeIntoOneSortedList) {
    const int ID = 0x321100;
    uint32_t g0 = gstore(ID);
    Table* t = indexed(ID, g0, true);
    uint32_t g1 = append(g0);
    for (int i = 1; i <= 5000; i++) add(t, i % 2 ? g0 : g1, i);
    set(t, 0, 1, 1500);
    set(t, 0, 1000, 3000);
    set(t, 1, 42, 42);
    set(t, 0, 2500, 5000);
    Plan<BtUniScan> p = uni(t);
    char* ws = p.ws();
    p.scan->init(ws);
    ASSERT_EQ(p.scan->begin(ws), 1);
    UIdxState* x = p.scan->uidx.is(ws);
    ASSERT_EQ(x->positions.size(), 5000);
    for (int i = 1; i < x->positions.size(); i++) EXPECT_TRUE(lpos_less(x->positions[i - 1], x->positions[i])) << i;
    EXPECT_EQ(drain(*p.scan, ws).size(), 5000u);
    p.scan->stop(ws);
    p.scan->clean(ws);
}

// A bitmap scan received from another node comes without its search: it reads the table
// whole, its filter (the whole restriction) choosing the rows, so its answer is the one
// the search would give.
TEST_F(UniScanTest, ABitmapScanRebuiltWithoutItsSearchReadsTheTableThroughItsFilter) {
    const int ID = 0x321300;
    uint32_t g = gstore(ID);
    Table* t = indexed(ID, g, true);
    for (int i = 1; i <= 6; i++) add(t, g, i);
    auto rebuilt = [&](Eval* filter, Eval* post) {
        return plan<BmpIdxScan>(curr_mem(), t->hdr.db_id, t->hdr.obj_id, outs(t), 1, (IKey*)nullptr, (IKey*)nullptr, 0,
                                (IKey*)nullptr, (IKey*)nullptr, 0, (Node*)nullptr, filter, post, false, uint16_t(40),
                                uint8_t(1));
    };
    EXPECT_EQ(all(rebuilt(v_equals(t, "v4"), nullptr)), V{"v4"});
    EXPECT_EQ(sorted(all(rebuilt(nullptr, nullptr))), (V{"v1", "v2", "v3", "v4", "v5", "v6"}));
    EXPECT_EQ(all(rebuilt(nullptr, v_equals(t, "v2"))), V{"v2"});
    // a second execution of one plan reads the table again
    Plan<BmpIdxScan> p = rebuilt(v_equals(t, "v5"), nullptr);
    char* ws = p.ws();
    EXPECT_EQ(rows(*p.scan, ws), V{"v5"});
    EXPECT_EQ(rows(*p.scan, ws), V{"v5"});
}

TEST_F(UniScanTest, TheDistributedForm) {
    const int ID = 0x321200;
    uint32_t g = gstore(ID);
    Table* t = indexed(ID, g, true);
    for (int i = 1; i <= 3; i++) add(t, g, i);
    int16_t pes[4] = {1, 0, 2, 0};
    {
        // no match: one ejector here with no positions
        set(t, 0, 100, 200);
        disttest::Recorder rec;
        XList started;
        xlist_init(&started);
        Plan<BtUniScan> p = uni(t);
        EXPECT_EQ(p.scan->run(p.ws(), 7, 2, pes, 50, 0, DIST_SINGLE, 0, nullptr, &started, nullptr), 1);
        auto calls = rec.named("rpc_cre_idxscan_ej");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].node(), my_node_id);
        EXPECT_EQ(calls[0].last(), 0);
    }
    {
        // with a post filter the rows pass filter ejectors, one per element
        sets = nullptr;
        set(t, 0, 1, 3);
        disttest::Recorder rec;
        Plan<BtUniScan> p = uni(t, nullptr, v_equals(t, "v2"));
        EXPECT_EQ(p.scan->run(p.ws(), 7, 2, pes, 50, 0, DIST_SINGLE, 0, nullptr, nullptr, nullptr), 2);
        auto scans = rec.named("rpc_cre_idxscan_ej");
        ASSERT_EQ(scans.size(), 1u);
        EXPECT_EQ(scans[0].last(), 3);
        EXPECT_EQ(scans[0].cons_step(), 41);
        auto filters = rec.named("rfc_cre_filt_ej");
        ASSERT_EQ(filters.size(), 2u);
        EXPECT_EQ(filters[0].own(2), disttest::as_arg(p.scan->post_filter));
    }
    // an index that is gone
    sets = nullptr;
    set(t, 0, 1, 1);
    static_cast<IdxKeySet*>(lfirst(sets))->index_id = ID + 0x55;
    EXPECT_EQ(error_of([&] { all(uni(t)); }).number, ERR_INDEX_DROPPED);
}

}  // namespace
