// test_lob_sync.cpp: the replica sync of LOB lets: every change of the major let is
// handed to the delivery as one message whose payload follows its layout (captured by a
// delivery of the test's own), and replaying the captured messages on a copy in state 2
// gives the same bitmap, index pieces, control records and data; a copy in another state
// takes nothing; bad positions are refused; undo on the copy follows the flags.
#include <functional>

#include "heap_fixture.h"
#include "raise_util.h"
#include "storage/lob/loblet.h"
#include "storage/store/replica_sync.h"
#include "txn/trans/trans_hdr.h"

namespace {

// One message as the delivery received it.
struct Captured {
    int code = 0, mode = 0;
    uint32_t sto = 0;
    std::vector<uint8_t> bytes;
};
std::vector<Captured>& captured() {
    static std::vector<Captured> v;
    return v;
}
Captured g_building;
SyncOut* cap_begin(Store* s, int code, int mode) {
    g_building = Captured{code, mode, s->STORE_NO, {}};
    return reinterpret_cast<SyncOut*>(&g_building);
}
void cap_put(SyncOut*, const void* data, int n) {
    auto* p = static_cast<const uint8_t*>(data);
    g_building.bytes.insert(g_building.bytes.end(), p, p + n);
}
void cap_end(SyncOut*) { captured().push_back(g_building); }
const SyncSendOps capture_ops = {cap_begin, cap_put, cap_put, cap_end};

struct LobSync : HeapTest {
    Store* m = nullptr;  // the major let
    Store* c = nullptr;  // its copy
    void start() override {
        HeapTest::start();
        reg_loblet_appliers();
        m = new_let();
        c = new_let(STORE_COPY);
        captured().clear();
        sync_send_ops = &capture_ops;
    }
    void TearDown() override {
        sync_send_ops = &sync_send_ops_default;
        HeapTest::TearDown();
    }
    Store* new_let(int state = STORE_MAJOR) { return create_store(300 + store_num, 2, state, 0, 0, 0, d1->id); }
    std::vector<uint8_t> blk(Store* s, int b) {
        Buffer* buf = heap_lock_blk(s, b, BUF_LATCH_S);
        const uint8_t* p = reinterpret_cast<uint8_t*>(buf->block);
        std::vector<uint8_t> v(p, p + g_blk_size);
        unlock_buff(buf, 1, false);
        return v;
    }
    // The part of a block a let owns: everything after the block header and its CRC.
    std::vector<uint8_t> body(Store* s, int b) {
        auto v = blk(s, b);
        return std::vector<uint8_t>(v.begin() + LOB_BLK_HEAD, v.end());
    }
    std::vector<long long> alloc(int n) {
        std::vector<long long> out(size_t(n), 0);
        int got = -1;
        EXPECT_EQ(loblet_alloc_blks(m, out.data(), n, got), 0);
        out.resize(size_t(got));
        return out;
    }
    // Replays one captured message on the copy, as the copy's line would after its
    // checks: the transaction header is skipped (the caller makes the joined one current).
    static void replay(Store* to, const Captured& x) {
        const uint8_t* p = x.bytes.data();
        switch (x.code) {
        case SYNC_CODE_LOB_ALLOC_INFO:
            ASSERT_EQ(x.bytes.size(), 9u);
            on_sync_lob_alloc_info(to, int32_t(get_u32le(p)), int32_t(get_u32le(p + 4)), p[8]);
            break;
        case SYNC_CODE_LOB_INIT_META:
            ASSERT_EQ(x.bytes.size(), 8u);
            on_sync_loblet_init_meta(to, (long long)get_u64le(p));
            break;
        case SYNC_CODE_LOB_CTL:
            ASSERT_EQ(x.bytes.size(), 152u);
            ASSERT_EQ(get_u16le(p + 30), LOB_CTL_SIZE);
            on_sync_loblet_save_lob_ctl(to, p + 32, int16_t(get_u16le(p + 28)));
            break;
        case SYNC_CODE_LOB_IDX: {
            int n = int32_t(get_u32le(p + 12));
            ASSERT_EQ(get_u16le(p + 16), 8 * n);
            ASSERT_EQ(x.bytes.size(), size_t(18 + 8 * n));
            on_sync_reg_lob_idx(to, (long long)get_u64le(p), int32_t(get_u32le(p + 8)), n ? p + 18 : nullptr, n);
            break;
        }
        case SYNC_CODE_LOB_DATA: {
            int n = get_u16le(p + 40);
            ASSERT_EQ(x.bytes.size(), size_t(42 + n));
            on_sync_write_lob_data(to, (long long)get_u64le(p + 32), n ? p + 42 : nullptr, n, int32_t(get_u32le(p + 28)));
            break;
        }
        default: ADD_FAILURE() << "code " << x.code;
        }
    }
    void replay_all(Store* to) {
        for (const Captured& x : captured()) replay(to, x);
        captured().clear();
    }
    std::vector<Captured> of_code(int code) {
        std::vector<Captured> v;
        for (const Captured& x : captured())
            if (x.code == code) v.push_back(x);
        return v;
    }
};

TEST_F(LobSync, EveryChangeOfTheMajorReplaysToTheSameLetOnTheCopy) {
    TransCtl* x = begin();
    as(x);
    // 30 pieces span four bitmap bytes: one message per byte, carrying its new value and
    // the count after it
    auto a = alloc(30);
    ASSERT_EQ(a.size(), 30u);
    auto bits = of_code(SYNC_CODE_LOB_ALLOC_INFO);
    ASSERT_EQ(bits.size(), 4u);
    uint32_t total = 4 * lob_let_blocks() - 4;
    for (size_t i = 0; i < bits.size(); i++) {
        EXPECT_EQ(bits[i].mode, 0) << "no transaction, no acknowledgement";
        EXPECT_EQ(get_u32le(bits[i].bytes.data() + 4), i);
        EXPECT_EQ(bits[i].bytes[8], i < 3 ? 0xFF : 0x3F);
    }
    EXPECT_EQ(get_u32le(bits[3].bytes.data()), total - 30);
    // an index piece and its entries
    ASSERT_EQ(loblet_init_meta(m, a[4]), 0);
    std::vector<long long> e = {a[5], a[6], a[7]};
    ASSERT_EQ(loblet_reg_lob_idx(m, a[4], 2, e.data(), 3), 0);
    ASSERT_EQ(loblet_reg_lob_idx(m, a[4], 0, nullptr, 0), 0);
    // a control record and data over three pieces, the first written new (no undo)
    LobCtlRec ctl{};
    ctl.lob_len = 5000;
    ctl.piece_num = 3;
    ctl.first_poss[0] = uint64_t(a[0]);
    ctl.idx_pos = uint64_t(a[4]);
    ASSERT_EQ(loblet_save_lob_ctl(m, &ctl, LOB_F_NEW), 0);
    const int D = lob_piece_data();
    std::string v(5000, '\0');
    for (int i = 0; i < 5000; i++) v[size_t(i)] = char('a' + i % 23);
    std::vector<long long> run = {a[1], a[2], a[3]};
    int w = 0;
    ASSERT_EQ(loblet_write_data(m, run.data(), 3, v.data(), 5000, w, LOB_F_NEW), 0);
    EXPECT_EQ(w, 5000);
    auto data = of_code(SYNC_CODE_LOB_DATA);
    ASSERT_EQ(data.size(), 3u);
    const int want[3] = {D, D, 5000 - 2 * D};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(get_u16le(data[size_t(i)].bytes.data() + 40), want[i]);
        EXPECT_EQ(get_u64le(data[size_t(i)].bytes.data() + 32), uint64_t(run[size_t(i)]));
        // only the piece that ends the write is acknowledged; every one names the writer
        EXPECT_EQ(data[size_t(i)].mode, SYNC_TRANS | (i == 2 ? SYNC_ACK : 0)) << i;
        EXPECT_EQ(get_u64le(data[size_t(i)].bytes.data()), x->trans_id);
    }
    auto ctls = of_code(SYNC_CODE_LOB_CTL);
    ASSERT_EQ(ctls.size(), 1u);
    EXPECT_EQ(ctls[0].mode, SYNC_TRANS | SYNC_ACK);
    EXPECT_EQ(get_u16le(ctls[0].bytes.data() + 28), LOB_F_NEW);
    EXPECT_EQ(get_u64le(ctls[0].bytes.data() + 32), LOB_NO_BI);  // stamped before it was sent
    EXPECT_EQ(get_u64le(ctls[0].bytes.data() + 32 + 32), uint64_t(a[0]));
    ASSERT_EQ(of_code(SYNC_CODE_LOB_IDX).size(), 2u);
    ASSERT_EQ(of_code(SYNC_CODE_LOB_INIT_META).size(), 1u);
    // data that outlasts its positions: the last piece written is still awaited
    std::vector<long long> two = {a[8], a[9]};
    ASSERT_EQ(loblet_write_data(m, two.data(), 2, v.data(), 5000, w, LOB_F_NEW), 0);
    EXPECT_EQ(w, 2 * D);
    auto cut = of_code(SYNC_CODE_LOB_DATA);
    ASSERT_EQ(cut.size(), 5u);
    EXPECT_EQ(cut[3].mode, SYNC_TRANS);
    EXPECT_EQ(cut[4].mode, SYNC_TRANS | SYNC_ACK);
    // freeing pieces of two bitmap bytes: one message per byte
    std::vector<long long> f = {a[10], a[11], a[20]};
    ASSERT_EQ(loblet_free_blks(m, f.data(), 3), 0);
    EXPECT_EQ(of_code(SYNC_CODE_LOB_ALLOC_INFO).size(), 6u);
    // the copy, under the same writer, ends with the major's let
    uint64_t lsn0 = c->LSN;
    size_t msgs = captured().size();
    replay_all(c);
    EXPECT_EQ(c->LSN, lsn0 + msgs);
    for (int b = 0; b < 4; b++) EXPECT_EQ(body(c, b), body(m, b)) << "block " << b;
    EXPECT_EQ(get_u32le(blk(c, 0).data() + LOB_BMP_FREE_OFF), get_u32le(blk(m, 0).data() + LOB_BMP_FREE_OFF));
    std::string got(5000, '\0');
    EXPECT_EQ(loblet_read_data(c, run.data(), 3, got.data(), 5000), 5000);
    EXPECT_EQ(got, v);
    as(own);
    commit(x);
}

