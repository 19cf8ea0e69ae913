// test_loblet.cpp: LOB lets on this node: a new let's bitmap, allocation that takes the
// lowest clear bits across bytes, freeing (clear bits count nothing, a bad position
// frees nothing), index pieces, the answers of a copy that is not the major one, and the
// replay of the let's redo items onto an older image, twice.
#include <set>

#include "heap_fixture.h"
#include "raise_util.h"
#include "storage/lob/loblet.h"
#include "txn/redo/redo_apply.h"
#include "txn/redo/redo_writer.h"

namespace {

// The tests reach a let through its public calls and then check it from outside, by copying whole
// blocks and reading the bitmap and its free counter straight from the bytes. Positions handed out
// by alloc feed the later calls, and pos builds the position a test expects for a block and piece.
// The appliers are registered in start, after the base fixture is up, because the replay tests
// look them up by redo code and because LobDataTest inherits this setup.
struct LobletTest : HeapTest {
    void start() override {
        HeapTest::start();
        reg_loblet_appliers();
    }
    Store* new_let(int state = STORE_MAJOR) { return create_store(300 + store_num, 2, state, 0, 0, 0, d1->id); }
    // Copies the block under a shared latch and releases it before returning, so tests can keep an
    // old image and compare it with later ones without holding the buffer.
    std::vector<uint8_t> blk(Store* s, int b) {
        Buffer* buf = heap_lock_blk(s, b, BUF_LATCH_S);
        const uint8_t* p = reinterpret_cast<uint8_t*>(buf->block);
        std::vector<uint8_t> v(p, p + g_blk_size);
        unlock_buff(buf, 1, false);
        return v;
    }
    uint32_t free_pieces(Store* s) { return get_u32le(blk(s, 0).data() + LOB_BMP_FREE_OFF); }
    uint8_t bmp_byte(Store* s, int i) { return blk(s, 0)[size_t(LOB_BMP_OFF + i)]; }
    // Returns just the positions granted, which may be fewer than n: the list is cut to the count
    // the call reported, so a full let yields an empty vector.
    std::vector<long long> alloc(Store* s, int n) {
        std::vector<long long> out(size_t(n) + 1, 0);
        int got = -1;
        EXPECT_EQ(loblet_alloc_blks(s, out.data(), n, got), 0);
        out.resize(size_t(got));
        return out;
    }
    // The position carries the let's GSTO_NO in its upper 32 bits, with block, piece and byte
    // offset below; the offset is 0 here, so adding a number to the result moves inside the piece.
    long long pos(Store* s, int b, int piece) { return (long long)lob_pos(s->GSTO_NO, b, piece); }
};

TEST_F(LobletTest, ANewLetIsAllFreeAndAFullLetGivesNoMorePieces) {
    Store* s = new_let();
    const int c = lob_let_blocks();
    auto b0 = blk(s, 0);
    EXPECT_EQ(blk_type(reinterpret_cast<Block*>(b0.data())), BLK_LOB_BITMAP);
    // Block 0 holds the bitmap and gives no pieces, and each of the other c - 1 blocks gives four,
    // hence 4 * (c - 1).
    EXPECT_EQ(get_u32le(b0.data() + LOB_BMP_TOTAL_OFF), uint32_t(4 * c - 4));
    EXPECT_EQ(free_pieces(s), uint32_t(4 * c - 4));
    // The bitmap's c / 2 bytes have 4 * c bits, four more than there are pieces. The spare ones
    // are the upper half of the last byte and are set from the start, so allocation can't hand
    // them out.
    EXPECT_EQ(bmp_byte(s, c / 2 - 1), 0xF0);
    // Everything in two requests; every position distinct, in blocks 1 to c - 1, offset 0.
    auto a = alloc(s, 3000);
    // This asks for more than the whole let holds, so it gets exactly what the first request left
    // over.
    auto b = alloc(s, 4 * c);
    EXPECT_EQ(int(a.size() + b.size()), 4 * c - 4);
    // A set drops duplicates, so a size equal to the total proves that no piece was given twice.
    std::set<long long> seen(a.begin(), a.end());
    seen.insert(b.begin(), b.end());
    EXPECT_EQ(int(seen.size()), 4 * c - 4);
    for (long long p : seen) {
        EXPECT_GE(lob_pos_blk(uint64_t(p)), 1);
        EXPECT_LT(lob_pos_blk(uint64_t(p)), c);
        EXPECT_EQ(lob_pos_off(uint64_t(p)), 0);
        EXPECT_EQ(uint32_t(uint64_t(p) >> 32), s->GSTO_NO);
    }
    EXPECT_EQ(free_pieces(s), 0u);
    for (int i = 0; i < c / 2; i++) ASSERT_EQ(bmp_byte(s, i), 0xFF) << i;
    EXPECT_TRUE(alloc(s, 5).empty());
}

// A piece's bit is 4 * (block - 1) + piece, so byte 0 covers blocks 1 and 2 and byte 1 starts with
// block 3. For example, block 2 piece 0 is bit 4, and block 3 piece 0 is bit 8, the lowest bit of
// byte 1.
TEST_F(LobletTest, AllocationTakesTheLowestClearBitsAndFreeingCountsOnlySetBits) {
    Store* s = new_let();
    uint32_t total = free_pieces(s);
    auto a = alloc(s, 3);  // block 1 pieces 0, 1, 2
    ASSERT_EQ(a, (std::vector<long long>{pos(s, 1, 0), pos(s, 1, 1), pos(s, 1, 2)}));
    long long p1 = pos(s, 1, 1);
    ASSERT_EQ(loblet_free_blks(s, &p1, 1), 0);
    // Three pieces made the byte 0x07; clearing bit 1 leaves 0x05, a hole that the next allocation
    // must fill first.
    ASSERT_EQ(bmp_byte(s, 0), 0x05);
    // Bits 1, 3 and 4: block 1 pieces 1 and 3, block 2 piece 0.
    EXPECT_EQ(alloc(s, 3), (std::vector<long long>{pos(s, 1, 1), pos(s, 1, 3), pos(s, 2, 0)}));
    // Bits 0 to 4 are set now: two survived the free and three were just taken.
    EXPECT_EQ(free_pieces(s), total - 5);
    // Freeing a clear bit (block 2 piece 1) alongside set ones counts only the set ones;
    // positions of two bitmap bytes are grouped per byte.
    std::vector<long long> f = {pos(s, 2, 0), pos(s, 2, 1), pos(s, 1, 3), pos(s, 3, 0)};
    ASSERT_EQ(loblet_free_blks(s, f.data(), int(f.size())), 0);
    // Of the four positions, only bits 4 and 3 were set. The counter therefore rises by two, from
    // total - 5 to total - 3, and byte 0 goes from 0x1F back to 0x07.
    EXPECT_EQ(free_pieces(s), total - 3);
    EXPECT_EQ(bmp_byte(s, 0), 0x07);
    EXPECT_EQ(bmp_byte(s, 1), 0x00);
    // A position outside the let frees nothing of the others.
    for (long long bad : {pos(s, 0, 1), pos(s, lob_let_blocks(), 0), pos(s, 1, 4)}) {
        // The good position comes first on purpose: if positions were freed as they were checked,
        // bit 0 would already be gone when the bad one raises, and the byte would read 0x06.
        std::vector<long long> g = {pos(s, 1, 0), bad};
        OMEx e = catch_ex([&] { loblet_free_blks(s, g.data(), 2); });
        EXPECT_EQ(e.number, ERR_INVALID_BLK);
        EXPECT_EQ(bmp_byte(s, 0), 0x07);
    }
}

TEST_F(LobletTest, IndexPiecesAreZeroedWrittenAndReadWithinTheirEntries) {
    Store* s = new_let();
    auto a = alloc(s, 2);
    const int E = lob_idx_entries();
    // A piece that held bytes is zeroed whole when formatted as an index.
    std::vector<long long> junk(size_t(E), -1);
    // Fills every entry with -1, so that a zero read after the formatting can only come from the
    // formatting.
    ASSERT_EQ(loblet_reg_lob_idx(s, a[0], 0, junk.data(), E), 0);
    ASSERT_EQ(loblet_init_meta(s, a[0]), 0);
    long long one = 7;
    // The last entry is the one a zeroing that stopped short would miss.
    EXPECT_EQ(loblet_get_lob_meta_idx(s, a[0], short(E - 1), one), 0);
    EXPECT_EQ(one, 0);
    std::vector<long long> e = {11, 22, 33};
    // Entries E - 3 to E - 1 are the last three, so this write ends exactly at the piece's limit;
    // the same three entries from E - 2 would run one past it and are refused below.
    ASSERT_EQ(loblet_reg_lob_idx(s, a[0], E - 3, e.data(), 3), 0);
    std::vector<long long> got(3);
    ASSERT_EQ(loblet_get_lob_idx(s, a[0], E - 3, got.data(), 3), 0);
    EXPECT_EQ(got, e);
    // Entry E - 2 is the second of the three written, hence 22.
    EXPECT_EQ(loblet_get_lob_meta_idx(s, a[0], short(E - 2), one), 0);
    EXPECT_EQ(one, 22);
    // The neighbouring piece of the same block is untouched.
    EXPECT_EQ(loblet_get_lob_meta_idx(s, a[1], 0, one), 0);
    EXPECT_EQ(blk_type(reinterpret_cast<Block*>(blk(s, lob_pos_blk(uint64_t(a[0]))).data())), BLK_LOB_INDEX);
    // Entries beyond the piece and positions outside the let are refused.
    struct Bad {
        long long pos;
        int first, n;
    } bad[] = {{a[0], E - 2, 3}, {a[0], -1, 1}, {pos(s, 0, 0), 0, 1}, {pos(s, 1, 5), 0, 1}};
    for (const Bad& b : bad) {
        EXPECT_EQ(catch_ex([&] { loblet_reg_lob_idx(s, b.pos, b.first, e.data(), b.n); }).number, ERR_INVALID_BLK);
        EXPECT_EQ(catch_ex([&] { loblet_get_lob_idx(s, b.pos, b.first, got.data(), b.n); }).number, ERR_INVALID_BLK);
    }
    EXPECT_EQ(catch_ex([&] { loblet_get_lob_meta_idx(s, a[0], short(E), one); }).number, ERR_INVALID_BLK);
    EXPECT_EQ(catch_ex([&] { loblet_init_meta(s, pos(s, 0, 0)); }).number, ERR_INVALID_BLK);
}

// The not-major answer is a return value, which a caller can act on, while a store of another kind
// or a null store raises. Outputs are reset in the first case: got goes from 9 to 0 and one from 5
// to 0.
TEST_F(LobletTest, ACopyAnswersNotMajorAndOtherStoresAreRefused) {
    Store* s = new_let(STORE_COPY);
    long long out[2] = {5, 5};
    int got = 9;
    EXPECT_EQ(loblet_alloc_blks(s, out, 2, got), LOBLET_NOT_MAJOR);
    EXPECT_EQ(got, 0);
    // The refused allocation must not have touched the copy's bitmap, so its free count is still
    // that of a new let.
    EXPECT_EQ(free_pieces(s), uint32_t(4 * lob_let_blocks() - 4));
    long long p = pos(s, 1, 0), one = 5;
    EXPECT_EQ(loblet_free_blks(s, &p, 1), LOBLET_NOT_MAJOR);
    EXPECT_EQ(loblet_init_meta(s, p), LOBLET_NOT_MAJOR);
    EXPECT_EQ(loblet_reg_lob_idx(s, p, 0, out, 1), LOBLET_NOT_MAJOR);
    EXPECT_EQ(loblet_get_lob_meta_idx(s, p, 0, one), LOBLET_NOT_MAJOR);
    EXPECT_EQ(one, 0);
    EXPECT_EQ(catch_ex([&] { loblet_alloc_blks(st, out, 1, got); }).number, ERR_STORE_SWITCHING);
    EXPECT_EQ(catch_ex([&] { loblet_init_meta(nullptr, p); }).number, ERR_STORE_SWITCHING);
}

// The redo codes of LOB lets are the range 34 to 39, both ends included; replay skips items with
// other codes, such as those of the heap or of transactions.
bool lob_code(uint16_t c) { return c >= 34 && c <= 39; }

// Walks the log from pos, with read_x moving pos on past each item, and hands the LOB items to
// their registered appliers in log order. An end of 0 means the log's current end, taken once
// before the loop. The walk also stops when no item comes back. Items aren't filtered by store, so
// a range should hold only the let items a test means to replay.
void replay_lob_from(uint64_t pos, uint64_t end = 0) {
    if (!end) end = xlog_put_pos();
    while (pos < end) {
        auto* it = static_cast<uint8_t*>(read_x(1, &pos));
        if (!it) break;
        uint16_t code = get_u16le(it);
        if (lob_code(code)) {
            RedoApplier fn = redo_applier_of(code);
            EXPECT_NE(fn, nullptr) << code;
            if (fn) {
                EXPECT_EQ(fn(it), 1) << code;
            }
        }
        // Each item read is the caller's to free, including those that were skipped.
        mc_free(it);
    }
}

TEST_F(LobletTest, TheLogReplaysOntoAnOlderImageTwiceToTheSameBlocks) {
    // Taken before the let is created, so a replay from here includes the items that first format
    // its blocks and can start from zeroed ones.
    uint64_t start = xlog_put_pos();
    Store* s = new_let();
    // Six pieces fill block 1 and take pieces 0 and 1 of block 2, so a[4] and a[5] share a block
    // and bitmap byte 0 is 0x3F in the old image.
    auto a = alloc(s, 6);
    std::vector<std::vector<uint8_t>> old;
    const int nblk = 4;
    for (int b = 0; b < nblk; b++) old.push_back(blk(s, b));
    uint64_t mid = xlog_put_pos();
    ASSERT_EQ(loblet_init_meta(s, a[4]), 0);
    std::vector<long long> e = {a[0], a[1], a[2]};
    ASSERT_EQ(loblet_reg_lob_idx(s, a[4], 1, e.data(), 3), 0);
    std::vector<long long> f = {a[1], a[5]};
    ASSERT_EQ(loblet_free_blks(s, f.data(), 2), 0);
    // Marks the log just after the free, before the next allocation. Byte 0 is 0x1D here, since
    // bits 1 and 5 were cleared; the allocation below takes bits 1, 5 and 6 and makes it 0x7F.
    // Replaying only up to this mark later offers the free to a bitmap that has moved on, and
    // applying it would wrongly give 0x5D.
    uint64_t after_free = xlog_put_pos();
    auto more = alloc(s, 3);
    std::vector<std::vector<uint8_t>> want;
    for (int b = 0; b < nblk; b++) want.push_back(blk(s, b));
    uint64_t lsn = s->LSN;
    auto norm = [](std::vector<uint8_t> v) {
        memset(v.data() + BLK_OFF_CHECK, 0, 2);  // the redo check word and the CRC are the writer's
        memset(v.data() + BLK_OFF_CRC, 0, 4);
        return v;
    };
    // A replay from start needs zeroed blocks and one from mid needs the images saved at mid, so
    // each starting point is paired with the content the blocks had then.
    for (uint64_t from : {start, mid}) {
        for (int b = 0; b < nblk; b++) {
            Buffer* buf = heap_lock_blk(s, b, BUF_LATCH_X);
            // The zeroed vector is a temporary that lives until the end of this whole statement,
            // so its data stays valid during the copy.
            memcpy(buf->block, from == start ? std::vector<uint8_t>(size_t(g_blk_size), 0).data() : old[size_t(b)].data(),
                   size_t(g_blk_size));
            unlock_buff(buf, 1, false);
        }
        // The second round runs on blocks that are already current and must leave them, and the
        // store's LSN, unchanged.
        for (int round = 0; round < 2; round++) {
            replay_lob_from(from);
            for (int b = 0; b < nblk; b++) EXPECT_EQ(norm(blk(s, b)), norm(want[size_t(b)])) << b << " round " << round;
            EXPECT_EQ(s->LSN, lsn);
        }
    }
    // An older bitmap item replayed onto a newer bitmap changes nothing.
    replay_lob_from(mid, after_free);
    EXPECT_EQ(norm(blk(s, 0)), norm(want[0]));
}

}  // namespace

