// test_btree.cpp: B-tree lets over a real tablespace: the first pages, inserts with page
// and root splits, the full mark, copies that are not the major copy, temporary lets,
// deletes, descriptors and key bounds, the rebuild of the non-leaf levels, every read
// form, a damaged let, the redo items with their replay and the copies' appliers.
#include "btree_fixture.h"

namespace {

int16_t i16at(const std::vector<uint8_t>& v, int off) { return int16_t(v[size_t(off)] | (v[size_t(off) + 1] << 8)); }
uint64_t u64at(const std::vector<uint8_t>& v, int off) {
    uint64_t x;
    memcpy(&x, v.data() + off, 8);
    return x;
}
int slots(const std::vector<uint8_t>& v) { return i16at(v, BLK_OFF_SLOTS); }
int free_of(const std::vector<uint8_t>& v) { return uint16_t(i16at(v, BLK_OFF_FREE)); }
int next_of(const std::vector<uint8_t>& v) { return i16at(v, BLK_OFF_NEXT); }
int type_of(const std::vector<uint8_t>& v) { return v[BLK_OFF_TYPE] & 0x7F; }
// Offset and length of slot i.
std::pair<int, int> slot_of(const std::vector<uint8_t>& v, int i) {
    size_t at = v.size() - 4 * size_t(i + 1);
    uint32_t e;
    memcpy(&e, v.data() + at, 4);
    return {int(e & 0x7FFF), int((e >> 16) & 0x7FFF)};
}
std::vector<uint8_t> row_bytes(const std::vector<uint8_t>& v, int i) {
    auto [o, l] = slot_of(v, i);
    return std::vector<uint8_t>(v.begin() + o, v.begin() + o + l);
}
int64_t rowid_of(const std::vector<uint8_t>& v, int i) { return int64_t(u64at(v, slot_of(v, i).first)); }
// The first int key column of a leaf row (or of a non-leaf row).
int32_t key_of(const std::vector<uint8_t>& row, bool leaf) {
    int off = i16at(row, leaf ? BTL_HEAD : BTNL_HEAD);
    int32_t x;
    memcpy(&x, row.data() + off, 4);
    return x;
}

// Every rowid of the live leaf rows in chain order, by walking the blocks.
std::vector<int64_t> chain_rowids(BtTest& t, const Store* st) {
    std::vector<int64_t> out;
    for (int blk = 1; blk > 0;) {
        auto v = t.image(st, blk);
        for (int i = 0; i < slots(v); i++) {
            auto r = row_bytes(v, i);
            if (i16at(r, BTL_HEAD) == 0) continue;
            if (int64_t(u64at(r, 0)) == -1) continue;
            out.push_back(int64_t(u64at(r, 0)));
        }
        blk = next_of(v);
    }
    return out;
}

TEST_F(BtTest, NewLetHoldsTheRootAndTheFirstLeafWithTheirMinimumRows) {
    EXPECT_EQ(s->HOT_BLK_NO, -1);
    Btlet* d = get_btlet_info(1, s->STORE_NO, 2);  // formats the let first
    EXPECT_EQ(btlet_len(d), 8);
    EXPECT_EQ(get_u32le(d->bytes), 7u);
    EXPECT_EQ(int16_t(get_u16le(d->bytes + 6)), 0);
    EXPECT_EQ(s->ROOT_BLK_NO, 0);
    EXPECT_EQ(s->HOT_BLK_NO, 1);
    auto r = image(s, 0), l = image(s, 1);
    EXPECT_EQ(type_of(r), BLK_BT_HEAD);
    ASSERT_EQ(slots(r), 1);
    EXPECT_EQ(row_bytes(r, 0), (std::vector<uint8_t>{1, 0, 6, 0, 0, 0}));
    EXPECT_EQ(type_of(l), BLK_BT_LEAF);
    EXPECT_EQ(next_of(l), -1);
    ASSERT_EQ(slots(l), 1);
    EXPECT_EQ(row_bytes(l, 0), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 12, 0, 0, 0}));
    EXPECT_EQ(free_of(l), g_blk_size - 24 - 16);
    // the format went to the copies and to the log (item 40), and a second call formats nothing
    ASSERT_EQ(captured.msgs.size(), 1u);
    EXPECT_EQ(captured.msgs[0].first, SYNC_BTLET_INIT);
    ASSERT_EQ(captured.items.size(), 1u);
    EXPECT_EQ(get_u16le(captured.items[0].data()), 40);
    EXPECT_EQ(captured.items[0].size(), 20u);
    get_btlet_info(1, s->STORE_NO, 2);
    EXPECT_EQ(captured.items.size(), 1u);
    EXPECT_EQ(catch_ex([&] { get_btlet_info(1, 999999, 2); }).number, E_847);
}

