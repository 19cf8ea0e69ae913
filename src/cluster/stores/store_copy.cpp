// store_copy.cpp: whole-store copies between nodes (services 3, 4 and 45) and the chunk
// stream they share. Everything that arrives from the peer is bounded before it is used:
// the store record's block numbers, the memory store's last block, every slot number and
// tuple position of an overflow record; a receive that fails leaves no half store that
// looks whole (a store made for it is dropped, an existing copy is marked damaged).
#include "cluster/stores/store_copy.h"

#include <string.h>

#include "cluster/calls/rpc_pipe.h"
#include "cluster/transport/msg_codec.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/threads/thd_entry.h"
#include "storage/block/block.h"
#include "storage/buffer/buffer.h"
#include "storage/gstore/gstore.h"
#include "storage/heap/heap.h"
#include "storage/heap/ov_store.h"
#include "storage/space/tablespace.h"
#include "storage/store/store.h"
#include "storage/store/tmp_store.h"
#include "storage/table/table_row_seam.h"
#include "txn/lock/lock.h"
#include "txn/redo/redo_writer.h"
#include "txn/txn_init.h"

namespace {

constexpr int STORE_TYPE_LOB = 2;
constexpr uint8_t STO_TYPE_TMP_BIT = 0x01;
constexpr int HEAP_RESET_ROOM = 20;  // a heap row's reset fields end 17 bytes in
constexpr int IOT_RESET_ROOM = 26;   // an index-organised row's 6 bytes further on
constexpr int LOB_PIECES = 4;
constexpr int LOB_PIECES_OFF = 12;

// ---------------------------------------------------------------- pipe words
void send_store_rec(RpcPipe* p, const Store* s) {
    uint8_t rec[STORE_REC_SIZE];
    store_encode(s, rec);
    rpc_send(p, rec, STORE_REC_SIZE);
}
// The source record of a copy request, its block numbers checked against this node's
// chunk (both ends run with the same block and chunk sizes).
Store read_store_rec(RpcPipe* p) {
    uint8_t rec[STORE_REC_SIZE];
    rpc_read(p, rec, STORE_REC_SIZE);
    Store r;
    store_decode(rec, &r);
    const int bpc = heap_blks_per_chunk();
    if (r.HOT_BLK_NO < -1 || r.HOT_BLK_NO >= bpc || r.ROOT_BLK_NO < -1 || r.ROOT_BLK_NO >= bpc || r.GSTO_NO == 0)
        om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    return r;
}

// ---------------------------------------------------------------- helpers
void set_store_type(Store* s, int type) {
    uint8_t old = store_flags_a(s);
    while (!__atomic_compare_exchange_n(&s->flags_a, &old, uint8_t((old & ~STO_TYPE_MASK) | (type & STO_TYPE_MASK)),
                                        true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {}
}
bool store_is_tmp(const Store* s) { return store_is_tmp_no(s->STORE_NO) || (store_type(s) & STO_TYPE_TMP_BIT); }
bool media_error(const Store* s) { return __atomic_load_n(&s->flags_b, __ATOMIC_RELAXED) & STO_MEDIA_ERROR; }

// A caught error of a routine that answers 0 instead of raising: the fault handlers come
// back after a level-7 error, and the slot is cleared.
void swallow(const OMEx& e) {
    if (e.level == ERR_LVL_SYSEX) set_signal_handler();
    clear_error_record();
}

// The slot directory's start of a slotted block, or -1 when its slot count does not fit
// the block.
int slot_dir(const Block* b, int& k) {
    k = blk_slot_count(b);
    int dir = g_blk_size - BLK_SLOT_SIZE * k;
    return dir < BLK_HEADER_SIZE ? -1 : dir;
}

void tup_ptr_trace(const Store* s, int blk, int slot) {
    reg_sys_trace("BLK_ERR", "TUP_PTR_ERR(gsto=%d,sto_no=%d,blk_no=%d,tup_no=%d", int(s->GSTO_NO), int(s->STORE_NO), blk,
                  slot);
}

// The overflow address of slot j's heap tuple (its last 8 bytes) when it has one.
const uint8_t* tup_ov_addr(const Block* b, int dir, int j) {
    uint32_t e = blk_slot(b, j);
    if (e & SLOT_DELETED) return nullptr;
    int off = slot_off(e), len = slot_len(e);
    if (off < BLK_HEADER_SIZE || len < HEAP_ADDR_SIZE || off + len > dir) return nullptr;
    const uint8_t* t = reinterpret_cast<const uint8_t*>(b) + off;
    bool ov = (e & SLOT_OVERFLOW) || (len > HEAP_ROW_HEAD && (t[HEAP_ROW_HEAD] & SROW_HEAP_OVERFLOW));
    return ov ? t + len - HEAP_ADDR_SIZE : nullptr;
}

// Where the new overflow address of slot j goes in a received block: the last 8 bytes of
// its tuple, inside the data area; null when j or the tuple does not fit the block.
uint8_t* ov_addr_slot(Block* b, int j) {
    int k;
    int dir = slot_dir(b, k);
    if (dir < 0 || j >= k) return nullptr;
    uint32_t e = blk_slot(b, j);
    int off = slot_off(e), len = slot_len(e);
    if (e & SLOT_DELETED) return nullptr;
    int at = off + len - HEAP_ADDR_SIZE;
    if (len < HEAP_ADDR_SIZE || at < BLK_HEADER_SIZE || off + len > dir) return nullptr;
    return reinterpret_cast<uint8_t*>(b) + at;
}

// Releases what a copy holds of the source store: both locks (one never granted is
// no-op), ignoring a failure of the release itself.
void unlock_source(uint32_t sto) {
    try {
        unlock(STORE_COPY_LOCK_B | sto, LOCK_X);
        unlock(STORE_COPY_LOCK_A | sto, LOCK_X);
    } catch (OMEx& e) {
        swallow(e);
    }
}
// Takes both locks of the source store in X; false (both released) when one is not
// granted within the wait.
bool lock_source(uint32_t sto) {
    bool ok = lock(STORE_COPY_LOCK_A | sto, LOCK_X, STORE_COPY_LOCK_WAIT_MS) != LOCK_NOT_GRANTED &&
              lock(STORE_COPY_LOCK_B | sto, LOCK_X, STORE_COPY_LOCK_WAIT_MS) != LOCK_NOT_GRANTED;
    if (!ok) unlock_source(sto);
    return ok;
}

// After a receive failed: a store made for the copy is dropped; an existing copy keeps
// its number but is marked damaged, so neither this node nor a later copy takes its
// mixed blocks for a copy of anything.
void discard_received(Store* s, bool made) {
    try {
        if (made) {
            if (store_is_tmp_no(s->STORE_NO)) drop_tmp_store(s->STORE_NO);
            else drop_store(s->STORE_NO);
        } else {
            __atomic_fetch_or(&s->flags_b, STO_MEDIA_ERROR, __ATOMIC_RELAXED);
            save_store_ctl(s, true, false);
        }
    } catch (OMEx& e) {
        if (e.level == ERR_LVL_SYSEX) set_signal_handler();
    }
}

// Writes blocks 0 to n of a memory store image straight to the data file of store s
// (its cached blocks dropped first) and takes the image's counts. data is the caller's
// copy: enciphered blocks are enciphered in place.
void write_mem_chunk(Store* s, uint8_t* data, int n, int32_t rows, uint64_t lsn) {
    const int bpc = heap_blks_per_chunk();
    for (int b = 0; b < bpc; b++) yield_buff(s->SPACE_ID, heap_space_blk(s, b));
    for (int b = 0; b <= n; b++) {
        uint8_t* blk = data + size_t(b) * size_t(g_blk_size);
        // Written past the buffer pool, these blocks get their backup change mark here:
        // an incremental system backup would otherwise keep the store's older blocks.
        if (max_node_num <= 2) blk_set_backup_mark(reinterpret_cast<Block*>(blk), true);
        if (blk_encry_id(reinterpret_cast<Block*>(blk)) == 0) continue;
        // Never written in clear: a store under an encryptor is read back deciphered.
        if (!buff_io_ops->encrypt_blk ||
            !buff_io_ops->encrypt_blk(blk, g_blk_size, s->SPACE_ID, heap_space_blk(s, b)))
            om_raise(ERR_LVL_ERROR, ERR_BLK_ERROR, my_node_id, int(s->STORE_NO), 0);
    }
    if (n >= 0 && !write_blk(s->SPACE_ID, heap_space_blk(s, 0), data, (n + 1) * g_blk_size))
        om_raise(ERR_LVL_ERROR, ERR_BLK_ERROR, my_node_id, int(s->STORE_NO), 0);
    s->HOT_BLK_NO = int16_t(n);
    s->ROW_NUM = rows;
    s->LSN = lsn;
    save_store_ctl(s, true, false);
}

}  // namespace

// ---------------------------------------------------------------- row reset

void reset_rows_trans(Store* store, int blk, Block* block) {
    uint8_t* base = reinterpret_cast<uint8_t*>(block);
    int type = blk_type(block);
    if (type == BLK_LOB_INDEX) {
        const int piece = (g_blk_size - LOB_PIECES_OFF) / LOB_PIECES;
        for (int p = 0; p < LOB_PIECES; p++) {
            uint8_t* q = base + LOB_PIECES_OFF + p * piece;
            memset(q, 0xFF, 8);
            memset(q + 8, 0, 5);
            q[13] = 1;
        }
        return;
    }
    if (type != BLK_HEAP && type != BLK_IOT_ROOT) return;
    const int shift = type == BLK_HEAP ? 0 : 6;
    const int room = type == BLK_HEAP ? HEAP_RESET_ROOM : IOT_RESET_ROOM;
    int k;
    int dir = slot_dir(block, k);
    if (dir < 0) {
        tup_ptr_trace(store, blk, -1);
        return;
    }
    for (int j = 0; j < k; j++) {
        uint32_t e = blk_slot(block, j);
        if (e & SLOT_NOT_ORDINARY) continue;
        int off = slot_off(e);
        if (off < BLK_HEADER_SIZE || off > dir - room) {
            tup_ptr_trace(store, blk, j);
            continue;
        }
        uint8_t* t = base + off + shift;
        memset(t, 0xFF, 8);     // no before image
        memset(t + 8, 0, 5);    // transaction id 1
        t[13] = 1;
        t[14] = t[15] = 0;      // lock id 1
        t[16] = 1;
    }
}

// ---------------------------------------------------------------- chunk stream

void send_store(RpcPipe* pipe, Store* s) {
    const int bpc = heap_blks_per_chunk();
    char* work = static_cast<char*>(mc_alloc(curr_mem(), STORE_COPY_WORK_SIZE));
    Buffer* buf = nullptr;
    try {
        const bool heap = store_type(s) == 0;
        for (int i = 0; i < bpc; i++) {
            buf = heap_lock_blk(s, i, BUF_LATCH_S);
            Block* b = buf->block;
            rpc_send(pipe, b, g_blk_size);
            int k;
            int dir = slot_dir(b, k);
            if (heap && blk_type(b) == BLK_HEAP && i <= s->HOT_BLK_NO && dir > 0) {
                for (int j = 0; j < k; j++) {
                    const uint8_t* at = tup_ov_addr(b, dir, j);
                    if (!at) continue;
                    uint64_t addr = get_u64le(at);
                    uint32_t where = uint32_t(addr >> 32);
                    // data inside the chunk itself travels with the block images
                    if (where == 0 || where == s->STORE_NO) continue;
                    int n = copy_ov_data(s, (long long)addr, work, STORE_COPY_WORK_SIZE);
                    if (n <= 0) continue;  // a broken chain is traced by the reader; nothing to send
                    if (n >= STORE_COPY_WORK_SIZE) om_raise(ERR_LVL_ERROR, ERR_BLK_ERROR, my_node_id, int(s->STORE_NO), i);
                    rpc_send_u16(pipe, uint16_t(n));
                    rpc_send_u16(pipe, uint16_t(j));
                    rpc_send(pipe, work, n);
                }
            }
            rpc_send_u16(pipe, 0);
            unlock_buff(buf, 1, true);
            buf = nullptr;
        }
        rpc_flush(pipe);
    } catch (OMEx&) {
        if (buf) unlock_buff(buf, 1, true);
        mc_free(work);
        throw;
    }
    mc_free(work);
}

void receive_store(RpcPipe* pipe, Store* s) {
    const int bpc = heap_blks_per_chunk();
    const int type = store_type(s);
    const bool tmp = store_is_tmp(s);
    char* work = nullptr;
    Buffer* buf = nullptr;
    uint64_t last_pos = 0;
    try {
        for (int i = 0; i < bpc; i++) {
            xlog_wait_barrier();
            buf = heap_lock_blk(s, i, BUF_LATCH_X, BUF_NEW_BLK);
            Block* b = buf->block;
            rpc_read(pipe, b, g_blk_size);
            int k;
            if (blk_type_is_slotted(blk_type(b)) && slot_dir(b, k) < 0) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
            int bt = blk_type(b);
            if ((type == 0 && i <= s->HOT_BLK_NO && bt != BLK_LOB_INDEX) || (type == STORE_TYPE_LOB && bt == BLK_LOB_INDEX))
                reset_rows_trans(s, i, b);
            for (;;) {
                uint16_t len = rpc_read_u16(pipe);
                if (len == 0) break;
                uint16_t j = rpc_read_u16(pipe);
                if (!work) work = static_cast<char*>(mc_alloc(curr_mem(), STORE_COPY_WORK_SIZE));
                rpc_read(pipe, work, len);
                // checked before the data is written, so a record that fits no tuple
                // leaves nothing behind in the overflow space
                uint8_t* at = ov_addr_slot(b, j);
                if (!at) {
                    tup_ptr_trace(s, i, j);
                    continue;
                }
                put_u64le(at, insert_ov(s, work, len));
            }
            if (!tmp) {
                last_pos = xlog_reg_copy_blk(s->STORE_NO, int16_t(i), b);
                buf->xpos = last_pos;
            }
            unlock_buff(buf, 1, true);
            buf = nullptr;
        }
    } catch (OMEx&) {
        if (buf) unlock_buff(buf, 1, true);
        if (work) mc_free(work);
        throw;
    }
    if (work) mc_free(work);
    if (!tmp) flush_redo_log(last_pos);
}

// ---------------------------------------------------------------- full copy (service 3)

uint32_t replicate_store(uint32_t sto, int node, uint32_t target_sto, bool& copied) {
    copied = false;
    Store* s = get_store(sto);
    if (!s) return 0;
    const int old_state = store_state(s);
    RpcPipe* pipe = nullptr;
    bool state_set = false;
    try {
        if (!lock_source(sto)) {
            reg_sys_trace("REPGSTO", "replicate store(sto_no:%d) lock timeout", int(sto));
            return 0;
        }
        pipe = rpc_begin(node, RPC_SVC_REPLICATE_STORE);
        set_store_state(sto, STORE_COPY);
        state_set = true;
        rpc_send_u32(pipe, target_sto);
        send_store_rec(pipe, s);
        rpc_flush(pipe);
        if (rpc_read_u32(pipe) != 0) {
            send_store(pipe, s);
            copied = true;
        }
        uint32_t result = rpc_read_u32(pipe);
        RpcPipe* p = pipe;
        pipe = nullptr;
        rpc_stop(p);
        if (result == 0) {
            reg_sys_trace("REPGSTO", "rpc_repli_sto targ_sto=0");
            set_store_state(sto, old_state);
        }
        unlock_source(sto);
        return result;
    } catch (OMEx& e) {
        swallow(e);
        unlock_source(sto);
        if (pipe) rpc_abort(pipe);
        try {
            if (state_set && old_state != STORE_COPY) set_store_state(sto, old_state);
        } catch (OMEx& e2) {
            swallow(e2);
        }
        return 0;
    }
}

// Service handlers.
static void _rpc_replicate_store(RpcPipe* pipe) {
    uint32_t target = rpc_read_u32(pipe);
    Store r = read_store_rec(pipe);
    auto refuse = [pipe] {
        rpc_send_u32(pipe, 0);
        rpc_send_u32(pipe, 0);
        rpc_flush(pipe);
    };
    if (my_proc_stage != 3 || !sys_space) return refuse();
    Store* s = target && !store_is_tmp_no(target) ? get_store(target) : nullptr;
    bool made = false;
    if (!s || s->GSTO_NO != r.GSTO_NO || media_error(s) || store_state(s) == STORE_FREE) {
        try {
            s = create_store(r.GSTO_NO, store_type(&r), STORE_COPY, r.ENCRY_ID, 0, 0, -1);
        } catch (OMEx& e) {
            swallow(e);
            s = nullptr;
        }
        if (!s) return refuse();
        made = true;
    }
    if (r.LSN == s->LSN) {
        rpc_send_u32(pipe, 0);
        rpc_send_u32(pipe, s->STORE_NO);
        rpc_flush(pipe);
        return;
    }
    rpc_send_u32(pipe, 1);
    rpc_flush(pipe);
    try {
        if (s->OV_STO_NO) {
            free_ov_blks(s->OV_STO_NO, s->OV_BLK_NO);
            s->OV_STO_NO = 0;
            s->OV_BLK_NO = 0;
            save_store_ctl(s, true, true);
        }
        set_store_type(s, store_type(&r));
        s->HOT_BLK_NO = r.HOT_BLK_NO;
        s->ROOT_BLK_NO = r.ROOT_BLK_NO;
        receive_store(pipe, s);
    } catch (OMEx&) {
        discard_received(s, made);
        throw;
    }
    s->GSTO_NO = r.GSTO_NO;
    s->HOT_BLK_NO = r.HOT_BLK_NO;
    s->ROOT_BLK_NO = r.ROOT_BLK_NO;
    set_store_type(s, store_type(&r));
    s->ROW_NUM = r.ROW_NUM;
    s->DEL_NUM = r.DEL_NUM;
    s->LSN = r.LSN;
    save_store_ctl(s, true, false);
    rpc_send_u32(pipe, s->STORE_NO);
    rpc_flush(pipe);
}

// ---------------------------------------------------------------- reading duplicate (service 4)

bool build_store_dup(uint32_t sto, int node) {
    Store* s = get_store(sto);
    if (!s) return false;
    RpcPipe* pipe = nullptr;
    try {
        if (!lock_source(sto)) return false;
        pipe = rpc_begin(node, RPC_SVC_BUILD_STORE_DUP);
        send_store_rec(pipe, s);
        rpc_flush(pipe);
        bool made = int32_t(rpc_read_u32(pipe)) > 0;
        if (made) send_store(pipe, s);
        RpcPipe* p = pipe;
        pipe = nullptr;
        rpc_stop(p);
        // marked only once the peer has finished: a duplicate that failed on its way in
        // is never counted as held
        if (made && node >= 1 && node <= 64) __atomic_fetch_or(&s->DUP_MASK, uint64_t(1) << (node - 1), __ATOMIC_RELAXED);
        unlock_source(sto);
        return made;
    } catch (OMEx& e) {
        swallow(e);
        unlock_source(sto);
        if (pipe) rpc_abort(pipe);
        return false;
    }
}

static void _build_store_dup(RpcPipe* pipe) {
    Store r = read_store_rec(pipe);
    Store* t = nullptr;
    try {
        t = create_tmp_store(r.GSTO_NO, 1, r.ENCRY_ID, 0, 0, -1);
    } catch (OMEx& e) {
        swallow(e);
        t = nullptr;
    }
    if (!t) {
        rpc_send_u32(pipe, 0);
        rpc_flush(pipe);
        return;
    }
    rpc_send_u32(pipe, 1);
    rpc_flush(pipe);
    try {
        t->HOT_BLK_NO = r.HOT_BLK_NO;
        t->ROOT_BLK_NO = r.ROOT_BLK_NO;
        store_set_state_bits(t, STORE_COPY);
        set_store_type(t, store_type(&r) | STO_TYPE_TMP_BIT);
        t->ROW_NUM = r.ROW_NUM;
        t->DEL_NUM = r.DEL_NUM;
        t->LSN = r.LSN;
        receive_store(pipe, t);
        // Nothing on this node could find a duplicate its global-store cache does not
        // list: it is dropped and the opener told, rather than kept unreachable.
        GStore* g = cache_get_gstore(r.GSTO_NO);
        if (!g || g->GSTO_NO != r.GSTO_NO) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
        __atomic_store_n(&g->LOCAL_DUP_NO, t->STORE_NO, __ATOMIC_RELAXED);
    } catch (OMEx&) {
        discard_received(t, true);
        throw;
    }
}

// ---------------------------------------------------------------- memory stores (service 45)

uint32_t replicate_memory_store(MStore* ms, uint32_t gsto, uint16_t node, uint32_t target_sto) {
    RpcPipe* pipe = nullptr;
    try {
        const int n = ms->last_blk;
        if (n < -1 || n >= heap_blks_per_chunk()) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
        pipe = rpc_begin(node, RPC_SVC_REPLICATE_MEM_STORE);
        rpc_send_u32(pipe, target_sto);
        rpc_send_u32(pipe, gsto);
        rpc_send_u16(pipe, uint16_t(int16_t(n)));
        rpc_send_u32(pipe, uint32_t(ms->row_num));
        rpc_send_u64(pipe, ms->change_no);
        rpc_flush(pipe);
        uint32_t answer = rpc_read_u32(pipe);
        if (answer != 0 && n >= 0) {
            rpc_send(pipe, ms->blocks, (n + 1) * g_blk_size);
            rpc_flush(pipe);
        }
        RpcPipe* p = pipe;
        pipe = nullptr;
        rpc_stop(p);
        return answer;
    } catch (OMEx& e) {
        swallow(e);
        if (pipe) rpc_abort(pipe);
        return 0;
    }
}

static void _rpc_replicate_memory_store(RpcPipe* pipe) {
    uint32_t target = rpc_read_u32(pipe);
    uint32_t gsto = rpc_read_u32(pipe);
    int n = int16_t(rpc_read_u16(pipe));
    int32_t rows = int32_t(rpc_read_u32(pipe));
    uint64_t lsn = rpc_read_u64(pipe);
    Store* s = target && !store_is_tmp_no(target) ? get_store(target) : nullptr;
    // n + 1 blocks are written from the chunk's first block: a count past the chunk would
    // overwrite the next chunk's store, so it is refused like a wrong target
    if (!s || s->GSTO_NO != gsto || n < -1 || n >= heap_blks_per_chunk()) {
        rpc_send_u32(pipe, 0);
        rpc_flush(pipe);
        return;
    }
    rpc_send_u32(pipe, target);
    rpc_flush(pipe);
    const int size = (n + 1) * g_blk_size;
    uint8_t* data = size ? static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(size))) : nullptr;
    try {
        if (size) rpc_read(pipe, data, size);
        write_mem_chunk(s, data, n, rows, lsn);
    } catch (OMEx&) {
        if (data) mc_free(data);
        throw;
    }
    if (data) mc_free(data);
}

