// test_store_copy.cpp: whole-store copies over pipes on a real storage instance (redo,
// buffer pool, system and data spaces, heap stores): pipes to this node are served by
// task workers, pipes to node 2 reach a second transport that only records them, so its
// death can be staged mid-copy. Full copies, reading duplicates, memory stores, cut
// streams, unsound requests.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include "cluster/transport/msg_codec.h"
#include "cluster/transport/msg_dispatch.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/stores/store_copy.h"
#include "core/byte_order.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/gstore/gstore_maint.h"
#include "storage/space/space_boot.h"
#include "storage/heap_fixture.h"
#include "storage/storage_init.h"
#include "storage/table/table_row_seam.h"
#include "storage/space/tablespace.h"
#include "txn/redo/redo_writer.h"
#include "peer_fixture.h"

namespace {

constexpr uint32_t GSTO = 4242;

struct StoreCopy : HeapTest {
    ClusterFacts facts;
    TwoTransports wire;
    TaskPoolScope pool;
    const RowRoadOps* saved_road = nullptr;
    int saved_stage = 0;

    void start() override {
        HeapTest::start();
        facts.save();
        saved_road = row_road_ops;
        saved_stage = my_proc_stage;
        my_proc_stage = 3;
        init_msg_pools();
        uint16_t port1 = free_gate_port(), port2 = gate_port_apart({port1});
        ASSERT_TRUE(port1 && port2);
        memset(clu_nodes, 0, sizeof clu_nodes);
        for (int n = 1; n <= 2; n++) {
            CluNode& e = clu_nodes[n];
            e.node_id = uint16_t(n);
            e.state = NODE_STATE_ALIVE;
            e.gates[0].ip = loopback();
            e.gates[0].port = htons(n == 1 ? port1 : port2);
            e.gates[0].is_active = 1;
        }
        max_node_num = clu_node_num = 2;
        my_node_id = 1;
        msg_gate_num = 1;
        msg_have_crc = 0;
        max_msg_size = 8192;
        msg_data_size = 7992;
        rpc_wind_num = 8;
        pool.start(4);
        install_rpc_pipes();
        install_store_copy();
        wire.start();
        st->GSTO_NO = GSTO;
    }
    void TearDown() override {
        wire.stop();
        pool.stop();
        for (int s : {RPC_SVC_REPLICATE_STORE, RPC_SVC_BUILD_STORE_DUP, RPC_SVC_REPLICATE_MEM_STORE})
            rpc_set_service(s, nullptr);
        for (int t = 38; t <= 41; t++) msg_set_handler(t, nullptr);
        row_road_ops = saved_road;
        my_proc_stage = saved_stage;
        facts.restore();
        HeapTest::TearDown();
    }

