// test_rtlet.cpp: R-tree lets over a real tablespace: inserts of points, boxes and
// overlapping shapes checked against a brute-force reference through every search,
// splits down to a many-level tree, deletes down to an empty let, the rectangle-list
// operations, replay of the redo items after a simulated crash, the copies' appliers,
// and the division and rebuild of a let's blocks.
#include <set>

#include "btree_fixture.h"
#include "storage/rtree/rtlet.h"

namespace {

using RtKindTest = LetKindTest<&test_rtlet_redo_hook, &sync_rtlet_capture>;
auto& rt_items = RtKindTest::items;
auto& rt_msgs = RtKindTest::msgs;

using Ref = std::vector<RtLRow>;

struct RtTest : RtKindTest {
    static RtLRow row(double x1, double y1, double x2, double y2, int64_t pos) { return {{x1, y1, x2, y2}, pos}; }
    // Positions the let finds for the rectangles, sorted.
    static std::vector<long long> find(Store* st, std::vector<Rect> q) {
        XVector1K<long long> out;
        rtlet_get_rowposs(st, int(q.size()), q.data(), out);
        auto v = to_vec(out);
        std::sort(v.begin(), v.end());
        return v;
    }
    static std::vector<long long> brute(const Ref& ref, std::vector<Rect> q) {
        std::vector<long long> v;
        for (auto& r : ref)
            for (auto& x : q)
                if (rect_meets(r.rect, x)) {
                    v.push_back(r.pos);
                    break;
                }
        std::sort(v.begin(), v.end());
        return v;
    }
    // Every leaf entry lies under rectangles that cover it: walks the tree by hand.
    void check_covers(Store* st, int blk, const Rect* above, int& leaves, int level = 0) {
        auto v = image(st, blk);
        int type = v[BLK_OFF_TYPE] & 0x7F, n = get_u16le(v.data() + BLK_OFF_SLOTS);
        ASSERT_LT(level, 32);
        int es = type == BLK_RT_LEAF ? RTL_SIZE : RTNL_SIZE;
        ASSERT_EQ(BLK_HEADER_SIZE + n * es + get_u16le(v.data() + BLK_OFF_FREE), g_blk_size) << blk;
        for (int k = 0; k < n; k++) {
            Rect r;
            memcpy(&r, v.data() + BLK_HEADER_SIZE + k * es, sizeof r);
            if (above) {
                EXPECT_LE(above->x1, r.x1);
                EXPECT_LE(above->y1, r.y1);
                EXPECT_GE(above->x2, r.x2);
                EXPECT_GE(above->y2, r.y2);
            }
            if (type == BLK_RT_BRANCH) check_covers(st, int16_t(get_u16le(v.data() + BLK_HEADER_SIZE + k * es + 32)), &r, leaves, level + 1);
        }
        if (type == BLK_RT_LEAF) leaves++;
    }
    int depth(Store* st) {
        int d = 1;
        for (int blk = st->ROOT_BLK_NO;; d++) {
            auto v = image(st, blk);
            if ((v[BLK_OFF_TYPE] & 0x7F) == BLK_RT_LEAF) return d;
            blk = int16_t(get_u16le(v.data() + BLK_HEADER_SIZE + 32));
        }
    }
};

std::vector<Rect> queries() {
    return {{0, 0, 1000, 1000},  {10, 10, 20, 20},  {500, 500, 500, 500}, {-5, -5, 0, 0},
            {999, 0, 2000, 5},   {300, 0, 310, 1000}, {2000, 2000, 3000, 3000}};
}

TEST_F(RtTest, FirstInsertMakesALeafRootAndSearchesFindTouchingEdges) {
    EXPECT_EQ(s->ROOT_BLK_NO, -1);
    EXPECT_TRUE(find(s, {{0, 0, 10, 10}}).empty());
    RtLRow r = row(1, 1, 2, 2, 77);
    ASSERT_EQ(rtlet_insert(s, &r), 0);
    EXPECT_GE(s->ROOT_BLK_NO, 0);
    EXPECT_EQ(s->ROOT_BLK_NO, s->HOT_BLK_NO);
    auto v = image(s, s->ROOT_BLK_NO);
    EXPECT_EQ(v[BLK_OFF_TYPE] & 0x7F, BLK_RT_LEAF);
    EXPECT_EQ(get_u16le(v.data() + BLK_OFF_SLOTS), 1);
    ASSERT_FALSE(rt_items.empty());
    EXPECT_EQ(get_u16le(rt_items[0].data()), 55);
    ASSERT_FALSE(rt_msgs.empty());
    EXPECT_EQ(rt_msgs[0].first, SYNC_RT_INIT);
    // closed edges: a query that only touches the entry finds it; one beside it does not
    EXPECT_EQ(find(s, {{2, 2, 5, 5}}), (std::vector<long long>{77}));
    EXPECT_EQ(find(s, {{0, 0, 1, 1}}), (std::vector<long long>{77}));
    EXPECT_TRUE(find(s, {{2.0000001, 0, 5, 5}}).empty());
    EXPECT_EQ(catch_ex([&] { XVector1K<long long> o; rtlet_get_rowposs(nullptr, 0, nullptr, o); }).number,
              ERR_STORE_SWITCHING);
}

TEST_F(RtTest, ShapesAgainstABruteForceReference) {
    struct Case {
        const char* name;
        std::function<RtLRow(std::mt19937&, int)> make;
        int n;
    };
    const Case cases[] = {
        {"points", [](std::mt19937& g, int i) { double x = g() % 1000, y = g() % 1000; return row(x, y, x, y, i); }, 3000},
        {"small boxes", [](std::mt19937& g, int i) { double x = g() % 990, y = g() % 990; return row(x, y, x + g() % 10, y + g() % 10, i); }, 3000},
        {"overlapping big boxes", [](std::mt19937& g, int i) { double x = g() % 500, y = g() % 500; return row(x, y, x + 500, y + 500, i); }, 1500},
        {"one point many times", [](std::mt19937&, int i) { return row(5, 5, 5, 5, i); }, 1200},
        {"points on a diagonal", [](std::mt19937&, int i) { return row(i, i, i, i, i); }, 3000},
        {"segments", [](std::mt19937& g, int i) { double x = g() % 1000; return row(x, 0, x, 1000, i); }, 1500},
    };
    for (auto& c : cases) {
        Store* st = new_let(100 + uint32_t(&c - cases));
        std::mt19937 g(42);
        Ref ref;
        for (int i = 0; i < c.n; i++) {
            RtLRow r = c.make(g, i);
            ASSERT_EQ(rtlet_insert(st, &r), 0) << c.name << " " << i;
            ref.push_back(r);
        }
        EXPECT_EQ(rtlet_count(st), c.n) << c.name;
        EXPECT_GE(depth(st), 2) << c.name;
        int leaves = 0;
        check_covers(st, st->ROOT_BLK_NO, nullptr, leaves);
        for (auto& q : queries()) EXPECT_EQ(find(st, {q}), brute(ref, {q})) << c.name;
        // several rectangles: each position once, the union of the single searches
        EXPECT_EQ(find(st, {{0, 0, 100, 100}, {50, 50, 150, 150}}), brute(ref, {{0, 0, 100, 100}, {50, 50, 150, 150}}))
            << c.name;
    }
}

TEST_F(RtTest, ChoiceStopsAtAnEntryThatAlreadyCoversTheRow) {
    // fill a root leaf until it splits: two leaves under a new root
    for (int i = 0; s->ROOT_BLK_NO < 0 || depth(s) < 2; i++) {
        ASSERT_LT(i, 1000);
        RtLRow r = row(i % 2 ? 900 : 0, i % 2 ? 900 : 0, i % 2 ? 1000 : 100, i % 2 ? 1000 : 100, i);
        ASSERT_EQ(rtlet_insert(s, &r), 0);
    }
    // a split of the full root leaf leaves the old root, a new block and a new root
    EXPECT_EQ(s->HOT_BLK_NO, 2);
    EXPECT_EQ(s->ROOT_BLK_NO, 2);
    auto root = image(s, 2);
    EXPECT_EQ(root[BLK_OFF_TYPE] & 0x7F, BLK_RT_BRANCH);
    EXPECT_EQ(get_u16le(root.data() + BLK_OFF_SLOTS), 2);
    // a row inside one child's rectangle changes no rectangle: no item 57
    rt_items.clear();
    RtLRow in = row(10, 10, 20, 20, 9999);
    ASSERT_EQ(rtlet_insert(s, &in), 0);
    for (auto& it : rt_items) EXPECT_NE(get_u16le(it.data()), 57);
    EXPECT_EQ(image(s, 2), root);
    // one beyond both widens one of them
    rt_items.clear();
    RtLRow out = row(2000, 2000, 2001, 2001, 10000);
    ASSERT_EQ(rtlet_insert(s, &out), 0);
    bool widened = false;
    for (auto& it : rt_items) widened |= get_u16le(it.data()) == 57;
    EXPECT_TRUE(widened);
    EXPECT_EQ(find(s, {{1999, 1999, 2000, 2000}}), (std::vector<long long>{10000}));
}

TEST_F(RtTest, ManyLevelsInABigChunk) {
    // 4 MB chunks: enough blocks for non-leaf splits
    set_chunk_mb(4);
    Tablespace* big = make("D4", {{"/DATA/D4.DBF", 16, -1, 4}});
    ASSERT_NE(big, nullptr);
    Store* st = create_store(900, 0, STORE_MAJOR, 0, 0, 0, big->id);
    ASSERT_NE(st, nullptr);
    std::mt19937 g(3);
    Ref ref;
    int rc = 0, i = 0;
    for (; i < 200000 && (st->ROOT_BLK_NO < 0 || depth(st) < 3); i++) {
        double x = g() % 100000, y = g() % 100000;
        RtLRow r = row(x, y, x + 1, y + 1, i);
        rc = rtlet_insert(st, &r);
        ASSERT_EQ(rc, 0) << i;
        ref.push_back(r);
    }
    EXPECT_GE(depth(st), 3);
    int leaves = 0;
    check_covers(st, st->ROOT_BLK_NO, nullptr, leaves);
    EXPECT_EQ(rtlet_count(st), int(ref.size()));
    EXPECT_EQ(find(st, {{0, 0, 5000, 5000}}), brute(ref, {{0, 0, 5000, 5000}}));
    // the let fills: 47 once fewer than the reserve of blocks is left, nothing half done
    for (;; i++) {
        double x = g() % 100000, y = g() % 100000;
        RtLRow r = row(x, y, x, y, i);
        rc = rtlet_insert(st, &r);
        if (rc) break;
        ref.push_back(r);
    }
    EXPECT_EQ(rc, ERR_DISK_SPACE);
    EXPECT_GE(st->HOT_BLK_NO, g_chunk_size / g_blk_size - RT_SPLIT_RESERVE - 1);
    EXPECT_EQ(rtlet_count(st), int(ref.size()));
    EXPECT_EQ(find(st, {{0, 0, 100000, 100000}}).size(), ref.size());
}

TEST_F(RtTest, DeletesDownToAnEmptyLet) {
    std::mt19937 g(11);
    Ref ref;
    for (int i = 0; i < 800; i++) {
        double x = g() % 300, y = g() % 300;
        RtLRow r = row(x, y, x + g() % 5, y + g() % 5, i);
        ASSERT_EQ(rtlet_insert(s, &r), 0);
        ref.push_back(r);
    }
    std::shuffle(ref.begin(), ref.end(), g);
    RtLRow missing = row(1, 2, 3, 4, 123456);
    EXPECT_EQ(rtlet_delete(s, &missing), ERR_ROW_NOT_FOUND);
    while (!ref.empty()) {
        RtLRow r = ref.back();
        ref.pop_back();
        ASSERT_EQ(rtlet_delete(s, &r), 0);
        EXPECT_EQ(rtlet_delete(s, &r), ERR_ROW_NOT_FOUND);
        if (ref.size() % 97 == 0) {
            for (auto& q : queries()) EXPECT_EQ(find(s, {q}), brute(ref, {q}));
            EXPECT_EQ(rtlet_count(s), int(ref.size()));
        }
    }
    EXPECT_TRUE(find(s, {{-1e300, -1e300, 1e300, 1e300}}).empty());
    // an emptied let takes rows again
    RtLRow again = row(1, 1, 1, 1, 5);
    ASSERT_EQ(rtlet_insert(s, &again), 0);
    EXPECT_EQ(find(s, {{0, 0, 2, 2}}), (std::vector<long long>{5}));
}

TEST_F(RtTest, OnlyTheMajorCopyTakesRows) {
    Store* copy = new_let(55, STORE_COPY);
    RtLRow r = row(0, 0, 1, 1, 1);
    EXPECT_EQ(rtlet_insert(copy, &r), ERR_NOT_MAJOR_COPY);
    EXPECT_EQ(rtlet_delete(copy, &r), ERR_NOT_MAJOR_COPY);
    EXPECT_EQ(copy->ROOT_BLK_NO, -1);
}

Rect* rl(std::initializer_list<Rect> v) {
    auto* r = static_cast<Rect*>(mc_alloc0(curr_mem(), sizeof(Rect) * (v.size() ? v.size() : 1)));
    int i = 0;
    for (auto& x : v) r[i++] = x;
    return r;
}

TEST(RtRects, IntersectionAndUnion) {
    Rect* out;
    // disjoint singles: nothing, a null array
    EXPECT_EQ(rects_inter(1, rl({{0, 0, 1, 1}}), 1, rl({{2, 2, 3, 3}}), &out), 0);
    EXPECT_EQ(out, nullptr);
    // an empty side: nothing
    EXPECT_EQ(rects_inter(0, nullptr, 1, rl({{2, 2, 3, 3}}), &out), 0);
    EXPECT_EQ(out, nullptr);
    // touching rectangles keep their common edge
    ASSERT_EQ(rects_inter(1, rl({{0, 0, 1, 1}}), 1, rl({{1, 0, 2, 1}}), &out), 1);
    EXPECT_EQ(out[0].x1, 1);
    EXPECT_EQ(out[0].x2, 1);
    mc_free(out);
    // (a1 or a2) and (b1 or b2): every pair that overlaps, so a value inside a1 and b1
    // is still searched when b2 lies elsewhere
    ASSERT_EQ(rects_inter(2, rl({{0, 0, 10, 10}, {100, 100, 110, 110}}), 2, rl({{5, 5, 6, 6}, {105, 105, 200, 200}}), &out), 2);
    EXPECT_EQ(out[0].x1, 5);
    EXPECT_EQ(out[0].x2, 6);
    EXPECT_EQ(out[1].x1, 105);
    EXPECT_EQ(out[1].x2, 110);
    mc_free(out);
    // union: an empty side gives the other list itself
    Rect* b = rl({{1, 2, 3, 4}});
    EXPECT_EQ(rects_union(0, nullptr, 1, b, &out), 1);
    EXPECT_EQ(out, b);
    EXPECT_EQ(rects_union(1, b, 0, nullptr, &out), 1);
    EXPECT_EQ(out, b);
    ASSERT_EQ(rects_union(1, b, 2, rl({{5, 5, 5, 5}, {6, 6, 6, 6}}), &out), 3);
    EXPECT_EQ(out[0].x1, 1);
    EXPECT_EQ(out[2].x1, 6);
    mc_free(out);
    // geometry: points have no area; a point inside a box meets it
    EXPECT_EQ(rect_area({1, 1, 1, 1}), 0);
    EXPECT_EQ(rect_area({0, 0, 2, 3}), 6);
    EXPECT_TRUE(rect_meets({1, 1, 1, 1}, {0, 0, 2, 2}));
}

TEST_F(RtTest, ReplayAfterACrashRebuildsTheSameLet) {
    std::mt19937 g(5);
    Ref ref;
    for (int i = 0; i < 1500; i++) {
        double x = g() % 1000, y = g() % 1000;
        RtLRow r = row(x, y, x + g() % 20, y + g() % 20, i);
        ASSERT_EQ(rtlet_insert(s, &r), 0);
        ref.push_back(r);
        if (i % 7 == 0) {
            ASSERT_EQ(rtlet_delete(s, &ref[size_t(i / 2)]), 0);
            ref.erase(ref.begin() + i / 2);
        }
    }
    int hot = s->HOT_BLK_NO, root = s->ROOT_BLK_NO;
    uint64_t lsn = s->LSN;
    std::vector<std::vector<uint8_t>> blocks;
    for (int b = 0; b <= hot; b++) blocks.push_back(image(s, b));
    auto items = rt_items;
    bool saw[8] = {};
    for (auto& it : items) saw[get_u16le(it.data()) - 55] = true;
    for (int code : {55, 56, 57, 58, 59, 60, 61}) EXPECT_TRUE(saw[code - 55]) << code;
    // the crash: none of the let's blocks reached the disk; replay twice. A parent widened
    // on the way down and then given a split's new half carries three items of one change
    // number: replayed onto the zeroed parent, all three must apply.
    for (int round = 0; round < 2; round++) {
        if (round == 0)
            for (int b = 0; b <= hot; b++) put_image(s, b, std::vector<uint8_t>(size_t(g_blk_size), 0));
        for (auto& it : items) {
            RedoApplier fn = redo_applier_of(get_u16le(it.data()));
            ASSERT_NE(fn, nullptr);
            ASSERT_EQ(fn(it.data()), 1) << get_u16le(it.data());
        }
        EXPECT_EQ(s->LSN, lsn);
        s->ROOT_BLK_NO = int16_t(root);
        for (int b = 0; b <= hot; b++) {
            auto got = image(s, b), want = blocks[size_t(b)];
            for (auto* v : {&got, &want}) {
                (*v)[8] = (*v)[9] = 0;
                for (int i = 20; i < 24; i++) (*v)[size_t(i)] = 0;
            }
            EXPECT_EQ(got, want) << "block " << b << " round " << round;
        }
        for (auto& q : queries()) EXPECT_EQ(find(s, {q}), brute(ref, {q}));
    }
    // a missing store: 0
    auto it = items.back();
    put_u32le(it.data() + 16, 999999);
    EXPECT_EQ(redo_applier_of(get_u16le(it.data()))(it.data()), 0);
    // an item 59 replayed twice leaves one entry
    for (auto& x : items)
        if (get_u16le(x.data()) == 59) {
            int blk = int16_t(get_u16le(x.data() + 20));
            auto before = image(s, blk);
            redo_rtree_insert(x.data());
            EXPECT_EQ(get_u16le(image(s, blk).data() + BLK_OFF_SLOTS), get_u16le(before.data() + BLK_OFF_SLOTS));
            break;
        }
}

TEST_F(RtTest, CopiesFollowTheMajorCopyMessageByMessage) {
    Store* copy = new_let(8, STORE_COPY);
    std::mt19937 g(9);
    Ref ref;
    for (int i = 0; i < 700; i++) {
        double x = g() % 500, y = g() % 500;
        RtLRow r = row(x, y, x + 3, y + 3, i);
        ASSERT_EQ(rtlet_insert(s, &r), 0);
        ref.push_back(r);
    }
    ASSERT_EQ(rtlet_delete(s, &ref[10]), 0);
    ref.erase(ref.begin() + 10);
    auto msgs = rt_msgs;
    bool split = false;
    for (auto& m : msgs) {
        split |= m.first == SYNC_RT_SPLIT;
        on_sync_rtlet_msg(m.first, copy->STORE_NO, m.second.data(), int(m.second.size()));
    }
    EXPECT_TRUE(split);
    EXPECT_EQ(copy->ROOT_BLK_NO, s->ROOT_BLK_NO);
    EXPECT_EQ(copy->HOT_BLK_NO, s->HOT_BLK_NO);
    for (int b = 0; b <= s->HOT_BLK_NO; b++) {
        auto x = image(s, b), y = image(copy, b);
        for (auto* v : {&x, &y}) {
            (*v)[8] = (*v)[9] = 0;
            for (int i = 20; i < 24; i++) (*v)[size_t(i)] = 0;
        }
        EXPECT_EQ(x, y) << b;
    }
    // a major copy ignores them; a short payload is refused; a missing store is 847
    auto m = msgs[1];
    on_sync_rtlet_msg(m.first, s->STORE_NO, m.second.data(), int(m.second.size()));
    EXPECT_EQ(rtlet_count(s), int(ref.size()));
    EXPECT_EQ(catch_ex([&] { on_sync_rtlet_msg(m.first, copy->STORE_NO, m.second.data(), 5); }).number,
              ERR_COPY_IDX_REC_EMPTY);
    EXPECT_EQ(catch_ex([&] { on_sync_rtlet_msg(m.first, 999999, m.second.data(), int(m.second.size())); }).number,
              ERR_STORE_SWITCHING);
}

TEST_F(RtTest, SplitDividesTheLeavesAndRebuildCoversThem) {
    std::mt19937 g(21);
    Ref ref;
    for (int i = 0; i < 4000; i++) {
        double x = g() % 1000, y = g() % 1000;
        RtLRow r = row(x, y, x, y, i);
        ASSERT_EQ(rtlet_insert(s, &r), 0);
        ref.push_back(r);
    }
    std::vector<int16_t> b1(static_cast<size_t>(cpb())), b2(static_cast<size_t>(cpb()));
    int n1 = 0, n2 = 0;
    rtlet_split_blks(s, b1.data(), n1, b2.data(), n2);
    int leaves = 0;
    check_covers(s, s->ROOT_BLK_NO, nullptr, leaves);
    EXPECT_EQ(n1 + n2, leaves);
    EXPECT_GT(n1, 0);
    EXPECT_GT(n2, 0);
    std::set<int16_t> all(b1.begin(), b1.begin() + n1);
    all.insert(b2.begin(), b2.begin() + n2);
    EXPECT_EQ(int(all.size()), leaves);
    // copy group 1's leaves into blocks 0.. of a fresh let and build its upper levels
    Store* dst = new_let(300);
    std::vector<long long> want;
    for (int i = 0; i < n1; i++) {
        auto v = image(s, b1[size_t(i)]);
        put_image(dst, i, v);
        int n = get_u16le(v.data() + BLK_OFF_SLOTS);
        for (int k = 0; k < n; k++) {
            long long p;
            memcpy(&p, v.data() + BLK_HEADER_SIZE + k * RTL_SIZE + 32, 8);
            want.push_back(p);
        }
    }
    rtlet_rebuild_nlblks(dst, n1, true);
    EXPECT_EQ(dst->ROOT_BLK_NO, n1 == 1 ? 0 : n1);
    EXPECT_EQ(dst->HOT_BLK_NO, n1 == 1 ? 0 : n1);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(find(dst, {{-1, -1, 2000, 2000}}), want);
    int l2 = 0;
    check_covers(dst, dst->ROOT_BLK_NO, nullptr, l2);
    EXPECT_EQ(l2, n1);
    // two leaves: one parent at block 2, the root
    Store* two = new_let(301);
    put_image(two, 0, image(s, b1[0]));
    put_image(two, 1, image(s, b2[0]));
    rtlet_rebuild_nlblks(two, 2, false);
    EXPECT_EQ(two->ROOT_BLK_NO, 2);
    EXPECT_EQ(two->HOT_BLK_NO, 2);
    // none: empty; one: block 0 is the root
    Store* none = new_let(302);
    rtlet_rebuild_nlblks(none, 0, false);
    EXPECT_EQ(none->ROOT_BLK_NO, -1);
}

}  // namespace
