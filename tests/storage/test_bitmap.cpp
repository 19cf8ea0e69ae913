// test_bitmap.cpp: bitmap lets over a real tablespace: the first pages and the header,
// bits of one group sharing an entry, splits and root splits checked against a reference,
// the full mark, copies that are not the major copy, range reads with bound codes and
// prefixes, replay of the redo items after a simulated crash, and the copies' appliers.
#include <set>

#include "btree_fixture.h"
#include "storage/bitmap/bmplet.h"

namespace {

using BmpKindTest = LetKindTest<&test_bmplet_redo_hook, &sync_bmplet_capture>;
auto& bmp_items = BmpKindTest::items;
auto& bmp_msgs = BmpKindTest::msgs;

uint8_t KEY_TYPES[2] = {TYPE_I4, TYPE_CHAR};

// An index row of (int, text) at position pos; a missing text is NULL.
BmpLRow* brow(int64_t pos, std::optional<int32_t> k, std::optional<std::string> t = std::nullopt) {
    const void* p[2] = {nullptr, nullptr};
    int l[2] = {0, 0};
    int32_t kv = k ? *k : 0;
    if (k) p[0] = &kv, l[0] = 4;
    if (t) p[1] = t->data(), l[1] = int(t->size());
    return make_bmplrow(pos, p, l, 2);
}

struct BmpTest : BmpKindTest {
    int ins(Store* st, int64_t pos, int k, const std::string& t = "") {
        return bmplet_insert(st, brow(pos, k, t), KEY_TYPES, 2);
    }
    int del(Store* st, int64_t pos, int k, const std::string& t = "") {
        return bmplet_delete(st, brow(pos, k, t), KEY_TYPES, 2);
    }
    // Positions of keys with first column in [a, b] (bound codes when given).
    std::vector<long long> range(Store* st, KCol a, KCol b) {
        KeyBuf lo = make_key({a}), hi = make_key({b});
        XVector1K<long long> out;
        bmplet_get_rowposs(st, lo.k(), hi.k(), 2, out);
        return to_vec(out);
    }
};

TEST_F(BmpTest, ANewLetHasTheSentinelAndAKeylessHeader) {
    Bmplet* h = get_bmplet_info(0, s->STORE_NO, 2);
    EXPECT_EQ(bmplet_len(h), 8);
    EXPECT_EQ(bmplet_gsto(h), s->GSTO_NO);
    EXPECT_EQ(int16_t(h->bytes[6] | (h->bytes[7] << 8)), 0);
    EXPECT_EQ(s->ROOT_BLK_NO, 0);
    EXPECT_EQ(s->HOT_BLK_NO, 1);
    EXPECT_EQ(bmplet_get_irow_num(s), 1u);
    EXPECT_TRUE(range(s, lo(), hi()).empty());
    EXPECT_EQ(del(s, 5, 1), ERR_ROW_NOT_FOUND);
    ASSERT_EQ(bmp_items.size(), 1u);
    EXPECT_EQ(get_u16le(bmp_items[0].data()), 70);
    EXPECT_EQ(blk_type_of(image(s, 0)), BLK_BMP_HEAD);
    EXPECT_EQ(blk_type_of(image(s, 1)), BLK_BMP_LEAF);
    // a second call finds the let formatted and writes nothing
    get_bmplet_info(0, s->STORE_NO, 2);
    EXPECT_EQ(bmp_items.size(), 1u);
    EXPECT_EQ(catch_ex([&] { get_bmplet_info(0, 999999, 2); }).number, ERR_STORE_SWITCHING);
}

TEST_F(BmpTest, PositionsOfOneGroupShareAnEntryAndBitsComeOutInOrder) {
    get_bmplet_info(0, s->STORE_NO, 2);
    ASSERT_EQ(ins(s, 64 + 5, 7), 0);
    ASSERT_EQ(ins(s, 64 + 1, 7), 0);
    ASSERT_EQ(ins(s, 128, 7), 0);   // the next group: a second entry
    ASSERT_EQ(ins(s, 64 + 2, 8), 0);  // another key
    EXPECT_EQ(bmplet_get_irow_num(s), 4u);
    EXPECT_EQ(range(s, {7}, {7}), (std::vector<long long>{65, 69, 128}));
    EXPECT_EQ(range(s, lo(), hi()), (std::vector<long long>{65, 69, 128, 66}));
    // setting a set bit again answers 0 and logs it again
    bmp_items.clear();
    ASSERT_EQ(ins(s, 69, 7), 0);
    ASSERT_EQ(bmp_items.size(), 1u);
    EXPECT_EQ(get_u16le(bmp_items[0].data()), 75);
    // clearing: twice is fine; the entry stays with no bits
    EXPECT_EQ(del(s, 69, 7), 0);
    EXPECT_EQ(del(s, 69, 7), 0);
    EXPECT_EQ(del(s, 128, 7), 0);
    EXPECT_EQ(range(s, {7}, {7}), (std::vector<long long>{65}));
    EXPECT_EQ(bmplet_get_irow_num(s), 4u);
    EXPECT_EQ(del(s, 65, 9), ERR_ROW_NOT_FOUND);
    EXPECT_EQ(del(s, 200, 7), ERR_ROW_NOT_FOUND);  // no entry for that group
}

TEST_F(BmpTest, NullsAndPrefixKeys) {
    get_bmplet_info(0, s->STORE_NO, 2);
    ASSERT_EQ(bmplet_insert(s, brow(3, 1, std::string("b")), KEY_TYPES, 2), 0);
    ASSERT_EQ(bmplet_insert(s, brow(4, 1, std::nullopt), KEY_TYPES, 2), 0);
    ASSERT_EQ(bmplet_insert(s, brow(5, 1, std::string("a")), KEY_TYPES, 2), 0);
    ASSERT_EQ(bmplet_insert(s, brow(6, 2, std::string("a")), KEY_TYPES, 2), 0);
    // a key of one column covers every entry with that prefix; NULL sorts last
    EXPECT_EQ(range(s, {1}, {1}), (std::vector<long long>{5, 3, 4}));
    // a header made from an entry with a NULL column has an empty value there
    BmpLRow* r = brow(4, 1, std::nullopt);
    Bmplet* h = make_bmplet(r, 9, 2);
    EXPECT_EQ(bmplet_len(h), 6 + 4 + 4);
    // the NULL column kept its negative offset in the leaf
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(r) + offsetof(BmpLRow, bytes);  // the row runs past the fixed part
    EXPECT_LT(int16_t(raw[20] | (raw[21] << 8)), 0);
    EXPECT_EQ(bmplet_delete(s, brow(4, 1, std::nullopt), KEY_TYPES, 2), 0);
    EXPECT_EQ(range(s, {1}, {1}), (std::vector<long long>{5, 3}));
}

TEST_F(BmpTest, SplitsKeepEveryBitAndReadsEqualAReference) {
    get_bmplet_info(0, s->STORE_NO, 2);
    std::mt19937 rng(11);
    std::map<std::pair<int, std::string>, std::set<long long>> ref;
    std::string pad(300, 'x');
    for (int i = 0; i < 900; i++) {
        int k = int(rng() % 40);
        std::string t = pad + char('a' + rng() % 3);
        long long pos = (long long)(rng() % 5000);
        int r = ins(s, pos, k, t);
        if (r == ERR_DISK_SPACE) break;
        ASSERT_EQ(r, 0);
        ref[{k, t}].insert(pos);
        if (rng() % 4 == 0) {
            long long gone = *ref[{k, t}].begin();
            ASSERT_EQ(del(s, gone, k, t), 0);
            ref[{k, t}].erase(gone);
        }
    }
    EXPECT_EQ(blk_type_of(image(s, 0)), BLK_BMP_BRANCH);  // the root split at least once
    for (int a = 0; a < 40; a += 7) {
        std::vector<long long> want;
        for (auto& [key, set] : ref)
            if (key.first >= a && key.first <= a + 3) want.insert(want.end(), set.begin(), set.end());
        std::vector<long long> got = range(s, {a}, {a + 3});
        std::multiset<long long> g(got.begin(), got.end()), w(want.begin(), want.end());
        EXPECT_EQ(g, w) << a;
    }
    std::set<int> codes;
    for (auto& it : bmp_items) {
        codes.insert(get_u16le(it.data()));
        EXPECT_EQ(xsize_of(it.data()), it.size()) << get_u16le(it.data());
    }
    EXPECT_EQ(codes, (std::set<int>{70, 71, 72, 73, 74, 75, 76}));
}

// The root's last entry names block 0: the descent of a key above every separator
// cannot follow it. An insert raises ERR_BLK_ERROR at level 7 as for any damaged block; a removal ERR_BLK_ERROR, as
// its walk along a damaged leaf chain does.
TEST_F(BmpTest, ABrokenChildLinkFailsAnInsertAndARemovalWithTheirLevels) {
    get_bmplet_info(0, s->STORE_NO, 2);
    std::string pad(300, 'x');
    for (int i = 0; blk_type_of(image(s, 0)) != BLK_BMP_BRANCH; i++) {
        ASSERT_LT(i, 3000);
        ASSERT_EQ(ins(s, i * 64, i, pad), 0);
    }
    break_last_root_link(s);
    OMEx in = catch_ex([&] { (void)ins(s, 5, 1000, pad); });
    EXPECT_EQ(in.level, ERR_LVL_SYSEX);
    EXPECT_EQ(in.number, ERR_BLK_ERROR);
    OMEx out = catch_ex([&] { (void)del(s, 5, 1000, pad); });
    EXPECT_EQ(out.level, ERR_LVL_ERROR);
    EXPECT_EQ(out.number, ERR_BLK_ERROR);
    // the entries below the broken link are still reached
    EXPECT_EQ(del(s, 0, 0, pad), 0);
}

TEST_F(BmpTest, AFullLetAnswers47AndACopyAnswers1132) {
    get_bmplet_info(0, s->STORE_NO, 2);
    std::string pad(900, 'y');
    int r = 0, i = 0;
    for (; i < 5000 && r == 0; i++) r = ins(s, int64_t(i) * 64, i, pad);
    EXPECT_EQ(r, ERR_DISK_SPACE);
    EXPECT_GE(s->HOT_BLK_NO, cpb() - 10 - 3);
    EXPECT_LT(s->HOT_BLK_NO, cpb());
    EXPECT_EQ(ins(s, 1, 0, pad), ERR_DISK_SPACE);  // the full mark answers at once
    EXPECT_EQ(range(s, {3}, {3}), (std::vector<long long>{3 * 64}));
    Store* copy = new_let(8, STORE_COPY);
    EXPECT_EQ(ins(copy, 1, 1), ERR_NOT_MAJOR_COPY);
    EXPECT_EQ(del(copy, 1, 1), ERR_NOT_MAJOR_COPY);
}

TEST_F(BmpTest, ReplayAfterACrashGivesTheFinalBlocks) {
    get_bmplet_info(0, s->STORE_NO, 2);
    std::mt19937 rng(5);
    std::string pad(200, 'z');
    for (int i = 0; i < 700; i++) {
        int k = int(rng() % 50);
        long long pos = (long long)(rng() % 3000);
        ASSERT_EQ(ins(s, pos, k, pad), 0);
        if (rng() % 3 == 0) {
            ASSERT_EQ(del(s, pos, k, pad), 0);
        }
    }
    int hot = s->HOT_BLK_NO;
    uint64_t lsn = s->LSN;
    std::vector<std::vector<uint8_t>> final_blocks;
    for (int b = 0; b <= hot; b++) final_blocks.push_back(masked(image(s, b)));
    auto items = bmp_items;
    // the crash: nothing of the let reached the disk; replay twice (a second recovery)
    for (int round = 0; round < 2; round++) {
        if (round == 0) {
            for (int b = 0; b <= hot; b++) put_image(s, b, std::vector<uint8_t>(size_t(g_blk_size), 0));
            s->HOT_BLK_NO = -1;
            s->ROOT_BLK_NO = -1;
            s->LSN = 0;
        }
        for (auto& it : items) {
            RedoApplier fn = redo_applier_of(get_u16le(it.data()));
            ASSERT_NE(fn, nullptr);
            ASSERT_EQ(fn(it.data()), 1) << get_u16le(it.data());
        }
        EXPECT_EQ(s->HOT_BLK_NO, hot);
        EXPECT_EQ(s->LSN, lsn);
        // A replayed bit change leaves the block's number alone, so a block whose last
        // change was one may carry an older number than before the crash.
        for (int b = 0; b <= hot; b++) {
            auto got = masked(image(s, b));
            uint64_t now, was;
            memcpy(&now, got.data(), 8);
            memcpy(&was, final_blocks[size_t(b)].data(), 8);
            EXPECT_LE(now, was) << b;
            memset(got.data(), 0, 8);
            auto want = final_blocks[size_t(b)];
            memset(want.data(), 0, 8);
            EXPECT_EQ(got, want) << b << " " << round;
        }
    }
    // a missing store: 0; a set-bit for a store of chunk 0 too
    auto it = items.back();
    put_u32le(it.data() + 16, 999999);
    EXPECT_EQ(redo_applier_of(get_u16le(it.data()))(it.data()), 0);
}

TEST_F(BmpTest, AnInsertReplayedOntoAFullBlockIsAStoreError) {
    get_bmplet_info(0, s->STORE_NO, 2);
    ASSERT_EQ(ins(s, 1, 1), 0);
    auto it72 = bmp_items.back();
    ASSERT_EQ(get_u16le(it72.data()), 72);
    auto v = image(s, 1);
    put_u64le(v.data(), 0);
    v[BLK_OFF_FREE] = 4;
    v[BLK_OFF_FREE + 1] = 0;
    put_image(s, 1, v);
    EXPECT_EQ(catch_ex([&] { redo_applier_of(72)(it72.data()); }).number, ERR_BLK_ERROR);
    thd_release_held();
    uint64_t stamp;
    memcpy(&stamp, image(s, 1).data(), 8);
    EXPECT_EQ(stamp, 0u);  // not stamped without its entry
}

TEST_F(BmpTest, CopyMessagesGiveACopyIdenticalBlocks) {
    Store* copy = new_let(8, STORE_COPY);
    get_bmplet_info(0, s->STORE_NO, 2);
    std::mt19937 rng(9);
    std::string pad(250, 'q');
    for (int i = 0; i < 500; i++) {
        int k = int(rng() % 30);
        long long pos = (long long)(rng() % 2000);
        ASSERT_EQ(ins(s, pos, k, pad), 0);
        if (rng() % 4 == 0) {
            ASSERT_EQ(del(s, pos, k, pad), 0);
        }
    }
    for (auto& [code, payload] : bmp_msgs) on_sync_bmplet_msg(code, copy->STORE_NO, payload.data(), int(payload.size()));
    ASSERT_EQ(copy->HOT_BLK_NO, s->HOT_BLK_NO);
    for (int b = 0; b <= s->HOT_BLK_NO; b++) EXPECT_EQ(masked(image(copy, b)), masked(image(s, b))) << b;
    // the major copy ignores copy messages; a short payload is refused
    auto before = image(s, 1);
    on_sync_bmplet_msg(bmp_msgs.back().first, s->STORE_NO, bmp_msgs.back().second.data(),
                       int(bmp_msgs.back().second.size()));
    EXPECT_EQ(image(s, 1), before);
    EXPECT_EQ(catch_ex([&] { on_sync_bmplet_msg(SYNC_BMPLET_INSERT, copy->STORE_NO, nullptr, 0); }).number,
              ERR_COPY_IDX_REC_EMPTY);
}

// The separators' bytes of the leaf level (copy_leaf_chain).
int copy_leaves(BmpTest& t, Store* st, Store* dst) {
    return copy_leaf_chain(t, st, dst, [](const uint8_t* r) {
        int len = int16_t(r[16] | (r[17] << 8));
        bool keyless = int16_t(r[18] | (r[19] << 8)) == 0;
        return (keyless ? BMP_KEYLESS_NL : len - 6) + 4;
    });
}

TEST_F(BmpTest, ARebuiltUpperTreeFindsWhatTheLeavesHold) {
    // one leaf: block 0 becomes a type-10 root with one separator
    get_bmplet_info(0, s->STORE_NO, 2);
    ASSERT_EQ(ins(s, 70, 4), 0);
    Store* one = new_let(8);
    bmplet_rebuild_nlblks(one, 2, copy_leaves(*this, s, one), true);
    EXPECT_EQ(one->ROOT_BLK_NO, 0);
    auto root = image(one, 0);
    EXPECT_EQ(blk_type_of(root), BLK_BMP_HEAD);
    EXPECT_EQ(int16_t(root[BLK_OFF_SLOTS] | (root[BLK_OFF_SLOTS + 1] << 8)), 1);
    EXPECT_EQ(range(one, lo(), hi()), std::vector<long long>{70});
    // many leaves: two levels or more, every position found, inserts go on
    std::mt19937 rng(21);
    std::string pad(500, 'r');
    std::vector<long long> all;
    for (int i = 0; i < 600; i++) {
        long long pos = (long long)i * 64 + (rng() % 64);
        ASSERT_EQ(ins(s, pos, int(rng() % 97), pad), 0);
    }
    std::vector<long long> want = range(s, lo(), hi());
    Store* many = new_let(9);
    bmplet_rebuild_nlblks(many, 2, copy_leaves(*this, s, many), true);
    EXPECT_EQ(blk_type_of(image(many, 0)), BLK_BMP_BRANCH);  // the leaves' separators filled more than a block
    EXPECT_EQ(range(many, lo(), hi()), want);
    EXPECT_EQ(range(many, {5}, {9}), range(s, {5}, {9}));
    EXPECT_EQ(bmplet_get_irow_num(many), bmplet_get_irow_num(s));
    ASSERT_EQ(ins(many, 1 << 20, 50, pad), 0);
    EXPECT_EQ(range(many, {50}, {50}).back(), 1 << 20);
}

}  // namespace