uint32_t repli_local_memory_store(MStore* ms, uint32_t gsto, uint32_t sto) {
    Store* s = sto && !store_is_tmp_no(sto) ? get_store(sto) : nullptr;
    const int n = ms->last_blk;
    if (!s || s->GSTO_NO != gsto || n < -1 || n >= heap_blks_per_chunk()) return 0;
    const int size = (n + 1) * g_blk_size;
    // a copy: enciphering must not change the memory store's own blocks
    uint8_t* data = size ? static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(size))) : nullptr;
    if (size) memcpy(data, ms->blocks, size_t(size));
    try {
        write_mem_chunk(s, data, n, ms->row_num, ms->change_no);
    } catch (OMEx&) {
        if (data) mc_free(data);
        throw;
    }
    if (data) mc_free(data);
    return sto;
}

void install_store_copy() {
    rpc_set_service(RPC_SVC_REPLICATE_STORE, _rpc_replicate_store);
    rpc_set_service(RPC_SVC_BUILD_STORE_DUP, _build_store_dup);
    rpc_set_service(RPC_SVC_REPLICATE_MEM_STORE, _rpc_replicate_memory_store);
    static RowRoadOps road;
    road = *row_road_ops;
    road.repli_local_memory_store = repli_local_memory_store;
    road.replicate_memory_store = replicate_memory_store;
    row_road_ops = &road;
}