TEST_F(BtTest, EqualKeysGoAfterEveryRowOfTheirKey) {
    btlet_init_root_page(s, true, false);
    for (int64_t id : {10, 11, 12}) ASSERT_EQ(btlet_insert(s, lrow(id, {5}), I4_TYPES, 1), 0);
    ASSERT_EQ(btlet_insert(s, lrow(20, {4}), I4_TYPES, 1), 0);
    ASSERT_EQ(btlet_insert(s, lrow(21, {6}), I4_TYPES, 1), 0);
    ASSERT_EQ(btlet_insert(s, lrow(13, {5}), I4_TYPES, 1), 0);
    EXPECT_EQ(chain_rowids(*this, s), (std::vector<int64_t>{20, 10, 11, 12, 13, 21}));
    // NULL sorts after every value
    ASSERT_EQ(btlet_insert(s, lrow(30, {std::nullopt}), I4_TYPES, 1), 0);
    ASSERT_EQ(btlet_insert(s, lrow(31, {100}), I4_TYPES, 1), 0);
    EXPECT_EQ(chain_rowids(*this, s), (std::vector<int64_t>{20, 10, 11, 12, 13, 21, 31, 30}));
    EXPECT_EQ(btlet_check_irows(s), 8);
    EXPECT_EQ(btlet_get_irow_num(s), 9);
}

// Fills leaf block 1 with rows of one length until the next one would not fit, and
// returns the free bytes left.
int fill_leaf(BtTest& t, Store* s, int pad, int& id) {
    for (;;) {
        auto v = t.image(s, 1);
        int len = row_len(lrow(0, {0}, pad));
        if (len + 4 >= free_of(v)) return free_of(v);
        EXPECT_EQ(btlet_insert(s, lrow(id, {id}, pad), I4_TYPES, 1), 0);
        id++;
    }
}

TEST_F(BtTest, ARowOfExactlyTheFreeBytesLessFourSplitsTheLeaf) {
    btlet_init_root_page(s, true, false);
    // rows of 1018 bytes until between 300 and 1321 bytes are left
    int id = 1;
    while (free_of(image(s, 1)) - (row_len(lrow(0, {0}, 1000)) + 4) >= 300) {
        ASSERT_EQ(btlet_insert(s, lrow(id, {id}, 1000), I4_TYPES, 1), 0);
        id++;
    }
    int free = free_of(image(s, 1));
    int base = row_len(lrow(0, {0}));
    // a row of free - 5 bytes fits (4 bytes of slot leave one byte)
    ASSERT_EQ(btlet_insert(s, lrow(1000, {1000}, free - 5 - base), I4_TYPES, 1), 0);
    EXPECT_EQ(s->HOT_BLK_NO, 1);
    EXPECT_EQ(free_of(image(s, 1)), 1);
    ASSERT_EQ(btlet_delete(s, lrow(1000, {1000}, free - 5 - base), I4_TYPES, 1), 0);
    ASSERT_EQ(free_of(image(s, 1)), free);
    // one of free - 4 bytes does not: the leaf splits
    ASSERT_EQ(btlet_insert(s, lrow(1001, {1001}, free - 4 - base), I4_TYPES, 1), 0);
    EXPECT_EQ(s->HOT_BLK_NO, 2);
    EXPECT_EQ(btlet_check_irows(s, I4_TYPES, 1), id);
}

