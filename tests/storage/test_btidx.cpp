// test_btidx.cpp: B-tree index partitions over real global stores and lets in singleton
// mode: the let directory's searches and loading (with failures injected into the batch),
// splits at the group master and their notices, index-row insert and delete, and the
// unique and foreign-key checks over a fake heap holder.
#include <map>
#include <tuple>
#include <set>

#include "btree_fixture.h"
#include "crypto/encryptor.h"
#include "harness/encryptor_dir.h"
#include "store_fixture.h"
#include "core/base/cluster_facts.h"
#include "core/fault.h"
#include "core/settings.h"
#include "storage/btree/btidx.h"
#include "storage/btree/btidx_int.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/table/remote_row_seam.h"
#include "storage/block/row.h"
#include "txn/lock/deadlock.h"
#include "txn/recovery/recovery.h"
#include "txn/redo/redo_apply.h"
#include "txn/redo/redo_record.h"
#include "txn/redo/redo_test_hooks.h"
#include "txn/trans/trans_int.h"
#include "types/composite/composite.h"

namespace {

// The heap holder's answer: a row counts while its rowid is live here.
std::map<long long, bool> heap_live;
std::vector<std::pair<uint32_t, int>> heap_calls;  // (store, positions) per call

int fake_ukey(uint32_t sto, XVector1K<long long>& list, int from, int to, Key*, int*) {
    heap_calls.emplace_back(sto, to - from);
    int n = 0;
    for (int i = from; i < to; i++) n += heap_live[list[i]] ? 1 : 0;
    return n;
}
int fake_fkey(uint32_t sto, XVector1K<long long>& list, int from, int to, Key* k, int* f) {
    return fake_ukey(sto, list, from, to, k, f) ? 1 : 0;
}
const IdxHeapOps fake_heap = {fake_ukey, fake_fkey};

// Rows that fill one let more than once.
constexpr int ROWS = 90000;
Index* open_index = nullptr;
int F0[1] = {0};
Index* find_open(int, int, int) { return open_index; }

struct IdxTest : SpaceTest {
    Tablespace *sys = nullptr, *d1 = nullptr;
    std::thread wb;
    TransCtl* own = nullptr;
    int saved_wt = 0, saved_len = 0, saved_limit = 0;
    bool saved_copy2 = false;
    CluNode saved_node = {};
    Index idx{};
    IdxPartSlot slots[4]{};
    IdxCol cols[3]{};
    uint8_t* types = I4_TYPES;
    uint32_t heap1 = 0, heap2 = 0;

    void SetUp() override {
        SpaceTest::SetUp();
        ensure_type_registry();
        wb = start_sync_wb();
        saved_wt = g_cata_write_through;
        saved_len = g_index_row_length;
        saved_limit = g_idx_delay_del_limit;
        saved_copy2 = g_read_copy2;
        g_cata_write_through = 0;
        saved_node = clu_nodes[1];
        clu_nodes[1].bits = NODE_STORE_SERVER | NODE_STORAGE;
        clu_nodes[1].state = NODE_STATE_ALIVE;
        gstore_clu_ops = &gstore_clu_ops_default;
        create_gsys_spaces();
        sys = make_sys_space();
        ASSERT_NE(sys, nullptr);
        d1 = make("D1", {{"/DATA/D1.DBF", 256, -1, 4}});
        ASSERT_NE(d1, nullptr);
        ASSERT_NE(make("T1", {{"/TEMP/T1.DBF", 64, -1, 4}}, SPACE_TEMP), nullptr);
        reset_store_tables();
        init_stores();
        init_tmp_store_mgr();
        init_gstore_mgr();
        init_tmp_gstore_mgr();
        sys_init_gstores();
        own = begin_test_trans();
        idx_heap_ops = &fake_heap;
        btidx_find_open = find_open;
        open_index = &idx;
        heap_live.clear();
        heap_calls.clear();
        make_index(1);
        heap1 = create_gstore(uint64_t(1) << 32 | 900, 1, 0, 0, 0);
        heap2 = create_gstore(uint64_t(1) << 32 | 901, 1, 0, 0, 0);
    }
    void TearDown() override {
        btidx_run_let_frees();
        idx_heap_ops = &idx_heap_ops_default;
        remote_row_ops = &remote_row_ops_default;
        btidx_find_open = [](int, int, int) -> Index* { return nullptr; };
        btidx_batch_call = btidx_batch_call_local;
        open_index = nullptr;
        thd_release_held();
        end_test_trans(own);
        stop_sync_wb(wb);
        reset_store_tables();
        g_cata_write_through = saved_wt;
        g_index_row_length = saved_len;
        g_idx_delay_del_limit = saved_limit;
        g_read_copy2 = saved_copy2;
        clu_nodes[1] = saved_node;
        SpaceTest::TearDown();
    }
    void make_index(int n) {
        idx = Index{};
        idx.db_id = 1;
        idx.table_id = 77;
        idx.index_id = 5;
        idx.mem = create_link_mem(curr_mem(), true);
        idx.key_types = types;
        idx.key_num = n;
        idx.valid = 1;
        idx.IS_UNIQUE = 1;
        idx.slots = slots;
        idx.COPY_NUM = 1;
        idx.name = "IDX_T";
        for (int i = 0; i < n; i++) cols[i] = IdxCol{i, TYPE_I4, nullptr, 0};
        idx.cols = cols;
        for (auto& s : slots) s = IdxPartSlot{};
    }
    // A new chain for slot 0 with one formatted let.
    uint32_t new_chain() {
        uint32_t head = create_gstore(uint64_t(1) << 32 | 77, 1, 0, 0, 0);
        EXPECT_TRUE(open_btidx_parti(&idx, 0, head));
        return head;
    }
    // A record of int columns (nullopt: NULL).
    Record* rec(std::initializer_list<Col> vals) {
        int n = int(vals.size());
        auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(OMVar) * size_t(n)));
        r->kind = 1003;
        r->n_cols = int16_t(n);
        int i = 0;
        for (const Col& v : vals) {
            if (v) var_set_i8(&r->cols[i], 0), r->cols[i].len_word = VAR_NOTNULL | 4, r->cols[i].val.i4 = *v;
            i++;
        }
        return r;
    }
    long long rid(uint32_t heap, int n) { return (long long)(uint64_t(heap) << 32 | uint32_t(n)); }
    // The lowest keys of the directory (INT32_MIN for a let without one).
    std::vector<int> dir_keys(int slot = 0) {
        std::vector<int> v;
        for (int i = 0; i < slots[slot].count; i++) {
            const uint8_t* b = slots[slot].dir[i]->bytes;
            int off = int16_t(b[6] | b[7] << 8);
            int32_t x = INT32_MIN;
            if (off > 0) memcpy(&x, b + off, 4);
            v.push_back(x);
        }
        return v;
    }
    std::vector<uint32_t> dir_gstos(int slot = 0) {
        std::vector<uint32_t> v;
        for (int i = 0; i < slots[slot].count; i++) v.push_back(btlet_gsto(slots[slot].dir[i]));
        return v;
    }
    // A directory of lets with the given lowest keys (nullopt: none), over real global
    // stores of one chain.
    std::vector<uint32_t> crafted(std::vector<Col> lows) {
        uint32_t head = create_gstore(uint64_t(1) << 32 | 77, 1, 0, 0, 0), tail = head;
        std::vector<uint32_t> g{head};
        for (size_t i = 1; i < lows.size(); i++) {
            tail = append_gstore(head, tail, nullptr);
            g.push_back(tail);
        }
        slots[0] = IdxPartSlot{};
        slots[0].head = head;
        for (size_t i = 0; i < lows.size(); i++) {
            BtLRow* r = lows[i] ? lrow(1, {*lows[i]}) : make_btlrow(-1, nullptr, nullptr, 0);
            append_new_btlet(&idx, 0, make_btlet(r, g[i], lows[i] ? 1 : 0));
        }
        return g;
    }
    // Runs fn on this thread as a server thread with a transaction of its own.
    template <class Fn>
    static void in_own_trans(Fn fn) {
        Thd* thd = thd_create(6, 256 * 1024, true);
        TransCtl* t = alloc_trans_ctl();
        t->iso_level = 1;
        thd->own_trans = t;
        bind_trans(t);
        fn();
        thd_release_held();
        clean_trans(t);
        bind_trans(nullptr);
        release_trans_ctl(t);
        thd_destroy(thd);
    }
    // A non-unique index of one int column holding keys 1 to n (row n of heap1 each).
    void fill_plain(int n) {
        make_index(1);
        idx.IS_UNIQUE = 0;
        new_chain();
        for (int i = 1; i <= n; i++) insert_btidx(&idx, rec({i}), rid(heap1, i), false);
    }
    // The entries of key k.
    int entries(int k) {
        XVector1K<long long> pos;
        get_uk_conflict_rowid(&idx, 1, F0, rec({k}), pos);
        return int(pos.size());
    }
    // The gstore numbers of the lets a search answers.
    std::vector<uint32_t> stores_of(Tablet* t, int n) {
        std::vector<uint32_t> v;
        for (int i = 0; i < n; i++) v.push_back(get_store(t[i].sto_no)->GSTO_NO);
        return v;
    }
};

// ---------------------------------------------------------------- directory searches

TEST_F(IdxTest, OneLetAnswersEverySearch) {
    auto g = crafted({std::nullopt});
    uint32_t gsto, split;
    int n;
    auto k = make_key({{5}});
    auto lo_k = make_key({lo()});
    auto hi_k = make_key({hi()});
    EXPECT_EQ(get_store(get_ins_btlet(&idx, 0, lrow(1, {5}), gsto, split, false).sto_no)->GSTO_NO, g[0]);
    Tablet* t = get_del_btlets(&idx, 0, lrow(1, {5}), n, false);
    EXPECT_EQ(stores_of(t, n), std::vector<uint32_t>{g[0]});
    t = pick_btlets(&idx, 0, lo_k.k(), hi_k.k(), n, 0);
    EXPECT_EQ(stores_of(t, n), std::vector<uint32_t>{g[0]});
    t = pick_btlets(&idx, 0, k.k(), n, 0, true);
    EXPECT_EQ(stores_of(t, n), std::vector<uint32_t>{g[0]});
    t = pick_btlets(&idx, 0, n, 0);
    EXPECT_EQ(n, 1);
}

