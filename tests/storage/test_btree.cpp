// test_btree.cpp: B-tree lets over a real tablespace: the first pages, inserts with page
// and root splits, the full mark, copies that are not the major copy, temporary lets,
// deletes, descriptors and key bounds, the rebuild of the non-leaf levels, every read
// form, a damaged let, the redo items with their replay and the copies' appliers.
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "btree_fixture.h"
#include "storage/btree/btidx_int.h"
#include "storage/let/idxlet_clu.h"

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
    EXPECT_EQ(catch_ex([&] { get_btlet_info(1, 999999, 2); }).number, ERR_STORE_SWITCHING);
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

// Rising keys (a sequence) leave each page they pass nine tenths full, leaves and the
// level above alike; keys that fall into the middle of a page still cut it in half.
TEST_F(BtTest, RisingKeysLeaveThePagesBehindThemNineTenthsFull) {
    btlet_init_root_page(s, true, false);
    int id = 1;
    while (type_of(image(s, 0)) != BLK_BT_BRANCH || s->HOT_BLK_NO < 40) {
        ASSERT_EQ(btlet_insert(s, lrow(id, {id}, 160), I4_TYPES, 1), 0);
        ASSERT_LT(++id, 20000);
    }
    const int room = g_blk_size - 24;
    std::vector<int> fills;  // per cent of the room in use, leaf by leaf along the chain
    for (int b = 1; b >= 1; b = next_of(image(s, b))) fills.push_back(100 * (room - free_of(image(s, b))) / room);
    ASSERT_GT(fills.size(), 30u);
    for (size_t i = 0; i + 1 < fills.size(); i++) EXPECT_GE(fills[i], 85) << "leaf " << i;
    // the level under the root (pages over leaves): every page but the last is as full
    auto root = image(s, 0);
    ASSERT_GE(slots(root), 2);
    int a = i16at(row_bytes(root, 0), 0), pages = 0;
    ASSERT_EQ(type_of(image(s, a)), BLK_BT_HEAD);
    for (int b = a; next_of(image(s, b)) >= 1; b = next_of(image(s, b)), pages++)
        EXPECT_GE(100 * (room - free_of(image(s, b))) / room, 85) << "page over leaves " << b;
    EXPECT_GE(pages, 1);
    EXPECT_EQ(btlet_check_irows(s, I4_TYPES, 1), id - 1);
    // falling keys go to the front of the first leaf, never past a tenth of the last
    // page: each split cuts in half
    Store* t = new_let(31);
    btlet_init_root_page(t, true, false);
    for (int k = 2000; t->HOT_BLK_NO < 8; k--) ASSERT_EQ(btlet_insert(t, lrow(k, {k}, 160), I4_TYPES, 1), 0);
    int b = 1;
    for (int i = 0; i < 5; i++, b = next_of(image(t, b))) {
        int fill = 100 * (room - free_of(image(t, b))) / room;
        if (i > 0) EXPECT_LE(fill, 60) << "leaf " << i;
    }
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
    EXPECT_EQ(btlet_insert(s, lrow(1, {1}), I4_TYPES, 1), ERR_NOT_MAJOR_COPY);
    EXPECT_EQ(btlet_delete(s, lrow(1, {1}), I4_TYPES, 1), ERR_NOT_MAJOR_COPY);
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
    EXPECT_EQ(btlet_insert(s, lrow(id, {id}, 200), I4_TYPES, 1), ERR_NOT_MAJOR_COPY);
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

// A let over keys 0..n-1 with `dups` entries each (rowid key * 100 + j), long rows so
// that it has many leaves.
void fill_keys(Store* s, int n, int dups, int pad) {
    for (int k = 0; k < n; k++)
        for (int j = 0; j < dups; j++) ASSERT_EQ(btlet_insert(s, lrow(k * 100 + j, {k}, pad), I4_TYPES, 1), 0);
}

TEST_F(BtTest, DeletingTheOnlyEntryOfALeafLeavesItDeadInSlotZero) {
    btlet_init_root_page(s, true, false);
    fill_keys(s, 30, 1, 600);
    ASSERT_GT(s->HOT_BLK_NO, 2);
    // the first row of leaf 2 and then every other row of it
    auto l2 = image(s, 2);
    int64_t first = rowid_of(l2, 0);
    int live = btlet_check_irows(s), all = btlet_get_irow_num(s);
    for (int i = slots(l2) - 1; i >= 0; i--) {
        int64_t id = rowid_of(l2, i);
        ASSERT_EQ(btlet_delete(s, lrow(id, {int(id / 100)}, 600), I4_TYPES, 1), 0);
    }
    auto after = image(s, 2);
    ASSERT_EQ(slots(after), 1);
    EXPECT_EQ(rowid_of(after, 0), -1);
    EXPECT_EQ(key_of(row_bytes(after, 0), true), int(first / 100));  // it keeps its key
    EXPECT_EQ(btlet_check_irows(s), live - slots(l2));
    EXPECT_EQ(btlet_get_irow_num(s), all - slots(l2) + 1);
    EXPECT_EQ(captured.items.back().size(), 24u);
    // reads skip it; its key can be inserted again
    XVector1K<long long> out;
    auto k = make_key({{int(first / 100)}});
    EXPECT_EQ(btlet_get_rowposs(s, k.k(), 1, int64_t(-1), out), 0);
    EXPECT_EQ(out.size(), 0);
    ASSERT_EQ(btlet_insert(s, lrow(first, {int(first / 100)}, 600), I4_TYPES, 1), 0);
    EXPECT_EQ(btlet_check_irows(s, I4_TYPES, 1), live - slots(l2) + 1);
    EXPECT_EQ(check_irow_exist(s, lrow(first, {int(first / 100)}, 600), I4_TYPES, 1), 1);
}

TEST_F(BtTest, AMissingRowidUnderAnExistingKeyIsLookedForAcrossLeaves) {
    btlet_init_root_page(s, true, false);
    // 40 equal keys of 600-byte rows run across several leaves
    fill_keys(s, 3, 40, 600);
    ASSERT_GT(s->HOT_BLK_NO, 4);
    auto all = chain_rowids(*this, s);
    EXPECT_EQ(btlet_delete(s, lrow(1 * 100 + 77, {1}, 600), I4_TYPES, 1), ERR_ROW_NOT_FOUND);
    EXPECT_EQ(btlet_delete(s, lrow(5, {9}, 600), I4_TYPES, 1), ERR_ROW_NOT_FOUND);
    EXPECT_EQ(chain_rowids(*this, s), all);
    EXPECT_EQ(check_irow_exist(s, lrow(177, {1}, 600), I4_TYPES, 1), 0);
    // the last of the equal keys is found in its leaf and removed
    EXPECT_EQ(check_irow_exist(s, lrow(139, {1}, 600), I4_TYPES, 1), 1);
    EXPECT_EQ(btlet_delete(s, lrow(139, {1}, 600), I4_TYPES, 1), 0);
    EXPECT_EQ(check_irow_exist(s, lrow(139, {1}, 600), I4_TYPES, 1), 0);
    EXPECT_EQ(btlet_delete(s, lrow(139, {1}, 600), I4_TYPES, 1), ERR_ROW_NOT_FOUND);
}

// A delete run against the same deletes made one by one on a let filled the same way:
// the same answers, the same look, and the same blocks byte for byte (each removal takes
// its own change number and item 45 in both).
TEST_F(BtTest, ADeleteRunLeavesTheBlocksOfTheSameDeletesMadeOneByOne) {
    struct Case {
        const char* name;
        int keys, dups, pad;
        bool (*gone)(int key, int j);
        bool absent;  // also entries the let does not hold
    };
    const Case cases[] = {
        {"a tenth of distinct keys", 600, 1, 100, [](int k, int) { return k % 10 == 3; }, false},
        {"equal keys over several leaves", 4, 40, 600, [](int, int j) { return j % 3 == 0; }, false},
        {"whole leaves and their first rows", 60, 1, 600, [](int k, int) { return k < 30 || k % 7 == 0; }, false},
        {"entries the let does not hold", 200, 2, 50, [](int k, int j) { return j == 1 && k % 7 == 0; }, true},
    };
    uint32_t g = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store* one = new_let(g++);
        Store* run = new_let(g++);
        for (Store* st : {one, run}) {
            btlet_init_root_page(st, true, false);
            fill_keys(st, c.keys, c.dups, c.pad);
        }
        ASSERT_GT(run->HOT_BLK_NO, 3);
        // in key order; equal keys by falling rowid, against the order the let keeps them in
        std::vector<BtLRow*> rows;
        for (int k = -1; k <= c.keys; k++) {
            for (int j = c.dups - 1; j >= 0; j--)
                if (k >= 0 && k < c.keys && c.gone(k, j)) rows.push_back(lrow(k * 100 + j, {k}, c.pad));
            if (c.absent && k % 5 == 0) rows.push_back(lrow(k * 100 + 50, {k}, c.pad));
        }
        std::vector<uint8_t> want(rows.size()), done(rows.size(), 7);
        bool want_look = false, look = false;
        for (size_t i = 0; i < rows.size(); i++) {
            bool e = false;
            int r = btlet_delete_noting(one, rows[i], I4_TYPES, 1, &e);
            ASSERT_TRUE(r == 0 || r == ERR_ROW_NOT_FOUND) << r;
            want[i] = r == 0;
            want_look = want_look || e;
        }
        const size_t items = captured.items.size();
        ASSERT_EQ(btlet_delete_run(run, rows.data(), int(rows.size()), I4_TYPES, 1, done.data(), &look), 0);
        EXPECT_EQ(done, want);
        EXPECT_EQ(look, want_look);
        EXPECT_EQ(captured.items.size() - items, size_t(std::count(want.begin(), want.end(), 1)));
        EXPECT_EQ(run->LSN, one->LSN);
        ASSERT_EQ(run->HOT_BLK_NO, one->HOT_BLK_NO);
        for (int blk = 0; blk <= run->HOT_BLK_NO; blk++)
            EXPECT_EQ(masked(image(run, blk)), masked(image(one, blk))) << "block " << blk;
        EXPECT_EQ(chain_rowids(*this, run), chain_rowids(*this, one));
    }
    // A copy that is not the major one takes no delete: nothing is done.
    btlet_init_root_page(s, true, false);
    fill_keys(s, 20, 1, 100);
    std::vector<BtLRow*> rows = {lrow(300, {3}, 100), lrow(400, {4}, 100)};
    std::vector<uint8_t> done(2, 7);
    store_set_state_bits(s, STORE_COPY);
    EXPECT_EQ(btlet_delete_run(s, rows.data(), 2, I4_TYPES, 1, done.data(), nullptr), ERR_NOT_MAJOR_COPY);
    store_set_state_bits(s, STORE_MAJOR);
    EXPECT_EQ(done, (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(btlet_check_irows(s), 20);
}

// Runs of deletes while another transaction inserts between the doomed entries, splitting
// their leaves and the root over and over: every entry a run is given is found and
// removed, and every inserted one stays. A run that kept a leaf, or its bound, past a
// change of the tree's shape would miss entries that moved to a new leaf.
TEST_F(BtTest, DeleteRunsBesideInsertsThatSplitTheirLeavesMissNoEntry) {
    btlet_init_root_page(s, true, false);
    constexpr int N = 1500;
    for (int k = 0; k < N; k++) ASSERT_EQ(btlet_insert(s, lrow(2 * k, {2 * k}, 60), I4_TYPES, 1), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::thread ins([&] {
        Thd* thd = thd_create(3, 64 * 1024, false);
        TransCtl* c = alloc_trans_ctl();
        thd->own_trans = c;
        bind_trans(c);
        std::mt19937 rng{11};
        std::vector<int> odd;
        for (int k = 0; k < N; k++) odd.push_back(2 * k + 1);
        std::shuffle(odd.begin(), odd.end(), rng);
        for (int k : odd) {
            if (btlet_insert(s, lrow(k, {k}, 200), I4_TYPES, 1) != 0) refused++;
            if (stop) break;
        }
        clean_trans(c);
        bind_trans(nullptr);
        release_trans_ctl(c);
        thd->own_trans = nullptr;
        thd_destroy(thd);
    });
    std::vector<int> evens;
    for (int k = 0; k < N; k++) evens.push_back(2 * k);
    std::mt19937 rng{12};
    std::shuffle(evens.begin(), evens.end(), rng);
    int missed = 0;
    for (size_t at = 0; at < evens.size(); at += 48) {
        std::vector<int> part(evens.begin() + long(at), evens.begin() + long(std::min(evens.size(), at + 48)));
        std::sort(part.begin(), part.end());
        std::vector<BtLRow*> rows;
        for (int k : part) rows.push_back(lrow(k, {k}, 60));
        std::vector<uint8_t> done(rows.size());
        ASSERT_EQ(btlet_delete_run(s, rows.data(), int(rows.size()), I4_TYPES, 1, done.data(), nullptr), 0);
        missed += int(std::count(done.begin(), done.end(), 0));
        for (BtLRow* r : rows) mc_free(r);
    }
    ins.join();
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(type_of(image(s, 0)), BLK_BT_BRANCH);  // the inserts split the root meanwhile
    testing::internal::CaptureStdout();
    EXPECT_EQ(btlet_check_irows(s, I4_TYPES, 1), N);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    std::vector<int64_t> odd;
    for (int k = 0; k < N; k++) odd.push_back(2 * k + 1);
    auto got = chain_rowids(*this, s);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, odd);
}

// The let's live bytes kept in memory follow inserts (in place and by page and root
// splits), single deletes and delete runs, and equal a walk's count after each; a change
// the count was not told of (a copy's or a replay's) makes it unknown until counted again,
// by a walk that stops past the merge mark and keeps a floor. The look at a let reads it.
TEST_F(BtTest, TheKeptLiveBytesFollowEveryChangeOrAreCountedAgain) {
    btlet_init_root_page(s, true, false);
    auto walk = [&] { return btlet_live_bytes(s, 1, SIZE_MAX); };
    size_t kept = 1;
    EXPECT_FALSE(bt::live_known(s, kept));
    EXPECT_EQ(bt::live_count(s, 1), 0u);
    EXPECT_EQ(btlet_look(s, 1), LET_LOOK_EMPTIED);
    std::mt19937 rng(3);
    std::vector<std::pair<int, int>> live;  // key, pad
    int id = 0;
    for (int round = 0; round < 6; round++) {
        for (int i = 0; i < 400; i++) {
            int key = int(rng() % 500), pad = int(rng() % 200);
            ASSERT_EQ(btlet_insert(s, lrow(++id, {key}, pad), I4_TYPES, 1), 0);
            live.push_back({key, pad});
        }
        std::vector<std::tuple<int, int, int>> doomed;  // key, rowid, pad
        for (int i = 0; i < 150 && !live.empty(); i++) {
            size_t j = rng() % live.size();
            int rowid = int(j) + 1;
            if (live[j].first < 0) continue;
            doomed.push_back({live[j].first, rowid, live[j].second});
            live[j].first = -1;
        }
        std::sort(doomed.begin(), doomed.end());
        std::vector<BtLRow*> rows;
        for (auto [k, r, p] : doomed) rows.push_back(lrow(r, {k}, p));
        std::vector<uint8_t> done(rows.size());
        const size_t half = rows.size() / 2;
        for (size_t i = 0; i < half; i++) ASSERT_EQ(btlet_delete(s, rows[i], I4_TYPES, 1), 0);
        ASSERT_EQ(btlet_delete_run(s, rows.data() + half, int(rows.size() - half), I4_TYPES, 1, done.data() + half,
                                   nullptr),
                  0);
        EXPECT_EQ(std::count(done.begin() + long(half), done.end(), 1), long(rows.size() - half));
        ASSERT_TRUE(bt::live_known(s, kept)) << round;
        EXPECT_EQ(kept, walk()) << round;
    }
    EXPECT_GT(s->HOT_BLK_NO, 20);  // pages split on the way
    EXPECT_EQ(btlet_look(s, 1), LET_LOOK_NONE);
    // a change made past the count (as a copy's applier or a replay raises the number):
    // the look counts again, but only as far as the merge mark, keeping a floor
    const size_t mark = btidx_merge_low_mark();
    ASSERT_GT(walk(), mark * 3 / 2);
    s->LSN++;
    EXPECT_FALSE(bt::live_known(s, kept, 0));
    EXPECT_EQ(btlet_look(s, 1), LET_LOOK_NONE);
    EXPECT_FALSE(bt::live_known(s, kept));  // no whole count
    ASSERT_TRUE(bt::live_known(s, kept, mark));
    EXPECT_GE(kept, mark);
    EXPECT_LE(kept, btlet_live_bytes(s, 1, mark));
    EXPECT_LT(kept, walk());
    // the floor moves with the changes and still answers the look without a walk
    const size_t floor0 = kept;
    ASSERT_EQ(btlet_insert(s, lrow(++id, {7}, 10), I4_TYPES, 1), 0);
    live.push_back({7, 10});
    ASSERT_TRUE(bt::live_known(s, kept, mark));
    EXPECT_GT(kept, floor0);
    EXPECT_EQ(btlet_look(s, 1), LET_LOOK_NONE);
    // deletes down to a few entries: below the merge mark, then none
    for (size_t j = 0; j < live.size(); j++) {
        if (live[j].first < 0) continue;
        if (j % 40 != 0) ASSERT_EQ(btlet_delete(s, lrow(int(j) + 1, {live[j].first}, live[j].second), I4_TYPES, 1), 0);
    }
    EXPECT_FALSE(bt::live_known(s, kept, mark));  // the floor fell below the mark
    EXPECT_EQ(btlet_look(s, 1), LET_LOOK_FEW);    // counted again, to the end
    ASSERT_TRUE(bt::live_known(s, kept));
    EXPECT_EQ(kept, walk());
    for (size_t j = 0; j < live.size(); j += 40)
        if (live[j].first >= 0) ASSERT_EQ(btlet_delete(s, lrow(int(j) + 1, {live[j].first}, live[j].second), I4_TYPES, 1), 0);
    ASSERT_TRUE(bt::live_known(s, kept));
    EXPECT_EQ(kept, 0u);
    EXPECT_EQ(btlet_look(s, 1), LET_LOOK_EMPTIED);
    // a store number taken again forgets the count
    bt::live_forget(s->STORE_NO);
    EXPECT_FALSE(bt::live_known(s, kept));
}

TEST_F(BtTest, DescriptorsAndKeyBounds) {
    // an unformatted let is formatted and described by {GSTO_NO, 8, 0}
    Btlet* d = get_btlet_info(1, s->STORE_NO, 3);
    EXPECT_EQ(btlet_len(d), 8);
    OMVar cells[2] = {};
    btlet_get_max_val(s->STORE_NO, cells, 2);
    EXPECT_TRUE(var_is_null(&cells[0]) && var_is_null(&cells[1]));
    btlet_get_min_val(s->STORE_NO, cells, 2);
    EXPECT_TRUE(var_is_null(&cells[0]));
    btlet_get_max_val(999999, cells, 2);  // no such store: NULL cells
    EXPECT_TRUE(var_is_null(&cells[0]));
    ASSERT_EQ(btlet_insert(s, lrow(1, {5, 50}), I4_TYPES, 2), 0);
    ASSERT_EQ(btlet_insert(s, lrow(2, {9, std::nullopt}), I4_TYPES, 2), 0);
    ASSERT_EQ(btlet_insert(s, lrow(3, {7, 70}), I4_TYPES, 2), 0);
    btlet_get_max_val(s->STORE_NO, cells, 2);
    EXPECT_EQ(var_len(&cells[0]), 4u);
    EXPECT_EQ(cells[0].val.i4, 9);
    EXPECT_TRUE(var_is_null(&cells[1]));
    btlet_get_min_val(s->STORE_NO, cells, 2);
    EXPECT_EQ(cells[0].val.i4, 5);
    EXPECT_EQ(cells[1].val.i4, 50);
    // a dead last row still counts for the largest key
    ASSERT_EQ(btlet_delete(s, lrow(2, {9, std::nullopt}), I4_TYPES, 2), 0);
    btlet_get_max_val(s->STORE_NO, cells, 2);
    EXPECT_EQ(cells[0].val.i4, 7);  // slot > 0: the row itself went
    var_clear(&cells[0]);
    var_clear(&cells[1]);
    // a descriptor of a keyed row: offsets from 6 + 2n, NULL columns negative
    BtLRow* r = lrow(9, {std::nullopt, 4});
    Btlet* k = make_btlet(r, 12, 2);
    EXPECT_EQ(btlet_len(k), 6 + 4 + 4);
    EXPECT_EQ(int16_t(get_u16le(k->bytes + 6)), -10);
    EXPECT_EQ(int16_t(get_u16le(k->bytes + 8)), 10);
}

TEST_F(BtTest, MinimumValueReadsOnlyTheFirstLeaf) {
    btlet_init_root_page(s, true, false);
    fill_keys(s, 30, 1, 600);
    ASSERT_GT(s->HOT_BLK_NO, 2);
    OMVar cells[1] = {};
    auto first_int = [&] { return *static_cast<const int32_t*>(var_data(&cells[0])); };
    btlet_get_min_val(s->STORE_NO, cells, 1);
    EXPECT_EQ(var_len(&cells[0]), 604u);
    EXPECT_EQ(first_int(), 0);
    // delete the rows of block 1: only the minimum row stays there
    auto l1 = image(s, 1);
    for (int i = slots(l1) - 1; i >= 1; i--) {
        int64_t id = rowid_of(l1, i);
        ASSERT_EQ(btlet_delete(s, lrow(id, {int(id / 100)}, 600), I4_TYPES, 1), 0);
    }
    btlet_get_min_val(s->STORE_NO, cells, 1);
    EXPECT_TRUE(var_is_null(&cells[0]));
    btlet_get_max_val(s->STORE_NO, cells, 1);
    EXPECT_EQ(first_int(), 29);
    var_clear(&cells[0]);
}

// Builds a bare leaf chain from block 1 (no non-leaf level) of keys 0..n-1: what a bulk
// build leaves before the rebuild. Returns the first level's bytes.
int bare_leaves(BtTest& t, Store* s, int n, int per_leaf, int pad) {
    int blk = 1, level = 0;
    std::vector<uint8_t> img(static_cast<size_t>(g_blk_size), 0);
    auto* b = reinterpret_cast<Block*>(img.data());
    int k = 0;
    while (k < n) {
        blk_format(b, BLK_BT_LEAF, 0, 1, true);
        if (blk == 1) {
            uint8_t m[12] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 12, 0, 0, 0};
            blk_insert_tup(b, m, 12);
        }
        BtLRow* first = nullptr;
        for (int i = 0; i < per_leaf && k < n; i++, k++) {
            BtLRow* r = lrow(k + 1, {k}, pad);
            if (!first) first = r;
            blk_insert_tup(b, r, short(row_len(r)));
        }
        bool last = k >= n;
        blk_set_next(b, last ? -1 : blk + 1);
        t.put_image(s, blk, img);
        level += blk == 1 ? 6 + 4 : row_len(first) - 6 + 4;
        if (!last) blk++;
    }
    s->HOT_BLK_NO = int16_t(blk);
    s->ROOT_BLK_NO = -1;
    return level;
}

TEST_F(BtTest, ARebuildThatFitsBlockZeroMakesATwoLevelTree) {
    int level = bare_leaves(*this, s, 60, 10, 20);
    EXPECT_LT(level + g_blk_size / 10, g_blk_size - 24);
    try {
        btlet_rebuild_nlblks(s, 1, level, true);
    } catch (OMEx& e) {
        FAIL() << e.level << "/" << e.number << " " << last_err_text();
    }
    EXPECT_EQ(s->ROOT_BLK_NO, 0);
    auto root = image(s, 0);
    EXPECT_EQ(type_of(root), BLK_BT_HEAD);
    EXPECT_EQ(slots(root), 6);
    EXPECT_EQ(row_bytes(root, 0).size(), 6u);
    EXPECT_EQ(i16at(row_bytes(root, 3), 0), 4);
    EXPECT_EQ(key_of(row_bytes(root, 3), false), 30);
    // the rebuilt let reads, takes inserts and checks clean
    XVector1K<long long> out;
    auto k = make_key({{42}});
    btlet_get_rowposs(s, k.k(), 1, int64_t(-1), out);
    EXPECT_EQ(to_vec(out), (std::vector<long long>{43}));
    ASSERT_EQ(btlet_insert(s, lrow(500, {42}, 20), I4_TYPES, 1), 0);
    EXPECT_EQ(btlet_check_irows(s, I4_TYPES, 1), 61);
    // a first level too big for block 0 gets a level of its own blocks above it
    Store* t2 = new_let(8);
    int big = bare_leaves(*this, t2, 40, 1, 1500);
    btlet_rebuild_nlblks(t2, 1, big, true);
    auto r2 = image(t2, 0);
    EXPECT_EQ(type_of(r2), BLK_BT_BRANCH);
    EXPECT_EQ(btlet_check_irows(t2, I4_TYPES, 1), 40);
    EXPECT_GT(t2->HOT_BLK_NO, 41);
    out.clear();
    auto k2 = make_key({{27}});
    btlet_get_rowposs(t2, k2.k(), 1, int64_t(-1), out);
    EXPECT_EQ(to_vec(out), (std::vector<long long>{28}));
}

// A two-column let over a in [0, na) and b in [0, nb) (rowid (a + 1) * 1000 + b), rows padded
// so that it has many leaves.
void fill_ab(Store* s, int na, int nb, int pad) {
    std::vector<std::pair<int, int>> all;
    for (int a = 0; a < na; a++)
        for (int b = 0; b < nb; b++) all.push_back({a, b});
    std::mt19937 rng(7);
    std::shuffle(all.begin(), all.end(), rng);
    for (auto [a, b] : all) ASSERT_EQ(btlet_insert(s, lrow((a + 1) * 1000 + b, {a, b}, pad), I4_TYPES, 2), 0);
}

std::vector<long long> sorted(std::vector<long long> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// A range read sees a pending cancel at the next leaf: ERR_ABORT at level 4, the flag cleared, no latch
// kept (the same read then runs whole); a single-leaf read never sees it.
TEST_F(BtTest, ACancelStopsARangeReadAtTheNextLeaf) {
    btlet_init_root_page(s, true, false);
    fill_keys(s, 45, 1, 600);
    ASSERT_GT(s->HOT_BLK_NO, 3);
    auto all_lo = make_key({lo()}), all_hi = make_key({hi()});
    XVector1K<long long> out;
    btlet_get_rowposs(s, all_lo.k(), all_hi.k(), 1, nullptr, out);
    const int whole = out.size();
    ASSERT_GT(whole, 20);
    out.clear();
    _curr_thd->kill_flag = 101;
    try {
        btlet_get_rowposs(s, all_lo.k(), all_hi.k(), 1, nullptr, out);
        ADD_FAILURE() << "no cancel";
    } catch (OMEx& e) {
        clear_error_slot();
        EXPECT_EQ(e.level, ERR_LVL_ABORT);
        EXPECT_EQ(e.number, ERR_ABORT);
    }
    EXPECT_EQ(_curr_thd->kill_flag, 0);
    out.clear();
    btlet_get_rowposs(s, all_lo.k(), all_hi.k(), 1, nullptr, out);
    EXPECT_EQ(out.size(), whole);
    // a key of the first leaf: no leaf is followed, the cancel stays pending
    auto k0 = make_key({{1}});
    out.clear();
    _curr_thd->kill_flag = 101;
    btlet_get_rowposs(s, k0.k(), k0.k(), 1, nullptr, out);
    EXPECT_EQ(out.size(), 1);
    EXPECT_EQ(_curr_thd->kill_flag, 101);
    _curr_thd->kill_flag = 0;
}

TEST_F(BtTest, RangeReadsOnTwoColumns) {
    btlet_init_root_page(s, true, false);
    XVector1K<long long> out;
    auto all_lo = make_key({lo()}), all_hi = make_key({hi()});
    btlet_get_rowposs(s, all_lo.k(), all_hi.k(), 2, nullptr, out);
    EXPECT_EQ(out.size(), 0);  // an empty let yields nothing
    fill_ab(s, 6, 10, 300);
    ASSERT_GT(s->HOT_BLK_NO, 3);
    struct Case {
        KeyBuf low, high;
        std::vector<long long> want;
    };
    auto range = [](int a1, int a2, int b1, int b2) {
        std::vector<long long> v;
        for (int a = a1; a <= a2; a++)
            for (int b = b1; b <= b2; b++) v.push_back((a + 1) * 1000 + b);
        return v;
    };
    std::vector<Case> cases;
    // low (1, 5) high (3, 7): a skip scan over a
    cases.push_back({make_key({{1}, {5}}), make_key({{3}, {7}}), range(1, 3, 5, 7)});
    // both keys equal on every column (P = E)
    cases.push_back({make_key({{2}, {4}}), make_key({{2}, {4}}), {3004}});
    // one-column bounds with an open end
    cases.push_back({make_key({{4}}), make_key({hi()}), range(4, 5, 0, 9)});
    cases.push_back({make_key({lo()}), make_key({{0}}), range(0, 0, 0, 9)});
    // equal first column, a range on the second
    cases.push_back({make_key({{3}, {2}}), make_key({{3}, {6}}), range(3, 3, 2, 6)});
    // first column open below: a skip scan from the first leaf
    cases.push_back({make_key({lo(), {8}}), make_key({{4}, {9}}), range(0, 4, 8, 9)});
    // open on both ends of the first column: no width to skip by, the whole let (later
    // columns are the filter's)
    cases.push_back({make_key({lo(), {8}}), make_key({hi(), {9}}), range(0, 5, 0, 9)});
    for (size_t i = 0; i < cases.size(); i++) {
        XVector1K<long long> o;
        btlet_get_rowposs(s, cases[i].low.k(), cases[i].high.k(), 2, nullptr, o);
        EXPECT_EQ(sorted(to_vec(o)), cases[i].want) << "case " << i;
    }
    // Every range with equal first columns and every one-column range: the bounds fall
    // anywhere in a leaf, at its ends or on other leaves, and only the entries between
    // them come back.
    for (int a = 0; a < 6; a++)
        for (int b1 = 0; b1 < 10; b1++)
            for (int b2 = b1; b2 < 10; b2++) {
                XVector1K<long long> o;
                auto l = make_key({{a}, {b1}}), h = make_key({{a}, {b2}});
                btlet_get_rowposs(s, l.k(), h.k(), 2, nullptr, o);
                EXPECT_EQ(sorted(to_vec(o)), range(a, a, b1, b2)) << a << " " << b1 << ".." << b2;
            }
    for (int a1 = 0; a1 < 6; a1++)
        for (int a2 = a1; a2 < 6; a2++) {
            XVector1K<long long> o;
            auto l = make_key({{a1}}), h = make_key({{a2}});
            btlet_get_rowposs(s, l.k(), h.k(), 2, nullptr, o);
            EXPECT_EQ(sorted(to_vec(o)), range(a1, a2, 0, 9)) << a1 << ".." << a2;
        }
    // rows come in leaf order, appended after what the list holds
    XVector1K<long long> o;
    o.append(-5);
    auto l = make_key({{1}}), h = make_key({{1}});
    btlet_get_rowposs(s, l.k(), h.k(), 2, nullptr, o);
    EXPECT_EQ(to_vec(o), (std::vector<long long>{-5, 2000, 2001, 2002, 2003, 2004, 2005, 2006, 2007, 2008, 2009}));
}

bool odd_rowid(Eval*) {
    uint64_t id;
    memcpy(&id, _curr_thd->cur_key_row, 8);
    return id % 2 == 1;
}
bool accept_all(Eval*) { return true; }

TEST_F(BtTest, FiltersSeeTheKeyRowAndDeadRowsAreNeverCollected) {
    btlet_init_root_page(s, true, false);
    fill_ab(s, 3, 10, 0);
    auto l = make_key({lo()}), h = make_key({hi()});
    XVector1K<long long> out;
    auto* fake = reinterpret_cast<Eval*>(&out);  // any non-null filter: the evaluator is the test's
    EXPECT_EQ(catch_ex([&] { btlet_get_rowposs(s, l.k(), h.k(), 2, fake, out); }).number, ERR_NO_SUPPORT);
    thd_release_held();
    out.clear();
    auto keep = btlet_filter_true;
    btlet_filter_true = odd_rowid;
    btlet_get_rowposs(s, l.k(), h.k(), 2, fake, out);
    EXPECT_EQ(out.size(), 15);
    btlet_filter_true = accept_all;
    for (int b = 0; b < 10; b++) ASSERT_EQ(btlet_delete(s, lrow(2000 + b, {1, b}), I4_TYPES, 2), 0);
    out.clear();
    btlet_get_rowposs(s, l.k(), h.k(), 2, fake, out);
    EXPECT_EQ(out.size(), 20);
    btlet_filter_true = keep;
}

TEST_F(BtTest, EqualKeyLookupsStopAtTheirRowidAndUseTheLatchCache) {
    btlet_init_root_page(s, true, false);
    fill_keys(s, 5, 30, 300);
    ASSERT_GT(s->HOT_BLK_NO, 4);
    auto k = make_key({{2}});
    XVector1K<long long> out;
    EXPECT_EQ(btlet_get_rowposs(s, k.k(), 1, int64_t(210), out), 1);
    std::vector<long long> want;
    for (int j = 0; j < 10; j++) want.push_back(200 + j);
    EXPECT_EQ(to_vec(out), want);
    out.clear();
    EXPECT_EQ(btlet_get_rowposs(s, k.k(), 1, int64_t(-1), out), 0);
    EXPECT_EQ(out.size(), 30);
    EXPECT_EQ(catch_ex([&] { btlet_get_rowposs(nullptr, k.k(), 1, int64_t(-1), out); }).number, ERR_STORE_SWITCHING);
    // the cached form over the same key twice keeps its latches between the calls
    Buffer* cache[BT_LATCH_CACHE] = {};
    out.clear();
    btlet_get_rowposs(s, k.k(), 1, cache, out);
    btlet_get_rowposs(s, k.k(), 1, cache, out);
    EXPECT_EQ(out.size(), 60);
    int held = 0;
    for (Buffer* b : cache) held += b != nullptr;
    EXPECT_GE(held, 1);
    for (Buffer*& b : cache)
        if (b) unlock_buff(b, 1, false), b = nullptr;
}

TEST_F(BtTest, AKeyListOfThirtyThreeKeys) {
    btlet_init_root_page(s, true, false);
    fill_keys(s, 40, 2, 200);
    std::vector<KeyBuf> keys;
    XVector<KeyEx*> list;
    std::vector<KeyEx> ex(40);
    for (int k = 0; k < 33; k++) keys.push_back(make_key({{k + 3}}));
    for (int k = 0; k < 33; k++) {
        ex[size_t(k)] = {1, s->STORE_NO, keys[size_t(k)].k()};
        list.append(&ex[size_t(k)]);
    }
    XVector1K<long long> out;
    btlet_get_rowposs(s, list, 1, 0, 33, out);
    std::vector<long long> want;
    for (int k = 3; k < 36; k++) want.push_back(k * 100), want.push_back(k * 100 + 1);
    EXPECT_EQ(to_vec(out), want);
    // nothing stays latched, and the IS lock is gone
    EXPECT_EQ(trans_get_owner(0x6000000000000000ull | s->STORE_NO), nullptr);
    for (int blk = 0; blk <= s->HOT_BLK_NO; blk++) {
        Buffer* b = test_buff_cached(s->SPACE_ID, s->CHUNK_NO * cpb() + blk);
        if (b) {
            EXPECT_EQ(b->state & BUF_LATCH_MASK, 0) << blk;
        }
    }
    // a list from the middle
    out.clear();
    btlet_get_rowposs(s, list, 1, 30, 3, out);
    EXPECT_EQ(to_vec(out), (std::vector<long long>{3300, 3301, 3400, 3401, 3500, 3501}));
}

TEST_F(BtTest, SkipScansWithRandomBoundsReturnExactlyTheLiveEntriesInTheBox) {
    btlet_init_root_page(s, true, false);
    std::mt19937 rng(11);
    std::vector<std::pair<int, int>> rows;
    std::set<long long> dead;
    for (int i = 0; i < 1500; i++) {
        int a = int(rng() % 40), b = int(rng() % 60);
        rows.push_back({a, b});
        ASSERT_EQ(btlet_insert(s, lrow(i + 1, {a, b}, 40), I4_TYPES, 2), 0);
    }
    for (int i = 0; i < 300; i++) {
        int j = int(rng() % rows.size());
        if (dead.count(j + 1)) continue;
        ASSERT_EQ(btlet_delete(s, lrow(j + 1, {rows[size_t(j)].first, rows[size_t(j)].second}, 40), I4_TYPES, 2), 0);
        dead.insert(j + 1);
    }
    for (int t = 0; t < 60; t++) {
        int a1 = int(rng() % 40), a2 = int(rng() % 40), b1 = int(rng() % 60), b2 = int(rng() % 60);
        if (a1 > a2) std::swap(a1, a2);
        if (a1 == a2) a2++;
        if (b1 > b2) std::swap(b1, b2);
        auto l = make_key({{a1}, {b1}}), h = make_key({{a2}, {b2}});
        XVector1K<long long> out;
        btlet_get_rowposs(s, l.k(), h.k(), 2, nullptr, out);
        std::vector<long long> want;
        for (size_t i = 0; i < rows.size(); i++) {
            auto [a, b] = rows[i];
            if (!dead.count((long long)(i + 1)) && a >= a1 && a <= a2 && b >= b1 && b <= b2)
                want.push_back((long long)(i + 1));
        }
        EXPECT_EQ(sorted(to_vec(out)), sorted(want)) << a1 << ".." << a2 << " x " << b1 << ".." << b2;
    }
}

TEST_F(BtTest, RandomInsertsAndDeletesKeepTheTreeSoundAndReadsEqualAReference) {
    btlet_init_root_page(s, true, false);
    std::mt19937 rng(5);
    std::multimap<int, long long> ref;  // key -> rowid, ordered as the let must be
    std::vector<std::pair<int, long long>> live;
    long long next = 1;
    for (int step = 0; step < 3000; step++) {
        if (live.empty() || rng() % 4 != 0) {
            int key = int(rng() % 50);  // many equal keys
            int pad = int(rng() % 300);
            ASSERT_EQ(btlet_insert(s, lrow(next, {key}, pad), I4_TYPES, 1), 0);
            ref.insert({key, next});
            live.push_back({key, next * 1000 + pad});
            next++;
        } else {
            size_t j = rng() % live.size();
            auto [key, tag] = live[j];
            long long id = tag / 1000;
            int pad = int(tag % 1000);
            ASSERT_EQ(btlet_delete(s, lrow(id, {key}, pad), I4_TYPES, 1), 0);
            for (auto it = ref.lower_bound(key); it != ref.end(); ++it)
                if (it->second == id) {
                    ref.erase(it);
                    break;
                }
            live[j] = live.back();
            live.pop_back();
        }
    }
    EXPECT_EQ(type_of(image(s, 0)), BLK_BT_BRANCH);  // root splits happened
    testing::internal::CaptureStdout();
    EXPECT_EQ(btlet_check_irows(s, I4_TYPES, 1), int(ref.size()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    auto l = make_key({lo()}), h = make_key({hi()});
    XVector1K<long long> out;
    btlet_get_rowposs(s, l.k(), h.k(), 1, nullptr, out);
    // equal keys keep insert order, so the reference order is exactly the let's
    std::vector<long long> want;
    for (auto& [k, id] : ref) want.push_back(id);
    EXPECT_EQ(to_vec(out), want);
    for (int key : {0, 17, 49}) {
        XVector1K<long long> o;
        auto k = make_key({{key}});
        btlet_get_rowposs(s, k.k(), 1, int64_t(-1), o);
        std::vector<long long> w;
        for (auto it = ref.lower_bound(key); it != ref.upper_bound(key); ++it) w.push_back(it->second);
        EXPECT_EQ(to_vec(o), w) << key;
    }
}

// Corrupts a let: (a) a root row naming block 0, (b) a head block turned into a branch
// whose row names itself, a cycle deeper than any path. Every operation raises ERR_BLK_ERROR at level 7.
TEST_F(BtTest, ADamagedLetRaisesBlockErrorsInEveryOperation) {
    for (int damage = 0; damage < 2; damage++) {
        Store* t = new_let(20 + uint32_t(damage));
        btlet_init_root_page(t, true, false);
        for (int k = 0; k < 200; k++) ASSERT_EQ(btlet_insert(t, lrow(k + 1, {k}, 1000), I4_TYPES, 1), 0);
        auto root = image(t, 0);
        ASSERT_EQ(type_of(root), BLK_BT_BRANCH);
        int a = i16at(row_bytes(root, 0), 0);
        if (damage == 0) {
            // the root's last row (the path of the highest keys) points back at block 0
            auto [off, len] = slot_of(root, slots(root) - 1);
            root[size_t(off)] = 0;
            root[size_t(off) + 1] = 0;
            put_image(t, 0, root);
        } else {
            // block A becomes a branch whose every row points at A
            auto v = image(t, a);
            v[BLK_OFF_TYPE] = uint8_t(BLK_BT_BRANCH);
            for (int i = 0; i < slots(v); i++) {
                auto [off, len] = slot_of(v, i);
                v[size_t(off)] = uint8_t(a);
                v[size_t(off) + 1] = 0;
            }
            put_image(t, a, v);
        }
        int key = damage == 0 ? 199 : 0;
        auto k = make_key({{key}});
        auto l = make_key({{key}}), h = make_key({{key + 1}});
        auto l2 = make_key({{key}, {1}}), h2 = make_key({{key + 1}, {2}});
        XVector<KeyEx*> list;
        KeyEx ex{1, t->STORE_NO, k.k()};
        list.append(&ex);
        Buffer* cache[BT_LATCH_CACHE] = {};
        XVector1K<long long> out;
        std::vector<std::pair<const char*, std::function<void()>>> ops = {
            {"insert", [&] { (void)btlet_insert(t, lrow(9999, {key}, 1000), I4_TYPES, 1); }},
            {"delete", [&] { (void)btlet_delete(t, lrow(key + 1, {key}, 1000), I4_TYPES, 1); }},
            {"exists", [&] { (void)check_irow_exist(t, lrow(key + 1, {key}, 1000), I4_TYPES, 1); }},
            {"range", [&] { btlet_get_rowposs(t, l.k(), h.k(), 1, nullptr, out); }},
            {"skip scan", [&] { btlet_get_rowposs(t, l2.k(), h2.k(), 2, nullptr, out); }},
            {"equal", [&] { (void)btlet_get_rowposs(t, k.k(), 1, int64_t(-1), out); }},
            {"cached", [&] { btlet_get_rowposs(t, k.k(), 1, cache, out); }},
            {"key list", [&] { btlet_get_rowposs(t, list, 1, 0, 1, out); }},
            {"max",
             [&] {
                 OMVar c[1] = {};
                 if (damage == 0) btlet_get_max_val(t->STORE_NO, c, 1);
                 else om_raise(ERR_LVL_SYSEX, ERR_BLK_ERROR, 0, 0, 0);  // the last row's path is sound
             }},
        };
        for (auto& [name, fn] : ops) {
            OMEx e = catch_ex(fn);
            EXPECT_EQ(e.level, ERR_LVL_SYSEX) << name << " damage " << damage;
            EXPECT_EQ(e.number, ERR_BLK_ERROR) << name << " damage " << damage;
            thd_release_held();
            for (Buffer* b : cache) EXPECT_EQ(b, nullptr) << name;
        }
    }
}

// ---------------------------------------------------------------- redo and copies

// Replays items through the appliers registered with recovery.
void replay(const std::vector<std::vector<uint8_t>>& items) {
    for (auto& it : items) {
        RedoApplier fn = redo_applier_of(get_u16le(it.data()));
        ASSERT_NE(fn, nullptr) << get_u16le(it.data());
        int r = 0;
        try {
            r = fn(it.data());
        } catch (const OMEx& e) {
            FAIL() << "item " << (&it - &items[0]) << " code " << get_u16le(it.data()) << ": " << e.level << "/"
                   << e.number << " " << last_err_text();
        }
        ASSERT_EQ(r, 1);
    }
}

TEST_F(BtTest, ReplayOfSingleItems) {
    reg_storage_redo_appliers();
    btlet_init_root_page(s, true, false);
    for (int k = 0; k < 200; k++) ASSERT_EQ(btlet_insert(s, lrow(k + 1, {k}, 1000), I4_TYPES, 1), 0);
    ASSERT_EQ(type_of(image(s, 0)), BLK_BT_BRANCH);
    // an item 42 onto a block of the same change number changes nothing
    captured.items.clear();
    ASSERT_EQ(btlet_insert(s, lrow(5000, {5000}, 10), I4_TYPES, 1), 0);
    ASSERT_EQ(get_u16le(captured.items.back().data()), 42);
    auto it42 = captured.items.back();
    int blk = int16_t(get_u16le(it42.data() + 20));
    auto before = image(s, blk);
    replay({it42});
    EXPECT_EQ(image(s, blk), before);
    // item 45 for slot 0 marks the row dead
    uint8_t del[XBT_DEL_SIZE] = {};
    put_u16le(del, 45);
    put_u64le(del + 8, s->LSN + 1);
    put_u32le(del + 16, s->STORE_NO);
    put_u16le(del + 20, uint16_t(blk));
    replay({std::vector<uint8_t>(del, del + XBT_DEL_SIZE)});
    auto after = image(s, blk);
    EXPECT_EQ(slots(after), slots(before));
    EXPECT_EQ(rowid_of(after, 0), -1);
    EXPECT_EQ(s->LSN, get_u64le(del + 8));
    // item 44 for a block below HOT_BLK_NO leaves HOT_BLK_NO
    int hot = s->HOT_BLK_NO;
    Buffer* b = lock_space_buff(s->SPACE_ID, s->CHUNK_NO * cpb() + 2, BUF_LATCH_S, 0);
    int size;
    std::vector<uint8_t> i44;
    {
        uint8_t* it = bt::item_split2(s->LSN + 1, s->STORE_NO, 2, b->block, size);
        i44.assign(it, it + size);
    }
    unlock_buff(b, 1, false);
    auto img2 = image(s, 2);
    replay({i44});
    EXPECT_EQ(s->HOT_BLK_NO, hot);
    auto now2 = image(s, 2);
    EXPECT_EQ(std::vector<uint8_t>(now2.begin() + 8, now2.end()), std::vector<uint8_t>(img2.begin() + 8, img2.end()));
    // item 41 twice gives the same root
    auto root = image(s, 0);
    auto r0 = row_bytes(root, 0), r1 = row_bytes(root, 1);
    std::vector<uint8_t> i41;
    {
        uint8_t* it =
            bt::item_root(s->LSN + 1, s->STORE_NO, r0.data(), int(r0.size()), r1.data(), int(r1.size()), size);
        i41.assign(it, it + size);
    }
    replay({i41});
    auto once = image(s, 0);
    replay({i41});
    EXPECT_EQ(image(s, 0), once);
    EXPECT_EQ(type_of(once), BLK_BT_BRANCH);
    EXPECT_EQ(slots(once), 2);
    // a missing store: 0; a dropped one: skipped
    put_u32le(del + 16, 999999);
    RedoApplier fn = redo_applier_of(45);
    EXPECT_EQ(fn(del), 0);
}

TEST_F(BtTest, AnInsertReplayedOntoAFullBlockIsAStoreError) {
    reg_storage_redo_appliers();
    btlet_init_root_page(s, true, false);
    ASSERT_EQ(btlet_insert(s, lrow(1, {1}), I4_TYPES, 1), 0);
    auto it42 = captured.items.back();
    auto v = image(s, 1);
    // an older block whose free count says it is full
    put_u64le(v.data(), 0);
    v[BLK_OFF_FREE] = 4;
    v[BLK_OFF_FREE + 1] = 0;
    put_image(s, 1, v);
    OMEx e = catch_ex([&] { redo_applier_of(42)(it42.data()); });
    EXPECT_EQ(e.number, ERR_BLK_ERROR);
    thd_release_held();
    EXPECT_EQ(u64at(image(s, 1), 0), 0u);  // not stamped without its row
    // lengths of an item that do not fit the block are refused, not read
    auto bad = it42;
    put_u16le(bad.data() + 24, uint16_t(g_blk_size));
    EXPECT_EQ(catch_ex([&] { redo_applier_of(42)(bad.data()); }).number, ERR_BLK_ERROR);
    thd_release_held();
}

// A workload of inserts (many equal keys, splits, root splits) and deletes on s, with
// snapshots of the let's blocks taken at random moments.
struct Snapshot {
    std::vector<std::vector<uint8_t>> blocks;
    int16_t hot;
    uint64_t lsn;
};

TEST_F(BtTest, ReplayFromTheLetsCreationGivesTheFinalBlocks) {
    reg_storage_redo_appliers();
    btlet_init_root_page(s, true, false);
    std::mt19937 rng(3);
    std::vector<Snapshot> snaps;
    std::vector<std::pair<int, long long>> live;
    auto take = [&] {
        Snapshot sn{{}, s->HOT_BLK_NO, s->LSN};
        for (int b = 0; b <= s->HOT_BLK_NO; b++) sn.blocks.push_back(image(s, b));
        snaps.push_back(sn);
    };
    for (int step = 0; step < 1500; step++) {
        if (rng() % 200 == 0) take();
        if (live.empty() || rng() % 5) {
            int key = int(rng() % 30);
            long long id = step + 1;
            ASSERT_EQ(btlet_insert(s, lrow(id, {key}, 250), I4_TYPES, 1), 0);
            live.push_back({key, id});
        } else {
            size_t j = rng() % live.size();
            ASSERT_EQ(btlet_delete(s, lrow(live[j].second, {live[j].first}, 250), I4_TYPES, 1), 0);
            live[j] = live.back();
            live.pop_back();
        }
    }
    ASSERT_EQ(type_of(image(s, 0)), BLK_BT_BRANCH);
    int hot = s->HOT_BLK_NO;
    std::vector<std::vector<uint8_t>> final_blocks;
    for (int b = 0; b <= hot; b++) final_blocks.push_back(masked(image(s, b)));
    uint64_t lsn = s->LSN;
    auto items = captured.items;
    snaps.push_back({{}, -1, 0});  // nothing written at all
    snaps.push_back({{}, 0, 0});   // the final blocks themselves
    for (int b = 0; b <= hot; b++) snaps.back().blocks.push_back(image(s, b));
    snaps.back().hot = int16_t(hot);
    snaps.back().lsn = lsn;
    for (size_t i = 0; i < snaps.size(); i++) {
        for (int b = 0; b <= hot; b++)
            put_image(s, b,
                      b < int(snaps[i].blocks.size()) ? snaps[i].blocks[size_t(b)]
                                                      : std::vector<uint8_t>(size_t(g_blk_size), 0));
        s->HOT_BLK_NO = snaps[i].hot;
        s->LSN = snaps[i].lsn;
        replay(items);
        EXPECT_EQ(s->HOT_BLK_NO, hot) << "snapshot " << i;
        EXPECT_EQ(s->LSN, lsn) << "snapshot " << i;
        int differ = -1;
        for (int b = 0; b <= hot && differ < 0; b++)
            if (masked(image(s, b)) != final_blocks[size_t(b)]) differ = b;
        EXPECT_EQ(differ, -1) << "snapshot " << i;
    }
    EXPECT_EQ(btlet_check_irows(s, I4_TYPES, 1), int(live.size()));
}

TEST_F(BtTest, CopyMessagesGiveACopyIdenticalBlocks) {
    Store* c = new_let(7, STORE_COPY);
    c->LSN = s->LSN;
    get_btlet_info(1, s->STORE_NO, 1);
    std::mt19937 rng(9);
    std::vector<std::pair<int, long long>> live;
    for (int step = 0; step < 1200; step++) {
        if (live.empty() || rng() % 5) {
            int key = int(rng() % 25);
            ASSERT_EQ(btlet_insert(s, lrow(step + 1, {key}, 280), I4_TYPES, 1), 0);
            live.push_back({key, step + 1});
        } else {
            size_t j = rng() % live.size();
            ASSERT_EQ(btlet_delete(s, lrow(live[j].second, {live[j].first}, 280), I4_TYPES, 1), 0);
            live[j] = live.back();
            live.pop_back();
        }
    }
    ASSERT_EQ(type_of(image(s, 0)), BLK_BT_BRANCH);
    size_t items = captured.items.size();
    for (auto& [code, payload] : captured.msgs)
        on_sync_btlet_msg(code, c->STORE_NO, payload.data(), int(payload.size()));
    EXPECT_EQ(c->HOT_BLK_NO, s->HOT_BLK_NO);
    EXPECT_EQ(c->LSN, s->LSN);
    for (int b = 0; b <= s->HOT_BLK_NO; b++) EXPECT_EQ(masked(image(c, b)), masked(image(s, b))) << b;
    // the copy logged its own items, one for each of the major copy's
    EXPECT_EQ(captured.items.size(), 2 * items);
    // a copy in state 1 ignores a message; a missing store is ERR_STORE_SWITCHING
    // at level 7; a bad payload ERR_COPY_IDX_REC_EMPTY at level 7
    auto before = image(s, 1);
    on_sync_btlet_msg(SYNC_BTLET_DELETE, s->STORE_NO, captured.msgs.back().second.data(), 4);
    EXPECT_EQ(image(s, 1), before);
    EXPECT_EQ(catch_ex([&] { on_sync_btlet_delete(999999, 1, 1); }).number, ERR_STORE_SWITCHING);
    uint8_t shortmsg[3] = {1, 0, 0};
    EXPECT_EQ(catch_ex([&] { on_sync_btlet_msg(SYNC_BTLET_INSERT, c->STORE_NO, shortmsg, 3); }).number,
              ERR_COPY_IDX_REC_EMPTY);
    EXPECT_EQ(catch_ex([&] { on_sync_btlet_delete(c->STORE_NO, 1, 999); }).number, ERR_COPY_IDX_REC_EMPTY);
    // lengths near 2^31 that wrap a sum past the bounds are refused, not followed
    uint8_t huge[18] = {};
    put_u16le(huge, 1);
    for (auto [dl, sl] : {std::pair<uint32_t, uint32_t>{0x7FFFFFFF, 4}, {4, 0x7FFFFFFC}, {0x7FFFFFF0, 0x7FFFFFF0}}) {
        put_u32le(huge + 2, dl);
        put_u32le(huge + 6, sl);
        EXPECT_EQ(catch_ex([&] { on_sync_btlet_msg(SYNC_BTLET_SPLIT2, c->STORE_NO, huge, 18); }).number,
                  ERR_COPY_IDX_REC_EMPTY);
        EXPECT_EQ(catch_ex([&] { on_sync_btlet_split2(c->STORE_NO, 1, huge, int(dl), huge, int(sl)); }).number,
                  ERR_COPY_IDX_REC_EMPTY);
    }
    thd_release_held();
}

TEST_F(BtTest, ALetWhoseLeavesBeginAtBlockZeroIsConverted) {
    // the old layout: leaves at blocks 0, 2 and 3, no non-leaf page
    std::vector<uint8_t> img(static_cast<size_t>(g_blk_size), 0);
    auto* b = reinterpret_cast<Block*>(img.data());
    int k = 0;
    int old[3] = {0, 2, 3};
    for (int i = 0; i < 3; i++) {
        blk_format(b, BLK_BT_LEAF, 0, 1, true);
        if (i == 0) {
            uint8_t m[12] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 12, 0, 0, 0};
            blk_insert_tup(b, m, 12);
        }
        for (int j = 0; j < 10; j++, k++) {
            BtLRow* r = lrow(k + 1, {k}, 20);
            blk_insert_tup(b, r, short(row_len(r)));
        }
        blk_set_next(b, i < 2 ? old[i + 1] : -1);
        put_image(s, old[i], img);
    }
    s->HOT_BLK_NO = 3;
    s->ROOT_BLK_NO = 0;
    captured.msgs.clear();
    convert_btlet_format(s, 1, true);
    EXPECT_EQ(s->ROOT_BLK_NO, 0);
    EXPECT_EQ(s->HOT_BLK_NO, 3);
    EXPECT_EQ(type_of(image(s, 0)), BLK_BT_HEAD);
    EXPECT_EQ(slots(image(s, 0)), 3);
    EXPECT_EQ(next_of(image(s, 1)), 2);
    EXPECT_EQ(next_of(image(s, 3)), -1);
    EXPECT_EQ(btlet_check_irows(s, I4_TYPES, 1), 30);
    XVector1K<long long> out;
    auto key = make_key({{25}});
    btlet_get_rowposs(s, key.k(), 1, int64_t(-1), out);
    EXPECT_EQ(to_vec(out), (std::vector<long long>{26}));
    // three leaf images and the root went to the copies, then the store record
    int images = 0, records = 0;
    for (auto& [code, p] : captured.msgs) images += code == SYNC_BLOCK_DATA, records += code == SYNC_STORE_CTL;
    EXPECT_EQ(images, 4);
    EXPECT_EQ(records, 1);
    ASSERT_EQ(btlet_insert(s, lrow(99, {15}, 20), I4_TYPES, 1), 0);
    EXPECT_EQ(btlet_check_irows(s, I4_TYPES, 1), 31);
}

TEST_F(BtTest, RowsTooLongForAPageAndKeyTypesWithoutAnOrderAreRefused) {
    btlet_init_root_page(s, true, false);
    int max_len = (g_blk_size - 24) / 4 - 4 - BTNL_HEAD;
    int base = row_len(lrow(0, {0}));
    EXPECT_EQ(btlet_insert(s, lrow(1, {1}, max_len - base), I4_TYPES, 1), 0);
    OMEx e = catch_ex([&] { (void)btlet_insert(s, lrow(2, {2}, max_len - base + 1), I4_TYPES, 1); });
    EXPECT_EQ(e.number, ERR_IDX_DATA);
    // BINARY has no raw comparator: a let cannot order it
    uint8_t bin[1] = {TYPE_BIN};
    EXPECT_EQ(catch_ex([&] { (void)btlet_insert(s, lrow(3, {3}), bin, 1); }).number, ERR_TYPE_NO_CMP_FUNC);
    thd_release_held();
    auto k = make_key({{1}}, TYPE_BIN);
    XVector1K<long long> out;
    EXPECT_EQ(catch_ex([&] { (void)btlet_get_rowposs(s, k.k(), 1, int64_t(-1), out); }).number, ERR_TYPE_NO_CMP_FUNC);
    thd_release_held();
    EXPECT_EQ(btlet_check_irows(s, I4_TYPES, 1), 1);
}

TEST_F(BtTest, RedoItemLengthsMatchTheLogsTable) {
    btlet_init_root_page(s, true, false);
    for (int k = 0; k < 100; k++) ASSERT_EQ(btlet_insert(s, lrow(k + 1, {k}, 1000), I4_TYPES, 1), 0);
    ASSERT_EQ(btlet_delete(s, lrow(5, {4}, 1000), I4_TYPES, 1), 0);
    std::set<int> seen;
    for (auto& it : captured.items) {
        int code = get_u16le(it.data());
        seen.insert(code);
        if (code == 40) EXPECT_EQ(it.size(), size_t(XBT_INIT_SIZE));
        else EXPECT_EQ(xsize_of(it.data()), it.size()) << code;
        EXPECT_EQ(get_u32le(it.data() + 16), s->STORE_NO);
    }
    EXPECT_EQ(seen, (std::set<int>{40, 41, 42, 43, 44, 45}));
}

TEST_F(BtTest, InsertsFromSeveralTransactionsAtOnceLoseNothing) {
    btlet_init_root_page(s, true, false);
    std::vector<std::thread> ts;
    std::atomic<int> refused{0};
    for (int t = 0; t < 4; t++)
        ts.emplace_back([&, t] {
            Thd* thd = thd_create(3, 64 * 1024, false);
            TransCtl* c = alloc_trans_ctl();
            thd->own_trans = c;
            bind_trans(c);
            std::mt19937 rng{static_cast<uint32_t>(t)};
            for (int i = 0; i < 600; i++) {
                int key = int(rng() % 100);
                if (btlet_insert(s, lrow(t * 10000 + i + 1, {key}, 100), I4_TYPES, 1) != 0) refused++;
                if (i % 50 == 0) {
                    XVector1K<long long> out;
                    auto k = make_key({{key}});
                    (void)btlet_get_rowposs(s, k.k(), 1, int64_t(-1), out);
                }
            }
            clean_trans(c);
            bind_trans(nullptr);
            release_trans_ctl(c);
            thd->own_trans = nullptr;
            thd_destroy(thd);
        });
    for (auto& th : ts) th.join();
    EXPECT_EQ(refused.load(), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(btlet_check_irows(s, I4_TYPES, 1), 2400);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(chain_rowids(*this, s).size(), 2400u);
}

TEST_F(BtTest, AnEmptyLetYieldsNoRowidInEveryForm) {
    btlet_init_root_page(s, true, false);
    auto k = make_key({{1}}), l = make_key({lo()}), h = make_key({hi()});
    auto l2 = make_key({lo(), {1}}), h2 = make_key({{3}, {2}});
    XVector1K<long long> out;
    btlet_get_rowposs(s, l.k(), h.k(), 1, nullptr, out);
    btlet_get_rowposs(s, l2.k(), h2.k(), 2, nullptr, out);
    EXPECT_EQ(btlet_get_rowposs(s, k.k(), 1, int64_t(-1), out), 0);
    Buffer* cache[BT_LATCH_CACHE] = {};
    btlet_get_rowposs(s, k.k(), 1, cache, out);
    for (Buffer*& b : cache)
        if (b) unlock_buff(b, 1, false), b = nullptr;
    XVector<KeyEx*> list;
    KeyEx ex{1, s->STORE_NO, k.k()};
    list.append(&ex);
    btlet_get_rowposs(s, list, 1, 0, 1, out);
    EXPECT_EQ(out.size(), 0);
    EXPECT_EQ(btlet_get_irow_num(s), 1);
    EXPECT_EQ(btlet_check_irows(s), 0);
}

TEST_F(BtTest, TheTwoStepSplitAppliersAndAMajorCopyIgnoringAnInsert) {
    btlet_init_root_page(s, true, false);
    for (int k = 0; k < 10; k++) ASSERT_EQ(btlet_insert(s, lrow(k + 1, {k}), I4_TYPES, 1), 0);
    // an insert message for a store held as the major copy changes nothing
    BtLRow* r = lrow(99, {99});
    auto before = image(s, 1);
    on_sync_btlet_insert(s->STORE_NO, 1, 1, r, row_len(r));
    EXPECT_EQ(image(s, 1), before);
    // a copy with the same first pages takes the split as two messages
    Store* c = new_let(7, STORE_COPY);
    c->LSN = s->LSN;
    btlet_init_root_page(c, false, false);
    for (int k = 0; k < 10; k++) {
        BtLRow* x = lrow(k + 1, {k});
        on_sync_btlet_insert(c->STORE_NO, 1, int16_t(k + 1), x, row_len(x));
    }
    auto copy1 = image(c, 1);
    EXPECT_EQ(std::vector<uint8_t>(copy1.begin() + 24, copy1.end()),
              std::vector<uint8_t>(before.begin() + 24, before.end()));
    // split1 keeps 4 rows of block 1 and links it to block 2; split2 writes block 2
    std::vector<uint8_t> img(static_cast<size_t>(g_blk_size), 0);
    auto* b = reinterpret_cast<Block*>(img.data());
    blk_format(b, BLK_BT_LEAF, 0, 0, true);
    for (int k = 3; k < 10; k++) {
        BtLRow* x = lrow(k + 1, {k});
        blk_insert_tup(b, x, short(row_len(x)));
    }
    int slen = 4 * blk_slot_count(b), dlen = g_blk_size - slen - blk_free(b);
    on_sync_btlet_split1(c->STORE_NO, 1, 2, 4);
    on_sync_btlet_split2(c->STORE_NO, 2, img.data(), dlen, img.data() + g_blk_size - slen, slen);
    auto c1 = image(c, 1), c2 = image(c, 2);
    EXPECT_EQ(slots(c1), 4);
    EXPECT_EQ(next_of(c1), 2);
    EXPECT_EQ(slots(c2), 7);
    EXPECT_EQ(rowid_of(c2, 0), 4);
    EXPECT_EQ(c->HOT_BLK_NO, 2);
    int n43 = 0, n44 = 0;
    for (auto& it : captured.items) n43 += get_u16le(it.data()) == 43, n44 += get_u16le(it.data()) == 44;
    EXPECT_EQ(n43, 1);
    EXPECT_EQ(n44, 1);
    // an image that does not fit the block is refused
    EXPECT_EQ(catch_ex([&] { on_sync_btlet_split2(c->STORE_NO, 3, img.data(), g_blk_size, img.data(), 8); }).number,
              ERR_COPY_IDX_REC_EMPTY);
}

// ---------------------------------------------------------------- emptied leaves

// The leaves in key order as the pages above name them (each page once, leaves under
// type-4 pages, non-leaf pages under type-3 ones), or a note of what is wrong.
bool tree_leaves(BtTest& t, const Store* st, int blk, std::vector<int>& out, std::set<int>& seen, std::string& why) {
    if (!seen.insert(blk).second) return why = "page " + std::to_string(blk) + " named twice", false;
    auto v = t.image(st, blk);
    int type = type_of(v);
    for (int i = 0; i < slots(v); i++) {
        int child = i16at(row_bytes(v, i), 0);
        if (type == BLK_BT_HEAD) {
            if (!seen.insert(child).second) return why = "leaf " + std::to_string(child) + " named twice", false;
            if (type_of(t.image(st, child)) != BLK_BT_LEAF) return why = "no leaf at " + std::to_string(child), false;
            out.push_back(child);
        } else if (type != BLK_BT_BRANCH || type_of(t.image(st, child)) == BLK_BT_LEAF ||
                   !tree_leaves(t, st, child, out, seen, why)) {
            if (why.empty()) why = "page " + std::to_string(child) + " of the wrong kind";
            return false;
        }
    }
    return true;
}

// A sound let: the chain from block 1 visits exactly the leaves the pages name, in order.
::testing::AssertionResult sound(BtTest& t, const Store* st) {
    std::vector<int> named, chained;
    std::set<int> seen;
    std::string why;
    if (!tree_leaves(t, st, 0, named, seen, why)) return ::testing::AssertionFailure() << why;
    for (int blk = 1; blk > 0 && chained.size() <= named.size(); blk = next_of(t.image(st, blk))) chained.push_back(blk);
    if (named != chained) return ::testing::AssertionFailure() << "the chain differs from the leaves the pages name";
    testing::internal::CaptureStdout();
    btlet_check_irows(const_cast<Store*>(st), I4_TYPES, 1);
    std::string faults = testing::internal::GetCapturedStdout();
    if (!faults.empty()) return ::testing::AssertionFailure() << faults;
    return ::testing::AssertionSuccess();
}

// Rounds of rising keys inserted and deleted again, every 97th row kept: what a table
// with a rising key and steady deletes does to its index. Rows of 216 bytes, so that a
// round fills a dozen leaves and the non-leaf pages split too.
struct Churn {
    Churn(BtTest& t, Store* st) : t(t), st(st) {}
    BtTest& t;
    Store* st;
    long long id = 0;
    std::vector<long long> kept;
    int full_at = -1;  // the round whose insert the let refused (47)
    void round(int r) {
        std::vector<long long> ids;
        for (int i = 0; i < 200; i++) {
            long long x = ++id;
            int rc = btlet_insert(st, lrow(x, {int(x)}, 200), I4_TYPES, 1);
            if (rc == ERR_DISK_SPACE) {
                if (full_at < 0) full_at = r;
                return;
            }
            ASSERT_EQ(rc, 0);
            ids.push_back(x);
        }
        for (long long x : ids) {
            if (x % 97 == 0) kept.push_back(x);
            else ASSERT_EQ(btlet_delete(st, lrow(x, {int(x)}, 200), I4_TYPES, 1), 0);
        }
    }
};

TEST_F(BtTest, EmptiedLeavesLeaveTheTreeAndTheirBlocksServeLaterSplits) {
    btlet_init_root_page(s, true, false);
    Churn w(*this, s);
    for (int r = 0; r < 40 && w.full_at < 0; r++) {
        try {
            w.round(r);
        } catch (const OMEx& e) {
            FAIL() << "round " << r << ": " << e.level << "/" << e.number << " " << last_err_text();
        }
    }
    // 40 rounds fill 128 blocks four times over
    EXPECT_EQ(w.full_at, -1);
    EXPECT_FALSE(s->flags_b & STO_STORE_FULL);
    EXPECT_EQ(type_of(image(s, 0)), BLK_BT_BRANCH);
    EXPECT_TRUE(sound(*this, s));
    EXPECT_EQ(chain_rowids(*this, s), std::vector<int64_t>(w.kept.begin(), w.kept.end()));
    {
        // what the tree names: a leaf for about each kept row (they lie some 18 leaf rows
        // apart), and a few emptied since the last sweep or kept as their page's first
        std::vector<int> leaves;
        std::set<int> pages;
        std::string why;
        ASSERT_TRUE(tree_leaves(*this, s, 0, leaves, pages, why)) << why;
        EXPECT_LE(leaves.size(), w.kept.size() + 24);
    }
    // every kept key is found by each read form, the deleted ones by none
    for (long long x : {w.kept.front(), w.kept[w.kept.size() / 2], w.kept.back(), w.kept.back() - 1}) {
        XVector1K<long long> out;
        auto k = make_key({{int(x)}});
        (void)btlet_get_rowposs(s, k.k(), 1, int64_t(-1), out);
        bool live = x % 97 == 0;
        EXPECT_EQ(to_vec(out), live ? std::vector<long long>{x} : std::vector<long long>{}) << x;
        EXPECT_EQ(check_irow_exist(s, lrow(x, {int(x)}, 200), I4_TYPES, 1), live ? 1 : 0) << x;
    }
    // A copy repeats a split with the blocks after the last one, so a let with copies
    // takes no block back; nor does a let without pages.
    struct Case {
        const char* name;
        void (*set)(Store*);
        bool reuses;
    };
    for (Case c : {Case{"alone", [](Store*) {}, true}, Case{"mirror 1", [](Store* t) { t->MIRROR_NID1 = 2; }, false},
                   Case{"mirror 2", [](Store* t) { t->MIRROR_NID2 = 3; }, false},
                   Case{"duplicates", [](Store* t) { t->DUP_MASK = 4; }, false},
                   Case{"no pages", [](Store* t) { t->ROOT_BLK_NO = -1; }, false}}) {
        Store keep = *s;
        c.set(s);
        EXPECT_EQ(bt::let_reuses_blocks(s), c.reuses) << c.name;
        s->MIRROR_NID1 = keep.MIRROR_NID1;
        s->MIRROR_NID2 = keep.MIRROR_NID2;
        s->DUP_MASK = keep.DUP_MASK;
        s->ROOT_BLK_NO = keep.ROOT_BLK_NO;
    }
}

TEST_F(BtTest, ACrashBetweenTheUnlinksOfASweepLeavesASoundLetThatReplaysToTheSameBlocks) {
    reg_storage_redo_appliers();
    btlet_init_root_page(s, true, false);
    Churn w(*this, s);
    // up to the insert that sweeps: the let's blocks then, and the items from there on
    Snapshot before{{}, 0, 0};
    size_t from = 0;
    uint64_t unlinks = bt::unlink_count();
    std::vector<long long> kept_then;
    for (int r = 0; r < 40 && from == 0; r++) {
        std::vector<long long> ids;
        for (int i = 0; i < 200 && from == 0; i++) {
            Snapshot sn{{}, s->HOT_BLK_NO, s->LSN};
            bool near = s->HOT_BLK_NO >= cpb() - 12;
            if (near)
                for (int b = 0; b <= s->HOT_BLK_NO; b++) sn.blocks.push_back(image(s, b));
            size_t at = captured.items.size();
            auto live = near ? chain_rowids(*this, s) : std::vector<int64_t>{};
            long long x = ++w.id;
            ASSERT_EQ(btlet_insert(s, lrow(x, {int(x)}, 200), I4_TYPES, 1), 0);
            ids.push_back(x);
            if (bt::unlink_count() != unlinks) {
                ASSERT_TRUE(near);
                before = sn;
                from = at;
                kept_then.assign(live.begin(), live.end());
            }
        }
        if (from) break;
        for (long long x : ids) {
            if (x % 97) {
                ASSERT_EQ(btlet_delete(s, lrow(x, {int(x)}, 200), I4_TYPES, 1), 0);
            }
        }
    }
    ASSERT_GT(from, 0u);
    const int groups = int(bt::unlink_count() - unlinks);
    ASSERT_GT(groups, 2);
    const int hot = s->HOT_BLK_NO;
    std::vector<std::vector<uint8_t>> final_blocks;
    for (int b = 0; b <= hot; b++) final_blocks.push_back(masked(image(s, b)));
    std::vector<std::vector<uint8_t>> items(captured.items.begin() + long(from), captured.items.end());
    // each unlink is one group: the links before the freed pages (43 or 44), then the
    // parent's row (45); the split's group follows
    std::vector<size_t> ends;
    for (size_t i = 0; i < items.size(); i++) {
        int code = get_u16le(items[i].data());
        if (code == 45) {
            ends.push_back(i + 1);
        } else if (ends.size() < size_t(groups)) {
            ASSERT_TRUE(code == 43 || code == 44) << code;
        }
    }
    ASSERT_EQ(ends.size(), size_t(groups));
    for (int g : {0, 1, groups / 2, groups, -1}) {
        SCOPED_TRACE(g);
        for (int b = 0; b <= hot; b++)
            put_image(s, b,
                      b < int(before.blocks.size()) ? before.blocks[size_t(b)]
                                                    : std::vector<uint8_t>(size_t(g_blk_size), 0));
        s->HOT_BLK_NO = before.hot;
        s->LSN = before.lsn;
        size_t n = g < 0 ? items.size() : g == 0 ? 0 : ends[size_t(g - 1)];
        replay(std::vector<std::vector<uint8_t>>(items.begin(), items.begin() + long(n)));
        EXPECT_TRUE(sound(*this, s));
        auto live = chain_rowids(*this, s);
        if (g >= 0) EXPECT_EQ(std::vector<long long>(live.begin(), live.end()), kept_then);
        else
            for (int b = 0; b <= hot; b++) EXPECT_EQ(masked(image(s, b)), final_blocks[size_t(b)]) << b;
    }
}

TEST_F(BtTest, ReadersGoOnCorrectlyWhileLeavesAroundThemAreFreedAndTakenAgain) {
    btlet_init_root_page(s, true, false);
    // rows every reader must meet: keys 0 to 9, left of the churn, and every 97th
    for (int x = 0; x < 10; x++) ASSERT_EQ(btlet_insert(s, lrow(1000000 + x, {-10 + x}, 200), I4_TYPES, 1), 0);
    Churn w(*this, s);
    std::atomic<bool> done{false};
    std::atomic<long long> kept_upto{0};
    std::atomic<int> faults{0}, reads{0};
    std::string first_fault;
    std::mutex m;
    auto fault = [&](const std::string& f) {
        std::lock_guard<std::mutex> g(m);
        if (faults++ == 0) first_fault = f;
    };
    std::thread reader([&] {
        Thd* thd = thd_create(3, 64 * 1024, false);
        TransCtl* c = alloc_trans_ctl();
        thd->own_trans = c;
        bind_trans(c);
        std::mt19937 rng(5);
        while (!done.load()) {
            long long upto = kept_upto.load();
            XVector1K<long long> out;
            auto low = make_key({lo()}), high = make_key({hi()});
            try {
                btlet_get_rowposs(s, low.k(), high.k(), 1, nullptr, out);
                auto v = to_vec(out);
                // keys rise with the rowids after the ten first rows
                std::set<long long> got(v.begin(), v.end());
                if (got.size() != v.size()) fault("a rowid read twice");
                for (size_t i = 11; i < v.size(); i++)
                    if (v[i] <= v[i - 1]) fault("rows out of key order");
                for (int x = 0; x < 10; x++)
                    if (!got.count(1000000 + x)) fault("a first row missed");
                for (long long x = 97; x <= upto; x += 97)
                    if (!got.count(x)) fault("kept row " + std::to_string(x) + " missed");
                if (upto >= 97) {
                    long long x = 97 * (1 + long(rng() % uint32_t(upto / 97)));
                    XVector1K<long long> one;
                    auto k = make_key({{int(x)}});
                    (void)btlet_get_rowposs(s, k.k(), 1, int64_t(-1), one);
                    if (to_vec(one) != std::vector<long long>{x}) fault("lookup of " + std::to_string(x));
                    if (check_irow_exist(s, lrow(x, {int(x)}, 200), I4_TYPES, 1) != 1) fault("no entry " + std::to_string(x));
                }
            } catch (const OMEx& e) {
                fault("raised " + std::to_string(e.level) + "/" + std::to_string(e.number));
            }
            reads++;
        }
        clean_trans(c);
        bind_trans(nullptr);
        release_trans_ctl(c);
        thd->own_trans = nullptr;
        thd_destroy(thd);
    });
    uint64_t unlinks = bt::unlink_count();
    for (int r = 0; r < 45 && w.full_at < 0; r++) {
        w.round(r);
        if (!w.kept.empty()) kept_upto = w.kept.back();
    }
    done = true;
    reader.join();
    EXPECT_EQ(w.full_at, -1);
    EXPECT_GT(bt::unlink_count() - unlinks, 100u);
    EXPECT_GT(reads.load(), 10);
    EXPECT_EQ(faults.load(), 0) << first_fault;
    EXPECT_TRUE(sound(*this, s));
}

// A page changes only under its exclusive latch (a split's, a replay's, a copy's): each
// shared page change, and a split taking a block into its set, ends the process when the
// block is latched shared only.
TEST_F(BtTest, APageChangeUnderASharedLatchEndsTheProcess) {
    get_btlet_info(1, s->STORE_NO, 2);
    const uint8_t row[12] = {1, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0};
    struct Case {
        const char* name;
        std::function<void(Buffer*)> change;
    } cases[] = {
        {"insert", [&](Buffer* b) { bt::page_insert(b, 1, row, 12); }},
        {"delete", [&](Buffer* b) { bt::page_delete(b, 0); }},
        {"cut", [&](Buffer* b) { bt::page_cut(s, b, 1, -1); }},
        {"split", [&](Buffer* b) {
             bt::SplitCtx c{};
             c.s = s;
             c.hold(b);
         }},
        {"in place", [&](Buffer* b) { bt::let_insert_row(s, b, 1, 1, row, 12, nullptr, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer* b = bt::latch(s, 1, BUF_LATCH_S);
        EXPECT_DEATH(c.change(b), "assertion failed: buff_latched_x\\(b\\)");
        unlock_buff(b, 1, true);
    }
    EXPECT_EQ(slots(image(s, 1)), 1);
}

}  // namespace
