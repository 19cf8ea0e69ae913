// test_row_scans.cpp: the row-id scan (positions each once, other tables' positions
// dropped, groups per node and per local store, the distributed form with and without a
// post filter), the hash-key scan over a table's row hash cache, and the full walks of the
// index-build source and sync scans.
#include <unordered_map>

#include "core/threads/sga.h"
#include "core/threads/sga_test_hooks.h"
#include "dist_recorder.h"
#include "core/containers/hash.h"
#include "nodes/query.h"
#include "scan_fixture.h"
#include "storage/btree/btidx.h"

namespace {

struct RowScanTest : ScanTest {
    // ROWID constants as the planner hands them.
    static List* rowid_list(const std::vector<ROWID>& ids) {
        List* l = nullptr;
        for (const ROWID& id : ids) {
            auto* c = static_cast<ExprConst*>(mc_alloc0(curr_mem(), sizeof(ExprConst)));
            c->tag = T_ExprConst;
            uint64_t words[2] = {id.addr, 0};
            var_set_bytes(&c->value, words, sizeof(words));
            l = lappend(l, c);
        }
        return l;
    }
    static Plan<TidScan> tid(Table* t, const std::vector<ROWID>& ids, bool upd = false) {
        return plan<TidScan>(curr_mem(), t, arr({col_v(t)}), 1, rowid_list(ids), nullptr, nullptr, upd, uint16_t(40),
                             uint8_t(1));
    }
};

TEST_F(RowScanTest, RowIdsAreFetchedOnceAndOtherTablesRowsDropped) {
    const int ID = 0x310100, OTHER = 0x310110;
    uint32_t g = gstore(ID);
    Table* t = plain(ID, g);
    uint32_t og = gstore(OTHER);
    plain(OTHER, og);
    ROWID r1 = put(g, 1, "a"), r2 = put(g, 2, "b");
    put(g, 3, "c");
    ROWID foreign = put(og, 1, "other");
    EXPECT_EQ(all(tid(t, {r2, r1, r1})), (V{"a", "b"}));
    EXPECT_EQ(all(tid(t, {foreign, r2})), V{"b"});
    // No ROWID of the table: begin answers false, run makes no ejector.
    Plan<TidScan> p = tid(t, {foreign});
    char* ws = p.ws();
    p.scan->init(ws);
    EXPECT_EQ(p.scan->begin(ws), 0);
    EXPECT_EQ(p.scan->next(ws), 0);
    p.scan->clean(ws);
    disttest::Recorder rec;
    int16_t pes[2] = {1, 0};
    EXPECT_EQ(p.scan->run(p.ws(), 7, 1, pes, 50, 0, DIST_SINGLE, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(rec.calls.empty());
    // A constant false filter fetches nothing.
    Plan<TidScan> f = plan<TidScan>(curr_mem(), t, arr({col_v(t)}), 1, rowid_list({r1}), konst_bool(false), nullptr,
                                    false, uint16_t(40), uint8_t(1));
    EXPECT_TRUE(all(std::move(f)).empty());
}

TEST_F(RowScanTest, ALockingScanStartsAGroupWhereTheLocalStoreChanges) {
    const int ID = 0x310200;
    uint32_t g0 = gstore(ID);
    Table* t = plain(ID, g0);
    uint32_t g1 = append(g0);
    ROWID a = put(g0, 1, "a"), b = put(g0, 2, "b"), c = put(g1, 3, "c");
    for (bool upd : {false, true}) {
        Plan<TidScan> p = tid(t, {a, b, c}, upd);
        char* ws = p.ws();
        p.scan->init(ws);
        ASSERT_EQ(p.scan->begin(ws), 1);
        // Both stores are on this node: one group, unless the rows are locked.
        EXPECT_EQ(p.scan->uidx.is(ws)->last_pos, upd ? 1 : 2);
        V got;
        while (p.scan->next(ws)) got.push_back(text(p.scan->state(ws)->row[0]));
        EXPECT_EQ(got, (V{"a", "b", "c"}));
        p.scan->stop(ws);
        p.scan->clean(ws);
    }
    // The post filter is the scan's own.
    Plan<TidScan> p = tid(t, {a, b, c});
    p.scan->post_filter = v_equals(t, "b");
    EXPECT_EQ(all(std::move(p)), V{"b"});
}

TEST_F(RowScanTest, TheDistributedFormMakesOneEjectorPerNode) {
    const int ID = 0x310300;
    uint32_t g0 = gstore(ID);
    Table* t = plain(ID, g0);
    uint32_t g1 = append(g0);
    ROWID a = put(g0, 1, "a"), b = put(g1, 2, "b"), c = put(g1, 3, "c");
    move_major(g1, 2);
    int16_t pes[6] = {1, 0, 2, 0, 3, 0};
    {
        disttest::Recorder rec;
        XList started, placed;
        xlist_init(&started);
        xlist_init(&placed);
        Plan<TidScan> p = tid(t, {a, b, c});
        EXPECT_EQ(p.scan->run(p.ws(), 7, 3, pes, 50, 0, DIST_SINGLE, 0, nullptr, &started, &placed), 2);
        auto calls = rec.named("rpc_cre_idxscan_ej");
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].node(), 1);
        EXPECT_EQ(calls[0].last(), 1);  // one position on node 1
        EXPECT_EQ(calls[1].node(), 2);
        EXPECT_EQ(calls[1].last(), 2);
        EXPECT_EQ(calls[1].cons_step(), 50);
        EXPECT_EQ(disttest::entries(&placed), (std::vector<std::vector<int>>{{1, 40, 0}, {2, 40, 0}}));
    }
    {
        // A post filter is applied by one filter ejector per element, as the sequential
        // scan does.
        disttest::Recorder rec;
        XList started, placed;
        xlist_init(&started);
        xlist_init(&placed);
        Plan<TidScan> p = tid(t, {a, b, c});
        p.scan->post_filter = v_equals(t, "b");
        EXPECT_EQ(p.scan->run(p.ws(), 7, 3, pes, 50, 0, DIST_SINGLE, 0, nullptr, &started, &placed), 3);
        for (const auto& c : rec.named("rpc_cre_idxscan_ej")) {
            EXPECT_EQ(c.cons_step(), 41);
            EXPECT_EQ(c.mode(), DIST_ROUND);
        }
        auto filters = rec.named("rfc_cre_filt_ej");
        ASSERT_EQ(filters.size(), 3u);
        for (const auto& f : filters) {
            EXPECT_EQ(f.last(), 2);  // both position ejectors
            EXPECT_EQ(f.own(2), disttest::as_arg(p.scan->post_filter));
            EXPECT_EQ(f.cons_step(), 50);
        }
        EXPECT_EQ(disttest::entries(&placed).size(), 3u);
        EXPECT_EQ(disttest::entries(&started).size(), 2u);
    }
}

// ---------------------------------------------------------------- HashScan
struct HashScanTest : RowScanTest {
    // The cache keeps its rows in SGA work memory.
    void start() override {
        RowScanTest::start();
        init_sga_mgr(64);
    }
    void TearDown() override {
        RowScanTest::TearDown();
        test_sga_destroy();
    }
    // Two texts whose hashes differ but fall into one bucket of the cache.
    static std::pair<std::string, std::string> bucket_mates(const std::string& prefix) {
        std::unordered_map<uint32_t, std::pair<std::string, uint32_t>> seen;
        for (int i = 0;; i++) {
            std::string s = prefix + std::to_string(i);
            uint32_t h = uint32_t(tag_hash(0, s.data(), int(s.size())));
            auto [it, fresh] = seen.try_emplace(h & ((1u << TAB_HASH_BITS) - 1), s, h);
            if (!fresh && it->second.second != h) return {it->second.first, s};
        }
    }
    static IKey* key_of(const char* v) {
        IKey* k = make_ikeys(curr_mem(), 1, 1);
        k->parts[0] = konst_text(v);
        return k;
    }
};

TEST_F(HashScanTest, OnlyRowsOfTheKeysHashAreReturned) {
    const int ID = 0x310400;
    uint32_t g = gstore(ID);
    auto [x, y] = bucket_mates("k");
    auto [z, w] = bucket_mates(x + "/");
    (void)w;
    put(g, 1, x);
    put(g, 2, y);
    put(g, 3, "plain");
    Table* t = plain(ID, g, {{"CACHE_HASH_KEY", "\"V\""}});
    ASSERT_NE(t->hash_buckets, nullptr);
    auto scan = [&](const std::string& key, Eval* filter) {
        return plan<HashScan>(curr_mem(), t, arr({col_v(t)}), 1, key_of(key.c_str()), filter, uint16_t(1), uint8_t(1));
    };
    // Two rows of one bucket: only the key's.
    EXPECT_EQ(all(scan(x, nullptr)), V{x});
    EXPECT_EQ(all(scan(y, nullptr)), V{y});
    EXPECT_EQ(all(scan("plain", nullptr)), V{"plain"});
    // A key no row has, in a bucket that holds another hash: begin may answer true, next
    // answers false.
    uint32_t hx = uint32_t(tag_hash(0, x.data(), int(x.size())));
    std::string stranger;
    for (int i = 0; stranger.empty(); i++) {
        std::string s = "s" + std::to_string(i);
        uint32_t h = uint32_t(tag_hash(0, s.data(), int(s.size())));
        if (((h ^ hx) & ((1u << TAB_HASH_BITS) - 1)) == 0 && h != hx) stranger = s;
    }
    Plan<HashScan> miss = scan(stranger, nullptr);
    char* ws = miss.ws();
    miss.scan->init(ws);
    EXPECT_EQ(miss.scan->begin(ws), 1);
    EXPECT_EQ(miss.scan->next(ws), 0);
    miss.scan->stop(ws);
    miss.scan->clean(ws);
    EXPECT_TRUE(all(scan(z, nullptr)).empty());
    // A constant false filter: begin answers false without reading the cache.
    Plan<HashScan> off = scan(x, konst_bool(false));
    ws = off.ws();
    off.scan->init(ws);
    EXPECT_EQ(off.scan->begin(ws), 0);
    EXPECT_EQ(off.scan->next(ws), 0);
    off.scan->clean(ws);
    // The post filter is evaluated over the cached row.
    Plan<HashScan> post = scan(x, nullptr);
    post.scan->post_filter = v_equals(t, "nothing");
    EXPECT_TRUE(all(std::move(post)).empty());
}

// ---------------------------------------------------------------- index builds and sync
TEST_F(RowScanTest, TheIndexSourceVisitsEveryStoreOncePartitionMajor) {
    const int ID = 0x310500;
    uint32_t s[2][2];
    for (auto& p : s)
        for (uint32_t& g : p) g = gstore(ID);
    add_table(ID, "SP", 2, {{"PARTI_TYPE", 1}, {"PARTI_NUM", 2}, {"SUBPARTI_TYPE", 1}, {"SUBPARTI_NUM", 2}},
              {{"PARTI_KEY", "\"ID\""}, {"SUBPARTI_KEY", "\"ID\""}});
    cols(ID);
    add_parti(ID, 0, "P1", "10", {s[0][0], s[0][1]}, false);  // offline: still read
    add_parti(ID, 1, "P2", "20", {s[1][0], s[1][1]});
    add_subparti(ID, 0, "S1", "5");
    add_subparti(ID, 1, "S2", "100");
    Table* t = load(ID);
    ASSERT_EQ(t->subparti_num, 2);
    uint32_t extra = append(s[0][1]);
    put(s[1][1], 15, "p2s2");
    put(s[0][0], 1, "p1s1");
    put(extra, 7, "p1s2+");
    put(s[0][1], 6, "p1s2");
    put(s[1][0], 11, "p2s1");
    IdxCol key{1, TYPE_CHAR, nullptr, 0};
    Index idx{};
    idx.index_id = 77;
    idx.key_num = 1;
    idx.cols = &key;
    Plan<ISrcScan> p = plan<ISrcScan>(t, &idx, -1);
    ASSERT_EQ(p.scan->col_num, 2);
    char* ws = p.ws();
    p.scan->init(ws);
    V got;
    ASSERT_EQ(p.scan->begin(ws), 1);
    while (p.scan->next(ws)) {
        got.push_back(text(p.scan->state(ws)->row[1]));
        // ROWPOS first: the row's position.
        EXPECT_EQ(uint32_t(uint64_t(p.scan->state(ws)->row[0].val.i8) >> 32) != 0, true);
        EXPECT_EQ(p.scan->st(ws)->txn_id, p.scan->usrc.us(ws)->row_tid);
        EXPECT_EQ(p.scan->st(ws)->deleted, 0);
    }
    EXPECT_EQ(got, (V{"p1s1", "p1s2", "p1s2+", "p2s1", "p2s2"}));
    p.scan->stop(ws);
    p.scan->clean(ws);
}

TEST_F(RowScanTest, TheSyncScanGivesLiveColumnsAndMarksDeletions) {
    const int ID = 0x310600;
    uint32_t g = gstore(ID);
    add_table(ID, "SY", 3, {{"GSTO_NO", int(g)}});
    cols(ID, true);  // ID, a dropped column, V
    Table* t = load(ID);
    ROWID a = put(g, 1, "a", true);
    ROWID b = put(g, 2, "b", true);
    put(g, 3, "c", true);
    Store* st = heap_major_store(g);
    ASSERT_EQ(delete_heap_row(st, blk_of(b), slot_of(b), 0), 0);
    SyncCtl ctl{0, ~0ull};
    for (bool filtered : {false, true}) {
        Plan<SyncScan> p = plan<SyncScan>(curr_mem(), t, ctl, filtered ? v_equals(t, "a") : nullptr);
        // ROWPOS, ID and V: the dropped column is not among the outputs.
        ASSERT_EQ(p.scan->col_num, 3);
        char* ws = p.ws();
        p.scan->init(ws);
        V got;
        ASSERT_EQ(p.scan->begin(ws), 1);
        while (p.scan->next(ws)) {
            const OMVar* row = p.scan->state(ws)->row;
            std::string v = text(row[2]);
            got.push_back(v + (p.scan->isdel(ws) ? "-" : "+"));
            if (v == "a") {
                EXPECT_EQ(uint64_t(row[0].val.i8), a.addr);
            }
        }
        // The filter leaves out the live rows it rejects; a deletion always passes.
        EXPECT_EQ(got, filtered ? (V{"a+", "b-"}) : (V{"a+", "b-", "c+"}));
        p.scan->stop(ws);
        p.scan->clean(ws);
    }
    // A table that is not index-organised has no organising index for the let walk.
    Plan<ISyncScan> io = plan<ISyncScan>(curr_mem(), t, ctl);
    char* ws = io.ws();
    EXPECT_EQ(error_of([&] { io.scan->init(ws); }).number, ERR_INDEX_DROPPED);
    io.scan->clean(ws);
}

TEST_F(RowScanTest, TheIndexOrganisedSyncScanWalksTheLetsOfItsIndex) {
    const int ID = 0x310700;
    Table* t = iot(ID, gstore(ID));
    std::vector<ROWID> ids;
    for (auto [k, v] : std::vector<std::pair<int, std::string>>{{3, "c"}, {1, "a"}, {2, "b"}}) ids.push_back(iot_put(t, k, v));
    ASSERT_EQ(delete_iot_table_row(t, ids[2], 0), 0);
    for (uint64_t high : {~uint64_t(0), uint64_t(0)}) {
        SyncCtl ctl{0, high};
        Plan<ISyncScan> p = plan<ISyncScan>(curr_mem(), t, ctl);
        ASSERT_EQ(p.scan->col_num, 3);  // ROWPOS, ID, V
        char* ws = p.ws();
        p.scan->init(ws);
        V got;
        std::vector<uint64_t> rowpos;
        if (p.scan->begin(ws)) {
            while (p.scan->next(ws)) {
                const OMVar* row = p.scan->state(ws)->row;
                got.push_back(text(row[2]) + (p.scan->isdel(ws) ? "-" : "+"));
                rowpos.push_back(uint64_t(row[0].val.i8));
            }
        }
        p.scan->stop(ws);
        p.scan->clean(ws);
        if (high == 0) {
            EXPECT_TRUE(got.empty());  // an empty window
            continue;
        }
        // in key order; the row address is the record id
        EXPECT_EQ(got, (V{"a+", "b-", "c+"}));
        EXPECT_EQ(rowpos, (std::vector<uint64_t>{ids[1].rec_id, ids[2].rec_id, ids[0].rec_id}));
    }
    // Index partitions without lets before and after the one that holds the rows: the
    // walk moves on through them.
    Index* idx = t->iot_index;
    IdxPartSlot* own_slots = idx->slots;
    const int own_partis = idx->PARTI_NUM;
    IdxPartSlot three[3] = {IdxPartSlot{}, own_slots[0], IdxPartSlot{}};
    idx->slots = three;
    idx->PARTI_NUM = 3;
    struct Back {
        Index* idx;
        IdxPartSlot* slots;
        int partis;
        ~Back() {
            idx->slots = slots;
            idx->PARTI_NUM = partis;
        }
    } back{idx, own_slots, own_partis};
    SyncCtl all{0, ~uint64_t(0)};
    Plan<ISyncScan> p = plan<ISyncScan>(curr_mem(), t, all);
    char* ws = p.ws();
    p.scan->init(ws);
    V got;
    if (p.scan->begin(ws))
        while (p.scan->next(ws)) got.push_back(text(p.scan->state(ws)->row[2]));
    p.scan->stop(ws);
    p.scan->clean(ws);
    EXPECT_EQ(got, (V{"a", "b", "c"}));
}

}  // namespace
