// test_ov_store.cpp: overflow stores: the numbering of a new instance and its repair at a
// restart, writing chains (the last piece's fit, the 80-byte rule), rewriting them shorter
// and longer, reading part of a chain, a damaged chain refused, giving blocks back with
// "ov_reuse" off and on, the view rows, and the system encryptor the stores and their
// blocks carry.
#include <optional>

#include "heap_fixture.h"
#include "crypto/encryptor.h"
#include "harness/encryptor_dir.h"
#include "harness/srow_cells.h"

namespace {

struct OvTest : HeapTest {
    // Data with 8 spare bytes after it, as the writers need.
    std::vector<char> data(int n, uint32_t seed) {
        std::vector<char> v(size_t(n) + 8, 0);
        for (int i = 0; i < n; i++) v[size_t(i)] = char('a' + (seed + uint32_t(i) * 7) % 26);
        return v;
    }
    std::string read(Store* p, uint64_t addr, int n) {
        std::string out(size_t(n), '\0');
        int got = copy_ov_data(p, (long long)addr, out.data(), n);
        out.resize(size_t(got));
        return out;
    }
    Store* chunk(uint64_t addr) { return get_store(piece_sto(addr)); }
    int ov_free(uint64_t addr) {
        Buffer* b = heap_lock_blk(chunk(addr), piece_blk(addr), BUF_LATCH_S);
        int f = blk_free(b->block);
        unlock_buff(b, 1, false);
        return f;
    }
    int empty_free() { return g_blk_size - 24 - OV_LINK_LEN - 4; }
};

TEST_F(OvTest, ANewInstanceNumbersItsOverflowStoresFirstAndARestartRepairsBindings) {
    for (int i = 0; i < OV_STORE_NUM; i++) {
        ASSERT_NE(ov_stores[i], nullptr);
        EXPECT_EQ(ov_stores[i]->STORE_NO, uint32_t(FIRST_STORE_NO + i));
    }
    EXPECT_EQ(ov_stores[0]->SPACE_ID, d1->id);
    EXPECT_EQ(ov_stores[1]->SPACE_ID, OV_NO_SPACE);
    EXPECT_EQ(ov_store_of(st), ov_stores[0]);
    // A restart finds entry i as store i + 3 and sets a wrong seq_no right.
    d1->seq_no = 7;
    for (auto& s : ov_stores) s = nullptr;
    init_ov_mgr();
    EXPECT_EQ(ov_stores[0]->STORE_NO, FIRST_STORE_NO);
    EXPECT_EQ(d1->seq_no, 0);
    EXPECT_NE(trace_text().find("repair space(" + std::to_string(d1->id) + ") seq_no to 0"), std::string::npos);
    // The view lists the 32 head records (no chunk appended yet), 22 columns each.
    XVector<SRow*> rows;
    sys_ov_stores_rows_maker(curr_mem(), rows);
    EXPECT_EQ(rows.size(), OV_STORE_NUM);
    EXPECT_EQ(srow_col_count(rows[0], 4096), OV_VIEW_COLS);
    EXPECT_EQ(srow_int(rows[0], 1), int64_t(FIRST_STORE_NO));
    rows.clear();
}

TEST_F(OvTest, TheLastPieceFitsWithTwelveBytesToSpare) {
    int F = empty_free();
    for (int extra : {0, 1}) {
        Store* p = new_store();
        int n = F - 12 + extra;
        auto d = data(n, uint32_t(extra));
        uint64_t a = insert_ov(p, d.data(), n);
        EXPECT_EQ(ov_free(a), 0);
        EXPECT_EQ(read(p, a, n), std::string(d.data(), size_t(n)));
        // One more byte needs a second block: the first is filled to 0 free bytes.
        if (extra == 0) EXPECT_EQ(p->OV_BLK_NO, piece_blk(a));
        else EXPECT_NE(p->OV_BLK_NO, piece_blk(a));
    }
}

TEST_F(OvTest, ACurrentBlockTakesANewPieceOnlyWithEightyFreeBytes) {
    for (int left : {79, 80}) {
        Store* p = new_store();
        int n = empty_free() - 12 - left;
        auto d = data(n, 1);
        uint64_t a = insert_ov(p, d.data(), n);
        ASSERT_EQ(ov_free(a), left);
        auto s = data(10, 2);
        uint64_t b = insert_ov(p, s.data(), 10);
        if (left == 80) EXPECT_EQ(piece_blk(b), piece_blk(a));
        else EXPECT_NE(piece_blk(b), piece_blk(a));
        EXPECT_EQ(read(p, b, 10), std::string(s.data(), 10));
        EXPECT_EQ(read(p, a, n), std::string(d.data(), size_t(n)));
    }
}

TEST_F(OvTest, RewritesShorterAndLongerAndReadsThatStopInsideAPiece) {
    Store* p = new_store();
    int n = 2 * g_blk_size + 500;
    auto d = data(n, 3);
    uint64_t a = insert_ov(p, d.data(), n);
    // A read asking less stops inside a piece.
    EXPECT_EQ(read(p, a, 100), std::string(d.data(), 100));
    // Shorter: the first pieces are rewritten; the last keeps its length and old address.
    int m = g_blk_size + 10;
    auto s = data(m, 4);
    Buffer* first = heap_lock_blk(chunk(a), piece_blk(a), BUF_LATCH_X);
    replace_ov(p, nullptr, first, (long long)a, s.data(), m, false);
    EXPECT_EQ(read(p, a, m), std::string(s.data(), size_t(m)));
    // Longer than the old chain: every old piece, then new ones.
    int l = 4 * g_blk_size;
    auto g = data(l, 5);
    first = heap_lock_blk(chunk(a), piece_blk(a), BUF_LATCH_X);
    replace_ov(p, nullptr, first, (long long)a, g.data(), l, false);
    EXPECT_EQ(read(p, a, l), std::string(g.data(), size_t(l)));
}

TEST_F(OvTest, ADamagedChainIsRefusedBeforeAnythingChanges) {
    Store* p = new_store();
    int n = g_blk_size + 100;
    auto d = data(n, 6);
    uint64_t a = insert_ov(p, d.data(), n);
    uint64_t bad = a + 40;  // a slot the block does not have
    Buffer* first = heap_lock_blk(chunk(a), piece_blk(a), BUF_LATCH_X);
    auto g = data(n, 7);
    OMEx e = catch_ex([&] { replace_ov(p, nullptr, first, (long long)bad, g.data(), n, false); });
    EXPECT_EQ(e.level, ERR_LVL_SYSEX);
    EXPECT_EQ(e.number, ERR_BAD_OVERFLOW_DATA);
    unlock_buff(first, 1, false);
    EXPECT_NE(trace_text().find("OV Error"), std::string::npos);
    EXPECT_EQ(read(p, a, n), std::string(d.data(), size_t(n)));
    // The reader stops at the break and says so.
    EXPECT_EQ(read(p, bad, n), "");
}

TEST_F(OvTest, BlocksGoBackOnlyWhileReuseIsOn) {
    Store* p = new_store();
    for (int i = 0; i < 3; i++) {
        auto d = data(empty_free() - 12, uint32_t(i));
        insert_ov(p, d.data(), int(d.size()) - 8);
    }
    Store* h = ov_stores[0];
    uint32_t head_sto = h->OV_STO_NO;
    int16_t head_blk = h->OV_BLK_NO;
    uint32_t newest_sto = p->OV_STO_NO;
    int16_t newest = p->OV_BLK_NO;
    free_ov_blks(newest_sto, newest);
    EXPECT_EQ(h->OV_STO_NO, head_sto);
    EXPECT_EQ(h->OV_BLK_NO, head_blk);
    g_ov_reuse = true;
    free_ov_blks(newest_sto, newest);
    // Newest first: the oldest block of the chain came back last and heads the list.
    EXPECT_EQ(h->OV_BLK_NO, int16_t(newest - 2));
    Store* q = new_store();
    Buffer* b = append_ov(q);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(q->OV_BLK_NO, int16_t(newest - 2));
    EXPECT_EQ(blk_slot_count(b->block), 1);  // cleared: only its link
    unlock_buff(b, 1, false);
    EXPECT_EQ(h->OV_BLK_NO, int16_t(newest - 1));
}

// The stores made at a start carry the system encryptor once the registry holds it, and
// so do the blocks a row tail is written into; without a registry (this fixture's) they
// stay in clear rather than name an encryptor without a key.
TEST_F(OvTest, OverflowStoresTakeTheSystemEncryptorOnlyWhileTheRegistryHoldsIt) {
    for (bool registry : {false, true}) {
        SCOPED_TRACE(registry);
        std::optional<EncryptorDir> reg;
        if (registry) reg.emplace();
        const int want = registry ? ENCRYPTOR_SYS_ID : 0;
        EXPECT_EQ(sys_encry_id(), want);
        init_ov_mgr();  // the temporary overflow stores are made afresh
        EXPECT_EQ(tmp_ov_stores[0]->ENCRY_ID, want);
        Store* p = create_store(0, 1, STORE_MAJOR, 0, 0, 0, t1->id);
        auto d = data(3 * g_blk_size, 5);
        uint64_t a = insert_ov(p, d.data(), 3 * g_blk_size);
        EXPECT_EQ(chunk(a)->ENCRY_ID, want);
        Buffer* b = heap_lock_blk(chunk(a), piece_blk(a), BUF_LATCH_S);
        EXPECT_EQ(blk_encry_id(b->block), want);
        unlock_buff(b, 1, false);
        EXPECT_EQ(read(p, a, 3 * g_blk_size), std::string(d.data(), size_t(3 * g_blk_size)));
    }
}

}  // namespace