TEST_F(LobSync, UndoOnTheCopyFollowsTheFlagsAndRollsBackWithTheWriter) {
    auto a = alloc(2);  // a[0] the control record, a[1] data
    std::string base(300, 'a');
    int w = 0;
    ASSERT_EQ(loblet_write_data(m, &a[1], 1, base.data(), 300, w, LOB_F_NEW), 0);
    LobCtlRec ctl{};
    ctl.first_poss[0] = uint64_t(a[0]);
    ctl.lob_len = 10;
    ASSERT_EQ(loblet_save_lob_ctl(m, &ctl, LOB_F_NEW), 0);
    replay_all(c);
    auto head = [&](Store* s) {
        auto v = blk(s, lob_pos_blk(uint64_t(a[1])));
        return get_u64le(v.data() + LOB_BLK_HEAD + lob_pos_piece(uint64_t(a[1])) * lob_piece_size());
    };
    auto rec_bi = [&](Store* s) {
        auto v = blk(s, lob_pos_blk(uint64_t(a[0])));
        return get_u64le(v.data() + LOB_BLK_HEAD + lob_pos_piece(uint64_t(a[0])) * lob_piece_size() + LOB_TUP_SIZE);
    };
    // flags 2: no undo item, the copy stamps none
    EXPECT_EQ(head(c), LOB_NO_BI);
    EXPECT_EQ(rec_bi(c), LOB_NO_BI);
    // a writer that overwrites and saves with undo, replayed under its own copy-side
    // transaction, which then rolls back
    TransCtl* wr = begin();
    as(wr);
    std::string mid(100, '#');
    long long at = a[1] + 50;
    ASSERT_EQ(loblet_write_data(m, &at, 1, mid.data(), 100, w, 0), 0);
    ctl.lob_len = 400;
    ASSERT_EQ(loblet_save_lob_ctl(m, &ctl, 0), 0);
    as(own);
    TransCtl* proxy = begin();
    as(proxy);
    replay_all(c);
    EXPECT_NE(head(c), LOB_NO_BI);
    EXPECT_NE(rec_bi(c), LOB_NO_BI);
    std::string got(300, '\0');
    loblet_read_data(c, &a[1], 1, got.data(), 300);
    EXPECT_EQ(got, std::string(50, 'a') + mid + std::string(150, 'a'));
    as(own);
    rollback(proxy);
    loblet_read_data(c, &a[1], 1, got.data(), 300);
    EXPECT_EQ(got, base);
    rollback(wr);
}