    static int bpc() { return heap_blks_per_chunk(); }
    // The bytes of block i of a store.
    static std::vector<uint8_t> block(Store* s, int i) {
        Buffer* b = heap_lock_blk(s, i, BUF_LATCH_S);
        std::vector<uint8_t> v(reinterpret_cast<uint8_t*>(b->block), reinterpret_cast<uint8_t*>(b->block) + g_blk_size);
        unlock_buff(b, 1, false);
        return v;
    }
    // Overflow addresses of a heap block image that point outside its own store, by slot.
    static std::vector<std::pair<int, uint64_t>> ov_addrs(const std::vector<uint8_t>& v, uint32_t own) {
        std::vector<std::pair<int, uint64_t>> out;
        auto* b = reinterpret_cast<const Block*>(v.data());
        if (blk_type(b) != BLK_HEAP) return out;
        for (int j = 0; j < blk_slot_count(b); j++) {
            uint32_t e = blk_slot(b, j);
            if (e & SLOT_DELETED) continue;
            int off = slot_off(e), len = slot_len(e);
            const uint8_t* t = v.data() + off;
            if (!((e & SLOT_OVERFLOW) || (len > HEAP_ROW_HEAD && (t[HEAP_ROW_HEAD] & SROW_HEAP_OVERFLOW)))) continue;
            uint64_t a = get_u64le(t + len - 8);
            if (a >> 32 != 0 && uint32_t(a >> 32) != own) out.emplace_back(off + len - 8, a);
        }
        return out;
    }
    // The overflow data at addr of a store.
    static std::string ov_data(Store* s, uint64_t addr) {
        std::vector<char> d(65536);
        int n = copy_ov_data(s, (long long)addr, d.data(), int(d.size()));
        return std::string(d.data(), size_t(n));
    }
    // Stores in use (major or copy) of global store g other than `but`.
    static std::vector<uint32_t> copies_of(uint32_t g, uint32_t but) {
        std::vector<uint32_t> out;
        for (uint32_t n = FIRST_STORE_NO; n < FIRST_STORE_NO + 4096; n++) {
            Store* s = get_store(n);
            if (s && n != but && s->GSTO_NO == g && (store_state(s) == STORE_COPY || store_state(s) == STORE_MAJOR))
                out.push_back(n);
        }
        return out;
    }
    // Fills the source: committed rows over several blocks and one row whose tail lies in
    // the overflow store. (A transaction still writing would hold the store's lock, which
    // a copy waits for.)
    std::vector<ROWID> fill() {
        std::vector<ROWID> ids;
        TransCtl* c = begin();
        as(c);
        for (int i = 0; i < 30; i++) ids.push_back(insert(st, {std::to_string(i), text(900, char('a' + i % 26))}));
        ids.push_back(insert(st, {"long", text(20000, 'z')}));  // pieces in the store itself
        // a row that grows past its block keeps its tail in the overflow store
        EXPECT_EQ(update_heap_row(st, blk_of(ids[0]), slot_of(ids[0]), record({"0", text(3000, 'q')}), 0), 0);
        as(own);
        commit(c);
        return ids;
    }
    // A raw request on this node's service svc, run on a server thread: the number of
    // the error it ended with (0: none).
    static int raw(int svc, const std::function<void(RpcPipe*)>& f) {
        int number = 0;
        std::thread t([&] {
            Thd* thd = thd_create(20, 64 * 1024, true);
            try {
                f(rpc_begin(1, svc));
            } catch (OMEx&) {
                number = thd->err_no;
                clear_error_slot();
            }
            free_thd_res_list(thd);  // a pipe left open is aborted
            thd_destroy(thd);
        });
        t.join();
        return number;
    }
    static void put_u32(RpcPipe* p, uint32_t v) {
        uint8_t b[4];
        put_u32le(b, v);
        rpc_send(p, b, 4);
    }
    static void put_u16(RpcPipe* p, uint16_t v) {
        uint8_t b[2];
        put_u16le(b, v);
        rpc_send(p, b, 2);
    }
    static uint32_t get_u32(RpcPipe* p) {
        uint8_t b[4];
        rpc_read(p, b, 4);
        return get_u32le(b);
    }
    static void put_rec(RpcPipe* p, const Store& s) {
        uint8_t r[STORE_REC_SIZE];
        store_encode(&s, r);
        rpc_send(p, r, STORE_REC_SIZE);
    }
};

TEST_F(StoreCopy, FullCopyIsTheSourceWithRowsResetAndOverflowDataMoved) {
    std::vector<ROWID> ids = fill();
    ASSERT_GE(st->HOT_BLK_NO, 3);
    bool copied = false;
    uint64_t redo_before = xlog_put_pos();
    uint32_t to = replicate_store(st->STORE_NO, 1, 0, copied);
    ASSERT_NE(to, 0u);
    // every block of the chunk is logged whole on the receiving side
    EXPECT_GE(xlog_put_pos() - redo_before, uint64_t(bpc()) * uint64_t(g_blk_size + 28));
    EXPECT_TRUE(copied);
    Store* t = get_store(to);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GSTO_NO, GSTO);
    EXPECT_EQ(t->HOT_BLK_NO, st->HOT_BLK_NO);
    EXPECT_EQ(t->ROW_NUM, st->ROW_NUM);
    EXPECT_EQ(t->LSN, st->LSN);
    EXPECT_EQ(store_state(st), STORE_COPY);  // the group master settles the states
    EXPECT_EQ(store_state(t), STORE_COPY);
    int moved = 0;
    for (int i = 0; i < bpc(); i++) {
        SCOPED_TRACE(i);
        auto src = block(st, i), dst = block(t, i);
        // every block travels, and a heap block up to the last used one has its rows reset
        if (i <= st->HOT_BLK_NO) reset_rows_trans(st, i, reinterpret_cast<Block*>(src.data()));
        auto a = ov_addrs(src, st->STORE_NO), b = ov_addrs(dst, t->STORE_NO);
        ASSERT_EQ(a.size(), b.size());
        for (size_t k = 0; k < a.size(); k++) {
            EXPECT_EQ(ov_data(t, b[k].second), ov_data(st, a[k].second));
            EXPECT_FALSE(ov_data(t, b[k].second).empty());
            memset(&src[size_t(a[k].first)], 0, 8);
            memset(&dst[size_t(b[k].first)], 0, 8);
            moved++;
        }
        // the CRC is the writer's: only the pages as the pool holds them are compared
        memset(&src[BLK_OFF_CRC], 0, 4);
        memset(&dst[BLK_OFF_CRC], 0, 4);
        // a received block is a change here: the next incremental system backup takes it
        EXPECT_TRUE(dst[BLK_OFF_TYPE] & 0x80);
        src[BLK_OFF_TYPE] &= 0x7F;
        dst[BLK_OFF_TYPE] &= 0x7F;
        EXPECT_EQ(src, dst);
    }
    EXPECT_EQ(moved, 1);
    // the copy's rows carry no before image, transaction 1 and lock 1
    for (ROWID id : ids) EXPECT_EQ(vi(t, id), vi(st, id));
    auto first = tup(t, ids[0]);
    ASSERT_GE(first.size(), 17u);
    EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 17),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 1, 0, 0, 1}));
}

