// test_lob_access.cpp: large objects over a chain of LOB lets: piece counts at the edges
// of piece 0, objects that need the first and second index levels, reading and writing
// at offsets, appends and growth, truncation bounds, rollback of a growth, a chain that
// fills its last let and appends another, and deletion giving every piece back.
#include "lob_fixture.h"
#include "raise_util.h"
#include "types/lob/lob_store.h"

namespace {

TEST_F(LobAccessTest, PieceCountsAndIndexLevelsFollowTheLength) {
    const int D = lob_piece_data();
    const long long E = lob_idx_entries();
    struct Case {
        long long len;
        int pieces;
    } cases[] = {{0, 1}, {D - 120, 1}, {D - 119, 2}, {8LL * D - 120, 8}, {8LL * D - 119, 9}};
    for (const Case& c : cases) EXPECT_EQ(lob_pieces_for(c.len), c.pieces) << c.len;
    // Eight pieces need no index piece; nine need the first level.
    LobCtlRec a = make(bytes(8 * D - 120));
    EXPECT_EQ(a.piece_num, 8);
    EXPECT_EQ(a.idx_pos, 0u);
    LobCtlRec b = make(bytes(8 * D - 119, 3));
    EXPECT_EQ(b.piece_num, 9);
    EXPECT_NE(b.idx_pos, 0u);
    EXPECT_EQ(all((long long)b.first_poss[0]), bytes(8 * D - 119, 3));
    // Past 8 + E pieces the second level is used: piece 8 + E is entry 0 of the first-level
    // piece named by entry 0 of the second-level piece.
    long long len = (8 + E + 3) * D;
    std::string big = bytes(int(len), 5);
    LobCtlRec c = make(big);
    EXPECT_NE(c.l2_idx_pos, 0u);
    EXPECT_EQ(c.meta_idx_pos, 0u);
    EXPECT_EQ(all((long long)c.first_poss[0]), big);
    long long p[2] = {};
    get_lob_poss(c, 8 + E, p, 2);
    EXPECT_NE(p[0], 0);
    EXPECT_NE(p[0], p[1]);
}

TEST_F(LobAccessTest, WritesOverwriteAppendAndGrowAndReadsStopAtTheEnd) {
    const int D = lob_piece_data();
    std::string v = bytes(3000);
    LobCtlRec c = make(v);
    long long addr = (long long)c.first_poss[0];
    LobCtlRec w;
    open_lob(w, addr, true);
    // Inside: overwrite, length kept.
    EXPECT_EQ(write_lob(w, 100, "XYZ", 3, 0), 3);
    EXPECT_EQ(w.lob_len, 3000);
    v.replace(100, 3, "XYZ");
    // Appending (0xFFFFFFFF) grows the object across new pieces.
    std::string tail = bytes(2 * D, 9);
    EXPECT_EQ(write_lob(w, 0xFFFFFFFFu, tail.data(), int(tail.size()), 0), int(tail.size()));
    v += tail;
    EXPECT_EQ(w.lob_len, int(v.size()));
    EXPECT_EQ(w.piece_num, lob_pieces_for((long long)v.size()));
    trunc_lob(w, unsigned(v.size()), 0);
    EXPECT_EQ(all(addr), v);
    char buf[64];
    EXPECT_EQ(read_lob(w, unsigned(v.size()), buf, 10), 0);
    EXPECT_EQ(read_lob(w, unsigned(v.size() - 4), buf, 10), 4);
    EXPECT_EQ(std::string(buf, 4), v.substr(v.size() - 4));
    // Truncation: up to what the pieces hold, not a byte more.
    unsigned room = unsigned((long long)D * w.piece_num - 120);
    trunc_lob(w, room, 0);
    EXPECT_EQ(catch_ex([&] { trunc_lob(w, room + 1, 0); }).number, ERR_INVALID_LOB);
    trunc_lob(w, 10, 0);
    EXPECT_EQ(all(addr), v.substr(0, 10));
    EXPECT_EQ(catch_ex([&] { write_lob(w, 0, "x", -1, 0); }).number, ERR_LOB_WRITE);
}

TEST_F(LobAccessTest, RollbackKeepsTheGrownPiecesAndRestoresTheLength) {
    std::string v = bytes(500);
    LobCtlRec c = make(v);
    long long addr = (long long)c.first_poss[0];
    TransCtl* t = begin();
    as(t);
    LobCtlRec w;
    open_lob(w, addr, true);
    std::string more = bytes(9000, 4);
    write_lob(w, 0xFFFFFFFFu, more.data(), int(more.size()), 0);
    write_lob(w, 0, "QQ", 2, 0);
    trunc_lob(w, unsigned(w.lob_len), 0);
    EXPECT_EQ(all(addr), "QQ" + v.substr(2) + more);
    int grown = w.piece_num;
    as(own);
    rollback(t);
    EXPECT_EQ(all(addr), v);
    LobCtlRec after;
    open_lob(after, addr, false);
    EXPECT_EQ(after.piece_num, grown);
}

TEST_F(LobAccessTest, AFullLetMakesTheChainGrowAndDeletionFreesEverything) {
    const int c_pieces = 4 * lob_let_blocks() - 4;
    uint32_t before = free_in(chain);
    // More pieces than one let holds: the rest comes from a let appended to the chain.
    long long len = (long long)(c_pieces + 20) * lob_piece_data() - 200;
    std::string big = bytes(int(len), 2);
    LobCtlRec c = make(big);
    EXPECT_EQ(free_in(chain), 0u);
    uint32_t tail = get_tail_gstore(chain, nullptr);
    EXPECT_NE(tail, chain);
    EXPECT_EQ(all((long long)c.first_poss[0]), big);
    LobCtlRec small = make("tiny");
    EXPECT_EQ(uint32_t(small.first_poss[0] >> 32), tail);  // new pieces come from the last let
    uint32_t tail_free = free_in(tail);
    delete_lob((long long)c.first_poss[0]);
    EXPECT_EQ(free_in(chain), before);
    EXPECT_GT(free_in(tail), tail_free);
    EXPECT_EQ(all((long long)small.first_poss[0]), "tiny");
}

TEST_F(LobAccessTest, StoredValuesLoadThroughTheValueLayer) {
    for (int n : {0, 5, 70000}) {
        std::string v = bytes(n, n);
        LobCtlRec c = make(v);
        Blob b{};
        blob_set_tag(&b, LOB_TAG_STORED);
        b.len = uint32_t(n);
        put_u64le(b.u.locator, c.first_poss[0]);
        OMVar cell{};
        EXPECT_EQ(load_lob_data(&b, &cell), uint32_t(n));
        EXPECT_EQ(std::string(static_cast<const char*>(var_data(&cell)), size_t(n)), v) << n;
        var_clear(&cell);
    }
}

}  // namespace