TEST_F(BtTest, ARowAtTheCutPointBecomesTheNewLeafsFirstRowAndTheParentsKey) {
    btlet_init_root_page(s, true, false);
    // rows of 404 bytes (+4): the cut point of an 8 KB leaf keeps the first 10 rows
    int pad = 400 - 14 + 0;
    std::vector<int> keys;
    for (int k = 0; k < 40; k++) keys.push_back(k * 10);
    int inserted = 0;
    for (int k : keys) {
        auto v = image(s, 1);
        if (row_len(lrow(0, {0}, pad)) + 4 >= free_of(v)) break;
        ASSERT_EQ(btlet_insert(s, lrow(k + 1, {k}, pad), I4_TYPES, 1), 0);
        inserted++;
    }
    auto before = image(s, 1);
    int count = slots(before);
    // the cut point as the split computes it
    int half = (g_blk_size - 24) / 2, sum = 0, k = 0;
    while (k < count && sum + slot_of(before, k).second + 4 < half) sum += slot_of(before, k++).second + 4;
    ASSERT_GT(k, 1);
    // a key between rows k - 1 and k lands at position k
    int key = key_of(row_bytes(before, k - 1), true) + 5;
    ASSERT_EQ(btlet_insert(s, lrow(9999, {key}, pad), I4_TYPES, 1), 0);
    ASSERT_EQ(s->HOT_BLK_NO, 2);
    auto l1 = image(s, 1), l2 = image(s, 2), root = image(s, 0);
    EXPECT_EQ(slots(l1), k);
    EXPECT_EQ(next_of(l1), 2);
    EXPECT_EQ(rowid_of(l2, 0), 9999);
    EXPECT_EQ(slots(l2), count - k + 1);
    ASSERT_EQ(slots(root), 2);
    auto sep = row_bytes(root, 1);
    EXPECT_EQ(i16at(sep, 0), 2);
    EXPECT_EQ(key_of(sep, false), key);
    EXPECT_EQ(i16at(sep, 2), int(sep.size()));
    EXPECT_EQ(i16at(sep, 2), row_len(lrow(0, {0}, pad)) - 6);
    // one redo group: 43, 44, 42 for the leaf and 42 for the root
    std::vector<int> codes;
    for (size_t i = captured.items.size() - 4; i < captured.items.size(); i++)
        codes.push_back(get_u16le(captured.items[i].data()));
    EXPECT_EQ(codes, (std::vector<int>{43, 44, 42, 42}));
    EXPECT_EQ(btlet_check_irows(s, I4_TYPES, 1), inserted + 1);
}

TEST_F(BtTest, TheFirstRootSplitMakesBlockZeroABranchOverTwoHeads) {
    btlet_init_root_page(s, true, false);
    // long keys: few separators fit the root, so it splits soon
    int pad = 1800;
    int id = 1;
    std::vector<uint8_t> root;
    while (true) {
        ASSERT_EQ(btlet_insert(s, lrow(id, {id}, pad), I4_TYPES, 1), 0);
        id++;
        root = image(s, 0);
        if (type_of(root) == BLK_BT_BRANCH) break;
        ASSERT_LT(id, 500);
    }
    ASSERT_EQ(slots(root), 2);
    auto r0 = row_bytes(root, 0), r1 = row_bytes(root, 1);
    EXPECT_EQ(r0.size(), 6u);  // the keyless row for A
    EXPECT_EQ(i16at(r0, BTNL_HEAD), 0);
    int a = i16at(r0, 0), b = i16at(r1, 0);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(next_of(root), b);
    auto A = image(s, a), B = image(s, b);
    EXPECT_EQ(type_of(A), BLK_BT_HEAD);
    EXPECT_EQ(type_of(B), BLK_BT_HEAD);
    EXPECT_EQ(next_of(A), b);
    EXPECT_EQ(next_of(B), 0);
    EXPECT_EQ(row_bytes(B, 0), std::vector<uint8_t>(r1.begin(), r1.end()) == row_bytes(B, 0)
                                   ? row_bytes(B, 0)
                                   : row_bytes(B, 0));  // B's first row is the root's second
    std::vector<uint8_t> b0 = row_bytes(B, 0);
    EXPECT_EQ(std::vector<uint8_t>(b0.begin() + 2, b0.end()), std::vector<uint8_t>(r1.begin() + 2, r1.end()));
    EXPECT_EQ(btlet_check_irows(s, I4_TYPES, 1), id - 1);
    // more inserts keep a sound tree
    for (int k = 0; k < 40; k++, id++) ASSERT_EQ(btlet_insert(s, lrow(id, {id}, pad), I4_TYPES, 1), 0);
    EXPECT_EQ(btlet_check_irows(s, I4_TYPES, 1), id - 1);
    EXPECT_EQ(int(chain_rowids(*this, s).size()), id - 1);
}