TEST_F(IdxTest, EqualLowestKeyInsertChoosesTheLetSearchesStartBefore) {
    auto g = crafted({std::nullopt, 10, 20, 30});
    uint32_t gsto, split;
    int n;
    struct Case {
        int key;
        uint32_t ins;
        std::vector<uint32_t> one;  // single-key search
    } cases[] = {
        {5, g[0], {g[0]}}, {10, g[1], {g[0], g[1]}}, {15, g[1], {g[1]}}, {20, g[2], {g[1], g[2]}}, {35, g[3], {g[3]}},
    };
    for (const Case& c : cases) {
        get_ins_btlet(&idx, 0, lrow(1, {c.key}), gsto, split, false);
        EXPECT_EQ(gsto, c.ins) << c.key;
        auto k = make_key({{c.key}});
        Tablet* t = pick_btlets(&idx, 0, k.k(), n, 0, true);
        EXPECT_EQ(stores_of(t, n), c.one) << c.key;
        t = get_del_btlets(&idx, 0, lrow(1, {c.key}), n, false);
        EXPECT_EQ(stores_of(t, n), c.one) << c.key;
    }
    auto a = make_key({{20}});
    auto b = make_key({{25}});
    Tablet* t = pick_btlets(&idx, 0, a.k(), b.k(), n, 0);
    EXPECT_EQ(stores_of(t, n), (std::vector<uint32_t>{g[1], g[2]}));
    auto c = make_key({{31}});
    t = pick_btlets(&idx, 0, c.k(), b.k(), n, 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(t, nullptr);
}

TEST_F(IdxTest, LetWithoutLowestKeyStaysInsideRanges) {
    auto g = crafted({std::nullopt, 10, std::nullopt, 30, 40});
    int n;
    auto a = make_key({{12}});
    auto b = make_key({{35}});
    Tablet* t = pick_btlets(&idx, 0, a.k(), b.k(), n, 0);
    EXPECT_EQ(stores_of(t, n), (std::vector<uint32_t>{g[1], g[2], g[3]}));
    auto k = make_key({{12}});
    t = pick_btlets(&idx, 0, k.k(), n, 0, false);
    EXPECT_EQ(stores_of(t, n), (std::vector<uint32_t>{g[1], g[2]}));
}

TEST_F(IdxTest, CopyRuleFollowsEnableReadCopy2) {
    auto g = crafted({std::nullopt});
    // the let's major copy on node 2, a copy on this node
    GStore r;
    ASSERT_TRUE(get_gstore(g[0], r));
    r.NODE_ID[1] = r.NODE_ID[0];
    r.STORE_NO[1] = r.STORE_NO[0];
    r.NODE_ID[0] = 2;
    r.STORE_NO[0] = 4242;
    gsto_set_state(r, 0, GSTA_MAJOR);
    gsto_set_state(r, 1, GSTA_COPY);
    gsto_set_store_num(r, 2);
    r.LSN += 10;
    cache_set_gstore(r);
    CluNode saved2 = clu_nodes[2];
    clu_nodes[2].state = NODE_STATE_ALIVE;
    struct Case {
        bool on;
        int mode;
        uint16_t node;
    } cases[] = {{false, 0, 2}, {false, 1, 2}, {false, 2, 2}, {false, 3, 1},
                 {true, 0, 2},  {true, 1, 1},  {true, 2, 2},  {true, 3, 1}};
    for (const Case& c : cases) {
        g_read_copy2 = c.on;
        int n;
        Tablet* t = pick_btlets(&idx, 0, n, c.mode);
        ASSERT_EQ(n, 1);
        EXPECT_EQ(t[0].node_id, c.node) << c.on << " mode " << c.mode;
        auto k = make_key({{1}});
        t = pick_btlets(&idx, 0, k.k(), n, c.mode, true);
        EXPECT_EQ(t[0].node_id, c.node) << c.on << " mode " << c.mode;
    }
    // inserts and deletes always use the major copy
    uint32_t gsto, split;
    EXPECT_EQ(get_ins_btlet(&idx, 0, lrow(1, {1}), gsto, split, false).node_id, 2);
    clu_nodes[2] = saved2;
}

// ---------------------------------------------------------------- loading

TEST_F(IdxTest, EmptyChainLoadsEmpty) {
    EXPECT_TRUE(open_btidx_parti(&idx, 0, 0));
    EXPECT_EQ(slots[0].count, 0);
    EXPECT_EQ(slots[0].dir, nullptr);
    uint8_t row[10] = {};
    int n = 5;
    EXPECT_EQ(get_del_btlets(&idx, 0, reinterpret_cast<BtLRow*>(row), n, false), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(btidx_del_irow(&idx, 0, lrow(1, {1})), ERR_ROW_NOT_FOUND);  // nothing to wait for
}

// Batch fakes: each serves the items here and then spoils something.
int spoil = 0;
int calls = 0;
void spoiled_batch(Index* idx, IdxPartSlot* s, const std::vector<BtletBatchItem>& items, BtletReplyFn done) {
    calls++;
    if ((spoil == 4 && calls == 1) || spoil == 6) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    uint8_t reply[8192];
    for (size_t i = 0; i < items.size(); i++) {
        int len = on_rbc_get_btlet(1, items[i].req, reply, int(sizeof reply));
        if (i == items.size() - 1) {
            if (spoil == 1) len = 12, memset(reply + 4, 0, 8);  // failure reply
            if (spoil == 2) put_u32le(reply, 4000);             // position outside
            if (spoil == 3) reply[8] = 0x7F;                    // Btlet longer than the reply
            if (spoil == 5) continue;                           // no reply at all
        }
        done(idx, s, items[i].node, reply, len);
    }
}

TEST_F(IdxTest, LoadFailuresAndANodeDeath) {
    uint32_t head = new_chain();
    for (int i = 1; i <= ROWS; i++) insert_btidx(&idx, rec({i * 7 % (ROWS + 1)}), rid(heap1, i), false);
    ASSERT_GT(slots[0].count, 2);
    std::vector<uint32_t> gs = dir_gstos();
    std::vector<int> keys = dir_keys();
    btidx_batch_call = spoiled_batch;
    for (int c : {1, 2, 3, 5}) {
        spoil = c;
        calls = 0;
        EXPECT_FALSE(open_btidx_parti(&idx, 0, head)) << c;
        EXPECT_EQ(slots[0].count, 0);
        EXPECT_EQ(slots[0].dir, nullptr);
    }
    spoil = 4;
    calls = 0;
    EXPECT_TRUE(open_btidx_parti(&idx, 0, head));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(dir_gstos(), gs);
    EXPECT_EQ(dir_keys(), keys);
    // Nodes that never stop dying: the load gives up after its waits and fails, where it
    // once asked again for ever.
    spoil = 6;
    calls = 0;
    int saved_waits = btidx_open_waits;
    btidx_open_waits = 3;
    EXPECT_FALSE(open_btidx_parti(&idx, 0, head));
    btidx_open_waits = saved_waits;
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(slots[0].count, 0);
    EXPECT_EQ(slots[0].dir, nullptr);
}

// ---------------------------------------------------------------- splits

TEST_F(IdxTest, SplitNoticesAndAppends) {
    auto g = crafted({std::nullopt, 10});
    GStore lower, upper;
    get_gstore(g[0], lower);
    get_gstore(g[1], upper);
    uint32_t extra = append_gstore(g[0], g[1], nullptr);
    BtLRow* r = lrow(1, {5});
    Btlet* b = make_btlet(r, extra, 1);
    add_new_split_btlet(&idx, 0, g[0], b, lower, upper);
    add_new_split_btlet(&idx, 0, g[0], b, lower, upper);
    EXPECT_EQ(dir_gstos(), (std::vector<uint32_t>{g[0], extra, g[1]}));
    EXPECT_EQ(dir_keys(), (std::vector<int>{INT32_MIN, 5, 10}));
    // appending the head or the last let again changes nothing
    append_new_btlet(&idx, 0, make_btlet(r, g[0], 1));
    append_new_btlet(&idx, 0, make_btlet(lrow(1, {10}), g[1], 1));
    EXPECT_EQ(slots[0].count, 3);
    // an empty directory gets one
    slots[1] = IdxPartSlot{};
    slots[1].head = 999999;
    append_new_btlet(&idx, 1, make_btlet(r, extra, 1));
    ASSERT_NE(slots[1].dir, nullptr);
    EXPECT_EQ(slots[1].count, 1);
}

TEST_F(IdxTest, DirectoryGrowsBy128) {
    auto g = crafted({std::nullopt});
    uint32_t tail = g[0];
    for (int i = 1; i <= 200; i++) {
        tail = append_gstore(g[0], tail, nullptr);
        append_new_btlet(&idx, 0, make_btlet(lrow(1, {i}), tail, 1));
    }
    EXPECT_EQ(slots[0].count, 201);
    EXPECT_EQ(idx_dir_cap(201), 256);
    EXPECT_EQ(idx_dir_cap(0), 0);
    EXPECT_EQ(idx_dir_cap(128), 128);
    uint32_t gsto, split;
    get_ins_btlet(&idx, 0, lrow(1, {150}), gsto, split, false);
    EXPECT_EQ(btlet_gsto(slots[0].dir[150]), gsto);
}

TEST_F(IdxTest, TwoRequestsStartOneSplitAndSplitNumbersWrap) {
    uint32_t head = new_chain();
    for (int i = 1; i <= ROWS; i++) insert_btidx(&idx, rec({i}), rid(heap1, i), false);
    int before = slots[0].count;
    ASSERT_GT(before, 1);
    uint32_t last = btlet_gsto(slots[0].dir[before - 1]);
    GStore g;
    ASSERT_TRUE(get_gstore(last, g));
    // the split number wraps from 15 to 0
    g.kind = uint8_t((g.kind & 0x0F) | 15 << 4);
    g.LSN++;
    sys_save_gstore(g, true);
    // two requests that saw the same full let: the second finds a new split number
    sys_split_btlet(1, 77, 5, 0, head, last, 15, 1, 1, types);
    sys_split_btlet(1, 77, 5, 0, head, last, 15, 1, 1, types);
    EXPECT_EQ(slots[0].count, before + 1);
    ASSERT_TRUE(get_gstore(last, g));
    EXPECT_EQ(gsto_split(g), 0u);
    for (int i = 1; i <= ROWS; i += 7) {
        XVector1K<long long> pos;
        get_uk_conflict_rowid(&idx, 1, F0, rec({i}), pos);
        ASSERT_EQ(pos.size(), 1) << i;
        EXPECT_EQ(pos[0], rid(heap1, i));
    }
}

// A split that cannot be made gives up after its tries: the old let stays as it was and
// nothing of the new parts is left, neither their copies nor the upper part's record.
TEST_F(IdxTest, SplitThatGivesUpLeavesNoNewStore) {
    uint32_t head = new_chain();
    insert_btidx(&idx, rec({1}), rid(heap1, 1), false);  // one row: not splittable
    auto live_stores = [] {
        int n = 0;
        uint32_t limit = uint32_t(store_batch_num.load()) * STORE_BATCH_RECS;
        for (uint32_t no = FIRST_STORE_NO; no < limit; no++) {
            Store* s = store_rec(no);
            n += s && store_state(s) == STORE_MAJOR && !(s->flags_a & STO_DELAY_DROP);
        }
        return n;
    };
    GStore before, after;
    ASSERT_TRUE(get_gstore(head, before));
    uint32_t first_free = cache_get_gstore(gsto_group(head, gstore_group_num()), 0)->NEXT_NO;
    ASSERT_NE(first_free, 0u);
    int stores = live_stores();
    OMEx e = catch_ex([&] { sys_split_btlet(1, 77, 5, 0, head, head, gsto_split(before), 1, 1, types); });
    EXPECT_EQ(e.level, ERR_LVL_ERROR);
    EXPECT_EQ(e.number, ERR_DISK_SPACE);
    // the record the upper part took is free again, first on the free list
    GStore* up = cache_get_gstore(first_free);
    ASSERT_NE(up, nullptr);
    EXPECT_FALSE(gsto_in_use(*up));
    EXPECT_EQ(cache_get_gstore(gsto_group(head, gstore_group_num()), 0)->NEXT_NO, first_free);
    EXPECT_EQ(live_stores(), stores);
    ASSERT_TRUE(get_gstore(head, after));
    EXPECT_EQ(after.STORE_NO[0], before.STORE_NO[0]);
    EXPECT_EQ(gsto_split(after), gsto_split(before));
    EXPECT_EQ(after.NEXT_NO, 0u);
    EXPECT_EQ(slots[0].count, 1);
    XVector1K<long long> pos;
    get_uk_conflict_rowid(&idx, 1, F0, rec({1}), pos);
    EXPECT_EQ(pos.size(), 1);
}

// A split cut off between its row move and its link (as a crash there would cut it) leaves
// the upper part's record in use on no chain; the start's pass frees it with its copy,
// leaves the old let whole and every linked record alone, and a record whose next link
// points into a live chain is freed without taking the chain with it.
TEST_F(IdxTest, ARecordASplitLeftOnNoChainIsFreedAtStart) {
    uint32_t head = new_chain();
    for (int i = 1; i <= 200; i++) insert_btidx(&idx, rec({i}), rid(heap1, i), false);
    uint32_t heap_tail = append_gstore(heap1, 0, nullptr);
    auto usable = [](uint32_t sto) {
        Store* s = store_rec(sto);
        return s && store_state(s) == STORE_MAJOR && !(s->flags_a & STO_DELAY_DROP);
    };
    auto all_found = [&] {
        for (int i = 1; i <= 200; i++) {
            XVector1K<long long> pos;
            get_uk_conflict_rowid(&idx, 1, F0, rec({i}), pos);
            if (pos.size() != 1 || pos[0] != rid(heap1, i)) return false;
        }
        return true;
    };
    GStore before;
    ASSERT_TRUE(get_gstore(head, before));
    int group = gsto_group(head, gstore_group_num());
    uint32_t up = cache_get_gstore(group, 0)->NEXT_NO;
    setenv("SV_FAULTS", "storage.btidx.split_link:error", 1);
    init_fault_points();
    OMEx e = catch_ex([&] { sys_split_btlet(1, 77, 5, 0, head, head, gsto_split(before), 1, 1, types); });
    unsetenv("SV_FAULTS");
    init_fault_points();
    EXPECT_EQ(e.level, ERR_LVL_SYSEX);
    // The leak: the upper part's record is in use, names the chain's head, and the chain
    // does not reach it.
    GStore u = *cache_get_gstore(up);
    ASSERT_TRUE(gsto_in_use(u));
    EXPECT_FALSE(gsto_is_head(u));
    EXPECT_EQ(u.HEAD_TAIL_NO, head);
    GStore h;
    ASSERT_TRUE(get_gstore(head, h));
    EXPECT_EQ(h.NEXT_NO, 0u);
    EXPECT_EQ(h.STORE_NO[0], before.STORE_NO[0]);
    EXPECT_EQ(gsto_split(h), gsto_split(before));
    ASSERT_TRUE(usable(u.STORE_NO[0]));

    EXPECT_EQ(sys_free_unlinked_gstores(), 1);
    EXPECT_FALSE(gsto_in_use(*cache_get_gstore(up)));
    EXPECT_EQ(cache_get_gstore(group, 0)->NEXT_NO, up);
    EXPECT_FALSE(usable(u.STORE_NO[0]));
    EXPECT_TRUE(gsto_in_use(*cache_get_gstore(heap_tail)));
    EXPECT_TRUE(usable(before.STORE_NO[0]));
    EXPECT_EQ(slots[0].count, 1);
    EXPECT_TRUE(all_found());

    // The same split made whole: nothing is freed, and the directory and chain agree.
    sys_split_btlet(1, 77, 5, 0, head, head, gsto_split(before), 1, 1, types);
    ASSERT_EQ(slots[0].count, 2);
    uint32_t linked = btlet_gsto(slots[0].dir[1]);
    ASSERT_TRUE(get_gstore(head, h));
    EXPECT_EQ(h.NEXT_NO, linked);
    EXPECT_EQ(h.HEAD_TAIL_NO, linked);
    EXPECT_EQ(sys_free_unlinked_gstores(), 0);
    EXPECT_TRUE(all_found());

    // A record on no chain whose next link points into the chain: freed alone.
    GStore stray;
    uint32_t sn = sys_create_gstore(1, uint64_t(1) << 32 | 77, head, 1, gsto_type(h), &stray, 0, 0);
    stray.NEXT_NO = linked;
    stray.LSN++;
    sys_save_gstore(stray, true);
    EXPECT_EQ(sys_free_unlinked_gstores(), 1);
    EXPECT_FALSE(gsto_in_use(*cache_get_gstore(sn)));
    EXPECT_TRUE(gsto_in_use(*cache_get_gstore(linked)));
    EXPECT_TRUE(usable(cache_get_gstore(linked)->STORE_NO[0]));
    EXPECT_TRUE(all_found());
}

TEST_F(IdxTest, ConcurrentInsertsMeetingOneFullLet) {
    new_chain();
    std::atomic<int> failed{0};
    auto work = [&](int base) {
        in_own_trans([&] {
            try {
                for (int i = 0; i < ROWS / 2; i++)
                    insert_btidx(&idx, rec({base + 2 * i}), rid(heap1, base + 2 * i + 1), false);
            } catch (const OMEx&) {
                failed++;
            }
        });
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_GT(slots[0].count, 1);
    for (int k = 0; k < ROWS; k += 5) {
        XVector1K<long long> pos;
        get_uk_conflict_rowid(&idx, 1, F0, rec({k}), pos);
        ASSERT_EQ(pos.size(), 1) << k;
        EXPECT_EQ(pos[0], rid(heap1, k + 1));
    }
}

// A million random keys split one partition's lets many times: the directory stays in
// key order, every let holds only its range and every key is found once.
TEST_F(IdxTest, MillionRandomKeys) {
    uint32_t head = new_chain();
    std::mt19937 rng(7);
    const int N = 1000000;
    std::vector<int> keys(N);
    for (int i = 0; i < N; i++) keys[size_t(i)] = i;
    std::shuffle(keys.begin(), keys.end(), rng);
    for (int i = 0; i < N; i++) insert_btidx(&idx, rec({keys[size_t(i)]}), rid(heap1, keys[size_t(i)] + 1), false);
    std::vector<int> low = dir_keys();
    ASSERT_GT(low.size(), 20u);
    EXPECT_TRUE(std::is_sorted(low.begin(), low.end()));
    // every let's rows lie within [its lowest key, the next let's)
    for (size_t i = 0; i < low.size(); i++) {
        uint16_t node;
        uint32_t sto, split;
        get_major_info(dir_gstos()[i], node, sto, split);
        Store* s = get_store(sto);
        ASSERT_NE(s, nullptr);
        OMVar mn{}, mx{};
        btlet_get_min_val(s->STORE_NO, &mn, 1);
        btlet_get_max_val(s->STORE_NO, &mx, 1);
        if (i > 0) {
            EXPECT_GE(mn.val.i4, low[i]);
        }
        if (i + 1 < low.size()) {
            EXPECT_LT(mx.val.i4, low[i + 1]);
        }
    }
    // found once each (a sample, and the ends)
    for (int k : {0, 1, 499999, 999999}) {
        heap_live[rid(heap1, k + 1)] = true;
        auto key = make_key({{k}});
        EXPECT_EQ(btidx_check_unique(&idx, key.k(), nullptr, -1), 1) << k;
    }
    for (int i = 0; i < 2000; i++) {
        int k = int(rng() % N);
        XVector1K<long long> pos;
        EXPECT_EQ(get_uk_conflict_rowid(&idx, 1, F0, rec({k}), pos), 0);
        ASSERT_EQ(pos.size(), 1) << k;
        EXPECT_EQ(pos[0], rid(heap1, k + 1));
    }
    // the saved chain gives the same directory when the index is opened again
    std::vector<uint32_t> gs = dir_gstos();
    ASSERT_TRUE(open_btidx_parti(&idx, 0, head));
    EXPECT_EQ(dir_gstos(), gs);
    EXPECT_EQ(dir_keys(), low);
}

// Ascending keys (a load in key order) fill the last let only; each split leaves its lower
// part behind for good. The parts are packed from the sorted rows (one row inserted at a
// time, it split every leaf in two and kept half of the chunk), and a full last let keeps
// four fifths of its rows below: a let left behind fills most of its chunk (cut in half,
// it kept under half for good), and its leaves, levels and keys check out.
TEST_F(IdxTest, ASplitPacksThePartsItLeaves) {
    uint32_t head = new_chain();
    for (int i = 1; i <= ROWS; i++) insert_btidx(&idx, rec({i}), rid(heap1, i), false);
    ASSERT_GT(slots[0].count, 2);
    // a packed part's leaves are four fifths full, whatever the full let's pages were
    BtLRow* one = make_bt_irow(&idx, rec({1}), 1, curr_mem());
    ASSERT_NE(one, nullptr);
    const int per_leaf = (g_blk_size - 24) * 4 / 5 / (row_len(one) + 4);
    std::vector<uint32_t> gs = dir_gstos();
    int live = 0;
    for (size_t i = 0; i < gs.size(); i++) {
        uint16_t node;
        uint32_t sto, split;
        get_major_info(gs[i], node, sto, split);
        Store* s = get_store(sto);
        ASSERT_NE(s, nullptr);
        int n = btlet_check_irows(s, types, 1);
        ASSERT_GT(n, 0) << i;
        live += n;
        if (i + 1 < gs.size()) {
            // its leaves and the few pages above them
            EXPECT_LE(s->HOT_BLK_NO, n / per_leaf + 4) << "let " << i << " of " << gs.size();
            const int chunk = g_chunk_size / g_blk_size;
            EXPECT_GE(s->HOT_BLK_NO, chunk * 7 / 10) << "let " << i << " of " << gs.size();
        }
    }
    EXPECT_EQ(live, ROWS);
    for (int k : {1, 2, ROWS / 3, ROWS / 2 + 1, ROWS - 1, ROWS}) {
        XVector1K<long long> pos;
        get_uk_conflict_rowid(&idx, 1, F0, rec({k}), pos);
        ASSERT_EQ(pos.size(), 1) << k;
        EXPECT_EQ(pos[0], rid(heap1, k));
    }
    ASSERT_TRUE(open_btidx_parti(&idx, 0, head));
    EXPECT_EQ(dir_gstos(), gs);
}

// ---------------------------------------------------------------- index rows

TEST_F(IdxTest, IndexRowsNullsAndLengthLimit) {
    make_index(2);
    new_chain();
    EXPECT_EQ(make_bt_irow(&idx, rec({std::nullopt, 4}), 1, curr_mem()), nullptr);
    BtLRow* r = make_bt_irow(&idx, rec({3, std::nullopt}), 1, curr_mem());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(row_len(r), BTL_HEAD + 4 + 4);
    const uint8_t* rb = reinterpret_cast<const uint8_t*>(r);
    EXPECT_LT(int16_t(rb[12] | rb[13] << 8), 0);  // second column null, no data
    // exactly the limit, then one byte more
    g_index_row_length = BTL_HEAD + 4 + 8;
    EXPECT_NE(make_bt_irow(&idx, rec({3, 4}), 1, curr_mem()), nullptr);
    g_index_row_length = BTL_HEAD + 4 + 7;
    OMEx e = catch_ex([&] { make_bt_irow(&idx, rec({3, 4}), 1, curr_mem()); });
    EXPECT_EQ(e.level, ERR_LVL_ERROR);
    EXPECT_EQ(e.number, ERR_IDX_DATA);
    // a null first column inserts and deletes nothing
    insert_btidx(&idx, rec({std::nullopt, 4}), rid(heap1, 1), true);
    delete_btidx_immediate(&idx, rec({std::nullopt, 4}), rid(heap1, 1));
}

OMVar expr_out;
void null_expr(Eval*, Record*, OMVar* out) { var_set_null(out); }
const IdxExprOps null_exprs = {null_expr};

TEST_F(IdxTest, NullKeyExpressionGivesAnEntry) {
    new_chain();
    cols[0].expr = reinterpret_cast<Eval*>(&expr_out);
    idx_expr_ops = &null_exprs;
    BtLRow* r = make_bt_irow(&idx, rec({3}), 1, curr_mem());
    idx_expr_ops = &idx_expr_ops_default;
    cols[0].expr = nullptr;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(row_len(r), BTL_HEAD + 2);
}

TEST_F(IdxTest, DuplicateOfACommittedRowLeavesNoEntry) {
    new_chain();
    insert_btidx(&idx, rec({42}), rid(heap1, 1), true);
    heap_live[rid(heap1, 1)] = true;  // committed
    OMEx e = catch_ex([&] { insert_btidx(&idx, rec({42}), rid(heap1, 2), true); });
    EXPECT_EQ(e.number, ERR_DUP_VAL_ON_INDEX);
    XVector1K<long long> pos;
    get_uk_conflict_rowid(&idx, 1, F0, rec({42}), pos);
    ASSERT_EQ(pos.size(), 1);
    EXPECT_EQ(pos[0], rid(heap1, 1));
    // without the check no clash is raised
    insert_btidx(&idx, rec({42}), rid(heap1, 3), false);
}

TEST_F(IdxTest, StoredRowFormNeverChecks) {
    new_chain();
    insert_btidx(&idx, rec({42}), rid(heap1, 1), true);
    heap_live[rid(heap1, 1)] = true;
    for (bool compress : {false, true}) {
        Row* row = make_heap_row(curr_mem(), rec({42}), compress);
        int len = heap_row_len(row, 1 << 16);
        insert_btidx(&idx, row, len, rid(heap1, compress ? 3 : 2), true);
    }
    XVector1K<long long> pos;
    get_uk_conflict_rowid(&idx, 1, F0, rec({42}), pos);
    EXPECT_EQ(pos.size(), 3);
    // a NULL first column gives no entry; a length that does not hold the row is refused
    Row* row = make_heap_row(curr_mem(), rec({std::nullopt}), false);
    EXPECT_EQ(make_bt_irow(&idx, row, heap_row_len(row, 1 << 16), 1, curr_mem()), nullptr);
    OMEx e = catch_ex([&] { make_bt_irow(&idx, row, 5, 1, curr_mem()); });
    EXPECT_EQ(e.level, ERR_LVL_SYSEX);
}

TEST_F(IdxTest, TwoInsertersOnlyTheLaterSeesTheEarlier) {
    new_chain();
    // both entries written; the earlier's check stops at its own entry
    insert_btidx(&idx, rec({9}), rid(heap1, 1), false);
    insert_btidx(&idx, rec({9}), rid(heap1, 2), false);
    heap_live[rid(heap1, 1)] = true;
    heap_live[rid(heap1, 2)] = true;
    auto k = make_key({{9}});
    heap_calls.clear();
    EXPECT_EQ(btidx_check_unique(&idx, k.k(), nullptr, rid(heap1, 1)), 0);
    EXPECT_TRUE(heap_calls.empty());
    EXPECT_EQ(btidx_check_unique(&idx, k.k(), nullptr, rid(heap1, 2)), 1);  // the other committed: ERR_DUP_VAL_ON_INDEX
    heap_live[rid(heap1, 1)] = false;                                       // rolled back
    EXPECT_EQ(btidx_check_unique(&idx, k.k(), nullptr, rid(heap1, 2)), 0);
}

int split_calls = 0;
void no_split(Index*, int, uint32_t, uint32_t) { split_calls++; }

TEST_F(IdxTest, The101stLetFullAnswerRaises47) {
    new_chain();
    auto saved = btidx_split_let;
    btidx_split_let = no_split;
    split_calls = 0;
    OMEx e{};
    for (int i = 1; i <= 4 * ROWS && !e.number; i++) {
        try {
            insert_btidx(&idx, rec({i}), rid(heap1, i), false);
        } catch (const OMEx& x) {
            e = x;
        }
    }
    btidx_split_let = saved;
    EXPECT_EQ(e.level, ERR_LVL_ERROR);
    EXPECT_EQ(e.number, ERR_DISK_SPACE);
    EXPECT_EQ(split_calls, BTIDX_MAX_SPLITS);
}

TEST_F(IdxTest, TemporaryIndexSplitsOnThisNode) {
    idx.temporary = 1;
    uint32_t head = create_tmp_gstore(uint64_t(1) << 32 | 77, 0, 1, 0)->GSTO_NO;
    ASSERT_TRUE(open_btidx_parti(&idx, 0, head));
    ASSERT_EQ(slots[0].count, 1);
    for (int i = 1; i <= ROWS; i++) insert_btidx(&idx, rec({i}), rid(heap1, i), false);
    ASSERT_GT(slots[0].count, 1);
    std::vector<int> low = dir_keys();
    EXPECT_TRUE(std::is_sorted(low.begin(), low.end()));
    // deletes are at once; every other key is still found once
    for (int i = 1; i <= ROWS; i += 2) delete_btidx(&idx, rec({i}), rid(heap1, i));
    for (int i = 1; i <= ROWS; i += 97) {
        XVector1K<long long> pos;
        get_uk_conflict_rowid(&idx, 1, F0, rec({i}), pos);
        EXPECT_EQ(pos.size(), i % 2 ? 0 : 1) << i;
    }
    // the chain read again gives the same directory
    std::vector<uint32_t> gs = dir_gstos();
    ASSERT_TRUE(open_btidx_parti(&idx, 0, head));
    EXPECT_EQ(dir_gstos(), gs);
    EXPECT_EQ(dir_keys(), low);
}

// ---------------------------------------------------------------- deletes

TEST_F(IdxTest, QueuedDeletesRunAtCommitWithTheLimit) {
    make_index(1);
    idx.IS_UNIQUE = 0;
    new_chain();
    own->iso_level = 1;
    for (int i = 1; i <= 5; i++) insert_btidx(&idx, rec({i}), rid(heap1, i), false);
    auto present = [&](int k) {
        XVector1K<long long> pos;
        get_uk_conflict_rowid(&idx, 1, F0, rec({k}), pos);
        return pos.size();
    };
    g_idx_delay_del_limit = 2;
    for (int i = 1; i <= 5; i++) delete_btidx(&idx, rec({i}), rid(heap1, i));
    for (int i = 1; i <= 5; i++) EXPECT_EQ(present(i), 1) << "queued, not yet run";
    do_all_on_cmd_ok(own);
    do_all_on_commit(own);
    do_all_idx_delay(own);
    for (int i = 1; i <= 4; i++) EXPECT_EQ(present(i), 0) << i;
    EXPECT_EQ(present(5), 1);
}

// What a commit logs of its queued deletes, and recovery finishing them after a crash
// between the commit record and the deletes: only for a replayed commit whose end was
// not logged, and harmlessly again for deletes that had already run.
std::vector<std::vector<uint8_t>> delay_items;
void keep_delay_item(const uint8_t* it, int len) {
    uint16_t code = uint16_t(it[0] | it[1] << 8);
    if (code == XC_IDX_DELAY || code == XC_IDX_DELAY_DONE) delay_items.emplace_back(it, it + len);
}
// The delayed deletes' appliers, logging and finishing installed for one test, their
// items kept in delay_items.
struct DelayLogging {
    RedoApplier old96 = redo_replace_applier(XC_IDX_DELAY, nullptr);
    RedoApplier old97 = redo_replace_applier(XC_IDX_DELAY_DONE, nullptr);
    DelayLogging() {
        reg_btidx_delay_appliers();
        delay_items.clear();
        test_btlet_redo_hook = keep_delay_item;
    }
    ~DelayLogging() {
        test_btlet_redo_hook = nullptr;
        idx_delay_log_ops = &idx_delay_log_none;
        recovery_commit_work = nullptr;
        redo_replace_applier(XC_IDX_DELAY, old96);
        redo_replace_applier(XC_IDX_DELAY_DONE, old97);
    }
};

TEST_F(IdxTest, RecoveryFinishesTheQueuedDeletesOfAReplayedCommit) {
    fill_plain(6);
    DelayLogging logging;
    for (int i = 1; i <= 5; i++) delete_btidx(&idx, rec({i}), rid(heap1, i));
    do_all_on_cmd_ok(own);
    ASSERT_TRUE(idx_delay_log_ops->log_pending(own, own->idx_commit_list));
    ASSERT_EQ(delay_items.size(), 1u);
    std::vector<uint8_t> item = delay_items[0];
    EXPECT_EQ(item[24] | item[25] << 8, 5) << "one entry per queued delete";
    EXPECT_EQ(size_t(item[26] | item[27] << 8), item.size());
    EXPECT_EQ(get_u64le(item.data() + 16), own->trans_id);
    idx_delay_log_ops->log_done(own->trans_id);
    ASSERT_EQ(delay_items.size(), 2u);
    std::vector<uint8_t> done = delay_items[1];
    own->idx_commit_list = nullptr;  // the crash: the deletes never ran

    uint64_t tid = own->trans_id;
    static uint64_t committed_id;
    committed_id = tid;
    auto replay = [&](std::vector<std::vector<uint8_t>> items, bool commit_replayed) {
        recovery_commit_work->forget();
        for (auto& it : items) ASSERT_TRUE(redo_applier_of(get_u16le(it.data()))(it.data()));
        recovery_commit_work->finish(commit_replayed ? [](uint64_t t) { return t == committed_id; }
                                                     : [](uint64_t) { return false; });
    };
    replay({item}, false);
    for (int i = 1; i <= 5; i++) EXPECT_EQ(entries(i), 1) << "no commit record: nothing is finished";
    replay({item, done}, true);
    for (int i = 1; i <= 5; i++) EXPECT_EQ(entries(i), 1) << "their end was logged: nothing is done again";
    replay({item}, true);
    for (int i = 1; i <= 5; i++) EXPECT_EQ(entries(i), 0) << i;
    EXPECT_EQ(entries(6), 1) << "an entry not queued stays";
    replay({item}, true);  // a crash during recovery replays the stretch again
    EXPECT_EQ(entries(6), 1);

    // The worked example of the format document reads as one 25-byte entry.
    const uint8_t example[53] = {
        0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // code 96, head
        7, 0, 0, 0, 0, 0, 0, 0,                              // transaction 7
        1, 0, 0x35, 0,                                       // one entry, 53 bytes
        1, 1, 0x10, 0, 5, 0x21, 0, 0, 0,                     // k 1, m 1, L 16, INTEGER, let 33
        2, 0, 0, 0, 9, 0, 0, 0, 0x10, 0, 0x0c, 0, 7, 0, 0, 0};  // the index row
    EXPECT_TRUE(idx_delay_entries_valid(example, 53));
    EXPECT_EQ(idx_delay_entry_len(example + XIDX_DELAY_HEAD), 25);
    // The decoder bounds every entry by the item's own length.
    for (size_t cut = XIDX_DELAY_HEAD; cut < item.size(); cut++)
        EXPECT_FALSE(idx_delay_entries_valid(item.data(), int(cut))) << cut;
    std::vector<uint8_t> bad = item;
    bad[XIDX_DELAY_HEAD + 1] = 0;  // an entry naming no let
    EXPECT_FALSE(idx_delay_entries_valid(bad.data(), int(bad.size())));
    bad = item;
    bad[26] = uint8_t(XIDX_DELAY_HEAD - 1);
    bad[27] = 0;
    EXPECT_FALSE(redo_applier_of(XC_IDX_DELAY)(bad.data())) << "a length below the head";
}

// A prepared part's queued deletes live in its memory: its prepare logs them with its mark
// (and each copy of the mark again), marked kept. Replay never carries kept deletes out
// (a part rolled back ends with a commit record too); a start that keeps the part in doubt
// takes them, each once, and the part queues them again, so that its commit logs them as
// any commit's and removes the entries of the rows it deleted.
TEST_F(IdxTest, APreparedPartsKeptDeletesRunOnlyAtItsCommitAfterAStart) {
    fill_plain(4);
    DelayLogging logging;
    for (int i = 1; i <= 2; i++) delete_btidx(&idx, rec({i}), rid(heap1, i));
    do_all_on_cmd_ok(own);
    delete_btidx(&idx, rec({3}), rid(heap1, 3));  // in a command not ended yet
    uint8_t* block = idx_delay_log_ops->entries_of(own);
    ASSERT_NE(block, nullptr);
    idx_delay_log_ops->log_kept(own->trans_id, block);  // the prepare
    idx_delay_log_ops->log_kept(own->trans_id, block);  // a copy before a checkpoint
    ASSERT_EQ(delay_items.size(), 2u);
    EXPECT_EQ(delay_items[0][2], XIDX_DELAY_KEPT);
    EXPECT_EQ(get_u16le(delay_items[0].data() + 24), 3) << "both lists";
    const std::vector<uint8_t> logged(block + 4, block + 4 + get_u32le(block));
    own->idx_commit_list = own->idx_delay_list = nullptr;  // the crash

    static uint64_t part_id;
    part_id = own->trans_id;
    recovery_commit_work->forget();
    for (auto& it : delay_items) ASSERT_TRUE(redo_applier_of(XC_IDX_DELAY)(it.data()));
    recovery_commit_work->finish([](uint64_t t) { return t == part_id; });
    for (int i = 1; i <= 3; i++) EXPECT_EQ(entries(i), 1) << i << ": kept deletes carried out from the log";
    EXPECT_EQ(recovery_commit_work->take_kept(part_id), logged) << "each once";
    EXPECT_TRUE(recovery_commit_work->take_kept(part_id).empty());
    // an end record of the id drops what a replay kept of it
    uint8_t done[XIDX_DELAY_DONE_SIZE] = {};
    put_u16le(done, XC_IDX_DELAY_DONE);
    put_u64le(done + 16, part_id);
    ASSERT_TRUE(redo_applier_of(XC_IDX_DELAY)(delay_items[0].data()));
    ASSERT_TRUE(redo_applier_of(XC_IDX_DELAY_DONE)(done));
    EXPECT_TRUE(recovery_commit_work->take_kept(part_id).empty());

    // the revived part: its commit logs them as a commit's (carried out after a crash cut
    // them off) and runs them
    trans_queue_kept_idx_deletes(own, logged.data(), logged.size());
    delay_items.clear();
    ASSERT_TRUE(idx_delay_log_ops->log_pending(own, own->idx_commit_list));
    ASSERT_EQ(delay_items.size(), 1u);
    EXPECT_EQ(delay_items[0][2], 0);
    EXPECT_EQ(get_u16le(delay_items[0].data() + 24), 3);
    do_all_idx_delay(own);
    for (int i = 1; i <= 3; i++) EXPECT_EQ(entries(i), 0) << i;
    EXPECT_EQ(entries(4), 1) << "an entry it did not delete";
}

// A part that a start commits by its root's answer logs its kept deletes again unflagged,
// as a commit's, before its commit record: a replay that meets the record finishes them
// (the kept copies alone never are), and their end record keeps a later replay from
// running them again.
TEST_F(IdxTest, APartTheStartCommitsLogsItsKeptDeletesAsACommitsOwn) {
    fill_plain(3);
    DelayLogging logging;
    for (int i = 1; i <= 2; i++) delete_btidx(&idx, rec({i}), rid(heap1, i));
    do_all_on_cmd_ok(own);
    uint8_t* block = idx_delay_log_ops->entries_of(own);
    ASSERT_NE(block, nullptr);
    idx_delay_log_ops->log_kept(own->trans_id, block);  // the prepare
    own->idx_commit_list = own->idx_delay_list = nullptr;  // the crash
    idx_delay_log_ops->log_settled(own->trans_id, block);  // the next start commits the part
    ASSERT_EQ(delay_items.size(), 2u);
    EXPECT_EQ(delay_items[1][2], 0) << "flagged kept";
    EXPECT_EQ(get_u16le(delay_items[1].data() + 24), 2);
    idx_delay_log_ops->log_done(own->trans_id);
    ASSERT_EQ(delay_items.size(), 3u);

    static uint64_t part_id;
    part_id = own->trans_id;
    auto replay = [](size_t items) {
        recovery_commit_work->forget();
        for (size_t i = 0; i < items; i++)
            ASSERT_TRUE(redo_applier_of(get_u16le(delay_items[i].data()))(delay_items[i].data()));
        recovery_commit_work->finish([](uint64_t t) { return t == part_id; });
    };
    replay(3);
    for (int i = 1; i <= 2; i++) EXPECT_EQ(entries(i), 1) << i << ": their end was logged";
    replay(2);  // the start died after the part's commit record, before the deletes ran
    for (int i = 1; i <= 2; i++) EXPECT_EQ(entries(i), 0) << i;
    EXPECT_EQ(entries(3), 1) << "an entry it did not delete";
    // A start that ran them and died before their end was logged has the next start run
    // them again: each finds its entry gone, and another row's entry of a key they
    // deleted stays.
    insert_btidx(&idx, rec({1}), rid(heap1, 7), false);
    idx_delay_log_ops->run_kept(block, true);
    replay(2);
    EXPECT_EQ(entries(1), 1) << "another row's entry of a deleted key";
    EXPECT_EQ(entries(2), 0);
    EXPECT_EQ(entries(3), 1);
}

// The queued deletes' item carries the keys of deleted rows of any index: with the
// system encryptor in the registry it reaches the log enciphered (the item it carries
// is the one written), and the marker of their end, which carries no key, stays as it is.
std::vector<std::vector<uint8_t>> logged_items;
void keep_logged(const uint8_t* item, int len) { logged_items.emplace_back(item, item + len); }

TEST_F(IdxTest, TheQueuedDeletesItemIsLoggedEncipheredWhileTheSystemEncryptorIsThere) {
    EncryptorDir reg;
    RedoApplier old96 = redo_replace_applier(XC_IDX_DELAY, nullptr);
    RedoApplier old97 = redo_replace_applier(XC_IDX_DELAY_DONE, nullptr);
    reg_btidx_delay_appliers();
    make_index(1);
    idx.IS_UNIQUE = 0;
    new_chain();
    for (int i = 1; i <= 3; i++) insert_btidx(&idx, rec({i}), rid(heap1, i), false);
    for (int i = 1; i <= 3; i++) delete_btidx(&idx, rec({i}), rid(heap1, i));
    do_all_on_cmd_ok(own);
    delay_items.clear();
    logged_items.clear();
    test_btlet_redo_hook = keep_delay_item;
    test_redo_item_hook = keep_logged;
    ASSERT_TRUE(idx_delay_log_ops->log_pending(own, own->idx_commit_list));
    idx_delay_log_ops->log_done(own->trans_id);
    test_redo_item_hook = nullptr;
    test_btlet_redo_hook = nullptr;
    own->idx_commit_list = nullptr;
    ASSERT_EQ(delay_items.size(), 2u);
    ASSERT_EQ(logged_items.size(), 2u);
    const std::vector<uint8_t>& sealed = logged_items[0];
    ASSERT_EQ(get_u16le(sealed.data()), XC_ENC_ITEM);
    EXPECT_EQ(sealed[2], ENCRYPTOR_SYS_ID);
    std::vector<uint8_t> inner(XENC_INNER_MAX);
    uint16_t n = 0;
    ASSERT_TRUE(xitem_open(sealed.data(), uint32_t(sealed.size()), inner.data(), &n));
    std::vector<uint8_t> want = delay_items[0];
    put_u32le(want.data() + 4, 0);  // the carrier's check word covers the item
    EXPECT_TRUE(std::vector<uint8_t>(inner.begin(), inner.begin() + n) == want);
    EXPECT_EQ(get_u16le(logged_items[1].data()), XC_IDX_DELAY_DONE);
    idx_delay_log_ops = &idx_delay_log_none;
    recovery_commit_work = nullptr;
    redo_replace_applier(XC_IDX_DELAY, old96);
    redo_replace_applier(XC_IDX_DELAY_DONE, old97);
}

TEST_F(IdxTest, DeleteInAFailedCommandLeavesTheEntry) {
    new_chain();
    insert_btidx(&idx, rec({8}), rid(heap1, 8), false);
    delete_btidx(&idx, rec({8}), rid(heap1, 8));
    do_all_on_cmd_err_of(own);  // the command failed: its delayed index work is dropped
    do_all_on_cmd_ok(own);
    do_all_on_commit(own);
    do_all_idx_delay(own);
    XVector1K<long long> pos;
    get_uk_conflict_rowid(&idx, 1, F0, rec({8}), pos);
    EXPECT_EQ(pos.size(), 1);
}

// ---------------------------------------------------------------- checks

TEST_F(IdxTest, ChecksCountLiveRowsPerHeapStore) {
    new_chain();
    insert_btidx(&idx, rec({7}), rid(heap1, 1), false);
    insert_btidx(&idx, rec({7}), rid(heap1, 2), false);
    insert_btidx(&idx, rec({7}), rid(heap2, 1), false);
    auto k = make_key({{7}});
    heap_live[rid(heap1, 1)] = true;
    EXPECT_EQ(btidx_check_fkey(&idx, k.k(), nullptr), 1);
    EXPECT_EQ(btidx_check_unique(&idx, k.k(), nullptr, -1), 1);
    heap_live[rid(heap2, 1)] = true;
    EXPECT_EQ(btidx_check_fkey(&idx, k.k(), nullptr), 2);
    // a committed delete: its entry stays but the holder does not count it
    heap_live[rid(heap1, 1)] = false;
    EXPECT_EQ(btidx_check_unique(&idx, k.k(), nullptr, -1), 1);
    heap_calls.clear();
    btidx_check_unique(&idx, k.k(), nullptr, -1);
    EXPECT_EQ(heap_calls.size(), 2u);  // one call per heap store
    // an invalid index
    idx.valid = 0;
    OMEx e = catch_ex([&] { btidx_check_unique(&idx, k.k(), nullptr, -1); });
    EXPECT_EQ(e.number, ERR_PK_INDEX_UNUSABLE);
}

// Positions in a heap store whose major copy is on another node are checked there,
// through the cluster's remote seam, with the node and its local store number.
std::vector<std::tuple<uint16_t, uint32_t, int>> remote_calls;  // (node, store, positions)
int remote_ukey(uint16_t node, uint32_t sto, XVector1K<long long>& list, int from, int to, Key*, int*) {
    remote_calls.emplace_back(node, sto, to - from);
    return to - from;
}
int remote_fkey(uint16_t node, uint32_t sto, XVector1K<long long>& list, int from, int to, Key* k, int* f) {
    return remote_ukey(node, sto, list, from, to, k, f) ? 5 : 0;
}

TEST_F(IdxTest, ChecksOfAHeapStoreHeldElsewhereGoToItsHolder) {
    new_chain();
    insert_btidx(&idx, rec({7}), rid(heap1, 1), false);
    insert_btidx(&idx, rec({7}), rid(heap2, 1), false);
    insert_btidx(&idx, rec({7}), rid(heap2, 2), false);
    heap_live[rid(heap1, 1)] = true;
    GStore g{};
    ASSERT_TRUE(cache_get_gstore(heap2, g));
    g.NODE_ID[0] = 2;
    g.STORE_NO[0] = 4242;
    gsto_set_state(g, 0, GSTA_MAJOR);
    cache_set_gstore(g);
    CluNode saved2 = clu_nodes[2];
    clu_nodes[2].node_id = 2;
    clu_nodes[2].state = NODE_STATE_ALIVE;
    RemoteRowOps fake = *remote_row_ops;
    fake.rfc_heap_chk_uk = remote_ukey;
    fake.rfc_heap_chk_fk = remote_fkey;
    remote_row_ops = &fake;
    remote_calls.clear();
    heap_calls.clear();
    auto k = make_key({{7}});
    EXPECT_EQ(btidx_check_unique(&idx, k.k(), nullptr, -1), 3);  // one here, two there
    EXPECT_EQ(btidx_check_fkey(&idx, k.k(), nullptr), 2);        // each store that holds one
    EXPECT_EQ(heap_calls.size(), 2u);
    ASSERT_EQ(remote_calls.size(), 2u);
    EXPECT_EQ(remote_calls[0], std::make_tuple(uint16_t(2), 4242u, 2));
    // without the cluster another node's copy is refused, never taken for "no row"
    remote_row_ops = &remote_row_ops_default;
    EXPECT_EQ(catch_ex([&] { btidx_check_unique(&idx, k.k(), nullptr, -1); }).number, ERR_NO_SUPPORT);
    clu_nodes[2] = saved2;
}

// The packed-row forms count as the record forms do, whichever column holds the key,
// from a compressed row too; a NULL key column finds nothing; a row that does not fit
// its length is refused.
TEST_F(IdxTest, PackedRowFormsOfTheChecks) {
    new_chain();
    insert_btidx(&idx, rec({7}), rid(heap1, 1), false);
    insert_btidx(&idx, rec({7}), rid(heap2, 1), false);
    heap_live[rid(heap1, 1)] = true;
    heap_live[rid(heap2, 1)] = true;
    std::string pad(600, 'x');
    auto packed = [&](Record* r, bool compress) {
        Row* row = make_heap_row(curr_mem(), r, compress);
        auto* sr = reinterpret_cast<SRow*>(row->bytes + HEAP_ROW_HEAD);
        EXPECT_EQ(bool(sr->bytes[0] & SROW_COMPRESSED), compress);
        return std::make_pair(sr, heap_row_len(row, 1 << 16) - HEAP_ROW_HEAD);
    };
    struct Case {
        Col key;
        int at;  // column of the key in the row
        bool compress;
        int unique, fkey;
    };
    for (const Case& c : std::vector<Case>{{7, 0, false, 2, 2},
                                           {7, 1, false, 2, 2},
                                           {7, 1, true, 2, 2},
                                           {8, 0, false, 0, 0},
                                           {std::nullopt, 0, false, 0, 0}}) {
        Record* r = rec({c.at == 0 ? c.key : Col(99), c.at == 1 ? c.key : Col(99), 5});
        var_set_bytes(&r->cols[2], pad.data(), uint32_t(pad.size()));
        auto [sr, len] = packed(r, c.compress);
        int at[1] = {c.at};
        SCOPED_TRACE(std::to_string(c.at) + (c.compress ? " compressed" : ""));
        EXPECT_EQ(btidx_check_unique(&idx, sr, len, at, F0, 1), c.unique);
        EXPECT_EQ(btidx_check_fkey(&idx, sr, len, at, F0, 1), c.fkey);
        EXPECT_EQ(btidx_check_unique(&idx, r, at, F0, 1), c.unique);
        var_clear(&r->cols[2]);
    }
    Record* r = rec({7});
    auto [sr, len] = packed(r, false);
    OMEx e = catch_ex([&] { btidx_check_unique(&idx, sr, 1, F0, F0, 1); });
    EXPECT_EQ(e.level, ERR_LVL_SYSEX);
    EXPECT_EQ(btidx_check_unique(&idx, sr, len, F0, F0, 1), 2);
}

TEST_F(IdxTest, EqualKeysInTwoLetsReadOnce) {
    new_chain();
    for (int i = 1; i <= ROWS; i++) insert_btidx(&idx, rec({i < 100 ? i : 100}), rid(heap1, i), false);
    ASSERT_GT(slots[0].count, 1);
    for (int i = 100; i <= ROWS; i++) heap_live[rid(heap1, i)] = true;
    auto k = make_key({{100}});
    EXPECT_EQ(btidx_check_unique(&idx, k.k(), nullptr, -1), ROWS - 99);
    XVector1K<long long> pos;
    get_uk_conflict_rowid(&idx, 1, F0, rec({100}), pos);
    EXPECT_EQ(pos.size(), ROWS - 99);
}

int no_partition(Index*, Key*) { return -1; }
int no_partition_rec(Index*, Record*) { return -1; }
int no_partition_row(Index*, BRow*, int) { return -1; }
const IdxPartiOps beyond = {no_partition_rec, no_partition_rec, no_partition,
                            no_partition,     no_partition_row, no_partition_row};

TEST_F(IdxTest, KeyBeyondTheLastAutomaticPartition) {
    new_chain();
    idx.PARTI_TYPE = 1;
    idx.PARTI_NUM = 1;
    idx.auto_parti = 1;
    idx_parti_ops = &beyond;
    auto k = make_key({{1}});
    EXPECT_EQ(btidx_check_unique(&idx, k.k(), nullptr, -1), 0);
    EXPECT_EQ(btidx_check_fkey(&idx, k.k(), nullptr), 0);
    idx.auto_parti = 0;
    OMEx e = catch_ex([&] { btidx_check_unique(&idx, k.k(), nullptr, -1); });
    EXPECT_EQ(e.number, ERR_ROW_NO_PARTITION);
    EXPECT_EQ(btidx_check_fkey(&idx, k.k(), nullptr), 0);
    idx_parti_ops = &idx_parti_ops_default;
}

}  // namespace

// ---------------------------------------------------------------- emptied lets

// The positions of every entry with a key in [lo, hi], read let by let from a list taken
// first (as a scan goes), each let's copy as the list named it.
static std::set<long long> range_ids(IdxTest* t, int lo, int hi, Index* idx = nullptr) {
    auto low = make_key({{lo}}), high = make_key({{hi}});
    int count = 0;
    Tablet* lets = pick_btlets(idx ? idx : &t->idx, 0, low.k(), high.k(), count, 0);
    std::set<long long> got;
    for (int i = 0; i < count; i++) {
        XVector1K<long long> part;
        btlet_get_rowposs(get_store(lets[i].sto_no), low.k(), high.k(), 1, nullptr, part);
        for (int j = 0; j < part.size(); j++) got.insert(part[j]);
    }
    mc_free(lets);
    return got;
}

// A commit's queued deletes run together: the entries of each let of this node in key
// order, a run at a time, while a key that two lets may hold is left to the one-by-one
// run; every queued entry goes and every other stays. Under the per-transaction limit
// they keep their one-by-one order, and nothing runs together.
TEST_F(IdxTest, QueuedDeletesRunTogetherByLetAndLeaveTheRestToTheOneByOneRun) {
    make_index(1);
    idx.IS_UNIQUE = 0;
    new_chain();
    own->iso_level = 1;
    constexpr int N = 90000, SAME = 60000;  // keys from SAME on are one key over several lets
    for (int i = 1; i <= N; i++) insert_btidx(&idx, rec({i < SAME ? i : SAME}), rid(heap1, i), false);
    ASSERT_GT(slots[0].count, 2);
    std::vector<int> doomed;
    for (int i = 3; i <= N; i += 3) doomed.push_back(i);
    std::mt19937 rng(4);
    std::shuffle(doomed.begin(), doomed.end(), rng);
    for (int i : doomed) delete_btidx(&idx, rec({i < SAME ? i : SAME}), rid(heap1, i));
    do_all_on_cmd_ok(own);
    auto queued = [&] {
        int n = 0;
        for (DeferredCall* d = own->idx_commit_list; d; d = d->next) n += d->fn == delay_del_btidx;
        return n;
    };
    ASSERT_EQ(queued(), int(doomed.size()));
    g_idx_delay_del_limit = 100000;
    btidx::run_queued_deletes(own, own->idx_commit_list);
    EXPECT_EQ(queued(), int(doomed.size()));
    g_idx_delay_del_limit = 0;
    btidx::run_queued_deletes(own, own->idx_commit_list);
    const int same_left = int(std::count_if(doomed.begin(), doomed.end(), [](int i) { return i >= SAME; }));
    // left: the key several lets hold, and at most a let's lowest key each (the let before may hold it too)
    EXPECT_GE(queued(), same_left);
    EXPECT_LE(queued(), same_left + slots[0].count);
    do_all_on_commit(own);
    do_all_idx_delay(own);
    std::set<long long> want;
    for (int i = 1; i <= N; i++)
        if (i % 3 != 0) want.insert(rid(heap1, i));
    EXPECT_EQ(range_ids(this, 0, SAME), want);
}

// Two indexes of one table, 200 keys each (the second one's rows in heap2); the odd keys
// deleted from both and the deletes queued for the commit: the fixture's index is
// non-unique, the second unique, each of one let.
struct TwoIndexDeletes {
    IdxTest* t;
    Index uq{};
    IdxPartSlot uslots[4]{};
    static constexpr int N = 200;
    explicit TwoIndexDeletes(IdxTest* test) : t(test) {
        t->idx.IS_UNIQUE = 0;
        t->new_chain();
        uq = t->idx;
        uq.index_id = 6;
        uq.IS_UNIQUE = 1;
        uq.slots = uslots;
        EXPECT_TRUE(open_btidx_parti(&uq, 0, create_gstore(uint64_t(1) << 32 | 78, 1, 0, 0, 0)));
        t->own->iso_level = 1;
        for (int i = 1; i <= N; i++) {
            insert_btidx(&t->idx, t->rec({i}), t->rid(t->heap1, i), false);
            insert_btidx(&uq, t->rec({i}), t->rid(t->heap2, i), false);
        }
        for (int i = 1; i <= N; i += 2) {
            delete_btidx(&t->idx, t->rec({i}), t->rid(t->heap1, i));
            delete_btidx(&uq, t->rec({i}), t->rid(t->heap2, i));
        }
        do_all_on_cmd_ok(t->own);
    }
    // Queued deletes of index x not yet carried out.
    int queued(const Index* x) const {
        int n = 0;
        for (DeferredCall* d = t->own->idx_commit_list; d; d = d->next)
            n += d->fn == delay_del_btidx && static_cast<btidx::BtDelItem*>(d->data)->idx == x;
        return n;
    }
    std::set<long long> ids(uint32_t heap, bool odd_too) const {
        std::set<long long> want;
        for (int i = 1; i <= N; i++)
            if (odd_too || i % 2 == 0) want.insert(t->rid(heap, i));
        return want;
    }
};

// A kill met while the commit's deletes run together stops the non-unique ones, which stay
// in the index, as it does in the one-by-one run; the primary and unique ones still go.
// The kill is used up by the first lock the run takes, so the run must not drop it.
TEST_F(IdxTest, AKillDuringTheQueuedDeleteRunsStopsTheNonUniqueDeletes) {
    TwoIndexDeletes f(this);
    DelayLogging real_commit_ops;  // the commit runs the deletes together first
    ASSERT_NE(idx_delay_log_ops->run_together, nullptr);
    do_all_on_commit(own);
    _curr_thd->kill_flag = KILL_BY_ADMIN;
    do_all_idx_delay(own);
    EXPECT_EQ(_curr_thd->kill_flag, 0);
    _curr_thd->kill_flag = 0;
    EXPECT_EQ(own->delay_stop, 0);
    EXPECT_EQ(range_ids(this, 0, f.N + 1), f.ids(heap1, true));
    EXPECT_EQ(range_ids(this, 0, f.N + 1, &f.uq), f.ids(heap2, false));
}

// A let whose keys cannot be put in order (no comparator for the key type) keeps its
// queued deletes for the one-by-one run; the other lets of the commit still run
// together, and nothing escapes the run.
TEST_F(IdxTest, AQueuedDeleteRunThatCannotSortALetLeavesThatLetToTheOneByOneRun) {
    TwoIndexDeletes f(this);
    uint8_t none[1] = {0};  // a type id with no comparator
    f.uq.key_types = none;
    EXPECT_NO_THROW(btidx::run_queued_deletes(own, own->idx_commit_list));
    EXPECT_EQ(f.queued(&idx), 0);
    EXPECT_EQ(f.queued(&f.uq), f.N / 2);
    EXPECT_EQ(own->delay_stop, 0);
    f.uq.key_types = types;
    do_all_on_commit(own);
    do_all_idx_delay(own);
    EXPECT_EQ(range_ids(this, 0, f.N + 1), f.ids(heap1, false));
    EXPECT_EQ(range_ids(this, 0, f.N + 1, &f.uq), f.ids(heap2, false));
}

// Rounds of 5,000 rising keys inserted and the oldest 5,000 deleted, over a window of
// live keys that fills several lets (a test let keeps some 30,000 to 50,000 entries): the full last
// let splits again and again and each split leaves a lower part that the deletes empty.
struct Churn {
    IdxTest* t;
    int win;
    bool queued;  // the deletes queued and run at commit, as a statement's are
    int next = 1;
    // keys [lo, hi) are live; lo moves before the keys below it are deleted
    std::atomic<int> lo{1}, hi{1};
    std::set<uint32_t> seen;  // every let the directory named
    std::vector<uint32_t> last;
    int gone = 0;  // lets that left the directory
    int keep = 0;  // when set, keys that are multiples of it are never deleted
    std::atomic<int> clean{1};  // keys below it that are not kept are deleted

    std::atomic<bool> done{false};  // rounds_on_thread's rounds ended
    std::atomic<int> failed{0};     // of them with an error

    bool kept(int k) const { return keep && k % keep == 0; }
    // n rounds on a server thread with a transaction of its own.
    std::thread rounds_on_thread(int n) {
        return std::thread([this, n] {
            IdxTest::in_own_trans([&] {
                try {
                    for (int r = 0; r < n; r++) round();
                } catch (const OMEx&) {
                    failed++;
                }
            });
            done = true;
        });
    }
    void round() {
        for (int i = 0; i < 5000; i++, next++) insert_btidx(&t->idx, t->rec({next}), t->rid(t->heap1, next), false);
        hi.store(next);
        int from = lo.load(), to = std::max(from, next - win);
        lo.store(to);
        for (int k = from; k < to; k++) {
            if (kept(k)) continue;
            if (queued) delete_btidx(&t->idx, t->rec({k}), t->rid(t->heap1, k));
            else delete_btidx_immediate(&t->idx, t->rec({k}), t->rid(t->heap1, k));
        }
        if (queued) {
            TransCtl* c = _curr_thd->trans;
            do_all_on_cmd_ok(c);
            do_all_on_commit(c);
            do_all_idx_delay(c);
        }
        clean.store(to);
        std::vector<uint32_t> now = t->dir_gstos();
        for (uint32_t g : last) gone += std::find(now.begin(), now.end(), g) == now.end();
        for (uint32_t g : now) seen.insert(g);
        last = now;
    }
};

// The let chain from the slot's head as the records give it.
std::vector<uint32_t> chain_of(uint32_t head) {
    std::vector<uint32_t> v;
    GStore g;
    for (uint32_t n = head; n && get_gstore(n, g) && v.size() < 10000; n = g.NEXT_NO) v.push_back(n);
    return v;
}

TEST_F(IdxTest, ARisingKeyUnderChurnGivesItsEmptiedLetsBack) {
    for (bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "deletes at commit" : "deletes at once");
        make_index(1);
        uint32_t head = new_chain();
        Churn w{this, 60000, queued};
        for (int r = 0; r < 100; r++) w.round();
        // Some three lets hold the window; the head stays, empty, below it. Before, every
        // split's lower part stayed: some twenty lets after these rounds.
        EXPECT_LE(slots[0].count, 6);
        EXPECT_GT(w.gone, 10);
        EXPECT_EQ(dir_gstos(), chain_of(head));
        auto found = [&](int k) {
            XVector1K<long long> pos;
            get_uk_conflict_rowid(&idx, 1, F0, rec({k}), pos);
            return pos.size() == 1 && pos[0] == rid(heap1, k);
        };
        for (int k = w.lo; k < w.hi; k += 97) ASSERT_TRUE(found(k)) << k;
        EXPECT_TRUE(found(w.lo)) << "the lowest live key";
        EXPECT_TRUE(found(w.hi - 1)) << "the highest";
        for (int k = 1; k < w.lo; k += 997) {
            XVector1K<long long> pos;
            get_uk_conflict_rowid(&idx, 1, F0, rec({k}), pos);
            EXPECT_EQ(pos.size(), 0u) << k;
        }
        // The records of the lets given back are free (new splits take them again).
        std::vector<uint32_t> live = dir_gstos();
        for (uint32_t g : w.seen) {
            if (std::find(live.begin(), live.end(), g) != live.end()) continue;
            const GStore* r = cache_get_gstore(g);
            ASSERT_NE(r, nullptr);
            EXPECT_FALSE(gsto_in_use(*r)) << g;
        }
        for (int r = 0; r < 10; r++) w.round();
        EXPECT_LE(slots[0].count, 6);
        // the saved chain gives the same directory when the index is opened again
        std::vector<uint32_t> gs = dir_gstos();
        ASSERT_TRUE(open_btidx_parti(&idx, 0, head));
        EXPECT_EQ(dir_gstos(), gs);
        for (int k = w.lo; k < w.hi; k += 101) ASSERT_TRUE(found(k)) << k;
        btidx_run_let_frees();
    }
}

// Lets are taken off while a reader looks keys up and reads key ranges through the
// directory and the lets: every key live for the whole of a read is found, once.
TEST_F(IdxTest, EveryLiveKeyIsFoundWhileEmptiedLetsAreGivenBack) {
    // The directory's memory of its own, as an open index's is: the fixture's borrows
    // from this thread's, which the reader below uses while the other thread splits.
    idx.mem = create_link_mem(nullptr, true);
    new_chain();
    Churn w{this, 60000, false};
    std::thread churn = w.rounds_on_thread(50);
    std::mt19937 rng(3);
    int checked = 0, wrong = 0, ranges = 0;
    while (!w.done) {
        int lo = w.lo, hi = w.hi;
        if (hi - lo <= 200) continue;
        int k = lo + int(rng() % uint32_t(hi - lo - 200));
        if (rng() % 4 == 0) {
            // a range read over the lets the directory names, each read on its own after
            // the list was taken (as a scan goes from let to let)
            std::set<long long> got = range_ids(this, k, k + 199);
            if (w.lo > k) continue;
            ranges++;
            std::set<long long> want;
            for (int j = k; j < k + 200; j++) want.insert(rid(heap1, j));
            if (got != want) wrong++;
            continue;
        }
        XVector1K<long long> pos;
        try {
            get_uk_conflict_rowid(&idx, 1, F0, rec({k}), pos);
        } catch (const OMEx& e) {
            ADD_FAILURE() << "look-up of " << k << ": " << e.level << "/" << e.number;
            break;
        }
        if (w.lo > k) continue;  // deleted meanwhile
        checked++;
        if (pos.size() != 1 || pos[0] != rid(heap1, k)) wrong++;
    }
    churn.join();
    EXPECT_EQ(w.failed.load(), 0);
    EXPECT_EQ(wrong, 0) << "of " << checked;
    EXPECT_GT(checked, 1000);
    EXPECT_GT(ranges, 100);
    EXPECT_LE(slots[0].count, 6);
    btidx_run_let_frees();
}

// A let emptied while a split holds its chain stays until the chain is free again: the
// next emptied leaf, or the next try, takes it off.
TEST_F(IdxTest, ALetEmptiedWhileItsChainIsBusyGoesOnTheNextTry) {
    uint32_t head = new_chain();
    Churn w{this, 100000, false};
    for (int r = 0; r < 28; r++) w.round();
    std::vector<int> low = dir_keys();
    ASSERT_GE(low.size(), 4u);
    const uint32_t let = dir_gstos()[1];
    std::atomic<int> step{0};
    std::thread holder([&] {
        in_own_trans([&] {
            glock(0x5000000000000000ull | head, LOCK_X, -1);
            step = 1;
            while (step < 2) std::this_thread::yield();
            gunlock(0x5000000000000000ull | head, LOCK_X);
        });
        step = 3;
    });
    while (step < 1) std::this_thread::yield();
    // every live key of the second let out, none of the others
    for (int k = std::max(int(w.lo), low[1]); k < low[2]; k++) delete_btidx_immediate(&idx, rec({k}), rid(heap1, k));
    w.lo = low[2];
    std::vector<uint32_t> gs = dir_gstos();
    EXPECT_NE(std::find(gs.begin(), gs.end(), let), gs.end()) << "given back while its chain was held";
    step = 2;
    holder.join();
    btidx_run_let_frees();
    gs = dir_gstos();
    EXPECT_EQ(std::find(gs.begin(), gs.end(), let), gs.end());
    EXPECT_EQ(gs, chain_of(head));
    for (int k = w.lo; k < w.hi; k += 89) {
        XVector1K<long long> pos;
        get_uk_conflict_rowid(&idx, 1, F0, rec({k}), pos);
        ASSERT_EQ(pos.size(), 1u) << k;
    }
}

// A crash after a let was taken off its chain and before its copies went: the start frees
// the record with its copies, and the chain read again holds every live key.
TEST_F(IdxTest, ALetTakenOffItsChainBeforeACrashIsFreedAtStart) {
    uint32_t head = new_chain();
    Churn w{this, 60000, false};
    for (int r = 0; r < 30; r++) w.round();
    ASSERT_GT(w.gone, 0);
    setenv("SV_FAULTS", "storage.btidx.let_free:error", 1);
    init_fault_points();
    size_t on_chain = 0;
    for (int r = 0; r < 20; r++) {
        w.round();
        on_chain = chain_of(head).size();
        if (on_chain < size_t(slots[0].count)) break;
    }
    unsetenv("SV_FAULTS");
    init_fault_points();
    ASSERT_EQ(on_chain + 1, size_t(slots[0].count)) << "no let stopped after its link";
    std::vector<uint32_t> chain = chain_of(head), dir = dir_gstos();
    uint32_t cut = 0;
    for (uint32_t g : dir)
        if (std::find(chain.begin(), chain.end(), g) == chain.end()) cut = g;
    ASSERT_NE(cut, 0u);
    GStore c = *cache_get_gstore(cut);
    ASSERT_TRUE(gsto_in_use(c));
    EXPECT_EQ(c.NEXT_NO, 0u);
    Store* cs = store_rec(c.STORE_NO[0]);
    ASSERT_NE(cs, nullptr);
    EXPECT_FALSE(cs->flags_a & STO_DELAY_DROP);

    // the start: records on no chain are freed, with their copies, and the index opened again
    EXPECT_GE(sys_free_unlinked_gstores(), 1);
    EXPECT_FALSE(gsto_in_use(*cache_get_gstore(cut)));
    EXPECT_TRUE((cs->flags_a & STO_DELAY_DROP) || store_state(cs) != STORE_MAJOR);
    ASSERT_TRUE(open_btidx_parti(&idx, 0, head));
    EXPECT_EQ(dir_gstos(), chain_of(head));
    for (int k = w.lo; k < w.hi; k += 53) {
        XVector1K<long long> pos;
        get_uk_conflict_rowid(&idx, 1, F0, rec({k}), pos);
        ASSERT_EQ(pos.size(), 1u) << k;
    }
    for (int r = 0; r < 10; r++) w.round();
    EXPECT_LE(slots[0].count, 6);
    btidx_run_let_frees();
}

// ---------------------------------------------------------------- lets left with a few entries


// Two middle lets left with three entries each: the first stays (the head before it has no
// room), the second goes into it. The let before takes new copies holding both lets'
// entries, the let leaves the chain, and its record and both old copies go back.
TEST_F(IdxTest, ALetLeftWithAFewEntriesIsMergedIntoTheLetBefore) {
    uint32_t head = new_chain();
    Churn w{this, 1 << 30, false};
    while (slots[0].count < 5) w.round();
    std::vector<int> low = dir_keys();
    std::vector<uint32_t> before = dir_gstos();
    const uint32_t p = before[2], l = before[3];
    const GStore old_p = *cache_get_gstore(p), old_l = *cache_get_gstore(l);
    std::vector<int> keys;
    for (int part : {1, 2, 3})
        for (int k = low[size_t(part)]; k < low[size_t(part) + 1]; k++) {
            int span = low[size_t(part) + 1] - low[size_t(part)];
            bool keep = part > 1 && (k - low[size_t(part)]) % (span / 3) == 7;
            if (keep) keys.push_back(k);
            else delete_btidx_immediate(&idx, rec({k}), rid(heap1, k));
        }
    btidx_run_let_frees();
    // the first middle let emptied and given back, the next one merged into the let before
    std::vector<uint32_t> want{before[0], p};
    want.insert(want.end(), before.begin() + 4, before.end());
    EXPECT_EQ(dir_gstos(), want);
    EXPECT_EQ(chain_of(head), want);
    EXPECT_FALSE(gsto_in_use(*cache_get_gstore(l)));
    GStore now_p = *cache_get_gstore(p);
    EXPECT_NE(now_p.STORE_NO[0], old_p.STORE_NO[0]) << "the let before took new copies";
    for (uint32_t sto : {old_p.STORE_NO[0], old_l.STORE_NO[0]}) {
        Store* s = store_rec(sto);
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE((s->flags_a & STO_DELAY_DROP) || store_state(s) != STORE_MAJOR) << sto;
    }
    std::set<long long> got = range_ids(this, low[1], low[4] - 1), wanted;
    for (int k : keys) wanted.insert(rid(heap1, k));
    EXPECT_EQ(got, wanted);
    // the merged let takes inserts and deletes in both ranges, and opens as it is
    insert_btidx(&idx, rec({low[3] + 1}), rid(heap1, low[3] + 1), false);
    delete_btidx_immediate(&idx, rec({keys.back()}), rid(heap1, keys.back()));
    wanted.insert(rid(heap1, low[3] + 1));
    wanted.erase(rid(heap1, keys.back()));
    EXPECT_EQ(range_ids(this, low[1], low[4] - 1), wanted);
    std::vector<uint32_t> gs = dir_gstos();
    ASSERT_TRUE(open_btidx_parti(&idx, 0, head));
    EXPECT_EQ(dir_gstos(), gs);
    EXPECT_EQ(range_ids(this, low[1], low[4] - 1), wanted);
}

// Rounds over a rising key whose deletes leave every 200th key: every let keeps a few, so
// none empties and none went back; the lets in use grew with every key ever inserted.
TEST_F(IdxTest, RisingKeyRoundsThatLeaveAFewKeysInEveryLetKeepTheirLetsBounded) {
    uint32_t head = new_chain();
    Churn w{this, 60000, false};
    w.keep = 200;
    for (int r = 0; r < 100; r++) w.round();
    EXPECT_LE(slots[0].count, 7) << "lets in use";
    EXPECT_EQ(dir_gstos(), chain_of(head));
    std::set<long long> want;
    for (int k = 1; k < w.hi; k++)
        if (k >= w.lo || w.kept(k)) want.insert(rid(heap1, k));
    EXPECT_EQ(range_ids(this, 1, w.hi), want);
    std::vector<uint32_t> gs = dir_gstos();
    ASSERT_TRUE(open_btidx_parti(&idx, 0, head));
    EXPECT_EQ(dir_gstos(), gs);
}

// Lets are merged while a reader reads key ranges below the deletes, let by let from a
// list taken first: it finds every kept key there once, never a moved entry twice.
TEST_F(IdxTest, EveryKeptKeyIsReadOnceWhileLetsAreMerged) {
    idx.mem = create_link_mem(nullptr, true);
    new_chain();
    Churn w{this, 60000, false};
    w.keep = 300;
    for (int r = 0; r < 20; r++) w.round();
    std::thread churn = w.rounds_on_thread(40);
    std::mt19937 rng(5);
    int ranges = 0, wrong = 0;
    while (!w.done) {
        int lo = w.clean;
        if (lo < 20000) continue;
        int k = 1 + int(rng() % uint32_t(lo - 10000));
        std::set<long long> got = range_ids(this, k, k + 9000), want;
        for (int j = k; j <= k + 9000; j++)
            if (w.kept(j)) want.insert(rid(heap1, j));
        ranges++;
        if (got != want) wrong++;
    }
    churn.join();
    EXPECT_EQ(w.failed.load(), 0);
    EXPECT_EQ(wrong, 0) << "of " << ranges;
    EXPECT_GT(ranges, 50);
    btidx_run_let_frees();
}
