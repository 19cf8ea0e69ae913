// test_rtidx.cpp: R-tree index partitions over real global stores and lets in singleton
// mode: inserts past one let's capacity split the full let, the array gains the new lets
// in chain order, every entry stays in exactly one let and every search finds what a
// brute-force scan finds; inserts after a split replay onto the moved blocks; a
// temporary index splits on this node; an outdated split request does nothing and a let
// that cannot be divided fails the insert.
#include <random>

#include "bmpidx_fixture.h"
#include "storage/rtree/rtidx.h"
#include "storage/storage_init.h"
#include "txn/redo/redo_apply.h"

namespace {

std::vector<std::vector<uint8_t>> items;
void keep_item(const uint8_t* it, int len) { items.emplace_back(it, it + len); }

struct RtIdxTest : BmpIdxTest {
    void SetUp() override {
        BmpIdxTest::SetUp();
        idx.kind = INDEX_RTREE;
        idx.key_num = 1;
        cols[0] = IdxCol{0, TYPE_POINT, nullptr, 0};
        idx.name = "RT_T";
    }
    uint32_t new_rt_chain() {
        uint32_t head = create_gstore(uint64_t(1) << 32 | 77, 1, 0, 0, 0);
        EXPECT_TRUE(open_index_parti(&idx, 0, head));
        return head;
    }
    Record* pt = nullptr;
    // One record of a POINT column, set to (x, y) at each call.
    Record* point(double x, double y) {
        if (!pt) {
            pt = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(OMVar)));
            pt->kind = 1003;
            pt->n_cols = 1;
        }
        double v[2] = {x, y};
        var_set_bytes(&pt->cols[0], v, sizeof v);
        return pt;
    }
    std::vector<long long> find(Rect q) {
        XVector1K<long long> out;
        rtidx_get_rowposs(&idx, 0, 1, &q, out);
        return to_vec(out);
    }
    int cpb() const { return g_chunk_size / g_blk_size; }
    std::vector<uint8_t> image(const Store* st, int blk) {
        Buffer* b = lock_space_buff(st->SPACE_ID, st->CHUNK_NO * cpb() + blk, BUF_LATCH_S, 0);
        EXPECT_NE(b, nullptr);
        auto* p = reinterpret_cast<const uint8_t*>(b->block);
        std::vector<uint8_t> v(p, p + g_blk_size);
        unlock_buff(b, 1, false);
        return v;
    }
    void put_image(const Store* st, int blk, const std::vector<uint8_t>& v) {
        Buffer* b = lock_space_buff(st->SPACE_ID, st->CHUNK_NO * cpb() + blk, BUF_LATCH_X, BUF_NEW_BLK | BUF_NO_CHECK);
        ASSERT_NE(b, nullptr);
        memcpy(b->block, v.data(), v.size());
        unlock_buff(b, 1, false);
    }
    std::vector<long long> let_positions(Store* st) {
        Rect all = {-1e9, -1e9, 1e9, 1e9};
        XVector1K<long long> out;
        rtlet_get_rowposs(st, 1, &all, out);
        auto v = to_vec(out);
        std::sort(v.begin(), v.end());
        return v;
    }
    std::vector<uint32_t> gstos() {
        std::vector<uint32_t> v;
        for (int i = 0; i < slots[0].count; i++) v.push_back(get_u32le(slots[0].dir[i]->bytes));
        return v;
    }
};