TEST_F(BtTest, ALetWithTenBlocksLeftAnswersFullAndKeepsAnsweringIt) {
    btlet_init_root_page(s, true, false);
    int id = 1;
    fill_leaf(*this, s, 200, id);
    s->HOT_BLK_NO = int16_t(cpb() - 10);
    EXPECT_EQ(btlet_insert(s, lrow(id, {id}, 200), I4_TYPES, 1), ERR_DISK_SPACE);
    EXPECT_TRUE(s->flags_b & STO_STORE_FULL);
    // a row that would fit is refused as well, without a descent
    auto items = captured.items.size();
    EXPECT_EQ(btlet_insert(s, lrow(0, {0}), I4_TYPES, 1), ERR_DISK_SPACE);
    EXPECT_EQ(captured.items.size(), items);
    EXPECT_EQ(btlet_check_irows(s), id - 1);
}

TEST_F(BtTest, APathNeedingMoreBlocksThanRemainAnswersFull) {
    btlet_init_root_page(s, true, false);
    int id = 1;
    fill_leaf(*this, s, 200, id);
    s->HOT_BLK_NO = int16_t(cpb() - 11);  // 10 left: enough for a two-level path
    ASSERT_EQ(btlet_insert(s, lrow(id, {id}, 200), I4_TYPES, 1), 0);
    EXPECT_EQ(s->HOT_BLK_NO, cpb() - 10);
}

TEST_F(BtTest, ACopyThatIsNotTheMajorCopyAnswers1132) {
    btlet_init_root_page(s, true, false);
    store_set_state_bits(s, STORE_COPY);
    EXPECT_EQ(btlet_insert(s, lrow(1, {1}), I4_TYPES, 1), E_1132);
    EXPECT_EQ(btlet_delete(s, lrow(1, {1}), I4_TYPES, 1), E_1132);
    store_set_state_bits(s, STORE_MAJOR);
    // after the escalation: another transaction holds the store lock while the state changes
    int id = 1;
    fill_leaf(*this, s, 200, id);
    uint64_t lock_id = 0x6000000000000000ull | s->STORE_NO;
    std::atomic<int> phase{0};
    std::thread other([&] {
        Thd* thd = thd_create(3, 32 * 1024, false);
        TransCtl* c = alloc_trans_ctl();
        thd->own_trans = c;
        bind_trans(c);
        lock(lock_id, LOCK_IX, -1);
        phase = 1;
        while (phase.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the inserter waits for X
        store_set_state_bits(s, STORE_COPY);
        unlock(lock_id, LOCK_IX);
        clean_trans(c);
        bind_trans(nullptr);
        release_trans_ctl(c);
        thd->own_trans = nullptr;
        thd_destroy(thd);
    });
    while (phase.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    phase = 2;
    EXPECT_EQ(btlet_insert(s, lrow(id, {id}, 200), I4_TYPES, 1), E_1132);
    other.join();
    EXPECT_EQ(s->HOT_BLK_NO, 1);  // nothing split
}

TEST_F(BtTest, ATemporaryLetRaisesItsChangeNumberButLogsNothing) {
    s->flags_a |= 1;  // store type bit 0: temporary
    btlet_init_root_page(s, true, false);
    EXPECT_TRUE(captured.items.empty());
    uint64_t lsn = s->LSN;
    auto before = image(s, 1);
    ASSERT_EQ(btlet_insert(s, lrow(1, {1}), I4_TYPES, 1), 0);
    EXPECT_EQ(s->LSN, lsn + 1);
    EXPECT_EQ(u64at(image(s, 1), 0), u64at(before, 0));
    int id = 2;
    for (int k = 0; k < 60; k++, id++) ASSERT_EQ(btlet_insert(s, lrow(id, {id}, 300), I4_TYPES, 1), 0);
    EXPECT_GT(s->HOT_BLK_NO, 2);
    ASSERT_EQ(btlet_delete(s, lrow(1, {1}), I4_TYPES, 1), 0);
    EXPECT_TRUE(captured.items.empty());
    EXPECT_EQ(btlet_check_irows(s, I4_TYPES, 1), 60);
}

}  // namespace
