// test_lob_access.cpp: large objects over a chain of LOB lets: piece counts at the edges
// of piece 0, objects that need the first and second index levels, reading and writing
// at offsets, appends and growth, truncation bounds, rollback of a growth, a chain that
// fills its last let and appends another, and deletion giving every piece back.
#include "lob_fixture.h"
#include "raise_util.h"
#include "storage/lob/lob_clu.h"
#include "types/lob/lob_store.h"

#include <map>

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

// The let steps of a let held by another node go to the cluster's table: here a fake
// that counts each entry and runs the step on the holder's store (this process's).
std::map<std::string, int>& remote_calls() {
    static std::map<std::string, int> m;
    return m;
}
Store* holder(uint32_t sto) { return get_store(sto); }
const LobCluOps counting_ops = {
    [](uint16_t, uint32_t s, long long a, LobCtlRec& c, bool w) { remote_calls()["open"]++; return loblet_open_lob(holder(s), a, c, w); },
    [](uint16_t, uint32_t s, LobCtlRec* c, int f) { remote_calls()["save"]++; return loblet_save_lob_ctl(holder(s), c, f); },
    [](uint16_t, uint32_t s, long long* o, int n, int& g) { remote_calls()["alloc"]++; return loblet_alloc_blks(holder(s), o, n, g); },
    [](uint16_t, uint32_t s, long long* o, int n, int& g) { remote_calls()["alloc pipe"]++; return loblet_alloc_blks(holder(s), o, n, g); },
    [](uint16_t, uint32_t s, long long p) { remote_calls()["init meta"]++; return loblet_init_meta(holder(s), p); },
    [](uint16_t, uint32_t s, long long p, int j, long long& o) { remote_calls()["meta entry"]++; return loblet_get_lob_meta_idx(holder(s), p, short(j), o); },
    [](uint16_t, uint32_t s, long long p, int f, const long long* e, int n) { remote_calls()["reg entries"]++; return loblet_reg_lob_idx(holder(s), p, f, const_cast<long long*>(e), n); },
    [](uint16_t, uint32_t s, long long p, int f, long long* o, int n) { remote_calls()["get entries"]++; return loblet_get_lob_idx(holder(s), p, f, o, n); },
    [](uint16_t, uint32_t s, const long long* p, int n) { remote_calls()["free"]++; return loblet_free_blks(holder(s), const_cast<long long*>(p), n); },
    [](uint16_t, uint32_t s, const long long* p, int n, const char* d, int l, int& w, int f) {
        remote_calls()["write"]++;
        return loblet_write_data(holder(s), const_cast<long long*>(p), n, const_cast<char*>(d), l, w, f);
    },
    [](uint16_t, uint32_t s, const long long* p, int n, char* b, int l) { remote_calls()["read"]++; return loblet_read_data(holder(s), const_cast<long long*>(p), n, b, l); },
};

TEST_F(LobAccessTest, ALetHeldByAnotherNodeIsReachedThroughTheClusterAndReadsTheSame) {
    const int D = lob_piece_data();
    // small objects first, on this node: nothing goes through the table
    const LobCluOps* saved = lob_clu_ops;
    lob_clu_ops = &counting_ops;
    remote_calls().clear();
    LobCtlRec local = make(bytes(300));
    EXPECT_TRUE(remote_calls().empty());
    // now the chain's major copy is on node 1 as seen from node 2
    int me = my_node_id;
    my_node_id = 2;
    try {
        std::string v = bytes(120 * D, 9);  // 121 pieces: allocated over a pipe, indexed
        LobCtlRec c = make(v);
        EXPECT_EQ(remote_calls()["alloc pipe"], 1);
        EXPECT_EQ(remote_calls()["alloc"], 1);  // the index piece
        EXPECT_GE(remote_calls()["init meta"], 1);
        EXPECT_GE(remote_calls()["reg entries"], 1);
        EXPECT_GE(remote_calls()["write"], 2);
        EXPECT_EQ(all((long long)c.first_poss[0]), v);
        EXPECT_GE(remote_calls()["open"], 1);
        EXPECT_GE(remote_calls()["read"], 1);
        EXPECT_GE(remote_calls()["get entries"], 1);
        LobCtlRec w;
        open_lob(w, (long long)c.first_poss[0], true);
        trunc_lob(w, 10, 0);
        EXPECT_EQ(remote_calls()["save"], 1);
        EXPECT_EQ(all((long long)c.first_poss[0]), v.substr(0, 10));
        uint32_t before = free_in(chain);
        delete_lob(w);
        EXPECT_GE(remote_calls()["free"], 1);
        EXPECT_EQ(free_in(chain), before + 122);
        // without the cluster a remote let is refused, never taken for a local one
        lob_clu_ops = &lob_clu_ops_default;
        EXPECT_EQ(catch_ex([&] { all((long long)local.first_poss[0]); }).number, ERR_NO_SUPPORT);
    } catch (...) {
        my_node_id = me;
        lob_clu_ops = saved;
        throw;
    }
    my_node_id = me;
    lob_clu_ops = saved;
}

}  // namespace