TEST_F(RtIdxTest, InsertsPastOneLetSplitItAndEveryEntryIsFound) {
    uint32_t head = new_rt_chain();
    std::mt19937 g(7);
    std::vector<std::pair<double, double>> pts;
    // far more points than one let of a 1 MB chunk holds
    const int N = 30000;
    for (int i = 0; i < N; i++) {
        double x = g() % 10000, y = g() % 10000;
        insert_rtidx(&idx, point(x, y), i);
        pts.emplace_back(x, y);
    }
    // several splits, the later ones of lets a split made
    ASSERT_GE(slots[0].count, 3);
    // each entry lies in exactly one let, and none is empty
    int total = 0;
    int count = 0;
    Tablet* lets = slot_lets(&idx, 0, false, count);
    for (int i = 0; i < count; i++) {
        int c = rtlet_count(get_store(lets[i].sto_no));
        EXPECT_GT(c, 0) << "let " << i;
        total += c;
    }
    mc_free(lets);
    EXPECT_EQ(total, N);
    for (Rect q : std::vector<Rect>{{0, 0, 10000, 10000}, {100, 100, 300, 900}, {5000, 5000, 5000, 5000},
                                    {9990, 0, 20000, 20}, {-10, -10, -1, -1}}) {
        std::vector<long long> want;
        for (int i = 0; i < N; i++)
            if (rect_meets({pts[size_t(i)].first, pts[size_t(i)].second, pts[size_t(i)].first, pts[size_t(i)].second}, q))
                want.push_back(i);
        EXPECT_EQ(find(q), want) << q.x1 << "," << q.y1 << "," << q.x2 << "," << q.y2;
    }
    // the chain opened again lists the same lets in the same order
    std::vector<uint32_t> before = gstos();
    EXPECT_EQ(before[0], head);
    ASSERT_TRUE(open_index_parti(&idx, 0, head));
    EXPECT_EQ(gstos(), before);
    EXPECT_EQ(int(find({0, 0, 10000, 10000}).size()), N);
    // a second notice of a split already entered changes nothing
    GStore lo{}, up{};
    ASSERT_TRUE(lock_cache_get_gstore(before[0], lo));
    ASSERT_TRUE(lock_cache_get_gstore(before[1], up));
    Rtlet* h = make_rtlet(before[1]);
    add_new_split_rtlet(&idx, 0, before[0], h, lo, up);
    mc_free(h);
    EXPECT_EQ(gstos(), before);
}

TEST_F(RtIdxTest, InsertsIntoASplitLetAreReplayedOntoItsMovedBlocks) {
    // The moved leaves reach the new let as whole-block images; the inserts after the
    // split are logged as in-place items, which replay applies only to a block not newer
    // than the item. A moved block must therefore not keep the old let's change number.
    new_rt_chain();
    std::mt19937 g(11);
    int i = 0;
    for (; slots[0].count < 2; i++) {
        ASSERT_LT(i, 40000);
        insert_rtidx(&idx, point(g() % 10000, g() % 10000), i);
    }
    int count = 0;
    Tablet* lets = slot_lets(&idx, 0, false, count);
    Store* up = get_store(lets[count - 1].sto_no);
    mc_free(lets);
    ASSERT_NE(up, nullptr);
    // the let as the split left it: what the block images and the rebuild restore
    std::vector<std::vector<uint8_t>> after_split;
    for (int b = 0; b <= up->HOT_BLK_NO; b++) after_split.push_back(image(up, b));
    reg_storage_redo_appliers();
    items.clear();
    test_rtlet_redo_hook = keep_item;
    for (int k = 0; k < 3000; k++, i++) insert_rtidx(&idx, point(g() % 10000, g() % 10000), i);
    test_rtlet_redo_hook = nullptr;
    std::vector<long long> want = let_positions(up);
    int root = up->ROOT_BLK_NO, hot = up->HOT_BLK_NO;
    // the crash: nothing after the split reached the disk; replay the items
    for (int b = 0; b <= hot; b++)
        put_image(up, b, b < int(after_split.size()) ? after_split[size_t(b)] : std::vector<uint8_t>(size_t(g_blk_size), 0));
    for (auto& it : items) {
        RedoApplier fn = redo_applier_of(get_u16le(it.data()));
        ASSERT_NE(fn, nullptr);
        if (get_u32le(it.data() + 16) == up->STORE_NO) {
            EXPECT_EQ(fn(it.data()), 1);
        }
    }
    up->ROOT_BLK_NO = int16_t(root);
    up->HOT_BLK_NO = int16_t(hot);
    EXPECT_EQ(let_positions(up), want);
}