TEST_F(StoreCopy, TargetChoiceAndACopyAlreadyCurrent) {
    fill();
    bool copied = false;
    uint32_t first = replicate_store(st->STORE_NO, 1, 0, copied);
    ASSERT_NE(first, 0u);
    Store* other = new_store(STORE_COPY);
    other->GSTO_NO = GSTO + 1;
    struct Case {
        const char* what;
        uint32_t target;
        bool same;    // the answer is the target itself
        bool copied;  // block data travelled
    };
    const Case cases[] = {
        {"a copy with the source's change number gets no data", first, true, false},
        {"a target of another global store is not used", other->STORE_NO, false, true},
        {"a target number naming no store is not used", 60000, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t got = replicate_store(st->STORE_NO, 1, c.target, copied);
        ASSERT_NE(got, 0u);
        EXPECT_EQ(got == c.target, c.same);
        EXPECT_EQ(copied, c.copied);
        EXPECT_EQ(get_store(got)->LSN, st->LSN);
    }
    EXPECT_EQ(other->GSTO_NO, GSTO + 1);  // untouched
}

TEST_F(StoreCopy, AStreamCutInTheMiddleLeavesNoHalfStore) {
    fill();
    bool copied = false;
    uint32_t existing = replicate_store(st->STORE_NO, 1, 0, copied);
    ASSERT_NE(existing, 0u);
    set_store_state(st->STORE_NO, STORE_MAJOR);  // as the group master would
    TransCtl* c = begin();
    as(c);
    insert(st, {"newer", "row"});  // the source moves on: the copy is stale
    as(own);
    commit(c);
    for (uint32_t target : {0u, existing}) {
        SCOPED_TRACE(target);
        Store src = *st;
        int err = raw(RPC_SVC_REPLICATE_STORE, [&](RpcPipe* p) {
            put_u32(p, target);
            put_rec(p, src);
            rpc_flush(p);
            ASSERT_EQ(get_u32(p), 1u);
            for (int i = 0; i < 3; i++) {
                auto b = block(st, i);
                rpc_send(p, b.data(), int(b.size()));
                put_u16(p, 0);
            }
            rpc_flush(p);
            rpc_abort(p);
        });
        EXPECT_EQ(err, 0);
        ASSERT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::vector<uint32_t> left = copies_of(GSTO, st->STORE_NO);
        if (target == 0) {
            // the store made for the copy is gone again
            EXPECT_EQ(left, std::vector<uint32_t>{existing});
        } else {
            // the half-written copy is marked damaged, so the next copy makes a new one
            EXPECT_TRUE(get_store(existing)->flags_b & STO_MEDIA_ERROR);
            uint32_t again = replicate_store(st->STORE_NO, 1, existing, copied);
            EXPECT_NE(again, 0u);
            EXPECT_NE(again, existing);
            EXPECT_TRUE(copied);
        }
    }
}

TEST_F(StoreCopy, UnsoundRequestsAreRefusedBeforeAnythingIsWritten) {
    fill();
    const int B = g_blk_size;
    Store* o = new_store(STORE_COPY);
    o->GSTO_NO = GSTO + 7;
    struct Case {
        const char* what;
        int svc;
        std::function<void(RpcPipe*)> act;
        int error;      // the error the opener meets
        size_t copies;  // stores of the global store left besides the source
    };
    auto with_rec = [&](std::function<void(Store&)> change) {
        return [this, change](RpcPipe* p) {
            Store r = *st;
            change(r);
            put_u32(p, 0);
            put_rec(p, r);
            rpc_flush(p);
            get_u32(p);
        };
    };
    auto mem_req = [](int16_t n, uint32_t target) {
        return [=](RpcPipe* p) {
            put_u32(p, target);
            put_u32(p, GSTO);
            put_u16(p, uint16_t(n));
            put_u32(p, 1);
            uint8_t lsn[8] = {};
            rpc_send(p, lsn, 8);
            rpc_flush(p);
            EXPECT_EQ(get_u32(p), 0u);  // refused: no block is read
            rpc_stop(p);
        };
    };
    std::vector<Case> cases = {
        {"last used block past the chunk", RPC_SVC_REPLICATE_STORE,
         with_rec([](Store& r) { r.HOT_BLK_NO = int16_t(heap_blks_per_chunk()); }), ERR_RPC_PARAM_BAD, 0},
        {"root block below -1", RPC_SVC_REPLICATE_STORE, with_rec([](Store& r) { r.ROOT_BLK_NO = -2; }),
         ERR_RPC_PARAM_BAD, 0},
        {"no global store", RPC_SVC_BUILD_STORE_DUP,
         [&](RpcPipe* p) {
             Store r = *st;
             r.GSTO_NO = 0;
             put_rec(p, r);
             rpc_flush(p);
             get_u32(p);
         },
         ERR_RPC_PARAM_BAD, 0},
        {"a slot count beyond the block", RPC_SVC_REPLICATE_STORE,
         [&](RpcPipe* p) {
             put_u32(p, 0);
             put_rec(p, *st);
             rpc_flush(p);
             ASSERT_EQ(get_u32(p), 1u);
             auto b = block(st, 0);
             put_u16le(&b[BLK_OFF_SLOTS], 0xFFFF);
             rpc_send(p, b.data(), B);
             put_u16(p, 0);
             rpc_flush(p);
             get_u32(p);
         },
         ERR_RPC_PARAM_BAD, 0},
        {"memory store: last block past the chunk", RPC_SVC_REPLICATE_MEM_STORE,
         mem_req(int16_t(heap_blks_per_chunk()), st->STORE_NO), 0, 0},
        {"memory store: last block below -1", RPC_SVC_REPLICATE_MEM_STORE, mem_req(-2, st->STORE_NO), 0, 0},
        {"memory store: target 0", RPC_SVC_REPLICATE_MEM_STORE, mem_req(0, 0), 0, 0},
        {"memory store: a store of another global store", RPC_SVC_REPLICATE_MEM_STORE, mem_req(0, o->STORE_NO), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t lsn = st->LSN;
        EXPECT_EQ(raw(c.svc, c.act), c.error);
        ASSERT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
        EXPECT_EQ(copies_of(GSTO, st->STORE_NO).size(), c.copies);
        EXPECT_EQ(st->LSN, lsn);
    }
}

TEST_F(StoreCopy, AnOverflowRecordThatFitsNoTupleIsSkipped) {
    fill();
    Store src = *st;
    uint32_t got = 0;
    int err = raw(RPC_SVC_REPLICATE_STORE, [&](RpcPipe* p) {
        put_u32(p, 0);
        put_rec(p, src);
        rpc_flush(p);
        ASSERT_EQ(get_u32(p), 1u);
        for (int i = 0; i < heap_blks_per_chunk(); i++) {
            auto b = block(st, i);
            rpc_send(p, b.data(), int(b.size()));
            if (i == 0)
                for (uint16_t slot : {uint16_t(500), uint16_t(0xFFFF)}) {
                    put_u16(p, 4);
                    put_u16(p, slot);
                    rpc_send(p, "data", 4);
                }
            put_u16(p, 0);
        }
        rpc_flush(p);
        got = get_u32(p);
        rpc_stop(p);
    });
    EXPECT_EQ(err, 0);
    ASSERT_NE(got, 0u);
    auto a = block(st, 0), b = block(get_store(got), 0);
    reset_rows_trans(st, 0, reinterpret_cast<Block*>(a.data()));
    memset(&a[BLK_OFF_CRC], 0, 4);
    memset(&b[BLK_OFF_CRC], 0, 4);
    EXPECT_EQ(a, b);
}

TEST_F(StoreCopy, ReadingDuplicateKeepsRowsAsSentAndIsListedInTheCache) {
    fill();
    init_gstore_mgr();
    GStore g = {};
    g.GSTO_NO = GSTO;
    gsto_set_store_num(g, 1);
    cache_set_gstore(g);
    uint64_t redo_before = xlog_put_pos();
    ASSERT_TRUE(build_store_dup(st->STORE_NO, 1));
    // a temporary store: no block is logged (only its chunk's allocation may be)
    EXPECT_LT(xlog_put_pos() - redo_before, uint64_t(g_blk_size));
    EXPECT_EQ(st->DUP_MASK, 1u);
    uint32_t dup = get_cache_store_no(GSTO);
    ASSERT_TRUE(store_is_tmp_no(dup));
    Store* t = get_store(dup);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(store_type(t) & 1, 1);
    EXPECT_EQ(t->HOT_BLK_NO, st->HOT_BLK_NO);
    for (int i = 0; i <= st->HOT_BLK_NO; i++) {
        SCOPED_TRACE(i);
        auto src = block(st, i), dst = block(t, i);
        auto a = ov_addrs(src, st->STORE_NO), b = ov_addrs(dst, t->STORE_NO);
        ASSERT_EQ(a.size(), b.size());
        for (size_t k = 0; k < a.size(); k++) {
            EXPECT_EQ(ov_data(t, b[k].second), ov_data(st, a[k].second));
            memset(&src[size_t(a[k].first)], 0, 8);
            memset(&dst[size_t(b[k].first)], 0, 8);
        }
        memset(&src[BLK_OFF_CRC], 0, 4);
        memset(&dst[BLK_OFF_CRC], 0, 4);
        // a received block is a change here: the next incremental system backup takes it
        EXPECT_TRUE(dst[BLK_OFF_TYPE] & 0x80);
        src[BLK_OFF_TYPE] &= 0x7F;
        dst[BLK_OFF_TYPE] &= 0x7F;
        EXPECT_EQ(src, dst);  // transaction data as sent
    }
    // without the global store in the cache nothing could find the duplicate: refused
    st->DUP_MASK = 0;
    cache_clear_gstore(GSTO);
    EXPECT_FALSE(build_store_dup(st->STORE_NO, 1));
    EXPECT_EQ(st->DUP_MASK, 0u);
}

TEST_F(StoreCopy, ADeadPeerEndsEveryOpenerWithNothingHeld) {
    fill();
    MStore ms;
    std::vector<uint8_t> mem(size_t(bpc()) * size_t(g_blk_size));
    ms.blocks = mem.data();
    ms.last_blk = 0;
    ms.row_num = 0;
    ms.change_no = 1;
    struct Case {
        const char* what;
        std::function<uint64_t()> run;  // its result
    };
    const Case cases[] = {
        {"full copy",
         [&] {
             bool copied = true;
             uint64_t r = replicate_store(st->STORE_NO, 2, 0, copied);
             EXPECT_FALSE(copied);
             return r;
         }},
        {"reading duplicate", [&] { return uint64_t(build_store_dup(st->STORE_NO, 2)); }},
        {"memory store", [&] { return uint64_t(replicate_memory_store(&ms, GSTO, 2, 9)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        inbox2().clear();
        std::thread killer([] {
            auto open = inbox2().next(MSG_TYPE_RPC_OPEN, 5000);
            EXPECT_FALSE(open.empty());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            rpc_on_node_dead(2);
        });
        EXPECT_EQ(c.run(), 0u);
        killer.join();
        EXPECT_EQ(store_state(st), STORE_MAJOR);  // put back
        EXPECT_EQ(st->DUP_MASK, 0u);
        // both locks are free again
        TransCtl* other = begin();
        as(other);
        EXPECT_NE(lock(STORE_COPY_LOCK_A | st->STORE_NO, LOCK_X, 0), LOCK_NOT_GRANTED);
        EXPECT_NE(lock(STORE_COPY_LOCK_B | st->STORE_NO, LOCK_X, 0), LOCK_NOT_GRANTED);
        unlock(STORE_COPY_LOCK_A | st->STORE_NO, LOCK_X);
        unlock(STORE_COPY_LOCK_B | st->STORE_NO, LOCK_X);
        as(own);
        EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
    }
}

TEST_F(StoreCopy, ALockHeldElsewhereEndsTheCopyAfterItsWait) {
    TransCtl* other = begin();
    as(other);
    ASSERT_NE(lock(STORE_COPY_LOCK_B | st->STORE_NO, LOCK_X, 0), LOCK_NOT_GRANTED);
    as(own);
    bool copied = true;
    EXPECT_EQ(replicate_store(st->STORE_NO, 1, 0, copied), 0u);
    EXPECT_FALSE(copied);
    EXPECT_EQ(store_state(st), STORE_MAJOR);
    EXPECT_TRUE(copies_of(GSTO, st->STORE_NO).empty());
    as(other);
    unlock(STORE_COPY_LOCK_B | st->STORE_NO, LOCK_X);
    as(own);
}

// Enciphering of the fake cipher: every byte after the clear header flipped.
bool flip(void* blk, int size, int, int) {
    auto* p = static_cast<uint8_t*>(blk);
    for (int i = BLK_CLEAR_HEADER; i < size; i++)
        if (i < BLK_OFF_CRC || i >= BLK_HEADER_SIZE) p[i] ^= 0x5A;
    return true;
}

TEST_F(StoreCopy, MemoryStoreWrittenToItsCopyHereOrOverAPipe) {
    BuffIoOps io = *buff_io_ops;
    io.encrypt_blk = flip;
    io.decrypt_blk = flip;
    const BuffIoOps* saved_io = buff_io_ops;
    buff_io_ops = &io;
    const int B = g_blk_size;
    std::vector<uint8_t> mem(size_t(bpc()) * size_t(B));
    for (int b = 0; b < 2; b++) {
        Block* blk = reinterpret_cast<Block*>(&mem[size_t(b) * size_t(B)]);
        heap_format_blk(blk, b == 1 ? 1 : 0);  // the second under an encryptor
        char tup[40];
        memset(tup, 'a' + b, sizeof tup);
        blk_insert_tup(blk, tup, short(sizeof tup));
    }
    MStore ms;
    ms.blocks = mem.data();
    ms.last_blk = 1;
    ms.row_num = 3;
    ms.change_no = 77;
    struct Case {
        const char* what;
        std::function<uint32_t(uint32_t target, uint32_t gsto)> run;
    };
    const Case cases[] = {
        {"on this node", [&](uint32_t t, uint32_t g) { return repli_local_memory_store(&ms, g, t); }},
        {"over a pipe", [&](uint32_t t, uint32_t g) { return replicate_memory_store(&ms, g, 1, t); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store* t = new_store(STORE_COPY);
        t->GSTO_NO = GSTO;
        EXPECT_EQ(c.run(t->STORE_NO, GSTO + 1), 0u);  // not a copy of that global store
        EXPECT_EQ(c.run(0, GSTO), 0u);
        EXPECT_EQ(t->HOT_BLK_NO, -1);
        ASSERT_EQ(c.run(t->STORE_NO, GSTO), t->STORE_NO);
        EXPECT_EQ(t->HOT_BLK_NO, 1);
        EXPECT_EQ(t->ROW_NUM, 3);
        EXPECT_EQ(t->LSN, 77u);
        for (int b = 0; b < 2; b++) {
            SCOPED_TRACE(b);
            auto got = block(t, b);  // read from the file through the pool
            std::vector<uint8_t> want(&mem[size_t(b) * size_t(B)], &mem[size_t(b + 1) * size_t(B)]);
            memset(&got[BLK_OFF_CRC], 0, 4);
            // written past the buffer pool, the image carries the backup change mark
            EXPECT_EQ(got[BLK_OFF_TYPE], want[BLK_OFF_TYPE] | 0x80);
            got[BLK_OFF_TYPE] = want[BLK_OFF_TYPE];
            EXPECT_EQ(got, want);
            std::vector<uint8_t> raw_blk(static_cast<size_t>(B));
            ASSERT_TRUE(read_blk(t->SPACE_ID, heap_space_blk(t, b), raw_blk.data(), B));
            // the enciphered block never reaches the file in clear
            EXPECT_EQ(memcmp(&raw_blk[BLK_HEADER_SIZE], &want[BLK_HEADER_SIZE], 40) != 0, b == 1);
        }
        EXPECT_EQ(ms.blocks[size_t(B) + BLK_HEADER_SIZE], 'b');  // the memory store is left in clear
    }
    buff_io_ops = saved_io;
}

}  // namespace

namespace {

// A block of type `type` with a 40-byte tuple in slot 0 (bytes 0x11), a deleted slot 1,
// a continuation piece in slot 2 (bytes 0x22) and, unless `near_end` is 0, a slot 3 whose
// tuple starts that many bytes before the slot directory.
std::vector<uint8_t> sample_block(int type, int near_end = 0) {
    std::vector<uint8_t> v(static_cast<size_t>(g_blk_size));
    Block* b = reinterpret_cast<Block*>(v.data());
    blk_format(b, type, 0, 0, false);
    uint8_t tup[40];
    memset(tup, 0x11, sizeof tup);
    blk_insert_tup(b, tup, short(sizeof tup));
    blk_insert_tup(b, tup, short(sizeof tup));
    blk_delete_nth_tup(b, 1);
    memset(tup, 0x22, sizeof tup);
    blk_insert_ov_tup(b, 2, tup, short(sizeof tup));
    if (near_end) {
        put_u16le(&v[BLK_OFF_SLOTS], 4);
        int dir = g_blk_size - 4 * 4;
        put_u32le(&v[size_t(g_blk_size - 4 * 4)], uint32_t(dir - near_end) | (8u << 16));
    }
    return v;
}

}  // namespace

TEST_F(StoreCopy, RowResetByBlockType) {
    const std::vector<uint8_t> reset_fields = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,
                                               0,    0,    0,    0,    1,    0,    0,    1};
    struct Case {
        const char* what;
        int type, near_end;
        int shift;          // where the reset fields start in a tuple; -1 nothing reset
        bool last_touched;  // the tuple next to the slot directory is reset too
    };
    const Case cases[] = {
        {"heap", BLK_HEAP, 0, 0, false},
        {"heap: a tuple 20 bytes before the directory", BLK_HEAP, 20, 0, true},
        {"heap: a tuple 19 bytes before the directory", BLK_HEAP, 19, 0, false},
        {"index-organised page", BLK_IOT_ROOT, 0, 6, false},
        {"index-organised: 26 bytes before the directory", BLK_IOT_ROOT, 26, 6, true},
        {"index-organised: 25 bytes before the directory", BLK_IOT_ROOT, 25, 6, false},
        {"B-tree leaf", BLK_BT_LEAF, 0, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto v = sample_block(c.type, c.near_end), before = v;
        reset_rows_trans(st, 0, reinterpret_cast<Block*>(v.data()));
        auto* b = reinterpret_cast<Block*>(v.data());
        int off0 = slot_off(blk_slot(b, 0)), off2 = slot_off(blk_slot(b, 2));
        if (c.shift < 0) {
            EXPECT_EQ(v, before);
            continue;
        }
        EXPECT_EQ(std::vector<uint8_t>(&v[size_t(off0 + c.shift)], &v[size_t(off0 + c.shift + 17)]), reset_fields);
        // what lies before and after the fields is the row's own
        if (c.shift) {
            EXPECT_EQ(v[size_t(off0)], 0x11);
        }
        EXPECT_EQ(v[size_t(off0 + c.shift + 17)], 0x11);
        // a continuation piece has no row header
        EXPECT_EQ(std::vector<uint8_t>(&v[size_t(off2)], &v[size_t(off2 + 40)]), std::vector<uint8_t>(40, 0x22));
        if (c.near_end) {
            int off3 = slot_off(blk_slot(b, 3));
            EXPECT_EQ(v[size_t(off3 + c.shift + 13)] == 1, c.last_touched);
        }
    }
    // large-object index blocks: four pieces from byte 12, each with its undo pointer and
    // transaction id reset
    std::vector<uint8_t> v(static_cast<size_t>(g_blk_size), 0x33);
    blk_set_type(reinterpret_cast<Block*>(v.data()), BLK_LOB_INDEX);
    reset_rows_trans(st, 0, reinterpret_cast<Block*>(v.data()));
    const int piece = (g_blk_size - 12) / 4;
    for (int p = 0; p < 4; p++) {
        SCOPED_TRACE(p);
        size_t at = size_t(12 + p * piece);
        EXPECT_EQ(std::vector<uint8_t>(&v[at], &v[at + 14]), std::vector<uint8_t>(reset_fields.begin(), reset_fields.begin() + 14));
        EXPECT_EQ(v[at + 14], 0x33);
    }
}

TEST_F(StoreCopy, RowResetOfDamagedBlocksStaysInsideTheDataArea) {
    // fixed-seed damage of slot counts and entries: the reset may change only bytes of
    // the data area, never the header or the slot directory
    uint64_t x = 0x9E3779B97F4A7C15ull;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    const int B = g_blk_size;
    for (int round = 0; round < 3000; round++) {
        auto v = sample_block(round % 2 ? BLK_HEAP : BLK_IOT_ROOT);
        int k = int(next() % uint64_t((B - 24) / 4 + 8));
        put_u16le(&v[BLK_OFF_SLOTS], uint16_t(k));
        for (int j = 0; j < 6 && j < k; j++) put_u32le(&v[size_t(B - 4 * (j + 1))], uint32_t(next()));
        auto before = v;
        reset_rows_trans(st, 0, reinterpret_cast<Block*>(v.data()));
        int dir = B - 4 * k;
        if (dir < BLK_HEADER_SIZE) {
            ASSERT_EQ(v, before) << round;
            continue;
        }
        for (int i = 0; i < B; i++)
            if (i < BLK_HEADER_SIZE || i >= dir) {
                ASSERT_EQ(v[size_t(i)], before[size_t(i)]) << round << " at " << i;
            }
    }
}

// Moving a copy of the global store to a node through the store copy: the new copy holds
// every row of the major, the registry names it in the slot, the old copy's node is told
// to drop it later; a failure after the copy leaves the registry naming the old one.
std::vector<std::string> mig_calls;
bool mig_rereg_fails = false;

TEST_F(StoreCopy, MigratingACopyKeepsEveryRowAndTheRegistryNamesIt) {
    std::vector<ROWID> ids = fill();
    clu_nodes[1].bits = NODE_STORE_SERVER | NODE_STORAGE;
    clu_nodes[2].bits = NODE_STORAGE;
    master_grp_num = 1;
    masters[0] = {1, 0};
    const GStoreCluOps* saved_ops = gstore_clu_ops;
    static GStoreCluOps ops;
    ops = gstore_clu_ops_default;
    ops.group_num = [] { return 1; };
    ops.group_master = [](int) { return 1; };
    ops.group_backup = [](int) { return 0; };
    ops.node_alive = [](int n) { return n == 1 || n == 2; };
    // the cluster's sender for a major on this node: the store copy over a pipe
    ops.replicate = [](int node, uint32_t sto, int target, uint32_t target_sto, bool& copied) -> uint32_t {
        EXPECT_EQ(node, my_node_id);
        return replicate_store(sto, target, target_sto, copied);
    };
    ops.reg_modify = [](const GStore&) -> uint32_t { return 5; };
    ops.rereg_modify = [](uint32_t, const GStore&) {
        if (mig_rereg_fails) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    };
    ops.unreg_oper = [](uint32_t id) { mig_calls.push_back("unreg:" + std::to_string(id)); };
    ops.notify_alter = [](GStore&) {};
    ops.set_store_mirror = [](int node, uint32_t sto, int states, const uint16_t nodes[3], const uint32_t stos[3],
                              uint64_t mask) {
        if (node == my_node_id) gstore_clu_ops_default.set_store_mirror(node, sto, states, nodes, stos, mask);
        else mig_calls.push_back("tell:" + std::to_string(node));
    };
    ops.delay_drop_store = [](int node, uint32_t sto) {
        mig_calls.push_back("delay:" + std::to_string(node) + ":" + std::to_string(sto));
    };
    gstore_clu_ops = &ops;
    create_gsys_spaces();
    init_gstore_mgr();
    sys_init_gstores();
    set_store_state(st->STORE_NO, STORE_MAJOR);

    for (bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "the registry update fails" : "moved");
        mig_calls.clear();
        mig_rereg_fails = fails;
        GStore r = {};
        r.GSTO_NO = GSTO;
        r.HEAD_TAIL_NO = GSTO;
        gsto_set_head(r, true);
        gsto_set_key(r, uint64_t(1) << 32 | 77);
        r.LSN = 4;
        gsto_set_store_num(r, 2);
        gsto_set_state(r, 0, GSTA_MAJOR);
        gsto_set_state(r, 1, GSTA_COPY);
        r.NODE_ID[0] = 1;
        r.STORE_NO[0] = st->STORE_NO;
        r.NODE_ID[1] = 2;
        r.STORE_NO[1] = 77;
        sys_save_gstore(r, false);
        std::vector<uint32_t> before = copies_of(GSTO, st->STORE_NO);
        int rc = -1;
        try {
            rc = migrate_gstore(r, 1, 1);
        } catch (OMEx& e) {
            EXPECT_EQ(e.number, ERR_NODE_FAILED);
            clear_error_slot();
        }
        GStore now = {};
        ASSERT_TRUE(cache_get_gstore(GSTO, now));
        std::vector<uint32_t> made;
        for (uint32_t n : copies_of(GSTO, st->STORE_NO))
            if (std::find(before.begin(), before.end(), n) == before.end()) made.push_back(n);
        ASSERT_EQ(made.size(), 1u);  // the copy itself was made either way
        Store* t = get_store(made[0]);
        EXPECT_EQ(t->ROW_NUM, st->ROW_NUM);
        for (ROWID id : ids) EXPECT_EQ(vi(t, id), vi(st, id));
        if (fails) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(now.NODE_ID[1], 2);
            EXPECT_EQ(now.STORE_NO[1], 77u);
            EXPECT_EQ(now.LSN, 4u);
            // the old copy stays in force, and the change does not stay registered
            EXPECT_EQ(mig_calls, (std::vector<std::string>{"unreg:5"}));
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(now.NODE_ID[1], 1);
            EXPECT_EQ(now.STORE_NO[1], made[0]);
            EXPECT_EQ(now.LSN, 5u);
            EXPECT_EQ(gsto_state(now, 1), GSTA_COPY);
            EXPECT_EQ(mig_calls, (std::vector<std::string>{"unreg:5", "delay:2:77"}));
        }
    }
    gstore_clu_ops = saved_ops;
}
