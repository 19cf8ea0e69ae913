// test_bmpidx.cpp: bitmap index partitions over real global stores and lets in singleton
// mode: the let array's search rules, splits of full lets with the array kept in order,
// index rows (NULL first column, the length limit), deletes applied at commit and dropped
// by a failed command, and an insert cancelling the transaction's pending clear.
#include <map>
#include <set>

#include "btree_fixture.h"
#include "core/cluster_facts.h"
#include "core/settings.h"
#include "storage/bitmap/bmpidx.h"
#include "storage/gstore.h"
#include "storage/gstore_clu.h"
#include "txn/trans_int.h"
#include "types/composite/composite.h"

namespace {

Index* open_bmp = nullptr;
Index* find_bmp(int, int, int) { return open_bmp; }
uint8_t BMP_TYPES[2] = {TYPE_I4, TYPE_CHAR};

// The low sentinel: base -1, no key.
uint8_t* brow_keyless() {
    static uint8_t e[BMP_SENTINEL_LEN];
    memset(e, 0, sizeof e);
    memset(e, 0xFF, 8);
    e[16] = BMP_SENTINEL_LEN;
    return e;
}

struct BmpIdxTest : SpaceTest {
    Tablespace *sys = nullptr, *d1 = nullptr;
    std::thread wb;
    TransCtl* own = nullptr;
    int saved_wt = 0;
    CluNode saved_node = {};
    Index idx{};
    IdxPartSlot slots[2]{};
    IdxCol cols[2]{};

    void SetUp() override {
        SpaceTest::SetUp();
        ensure_type_registry();
        wb = start_sync_wb();
        saved_wt = g_cata_write_through;
        g_cata_write_through = 0;
        saved_node = clu_nodes[1];
        clu_nodes[1].bits = NODE_STORE_SERVER;
        clu_nodes[1].state = NODE_STATE_ALIVE;
        gstore_clu_ops = &gstore_clu_ops_default;
        create_gsys_spaces();
        sys = make_sys_space();
        ASSERT_NE(sys, nullptr);
        d1 = make("D1", {{"/DATA/D1.DBF", 256, -1, 4}});
        ASSERT_NE(d1, nullptr);
        reset_store_tables();
        init_stores();
        init_tmp_store_mgr();
        init_gstore_mgr();
        init_tmp_gstore_mgr();
        sys_init_gstores();
        own = begin_test_trans();
        btidx_find_open = find_bmp;
        open_bmp = &idx;
        idx.db_id = 1;
        idx.table_id = 77;
        idx.index_id = 6;
        idx.kind = INDEX_BITMAP;
        idx.mem = create_link_mem(curr_mem(), true);
        idx.key_types = BMP_TYPES;
        idx.key_num = 2;
        idx.valid = 1;
        idx.slots = slots;
        idx.COPY_NUM = 1;
        idx.name = "BMP_T";
        cols[0] = IdxCol{0, TYPE_I4, nullptr, 0};
        cols[1] = IdxCol{1, TYPE_CHAR, nullptr, 0};
        idx.cols = cols;
    }
    void TearDown() override {
        btidx_find_open = [](int, int, int) -> Index* { return nullptr; };
        open_bmp = nullptr;
        thd_release_held();
        end_test_trans(own);
        stop_sync_wb(wb);
        reset_store_tables();
        g_cata_write_through = saved_wt;
        clu_nodes[1] = saved_node;
        SpaceTest::TearDown();
    }
    uint32_t new_chain() {
        uint32_t head = create_gstore(uint64_t(1) << 32 | 77, 1, 0, 0, 0);
        EXPECT_TRUE(open_bmpidx_parti(&idx, 0, head));
        return head;
    }
    // A record (int, text); nullopt: NULL.
    Record* rec(std::optional<int> k, std::optional<std::string> t = std::string("t")) {
        auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + 2 * sizeof(OMVar)));
        r->kind = 1003;
        r->n_cols = 2;
        if (k) r->cols[0].len_word = VAR_NOTNULL | 4, r->cols[0].val.i4 = *k;
        if (t) var_set_bytes(&r->cols[1], t->data(), uint32_t(t->size()));
        return r;
    }
    std::vector<long long> find(int a, int b) {
        KeyBuf lo = make_key({{a}}), hi = make_key({{b}});
        XVector1K<long long> out;
        bmpidx_get_rowposs(&idx, 0, lo.k(), hi.k(), out);
        return to_vec(out);
    }
    // The first int key of each header (INT32_MIN: keyless).
    std::vector<int> keys() {
        std::vector<int> v;
        for (int i = 0; i < slots[0].count; i++) {
            const uint8_t* b = slots[0].dir[i]->bytes;
            int off = int16_t(b[6] | b[7] << 8);
            int32_t x = INT32_MIN;
            if (off > 0) memcpy(&x, b + off, 4);
            v.push_back(x);
        }
        return v;
    }
    void commit() {
        do_all_on_cmd_ok(own);
        do_all_on_commit(own);
        do_all_idx_delay(own);
    }
};

