// test_rtidx.cpp: R-tree index partitions over real global stores and lets in singleton
// mode: inserts past one let's capacity split the full let, the array gains the new lets
// in chain order, every entry stays in exactly one let and every search finds what a
// brute-force scan finds; a let that cannot be divided fails the insert.
#include <random>

#include "bmpidx_fixture.h"
#include "storage/rtree/rtidx.h"

namespace {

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

}  // namespace