TEST_F(RtIdxTest, ALetOfATemporaryIndexSplitsOnThisNode) {
    ASSERT_NE(make("T1", {{"/TEMP/T1.DBF", 64, -1, 4}}, SPACE_TEMP), nullptr);
    idx.temporary = 1;
    GStore* h = create_tmp_gstore(uint64_t(1) << 32 | 77, 0, 1, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(open_index_parti(&idx, 0, h->GSTO_NO));
    std::mt19937 g(3);
    const int N = 25000;
    for (int i = 0; i < N; i++) insert_rtidx(&idx, point(g() % 10000, g() % 10000), i);
    ASSERT_GE(slots[0].count, 2);
    EXPECT_EQ(int(find({0, 0, 10000, 10000}).size()), N);
}

TEST_F(RtIdxTest, ASplitWithAnOutdatedSplitNumberDoesNothing) {
    uint32_t head = new_rt_chain();
    for (int i = 0; i < 30; i++) insert_rtidx(&idx, point(i, i), i);
    GStore rec{};
    ASSERT_TRUE(lock_cache_get_gstore(head, rec));
    sys_split_rtlet(idx.db_id, idx.table_id, idx.index_id, 0, head, head, (gsto_split(rec) + 1) & 15, idx.COPY_NUM);
    EXPECT_EQ(slots[0].count, 1);
    EXPECT_EQ(int(find({0, 0, 100, 100}).size()), 30);
}

TEST_F(RtIdxTest, ALetThatCannotBeDividedFailsTheInsert) {
    // a let of one leaf has no two subtrees to divide: the split gives up, the old let
    // keeps its entries and the insert answers 47
    uint32_t head = new_rt_chain();
    for (int i = 0; i < 30; i++) insert_rtidx(&idx, point(i, i), i);
    GStore rec{};
    ASSERT_TRUE(lock_cache_get_gstore(head, rec));
    OMEx e = catch_ex([&] { sys_split_rtlet(idx.db_id, idx.table_id, idx.index_id, 0, head, head, gsto_split(rec), idx.COPY_NUM); });
    EXPECT_EQ(e.number, ERR_DISK_SPACE);
    EXPECT_EQ(slots[0].count, 1);
    EXPECT_EQ(int(find({0, 0, 100, 100}).size()), 30);
}

// A node whose directory has not heard of a split yet sends an entry to the old let (the
// chain's last) after its blocks moved: the old copy refuses it and a removal (1132), and
// both end in the new parts instead of in a copy dropped once the split is saved.
TEST_F(RtIdxTest, AnEntryAndARemovalRoutedToALetWhoseBlocksMovedEndInTheNewParts) {
    uint32_t head = new_rt_chain();
    std::mt19937 g(5);
    const int N = 3000;
    std::vector<std::pair<double, double>> pts;
    for (int i = 0; i < N; i++) {
        pts.emplace_back(g() % 10000, g() % 10000);
        insert_rtidx(&idx, point(pts.back().first, pts.back().second), i);
    }
    ASSERT_EQ(slots[0].count, 1);
    const uint32_t old_sto = major_sto(head);
    // one record each: the writes run on threads of their own
    Record* added = point(20000, 20000);
    pt = nullptr;
    Record* removed = point(pts[7].first, pts[7].second);
    pt = nullptr;
    auto w = write_during_split_notice([&] { split_let(head, head, RTLET_SPLIT); },
                                       {[&] { insert_rtidx(&idx, added, N); }, [&] { delete_rtidx(&idx, removed, 7); }});
    for (size_t i = 0; i < w.size(); i++) {
        EXPECT_FALSE(w[i].early) << (i ? "the removal" : "the entry") << " went into the old let after the move";
        EXPECT_EQ(w[i].err, 0) << i;
    }
    ASSERT_EQ(slots[0].count, 2);
    EXPECT_EQ(find({19999, 19999, 20001, 20001}), std::vector<long long>{N});
    Rect at7 = {pts[7].first, pts[7].second, pts[7].first, pts[7].second};
    for (long long p : find(at7)) EXPECT_NE(p, 7);
    EXPECT_EQ(int(find({-1, -1, 30000, 30000}).size()), N);
    Store* s = get_store(old_sto);
    EXPECT_TRUE(!s || store_state(s) != STORE_MAJOR);
    // a split given up after its move leaves the chain's last let whole and taking entries
    const uint32_t upper = get_u32le(slots[0].dir[1]->bytes);
    EXPECT_EQ(split_given_up(head, upper, RTLET_SPLIT), ERR_NODE_FAILED);
    ASSERT_EQ(slots[0].count, 2);
    insert_rtidx(&idx, point(-500, -500), N + 1);
    EXPECT_EQ(find({-501, -501, -499, -499}), std::vector<long long>{N + 1});
}

}  // namespace