TEST_F(LobSync, ACopyInAnotherStateTakesNothingAndBadPositionsAreRefused) {
    auto a = alloc(3);
    long long pos0 = a[0];
    std::string d(10, 'z');
    int w = 0;
    ASSERT_EQ(loblet_write_data(m, &pos0, 1, d.data(), 10, w, LOB_F_NEW), 0);
    ASSERT_EQ(loblet_init_meta(m, a[1]), 0);
    // a failed copy (state 3) and a major are left as they are, without an error
    Store* failed = new_let(STORE_COPY);
    store_set_state_bits(failed, STORE_DROPPED);
    Store* other_major = new_let();
    for (Store* s : {failed, other_major}) {
        uint64_t lsn = s->LSN;
        auto b0 = body(s, 0), b1 = body(s, 1);
        for (const Captured& x : captured()) replay(s, x);
        EXPECT_EQ(s->LSN, lsn);
        EXPECT_EQ(body(s, 0), b0);
        EXPECT_EQ(body(s, 1), b1);
    }
    captured().clear();
    // positions outside the let or bytes past a piece: ERR_INVALID_BLK at level 7 before the copy changes
    const int D = lob_piece_data();
    uint64_t lsn = c->LSN;
    uint8_t bytes[16] = {};
    struct Case {
        const char* what;
        std::function<void()> f;
    } cases[] = {
        {"data past the piece", [&] { on_sync_write_lob_data(c, a[2] + (D - 4), bytes, 5, LOB_F_NEW); }},
        {"offset bit 11", [&] { on_sync_write_lob_data(c, a[2] | 0x800, bytes, 1, LOB_F_NEW); }},
        {"piece 4", [&] { on_sync_write_lob_data(c, (long long)lob_pos(m->GSTO_NO, 1, 4), bytes, 1, LOB_F_NEW); }},
        {"block 0", [&] { on_sync_loblet_init_meta(c, (long long)lob_pos(m->GSTO_NO, 0, 1)); }},
        {"block past the chunk", [&] { on_sync_loblet_init_meta(c, (long long)lob_pos(m->GSTO_NO, lob_let_blocks(), 0)); }},
        {"entries past the piece", [&] { on_sync_reg_lob_idx(c, a[1], lob_idx_entries() - 1, bytes, 2); }},
        {"bitmap byte past the bitmap", [&] { on_sync_lob_alloc_info(c, 5, lob_let_blocks() / 2, 0xFF); }},
        {"negative bitmap byte", [&] { on_sync_lob_alloc_info(c, 5, -1, 0xFF); }},
    };
    for (const Case& k : cases) EXPECT_EQ(catch_ex(k.f).number, ERR_INVALID_BLK) << k.what;
    EXPECT_EQ(c->LSN, lsn);
    // a store that is not a LOB let is one being switched
    EXPECT_EQ(catch_ex([&] { on_sync_loblet_init_meta(st, a[1]); }).number, ERR_STORE_SWITCHING);
}

}  // namespace