namespace {

// Adds one let with four pieces already allocated. They are the four pieces of block 1, so a test
// that saves or restores that single block covers them all.
struct LobDataTest : LobletTest {
    Store* s = nullptr;
    std::vector<long long> p;
    void start() override {
        LobletTest::start();
        s = new_let();
        p = alloc(s, 4);
    }
    // Cuts the result to the number of bytes the call returned, so a comparison also checks the
    // length.
    std::string read(std::vector<long long> poss, int len) {
        std::string out(size_t(len), '\0');
        int got = loblet_read_data(s, poss.data(), int(poss.size()), out.data(), len);
        out.resize(size_t(got));
        return out;
    }
    int write(std::vector<long long> poss, std::string bytes, int flags = 0) {
        int written = -1;
        EXPECT_EQ(loblet_write_data(s, poss.data(), int(poss.size()), bytes.data(), int(bytes.size()), written, flags), 0);
        return written;
    }
    LobCtlRec ctl_of(int len, int pieces) {
        LobCtlRec c{};
        c.lob_len = len;
        c.piece_num = pieces;
        c.first_poss[0] = uint64_t(p[0]);
        c.first_poss[1] = uint64_t(p[1]);
        return c;
    }
};

TEST_F(LobDataTest, AWriteFromInsideAPieceContinuesAtTheStartOfTheNext) {
    const int D = lob_piece_data();
    std::string v(100, 'x');
    for (int i = 0; i < 100; i++) v[size_t(i)] = char('A' + i % 26);
    // Starts 26 bytes before the end of the first piece's data: 26 of the 100 bytes go there and
    // the other 74 go to offset 0 of p[1].
    long long first = p[0] + (D - 26);  // 26 bytes fit the first piece
    EXPECT_EQ(write({first, p[1]}, v, LOB_F_NEW), 100);
    EXPECT_EQ(read({first, p[1]}, 100), v);
    EXPECT_EQ(read({p[1]}, 74), v.substr(26));
    // More bytes than the pieces hold: what fits is written and read.
    std::string big(size_t(2 * D), 'q');
    EXPECT_EQ(write({p[2], p[3]}, big + "zz", LOB_F_NEW), 2 * D);
    EXPECT_EQ(read({p[2], p[3]}, 2 * D + 2), big);
    // An offset outside the piece's data is refused before anything is written.
    for (long long bad : {p[0] + D, p[0] + 2047}) {
        int w = -1;
        std::vector<long long> ps = {bad};
        EXPECT_EQ(catch_ex([&] { loblet_write_data(s, ps.data(), 1, v.data(), 10, w, 0); }).number, ERR_INVALID_BLK);
        EXPECT_EQ(catch_ex([&] { loblet_read_data(s, ps.data(), 1, v.data(), 10); }).number, ERR_INVALID_BLK);
    }
}

TEST_F(LobDataTest, ReadersSeeTheVersionTheirTransactionMay) {
    // Written as new, this leaves no undo item, so the 'a' bytes are the oldest version any reader
    // can be taken back to.
    write({p[0]}, std::string(300, 'a'), LOB_F_NEW);
    TransCtl* snap = begin(2);  // its snapshot is taken before any later writer commits
    TransCtl* w1 = begin();
    as(w1);
    EXPECT_EQ(write({p[0] + 50}, std::string(100, 'b')), 100);
    TransCtl* rc = begin(1);
    as(rc);
    EXPECT_EQ(read({p[0]}, 300), std::string(300, 'a'));  // w1 is active
    commit(w1);
    as(rc);
    EXPECT_EQ(read({p[0]}, 300), std::string(50, 'a') + std::string(100, 'b') + std::string(150, 'a'));
    TransCtl* w2 = begin();
    as(w2);
    // Covers bytes 100 to 199 and so overlaps w1's 50 to 149. The snapshot reader has to take back
    // w2 first, which returns 'b' to 100 to 149, and then w1, which returns 'a'; in the reverse
    // order those 50 bytes would end as 'b'.
    write({p[0] + 100}, std::string(100, 'c'));
    commit(w2);
    // The snapshot walks back over both writers.
    as(snap);
    EXPECT_EQ(read({p[0]}, 300), std::string(300, 'a'));
    as(own);
}

TEST_F(LobDataTest, RollbackRestoresExactlyTheBytesAndTheHeadItOverwrote) {
    std::string base(400, '\0');
    for (int i = 0; i < 400; i++) base[size_t(i)] = char('a' + i % 26);
    write({p[0]}, base, LOB_F_NEW);
    auto before = blk(s, lob_pos_blk(uint64_t(p[0])));
    TransCtl* w = begin();
    as(w);
    write({p[0] + 50}, std::string(100, '#'));
    as(own);
    rollback(w);
    EXPECT_EQ(read({p[0]}, 400), base);
    auto after = blk(s, lob_pos_blk(uint64_t(p[0])));
    const int P = lob_piece_size();
    // Finds the piece inside the block image. The comparison takes the piece's full size, head
    // included, and leaves out the block header and the other pieces.
    int at = LOB_BLK_HEAD + lob_pos_piece(uint64_t(p[0])) * P;
    EXPECT_TRUE(std::equal(before.begin() + at, before.begin() + at + P, after.begin() + at));
}

TEST_F(LobDataTest, ControlRecordsKeepTheirVersionsAndWriteLocks) {
    LobCtlRec c = ctl_of(10, 1);
    ASSERT_EQ(loblet_save_lob_ctl(s, &c, LOB_F_NEW), 0);
    // The save stamps the caller's record too, not just the stored one; a new record has no
    // earlier version to point to.
    EXPECT_EQ(c.bi_pos, LOB_NO_BI);
    // A writer grows the object; a read-committed reader sees the old length with the
    // current piece list, and rollback brings back the length only.
    TransCtl* w = begin();
    as(w);
    LobCtlRec g{};
    ASSERT_EQ(loblet_open_lob(s, p[0], g, true), 0);
    // Opening for write leaves the low 24 bits of the writer's transaction number in the record; a
    // number of 0x1000005 would show as 5.
    EXPECT_EQ(g.lock_id, uint32_t(w->trans_id & 0xFFFFFF));
    g.lob_len = 5000;
    g.piece_num = 3;
    g.first_poss[2] = uint64_t(p[2]);
    ASSERT_EQ(loblet_save_lob_ctl(s, &g, 0), 0);
    TransCtl* r = begin(1);
    as(r);
    LobCtlRec seen{};
    ASSERT_EQ(loblet_open_lob(s, p[0], seen, false), 0);
    EXPECT_EQ(seen.lob_len, 10);
    EXPECT_EQ(seen.piece_num, 3);
    EXPECT_EQ(seen.first_poss[2], uint64_t(p[2]));
    as(own);
    rollback(w);
    as(r);
    ASSERT_EQ(loblet_open_lob(s, p[0], seen, false), 0);
    EXPECT_EQ(seen.lob_len, 10);
    EXPECT_EQ(seen.piece_num, 3);
    // A snapshot transaction that began before another one committed a new record
    // cannot write the object.
    TransCtl* snap = begin(2);
    TransCtl* w2 = begin();
    as(w2);
    ASSERT_EQ(loblet_open_lob(s, p[0], g, true), 0);
    g.lob_len = 7;
    ASSERT_EQ(loblet_save_lob_ctl(s, &g, 0), 0);
    commit(w2);
    as(snap);
    EXPECT_EQ(catch_ex([&] { loblet_open_lob(s, p[0], g, true); }).number, ERR_SERIALIZATION_FAILURE);
    // A record whose writer has ended does not hold a new writer back.
    TransCtl* w3 = begin();
    as(w3);
    ASSERT_EQ(loblet_open_lob(s, p[0], g, true), 0);
    EXPECT_EQ(g.lob_len, 7);
    as(own);
    EXPECT_EQ(loblet_open_lob(new_let(STORE_COPY), p[0], g, false), LOBLET_NOT_MAJOR);
}

TEST_F(LobDataTest, DataAndControlItemsReplayOntoAnOlderImage) {
    // The control record and all the data of this test lie in this one block, so restoring and
    // comparing it is enough.
    const int b = lob_pos_blk(uint64_t(p[0]));
    auto old = blk(s, b);
    uint64_t from = xlog_put_pos();
    LobCtlRec c = ctl_of(3000, 2);
    ASSERT_EQ(loblet_save_lob_ctl(s, &c, LOB_F_NEW), 0);
    // The data starts right behind the control record in p[0] and runs on into p[1], so the replay
    // must rebuild both kinds of content in one piece.
    write({p[0] + LOB_CTL_SIZE, p[1]}, std::string(3000, 'r'), LOB_F_NEW);
    TransCtl* w = begin();
    as(w);
    // Written without LOB_F_NEW, so the write also makes an undo item and changes the piece's
    // head; the replay has to bring back that head as well as the bytes.
    write({p[1] + 10}, "changed");
    commit(w);
    auto want = blk(s, b);
    // Both rounds first put the old image back, so each one rebuilds the block from the same
    // starting point.
    for (int round = 0; round < 2; round++) {
        Buffer* buf = heap_lock_blk(s, b, BUF_LATCH_X);
        memcpy(buf->block, old.data(), size_t(g_blk_size));
        unlock_buff(buf, 1, false);
        replay_lob_from(from);
        auto got = blk(s, b);
        for (auto* v : {&got, &want}) memset(v->data() + BLK_OFF_CHECK, 0, 2), memset(v->data() + BLK_OFF_CRC, 0, 4);
        EXPECT_EQ(got, want) << round;
    }
}

}  // namespace