std::vector<uint32_t> gstos_of(Tablet* t, int n) {
    std::vector<uint32_t> v;
    for (int i = 0; i < n; i++) v.push_back(get_store(t[i].sto_no)->GSTO_NO);
    return v;
}

TEST_F(BmpIdxTest, SearchRulesOverAnArrayOfThreeLets) {
    // headers: none, 10, 20 over three global stores of one chain
    uint32_t head = create_gstore(uint64_t(1) << 32 | 77, 1, 0, 0, 0);
    uint32_t g1 = append_gstore(head, head, nullptr), g2 = append_gstore(head, g1, nullptr);
    slots[0] = IdxPartSlot{};
    slots[0].head = head;
    std::string t = "t";
    auto hdr = [&](std::optional<int> k, uint32_t g) {
        if (!k) return make_bmplet(reinterpret_cast<BmpLRow*>(brow_keyless()), g, 2);
        int32_t v = *k;
        const void* p[2] = {&v, t.data()};
        int l[2] = {4, 1};
        return make_bmplet(make_bmplrow(1, p, l, 2), g, 2);
    };
    append_new_bmplet(&idx, 0, hdr(std::nullopt, head));  // the head itself is never appended
    EXPECT_EQ(slots[0].count, 0);
    slots[0].head = 0;
    append_new_bmplet(&idx, 0, hdr(std::nullopt, head));
    slots[0].head = head;
    append_new_bmplet(&idx, 0, hdr(10, g1));
    append_new_bmplet(&idx, 0, hdr(10, g1));  // again: ignored
    append_new_bmplet(&idx, 0, hdr(20, g2));
    ASSERT_EQ(keys(), (std::vector<int>{INT32_MIN, 10, 20}));
    uint32_t gs, sp;
    auto ins = [&](int k) { return get_store(get_ins_bmplet(&idx, 0, rec(k), gs, sp, false).sto_no)->GSTO_NO; };
    EXPECT_EQ(ins(5), head);
    EXPECT_EQ(ins(10), head);  // a key equal to a header goes to the let before it
    EXPECT_EQ(ins(15), g1);
    EXPECT_EQ(ins(25), g2);
    int n;
    auto del = [&](int k) {
        int32_t v = k;
        const void* p[2] = {&v, t.data()};
        int l[2] = {4, 1};
        Tablet* x = get_del_bmplets(&idx, 0, make_bmplrow(1, p, l, 2), n, false);
        return gstos_of(x, n);
    };
    EXPECT_EQ(del(10), (std::vector<uint32_t>{head, g1}));
    EXPECT_EQ(del(15), (std::vector<uint32_t>{g1}));
    auto pick = [&](KCol a, KCol b) {
        KeyBuf lo_k = make_key({a}), hi_k = make_key({b});
        Tablet* x = pick_bmplets(&idx, 0, lo_k.k(), hi_k.k(), n);
        return gstos_of(x, n);
    };
    EXPECT_EQ(pick(lo(), hi()), (std::vector<uint32_t>{head, g1, g2}));
    EXPECT_EQ(pick({10}, {12}), (std::vector<uint32_t>{head, g1}));
    EXPECT_EQ(pick({1}, {5}), (std::vector<uint32_t>{head}));
    EXPECT_EQ(pick(hi(), hi()), (std::vector<uint32_t>{g2}));
    EXPECT_EQ(pick(lo(), lo()), (std::vector<uint32_t>{head}));
    // an empty array: no let for a delete, 3/56 for an insert
    slots[1] = IdxPartSlot{};
    EXPECT_EQ(get_del_bmplets(&idx, 1, reinterpret_cast<BmpLRow*>(brow_keyless()), n, false), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(catch_ex([&] { get_ins_bmplet(&idx, 1, rec(1), gs, sp, false); }).number, E_56);
}

TEST_F(BmpIdxTest, FullLetsSplitAndEveryPositionIsFound) {
    uint32_t head = new_chain();
    std::map<int, std::set<long long>> ref;
    std::string pad(400, 'p');
    // positions far apart: one entry each, so that the lets fill and split
    for (int i = 0; i < 6000; i++) {
        int k = (i * 7919) % 300;
        long long pos = (long long)i * 64 + (i % 64);
        insert_bmpidx(&idx, rec(k, pad), pos);
        ref[k].insert(pos);
    }
    ASSERT_GT(slots[0].count, 2);
    std::vector<int> h = keys();
    EXPECT_EQ(h[0], INT32_MIN);
    EXPECT_TRUE(std::is_sorted(h.begin(), h.end()));
    for (int k : {0, 1, 77, 150, 299}) {
        std::vector<long long> want(ref[k].begin(), ref[k].end());
        EXPECT_EQ(find(k, k), want) << k;
    }
    // the chain opened again gives the same array
    std::vector<int> before = keys();
    ASSERT_TRUE(open_bmpidx_parti(&idx, 0, head));
    EXPECT_EQ(keys(), before);
    EXPECT_EQ(find(77, 77), std::vector<long long>(ref[77].begin(), ref[77].end()));
}

TEST_F(BmpIdxTest, IndexRowsNullsAndTheLengthLimit) {
    new_chain();
    insert_bmpidx(&idx, rec(std::nullopt), 5);  // NULL first column: no entry
    insert_bmpidx(&idx, rec(3, std::nullopt), 6);
    EXPECT_TRUE(find(INT32_MIN + 1, INT32_MAX).size() == 1);
    EXPECT_EQ(make_bmp_irow(&idx, rec(std::nullopt), 5, curr_mem()), nullptr);
    // 18 + 2 * 2 + 4 + text: 1024 bytes exactly is taken, 1025 refused with 3/15
    insert_bmpidx(&idx, rec(4, std::string(1024 - 26, 'x')), 7);
    EXPECT_EQ(find(4, 4), std::vector<long long>{7});
    EXPECT_EQ(catch_ex([&] { insert_bmpidx(&idx, rec(4, std::string(1025 - 26, 'x')), 8); }).number, ERR_IDX_DATA);
}

TEST_F(BmpIdxTest, DeletesApplyAtCommitAndAFailedCommandKeepsTheBit) {
    new_chain();
    for (int i = 1; i <= 4; i++) insert_bmpidx(&idx, rec(i), 100 + i);
    do_all_on_cmd_ok(own);
    delete_bmpidx(&idx, rec(1), 101);
    EXPECT_EQ(find(1, 1), std::vector<long long>{101}) << "pending until commit";
    do_all_on_cmd_err_of(own);  // the command failed: its clears are dropped
    delete_bmpidx(&idx, rec(2), 102);
    commit();
    EXPECT_EQ(find(1, 1), std::vector<long long>{101});
    EXPECT_TRUE(find(2, 2).empty());
    // an update 3 -> 9 -> 3 of row 103 in one transaction leaves it under 3 only
    delete_bmpidx(&idx, rec(3), 103);
    insert_bmpidx(&idx, rec(9), 103);
    do_all_on_cmd_ok(own);
    delete_bmpidx(&idx, rec(9), 103);
    insert_bmpidx(&idx, rec(3), 103);
    commit();
    EXPECT_EQ(find(3, 3), std::vector<long long>{103});
    EXPECT_TRUE(find(9, 9).empty());
}

int split_requests = 0;
void count_split(Index*, int, uint32_t, uint32_t) { split_requests++; }

TEST_F(BmpIdxTest, ALetThatStaysFullFailsTheInsertAfterAHundredSplits) {
    new_chain();
    insert_bmpidx(&idx, rec(1), 1);
    uint32_t gs, sp;
    Tablet t = get_ins_bmplet(&idx, 0, rec(1), gs, sp, false);
    get_store(t.sto_no)->flags_b |= STO_STORE_FULL;
    auto saved = bmpidx_split_let;
    bmpidx_split_let = count_split;
    split_requests = 0;
    OMEx e = catch_ex([&] { insert_bmpidx(&idx, rec(2), 2); });
    bmpidx_split_let = saved;
    EXPECT_EQ(e.number, ERR_DISK_SPACE);
    EXPECT_EQ(split_requests, BMPIDX_MAX_SPLITS);
}

}  // namespace
