// test_bmpidx.cpp: bitmap index partitions over real global stores and lets in singleton
// mode: the let array's search rules, splits of full lets with the array kept in order,
// index rows (NULL first column, the length limit), deletes applied at commit and dropped
// by a failed command, and an insert cancelling the transaction's pending clear.
#include "bmpidx_fixture.h"
#include "raise_util.h"
#include "storage/let/idxlet_clu.h"
#include "storage/fulltext/ftidx.h"
#include "storage/iot/iot.h"
#include "storage/rtree/rtidx.h"

namespace {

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
    // an empty array: no let for a delete, ERR_PK_INDEX_UNUSABLE for an insert
    slots[1] = IdxPartSlot{};
    EXPECT_EQ(get_del_bmplets(&idx, 1, reinterpret_cast<BmpLRow*>(brow_keyless()), n, false), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(catch_ex([&] { get_ins_bmplet(&idx, 1, rec(1), gs, sp, false); }).number, ERR_PK_INDEX_UNUSABLE);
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
    // 18 + 2 * 2 + 4 + text: 1024 bytes exactly is taken, 1025 refused with ERR_IDX_DATA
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

// The node that splits a full let of a lasting index, for every index kind: the group's
// master, else its backup master; with neither alive the insert fails (ERR_NODE_FAILED)
// and no node is asked, rather than a request going to a dead node or to none.
struct SplitCluster {
    int master, backup;
    std::set<int> alive;
};
SplitCluster split_clu;
std::vector<int> asked;  // the masters asked to split, any kind

TEST_F(BmpIdxTest, AFullLetIsSplitByALiveMasterOrFailsForEveryKind) {
    GStoreCluOps o = gstore_clu_ops_default;
    o.group_master = [](int) { return split_clu.master; };
    o.group_backup = [](int) { return split_clu.backup; };
    o.node_alive = [](int n) { return split_clu.alive.count(n) > 0; };
    IdxletCluOps io = *idxlet_clu_ops;
    io.sys_split = [](int, int master, const int32_t*, const uint8_t*, int) { asked.push_back(master); };
    IotSplitOps so = *iot_split_ops;
    so.sys_split = [](int master, const int32_t*, int, const uint8_t*) { asked.push_back(master); };
    const IdxletCluOps* saved_io = idxlet_clu_ops;
    const IotSplitOps* saved_so = iot_split_ops;
    gstore_clu_ops = &o;
    idxlet_clu_ops = &io;
    iot_split_ops = &so;
    struct Restore {
        const IdxletCluOps* io;
        const IotSplitOps* so;
        ~Restore() {
            gstore_clu_ops = &gstore_clu_ops_default;
            idxlet_clu_ops = io;
            iot_split_ops = so;
        }
    } restore{saved_io, saved_so};
    const int me = my_node_id, two = me + 1, three = me + 2;
    const struct {
        const char* name;
        void (*split)(Index*, int, uint32_t, uint32_t);
    } kinds[] = {{"B-tree", btidx_split_let},
                 {"bitmap", bmpidx_split_let},
                 {"full text", ftidx_split_let},
                 {"R-tree", rtidx_split_let},
                 {"index-organised", iot_split_full_let}};
    const struct {
        const char* name;
        SplitCluster clu;
        int want;  // the node asked; 0: ERR_NODE_FAILED and no node asked
    } cases[] = {
        {"live master on another node", {two, three, {me, two, three}}, two},
        {"dead master, live backup", {two, three, {me, three}}, three},
        {"no master, live backup", {0, three, {me, three}}, three},
        {"dead master, no backup", {two, 0, {me}}, 0},
        {"dead master and backup", {two, three, {me}}, 0},
        {"no master and no backup", {0, 0, {me}}, 0},
    };
    idx.temporary = 0;
    for (const auto& c : cases)
        for (const auto& k : kinds) {
            SCOPED_TRACE(std::string(c.name) + ", " + k.name);
            split_clu = c.clu;
            asked.clear();
            if (c.want) {
                k.split(&idx, 0, 5, 0);
                EXPECT_EQ(asked, std::vector<int>{c.want});
            } else {
                EXPECT_EQ(catch_ex([&] { k.split(&idx, 0, 5, 0); }).number, ERR_NODE_FAILED);
                EXPECT_TRUE(asked.empty());
            }
        }
}

// A node whose directory has not heard of a split yet routes a row to the old let after
// its entries moved. The old copy, dropped once the split is saved, must refuse both the
// bit's set and its clear (1132): the insert and the committed delete read the records
// again and end in the new part, instead of being acknowledged in a copy about to go.
TEST_F(BmpIdxTest, AnInsertAndADeleteRoutedToALetWhoseEntriesMovedEndInTheNewPart) {
    uint32_t head = new_chain();
    for (int k = 0; k < 200; k++) insert_bmpidx(&idx, rec(k), (long long)k * 64);
    const uint32_t old_sto = major_sto(head);
    auto w = write_during_split_notice([&] { split_let(head, head, BMPLET_SPLIT); },
                                       {[&] { insert_bmpidx(&idx, rec(150), 150LL * 64 + 1); },
                                        [&] { delete_bmpidx(&idx, rec(160), 160LL * 64); }});
    for (size_t i = 0; i < w.size(); i++) {
        EXPECT_FALSE(w[i].early) << (i ? "the delete" : "the insert") << " went into the old let after the move";
        EXPECT_EQ(w[i].err, 0) << i;
    }
    ASSERT_EQ(slots[0].count, 2);
    EXPECT_EQ(find(150, 150), (std::vector<long long>{150 * 64, 150 * 64 + 1}));
    EXPECT_TRUE(find(160, 160).empty());
    EXPECT_EQ(find(0, 199).size(), 200u);
    Store* s = get_store(old_sto);
    EXPECT_TRUE(!s || store_state(s) != STORE_MAJOR);
    // a split given up after its move leaves the let whole and taking rows again
    const uint32_t upper = get_u32le(slots[0].dir[1]->bytes);
    EXPECT_EQ(split_given_up(head, upper, BMPLET_SPLIT), ERR_NODE_FAILED);
    ASSERT_EQ(slots[0].count, 2);
    insert_bmpidx(&idx, rec(190), 190LL * 64 + 2);
    delete_bmpidx(&idx, rec(191), 191LL * 64);
    commit();
    EXPECT_EQ(find(190, 190), (std::vector<long long>{190 * 64, 190 * 64 + 2}));
    EXPECT_TRUE(find(191, 191).empty());
}

}  // namespace
