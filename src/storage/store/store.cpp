// store.cpp: local stores: the record codec, the table of batches, the control table in
// the system space, making, chaining, emptying and marking stores, loading and counting
// at start, and the redo items 11-16, 18 and 83 with their appliers. The system space's
// mutex serialises every change of the anchor lists; store_tab_spin only the batch table
// (DESIGN-stores.md "Local stores").
#include "storage/store/store.h"

#include <sched.h>
#include <stdio.h>
#include <string.h>

#include "core/fault.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/threads/event_centre.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/settings.h"
#include "core/console/xmsg.h"
#include "core/base/sv_assert.h"
#include "crypto/encryptor.h"
#include "storage/block/block.h"
#include "storage/buffer/buffer.h"
#include "storage/file/space_table.h"
#include "storage/store/store_int.h"
#include "storage/space/tablespace.h"
#include "storage/store/store_ops.h"
#include "storage/store/tmp_store.h"
#include "txn/recovery/checkpoint.h"
#include "txn/lock/lock.h"
#include "txn/redo_codes.h"
#include "txn/redo/redo_record.h"
#include "txn/redo/redo_writer.h"

std::atomic<Store*> store_batch_tab[STORE_MAX_BATCHES];
std::atomic<int> store_batch_num{0};
pthread_mutex_t store_tab_spin = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int64_t> major_num{0}, store_num{0};
int32_t free_store_num, droped_store_num, delay_drop_num;

namespace {

constexpr size_t BATCH_BYTES = sizeof(Store) * STORE_BATCH_RECS;
// Batches below the temporary numbers: a local number never reaches 0xC0000000.
constexpr int LOCAL_BATCH_LIMIT = int(TMP_STORE_BASE >> STORE_BATCH_SHIFT);

// Record offsets of the fields flush_store_ctls writes into a stored image.
constexpr int REC_OFF_ROW_NUM = 56;
constexpr int REC_OFF_DEL_NUM = 60;
constexpr int REC_OFF_LSN = 72;

uint8_t* page(Buffer* b) { return reinterpret_cast<uint8_t*>(b->block); }

[[noreturn]] void raise_ctl_blk(uint32_t sto) {
    om_raise(ERR_LVL_SYSEX, ERR_SBLK_ERROR, my_node_id, sys_space_id, store_ctl_blk(sto));
    __builtin_unreachable();
}

[[noreturn]] void raise_store_blk(const Store* s, int blk) {
    report_store_error(int64_t(s->GSTO_NO), int(s->STORE_NO), int16_t(ERR_BLK_ERROR));
    om_raise(ERR_LVL_SYSEX, ERR_BLK_ERROR, my_node_id, int(s->STORE_NO), blk);
    __builtin_unreachable();
}

// The batch of b, made zeroed (and store_batch_num raised) when missing.
Store* ensure_batch(int b) {
    MutexGuard g(&store_tab_spin);
    Store* batch = store_batch_tab[b].load(std::memory_order_acquire);
    if (!batch) {
        batch = static_cast<Store*>(mc_alloc0(cata_mem, BATCH_BYTES));
        store_batch_tab[b].store(batch, std::memory_order_release);
    }
    if (store_batch_num.load() <= b) store_batch_num.store(b + 1);
    return batch;
}

// Latches the control block of a record exclusively; null when it cannot be had.
Buffer* latch_ctl(uint32_t sto, int mode) {
    return lock_space_buff(sys_space_id, store_ctl_blk(sto), mode, BUF_NO_CHECK);
}

void release_ctl(Buffer* b, bool write_through) {
    // Every change of a record written through here is covered by its redo item (items
    // 11-16), which restores it on replay: a statement's write-through group may write
    // the block once at its end.
    if (write_through && g_cata_write_through != 0) unlock_buff_wt_grouped(b, 1);
    else unlock_buff(b, 1, true);
}

// Writes a record covered by an item logged at pos (0: none); false when its control
// block cannot be latched (the caller raises ERR_SBLK_ERROR at level 7 once it holds no mutex).
bool write_rec(Store* s, uint64_t pos, bool write_through) {
    store_take_changed(s);
    if (store_type(s) & 1) return true;
    Buffer* b = latch_ctl(s->STORE_NO, BUF_LATCH_X);
    if (!b) return false;
    store_encode(s, page(b) + store_ctl_off(s->STORE_NO));
    buff_changed(b, pos);
    release_ctl(b, write_through);
    return true;
}

// Logs an item of n record images at 16 + 80 k (items 11, 13, 14, 15).
uint64_t log_images(int code, int len, Store* const* recs, int n) {
    uint8_t item[XSTORE_INFO3_SIZE] = {};
    put_u16le(item, uint16_t(code));
    for (int k = 0; k < n; k++) store_encode(recs[k], item + 16 + STORE_REC_SIZE * k);
    return reg_redo_item(item, uint16_t(len));
}

// The first space block of a store's chunk.
int chunk_base(const Store* s) { return s->CHUNK_NO * space_cpb(); }

// Latches block blk of a store's chunk exclusively (a fresh block is not read); raises
// ERR_BLK_ERROR at level 7 after reporting the store error when it cannot be had.
Buffer* latch_store_blk(const Store* s, int blk, bool fresh) {
    Buffer* b = nullptr;
    if (blk >= 0 && blk < space_cpb())
        b = lock_space_buff(s->SPACE_ID, chunk_base(s) + blk, BUF_LATCH_X,
                            fresh ? BUF_NEW_BLK | BUF_NO_CHECK : BUF_NO_CHECK);
    if (!b) raise_store_blk(s, blk);
    return b;
}

// Zeroes the first block of a store's chunk; lsn goes into its change number.
void zero_first_blk(const Store* s, uint64_t lsn, uint64_t pos) {
    Buffer* b = latch_store_blk(s, 0, true);
    memset(b->block, 0, size_t(g_blk_size));
    put_u64le(page(b) + BLK_OFF_CHANGE_NO, lsn);
    buff_changed(b, pos);
    unlock_buff(b, 1, true);
}

// Moves the counters for a record of global store gsto leaving state from for state to.
void move_counters(uint32_t gsto, int from, int to) {
    if (gsto <= 1 || from == to) return;
    if (from == STORE_MAJOR) major_num--;
    if (from == STORE_MAJOR || from == STORE_COPY) store_num--;
    if (to == STORE_MAJOR) major_num++;
    if (to == STORE_MAJOR || to == STORE_COPY) store_num++;
}

// Chunks the system space needs to hold the control blocks of batches 0 to b.
int32_t ctl_chunks_for(int b) {
    int64_t recs = int64_t(b + 1) * STORE_BATCH_RECS;
    int64_t blocks = (recs + store_recs_per_blk() - 1) / store_recs_per_blk();
    return int32_t((blocks * g_blk_size + g_chunk_size - 1) / g_chunk_size);
}

// Grows the system space until it holds the control blocks of batch b (its mutex held).
bool ensure_ctl_room(int b) {
    while (sys_space->total_chunks < ctl_chunks_for(b))
        if (!append_sys_space(sys_space)) return false;
    return true;
}

// Numbers and links a new batch b (the last record ends the list) and writes every record
// with redo; false when a control block cannot be latched (*failed: the record).
bool format_batch(Store* batch, int b, uint32_t* failed) {
    // L3: each record is written at its own place, which the system space must already
    // hold for the whole batch.
    SV_ASSERT(sys_space->total_chunks >= ctl_chunks_for(b));
    uint32_t base = uint32_t(b) << STORE_BATCH_SHIFT;
    for (uint32_t i = 0; i < STORE_BATCH_RECS; i++) {
        Store* s = &batch[i];
        s->STORE_NO = base + i;
        s->NEXT_NO = i + 1 < STORE_BATCH_RECS ? base + i + 1 : 0;
    }
    // Records 0 and 1 anchor empty lists; record 2 anchors the free list from store 3.
    if (b == 0) batch[STORE_DELAY_ANCHOR].NEXT_NO = batch[STORE_DROP_ANCHOR].NEXT_NO = 0;
    for (uint32_t i = 0; i < STORE_BATCH_RECS; i++) {
        Store* s = &batch[i];
        if (!write_rec(s, log_images(XC_STORE_INFO1, XSTORE_INFO1_SIZE, &s, 1), false)) {
            *failed = s->STORE_NO;
            return false;
        }
    }
    return true;
}

// Copies a logged image into the table (making its batch) and the control table. Only a
// creation (fresh) takes the image's change number as it stands; any other image keeps
// the higher of the two (store_raise_lsn).
Store* apply_image(const uint8_t* img, bool fresh = false) {
    Store tmp;
    store_decode(img, &tmp);
    Store* batch = ensure_batch(int(tmp.STORE_NO >> STORE_BATCH_SHIFT));
    Store* s = &batch[tmp.STORE_NO & (STORE_BATCH_RECS - 1)];
    if (!fresh && s->STORE_NO == tmp.STORE_NO && s->LSN > tmp.LSN) tmp.LSN = s->LSN;
    *s = tmp;
    save_store_ctl(s, false, false);
    return s;
}

// Read without space_cata_lock, which is never taken under another mutex: spaces are
// entered before any store uses them and leave only when a restore closes them all.
bool space_open(int id) {
    return id > 0 && id < MAX_SPACE_NUM && __atomic_load_n(&all_spaces[id], __ATOMIC_ACQUIRE) != nullptr;
}

}  // namespace

uint64_t store_log_images(int code, Store* const* recs, int n) {
    static const int len[] = {0, XSTORE_INFO1_SIZE, XSTORE_INFO2_SIZE, XSTORE_INFO3_SIZE};
    return log_images(code, code == XC_CRE_STORE ? XCRE_STORE_SIZE : len[n], recs, n);
}
bool store_write_rec(Store* s, uint64_t pos) { return write_rec(s, pos, true); }
void store_raise_ctl_blk(uint32_t sto) { raise_ctl_blk(sto); }

// --- codec

void store_encode(const Store* s, uint8_t out[STORE_REC_SIZE]) {
    memset(out, 0, STORE_REC_SIZE);
    put_u32le(out + 0, s->STORE_NO);
    put_u32le(out + 4, s->HEAD_TAIL_NO);
    put_u32le(out + 8, s->PREV_NO);
    put_u32le(out + 12, s->NEXT_NO);
    put_u32le(out + 16, s->GSTO_NO);
    put_u32le(out + 20, uint32_t(s->CHUNK_NO));
    put_u16le(out + 26, s->SPACE_ID);
    put_u16le(out + 28, uint16_t(s->HOT_BLK_NO));
    put_u16le(out + 30, uint16_t(s->ROOT_BLK_NO));
    put_u32le(out + 32, s->OV_STO_NO);
    put_u16le(out + 36, uint16_t(s->OV_BLK_NO));
    out[38] = s->ENCRY_ID;
    out[40] = store_flags_a(s);
    out[41] = s->flags_b;
    put_u16le(out + 44, s->MIRROR_NID1);
    put_u16le(out + 46, s->MIRROR_NID2);
    put_u32le(out + 48, s->MIRROR_STO1);
    put_u32le(out + 52, s->MIRROR_STO2);
    // The counters change under the stripe mutex, which a record written for a page change
    // (a split, a new hot block) does not hold: they are read atomically, as their writers
    // change them, and an image may hold a count one change old; the next write of the
    // record (a commit's, the checkpoint's) brings it up to date.
    put_u32le(out + REC_OFF_ROW_NUM, uint32_t(__atomic_load_n(&s->ROW_NUM, __ATOMIC_RELAXED)));
    put_u32le(out + REC_OFF_DEL_NUM, uint32_t(__atomic_load_n(&s->DEL_NUM, __ATOMIC_RELAXED)));
    // DUP_MASK (64-71) is memory only: the reading duplicates it names do not survive a restart.
    put_u64le(out + REC_OFF_LSN, __atomic_load_n(&s->LSN, __ATOMIC_RELAXED));
}

void store_decode(const uint8_t in[STORE_REC_SIZE], Store* s) {
    memset(s, 0, sizeof *s);
    s->STORE_NO = get_u32le(in + 0);
    s->HEAD_TAIL_NO = get_u32le(in + 4);
    s->PREV_NO = get_u32le(in + 8);
    s->NEXT_NO = get_u32le(in + 12);
    s->GSTO_NO = get_u32le(in + 16);
    s->CHUNK_NO = int32_t(get_u32le(in + 20));
    s->SPACE_ID = get_u16le(in + 26);
    s->HOT_BLK_NO = int16_t(get_u16le(in + 28));
    s->ROOT_BLK_NO = int16_t(get_u16le(in + 30));
    s->OV_STO_NO = get_u32le(in + 32);
    s->OV_BLK_NO = int16_t(get_u16le(in + 36));
    s->ENCRY_ID = in[38];
    s->flags_a = in[40];
    s->flags_b = in[41];
    s->MIRROR_NID1 = get_u16le(in + 44);
    s->MIRROR_NID2 = get_u16le(in + 46);
    s->MIRROR_STO1 = get_u32le(in + 48);
    s->MIRROR_STO2 = get_u32le(in + 52);
    s->ROW_NUM = int32_t(get_u32le(in + REC_OFF_ROW_NUM));
    s->DEL_NUM = int32_t(get_u32le(in + REC_OFF_DEL_NUM));
    s->DUP_MASK = 0;
    s->LSN = get_u64le(in + REC_OFF_LSN);
}

int store_recs_per_blk() { return (g_blk_size - BLK_CONTROL_RECORDS_OFF) / STORE_REC_SIZE; }
int store_ctl_blk(uint32_t sto) { return int(sto / uint32_t(store_recs_per_blk())); }
int store_ctl_off(uint32_t sto) {
    return BLK_CONTROL_RECORDS_OFF + int(sto % uint32_t(store_recs_per_blk())) * STORE_REC_SIZE;
}

// --- the table

Store* store_rec(uint32_t sto) {
    if (store_is_tmp_no(sto)) return nullptr;
    Store* batch = store_batch_tab[sto >> STORE_BATCH_SHIFT].load(std::memory_order_acquire);
    return batch ? &batch[sto & (STORE_BATCH_RECS - 1)] : nullptr;
}

Store* get_store(uint32_t sto) {
    if (store_is_tmp_no(sto)) return get_tmp_store(sto);
    Store* s = store_rec(sto);
    return s && s->SPACE_ID != 0 ? s : nullptr;
}

bool get_store(uint32_t sto, Store& out) {
    Store* s = store_is_tmp_no(sto) ? nullptr : get_store(sto);
    if (!s) {
        memset(&out, 0, sizeof out);
        return false;
    }
    out = *s;
    return true;
}

Store* seek_store(Store* s, int n) {
    for (; s && n > 0; n--) {
        if (s->NEXT_NO == 0) return s;
        s = get_store(s->NEXT_NO);
    }
    for (; s && n < 0; n++) {
        if (s->PREV_NO == 0) return s;
        s = get_store(s->PREV_NO);
    }
    return s;
}

uint64_t get_store_lsn(uint32_t sto) {
    Store* s = get_store(sto);
    return s ? s->LSN : 0;
}

int64_t get_major_num() { return major_num.load(); }
int64_t get_store_num() { return store_num.load(); }

// --- writing records

void save_store_ctl(Store* s, bool redo, bool write_through) {
    store_take_changed(s);
    if (store_type(s) & 1) return;
    Buffer* b = latch_ctl(s->STORE_NO, BUF_LATCH_X);
    if (!b) raise_ctl_blk(s->STORE_NO);
    store_encode(s, page(b) + store_ctl_off(s->STORE_NO));
    if (redo) {
        uint64_t pos = log_images(XC_STORE_INFO1, XSTORE_INFO1_SIZE, &s, 1);
        buff_changed(b, pos);
    }
    release_ctl(b, write_through);
}

void save_store_ctl1(Store* s, uint64_t redo_pos, bool write_through) {
    if (!write_rec(s, redo_pos, write_through)) raise_ctl_blk(s->STORE_NO);
}

// --- making the table

void init_stores() {
    MutexGuard g(&sys_space->mutex);
    if (!ensure_ctl_room(0)) {
        g.unlock();
        om_raise2(ERR_LVL_ERROR, ERR_SYS_SPACE_EXTEND);
    }
    Store* batch = ensure_batch(0);
    uint32_t failed = 0;
    if (!format_batch(batch, 0, &failed)) {
        g.unlock();
        raise_ctl_blk(failed);
    }
    free_store_num = int32_t(STORE_BATCH_RECS - FIRST_STORE_NO);
    droped_store_num = delay_drop_num = 0;
    major_num = store_num = 0;
    g.unlock();
    flush_space_buffs(sys_space);
}

// Adds batch store_batch_num (the system space's mutex held). 0 done, else the error to
// raise once the mutex is released (*failed: the record of a ERR_SBLK_ERROR at level 7; ERR_DISK_SPACE when local
// numbers would reach the temporary ones).
static int add_batch(uint32_t* failed) {
    int b = store_batch_num.load();
    if (b >= LOCAL_BATCH_LIMIT) return ERR_DISK_SPACE;
    if (!ensure_ctl_room(b)) return ERR_SYS_SPACE_EXTEND;
    // Every record is latched after its item is logged: checkpoints are held until the
    // records are written, as for a creation.
    CommitInFlight hold;
    Store* batch = static_cast<Store*>(mc_alloc0(cata_mem, BATCH_BYTES));
    if (!format_batch(batch, b, failed)) {
        mc_free(batch);
        return ERR_SBLK_ERROR;
    }
    {
        MutexGuard g(&store_tab_spin);
        store_batch_tab[b].store(batch, std::memory_order_release);
        store_batch_num.store(b + 1);
    }
    free_store_num += int32_t(STORE_BATCH_RECS);
    Store* a2 = store_rec(STORE_FREE_ANCHOR);
    a2->NEXT_NO = uint32_t(b) << STORE_BATCH_SHIFT;
    if (!write_rec(a2, log_images(XC_STORE_INFO1, XSTORE_INFO1_SIZE, &a2, 1), false)) {
        *failed = STORE_FREE_ANCHOR;
        return ERR_SBLK_ERROR;
    }
    flush_space_buffs(sys_space);
    return 0;
}

int sys_encry_id() {
    const char* key;
    int len;
    return get_encryptor_key(ENCRYPTOR_SYS_ID, &key, &len) ? ENCRYPTOR_SYS_ID : 0;
}

[[noreturn]] static void raise_create(int err, uint32_t failed) {
    if (err == ERR_SBLK_ERROR) raise_ctl_blk(failed);
    om_raise2(ERR_LVL_ERROR, err);
    __builtin_unreachable();
}

void (*store_reused_hook)(uint32_t sto) = nullptr;

Store* create_store(uint32_t gsto, int type, int state, int encry, uint32_t head, uint32_t prev, int space) {
    if (type & 1) return create_tmp_store(gsto, type, encry, head, prev, space);
    MutexGuard g(&sys_space->mutex);
    Store* a2 = store_rec(STORE_FREE_ANCHOR);
    uint32_t failed = 0;
    if (a2->NEXT_NO == 0) {
        int err = add_batch(&failed);
        if (err) {
            g.unlock();
            raise_create(err, failed);
        }
    }
    Store* s = store_rec(a2->NEXT_NO);
    // Settle the chunk before anything changes: a kept chunk is given back only after the
    // new one is had and the record naming it is logged, so no restart can find one chunk
    // owned by two records, and a failure leaves the record and the free list as they were.
    int keep_space = s->SPACE_ID, keep_chunk = s->CHUNK_NO;
    int new_space = 0, new_chunk = 0;
    bool give_back = false;
    if (keep_chunk != 0 && keep_space != 0) {
        if (s->flags_b & STO_MEDIA_ERROR) {
            reg_sys_trace("STO_CREATE", "store %d space %d chunk %d media err", int(s->STORE_NO), keep_space,
                          keep_chunk);
        } else if (!space_open(keep_space)) {
            reg_sys_trace("STO_CREATE", "store %d space %d  not exist", int(s->STORE_NO), keep_space);
        } else if (space > 0 && keep_space != space) {
            give_back = true;
        } else {
            new_space = keep_space;
            new_chunk = keep_chunk;
        }
    }
    bool fresh_chunk = false;
    if (new_chunk == 0 && space != 0) {
        int sp = space;
        int c = alloc_chunk(type, sp);
        if (c < 1) {
            g.unlock();
            om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
        }
        new_space = sp;
        new_chunk = c;
        fresh_chunk = true;
    }
    a2->NEXT_NO = s->NEXT_NO;
    free_store_num--;
    s->SPACE_ID = uint16_t(new_space);
    s->CHUNK_NO = new_chunk;
    if (fresh_chunk) s->flags_b = uint8_t(s->flags_b & ~STO_MEDIA_ERROR);
    s->LSN = 1;
    s->NEXT_NO = 0;
    s->GSTO_NO = gsto;
    s->HEAD_TAIL_NO = head;
    s->flags_b = uint8_t(head == 0 ? s->flags_b | STO_CHAIN_HEAD : s->flags_b & ~STO_CHAIN_HEAD);
    s->PREV_NO = prev;
    s->HOT_BLK_NO = -1;
    s->ROOT_BLK_NO = -1;
    s->ENCRY_ID = uint8_t(encry);
    s->flags_a = uint8_t((s->flags_a & 0x08) | (type & STO_TYPE_MASK) | ((state & 3) << STO_STA_SHIFT));
    Store* recs[2] = {a2, s};
    // Block 0 of the chunk is zeroed only after the mutex is released, so the creation
    // holds checkpoints from just before its item until then: a checkpoint saving a
    // position past item 11 while block 0 still held the old store's bytes and change
    // number would leave recovery nothing that zeroes it, and the new store's changes,
    // numbered from 1 again, would be skipped as older than the block.
    CommitInFlight hold;
    uint64_t pos = log_images(XC_CRE_STORE, XCRE_STORE_SIZE, recs, 2);
    if (!write_rec(a2, pos, true) || !write_rec(s, pos, true)) {
        g.unlock();
        raise_ctl_blk(s->STORE_NO);
    }
    if (give_back) {
        // L2: the kept chunk goes back only once a new one is had and logged as the
        // record's, so no restart finds it owned by two records.
        SV_ASSERT(fresh_chunk && s->CHUNK_NO == new_chunk);
        free_chunk(keep_space, keep_chunk);
        reg_sys_trace("OV_APPEND", "free space chunk(%d,%d),want space %d", keep_space, keep_chunk, space);
    }
    g.unlock();
    if (store_reused_hook) store_reused_hook(s->STORE_NO);
    SV_FAULT_POINT("storage.store.before_zero");
    if (s->CHUNK_NO != 0) {
        zero_first_blk(s, 0, pos);
        if (store_type(s) == 2) loblet_init_bmp(s);
    }
    if (gsto > 1) move_counters(gsto, STORE_FREE, state & 3);
    return s;
}

Store* append_store(Store* s, int space) {
    if (store_type(s) & 1) return append_tmp_store(s, space);
    Store* head = (s->flags_b & STO_CHAIN_HEAD) ? s : store_rec(s->HEAD_TAIL_NO);
    Store* tail = head->HEAD_TAIL_NO ? store_rec(head->HEAD_TAIL_NO) : head;
    Store* n = create_store(0, store_type(head), STORE_MAJOR, s->ENCRY_ID, head->STORE_NO, tail->STORE_NO, space);
    head->HEAD_TAIL_NO = n->STORE_NO;
    tail->NEXT_NO = n->STORE_NO;
    Store* recs[3] = {head, tail, n};
    CommitInFlight hold;  // until the records logged first are written, as for a creation
    uint64_t pos = log_images(XC_STORE_INFO3, XSTORE_INFO3_SIZE, recs, 3);
    save_store_ctl1(head, pos);
    if (tail != head) save_store_ctl1(tail, pos);
    return n;
}

void zero_store(uint32_t sto) {
    Store* s = get_store(sto);
    if (!s) return;
    if (s->OV_STO_NO != 0) free_ov_blks(s->OV_STO_NO, s->OV_BLK_NO);
    s->OV_STO_NO = 0;
    s->OV_BLK_NO = 0;
    bool tmp = store_type(s) & 1;
    save_store_ctl(s, true, true);
    uint64_t pos = 0;
    CommitInFlight hold;  // until block 0 is zeroed: as for a creation
    if (!tmp) {
        s->LSN++;
        uint8_t item[XZERO_STORE_SIZE] = {};
        put_u16le(item, XC_ZERO_STORE);
        put_u64le(item + 8, s->LSN);
        put_u32le(item + 16, sto);
        pos = reg_redo_item(item, XZERO_STORE_SIZE);
    }
    // Blocks of spill stores live in the temporary-data pool, not in the chunk.
    if (store_type(s) != 5) zero_first_blk(s, s->LSN, pos);
    s->NEXT_NO = 0;
    s->HOT_BLK_NO = -1;
    s->ROOT_BLK_NO = -1;
    s->ROW_NUM = 0;
    s->DEL_NUM = 0;
    if (!tmp) save_store_ctl1(s, pos);
}

void set_store_state(uint32_t sto, int state) {
    Store* s = get_store(sto);
    if (!s) return;
    move_counters(s->GSTO_NO, store_state(s), state & 3);
    store_set_state_bits(s, state);
    save_store_ctl(s, true, true);
}

void set_store_mirror(uint32_t sto, int states, const uint16_t nodes[3], const uint32_t stos[3], uint64_t dup_mask) {
    Store* s = get_store(sto);
    if (!s) return;
    int mine = STORE_FREE, m = 0;
    uint16_t nid[2] = {0, 0};
    uint32_t msto[2] = {0, 0};
    int msta = 0;
    for (int k = 0; k < 3; k++) {
        int st = (states >> (2 * k)) & 3;
        if (nodes[k] == 0) continue;
        if (nodes[k] == uint16_t(my_node_id)) {
            mine = st;
        } else if (m < 2) {
            nid[m] = nodes[k];
            msto[m] = stos[k];
            msta |= (st == 1 ? 2 : st) << (2 * m);
            m++;
        }
    }
    s->MIRROR_NID1 = nid[0];
    s->MIRROR_NID2 = nid[1];
    s->MIRROR_STO1 = msto[0];
    s->MIRROR_STO2 = msto[1];
    s->flags_b = uint8_t((s->flags_b & ~STO_MIRROR_STA) | msta);
    move_counters(s->GSTO_NO, store_state(s), mine);
    store_set_state_bits(s, mine);
    s->DUP_MASK = mine == STORE_MAJOR ? dup_mask : 0;
    save_store_ctl(s, true, true);
}

void encry_store(uint32_t sto, int encry) {
    if (store_is_tmp_no(sto)) {
        encry_tmp_store(sto, encry);
        return;
    }
    Store* s = get_store(sto);
    if (!s) return;
    s->ENCRY_ID = uint8_t(encry);
    save_store_ctl(s, true, true);
    for (int blk = 0; blk <= s->HOT_BLK_NO; blk++) {
        Buffer* b = latch_store_blk(s, blk, false);
        uint8_t item[XBLK_ENCRY_SIZE] = {};
        put_u16le(item, XC_ENCRY_BLK);
        put_u32le(item + 16, sto);
        put_u16le(item + 20, uint16_t(blk));
        put_u32le(item + 24, uint32_t(encry));
        uint64_t pos = reg_redo_item(item, XBLK_ENCRY_SIZE);
        buff_changed(b, pos);
        page(b)[BLK_OFF_ENCRY] = uint8_t(encry);
        unlock_buff(b, 2, true);
    }
}

// --- start

void load_stores() {
    printf("%s", get_xmsg("Load all local stores..."));
    fflush(stdout);
    uint32_t expect = 0;
    int per = store_recs_per_blk();
    int32_t blocks = sys_space->total_chunks * space_cpb();
    bool more = true;
    for (int32_t blk = 0; more && blk < blocks; blk++) {
        Buffer* b = lock_space_buff(sys_space_id, blk, BUF_LATCH_S, BUF_NO_CHECK);
        if (!b) om_raise(ERR_LVL_SYSEX, ERR_SBLK_ERROR, my_node_id, sys_space_id, blk);
        for (int i = 0; i < per; i++) {
            const uint8_t* img = page(b) + BLK_CONTROL_RECORDS_OFF + i * STORE_REC_SIZE;
            // Record n can lie only at its own place, so the first place that does not
            // hold the expected number ends the formatted table.
            if (get_u32le(img) != expect || uint32_t(blk) * uint32_t(per) + uint32_t(i) != expect) {
                more = false;
                break;
            }
            Store* batch = ensure_batch(int(expect >> STORE_BATCH_SHIFT));
            store_decode(img, &batch[expect & (STORE_BATCH_RECS - 1)]);
            expect++;
        }
        unlock_buff(b, 1, true);
    }
    printf("%s", get_xmsg("ok.\r\n"));
}

void reload_stores() {
    {
        MutexGuard g(&store_tab_spin);
        for (int b = 0; b < store_batch_num.load(); b++) {
            Store* batch = store_batch_tab[b].exchange(nullptr);
            if (batch) mc_free(batch);
        }
        store_batch_num.store(0);
    }
    load_stores();
}

void statistics_store_num() {
    int64_t major = 0, all = 0;
    int32_t delay = 0, dropped = 0, free_n = 0;
    int n = store_batch_num.load();
    for (int b = 0; b < n; b++) {
        Store* batch = store_batch_tab[b].load(std::memory_order_acquire);
        if (!batch) continue;
        for (uint32_t i = 0; i < STORE_BATCH_RECS; i++) {
            Store* s = &batch[i];
            s->DUP_MASK = 0;
            if (s->GSTO_NO != 0) s->flags_b = uint8_t(s->flags_b | STO_USE_CHECK);
            int st = store_state(s);
            if (st == STORE_MAJOR && s->GSTO_NO > 1) {
                major++;
                all++;
            } else if (st == STORE_COPY) {
                if (s->GSTO_NO > 1) all++;
                if (store_flags_a(s) & STO_DELAY_DROP) delay++;
            } else if (st == STORE_DROPPED) {
                dropped++;
            } else if (st == STORE_FREE && s->STORE_NO > STORE_FREE_ANCHOR) {
                free_n++;
            }
        }
    }
    major_num = major;
    store_num = all;
    delay_drop_num = delay;
    droped_store_num = dropped;
    free_store_num = free_n;
}

namespace {
// The stripe mutex of a store for flush_store_ctls: taken, unless a put waits for room in
// the log meanwhile. That put may hold this very mutex (a commit holds the mutexes of its
// stores until its group is put; index and heap changes log under them too), and the room
// comes only when this checkpoint ends: waiting for the mutex would stop both for good.
struct StripeHold {
    pthread_mutex_t* mu;
    bool held = false;
    explicit StripeHold(pthread_mutex_t* m) : mu(m) {
        for (;;) {
            if (pthread_mutex_trylock(mu) == 0) {
                held = true;
                return;
            }
            if (xlog_room_wanted()) return;
            sched_yield();
        }
    }
    void release() {
        if (held) pthread_mutex_unlock(mu);
        held = false;
    }
    ~StripeHold() { release(); }
};
}  // namespace

void flush_store_ctls(bool redo) {
    int n = store_batch_num.load();
    for (int b = 0; b < n; b++) {
        Store* batch;
        {
            MutexGuard g(&store_tab_spin);
            batch = store_batch_tab[b].load(std::memory_order_acquire);
        }
        if (!batch) continue;
        for (uint32_t i = 0; i < STORE_BATCH_RECS; i++) {
            Store* s = &batch[i];
            if (!store_take_changed(s)) continue;
            if (store_type(s) & 1) continue;
            // The counters change under the store's stripe mutex (a commit also writes the
            // record under it): held here, the three values are one moment's, and a commit's
            // newer image is never overwritten with older counts. Taken before the control
            // block's latch, as a commit takes them.
            StripeHold m(op_mutex1(s->STORE_NO));
            uint64_t lsn = 0;
            uint32_t rows = 0, dels = 0;
            if (m.held) {
                lsn = __atomic_load_n(&s->LSN, __ATOMIC_RELAXED);
                rows = uint32_t(s->ROW_NUM);
                dels = uint32_t(s->DEL_NUM);
            }
            Buffer* bf = latch_ctl(s->STORE_NO, BUF_LATCH_X);
            if (!bf) {
                m.release();
                raise_ctl_blk(s->STORE_NO);
            }
            if (!m.held) {
                // The holder waits for room that only this checkpoint can make. Read under
                // the record's latch: a commit that changes the counts writes its record
                // after them under this latch, so a half-applied moment read here is
                // overwritten by the commit's whole image. The values may be newer than the
                // log: the record waits for what the log holds now (a commit puts the undo
                // items that take its counts back before it changes them).
                rows = uint32_t(__atomic_load_n(&s->ROW_NUM, __ATOMIC_ACQUIRE));
                dels = uint32_t(__atomic_load_n(&s->DEL_NUM, __ATOMIC_ACQUIRE));
                lsn = __atomic_load_n(&s->LSN, __ATOMIC_ACQUIRE);
                uint64_t put = xlog_put_pos();
                if (put > 0) buff_changed(bf, put - 1);
                store_mark_changed(s);  // the next checkpoint writes one moment's values
            }
            uint8_t* img = page(bf) + store_ctl_off(s->STORE_NO);
            put_u64le(img + REC_OFF_LSN, lsn);
            put_u32le(img + REC_OFF_ROW_NUM, rows);
            put_u32le(img + REC_OFF_DEL_NUM, dels);
            if (redo) {
                uint8_t item[XSTORE_LSN_SIZE] = {};
                put_u16le(item, XC_STORE_LSN);
                put_u32le(item + 16, s->STORE_NO);
                put_u64le(item + 20, lsn);
                put_u32le(item + 28, rows);
                put_u32le(item + 32, dels);
                uint64_t pos = reg_redo_item(item, XSTORE_LSN_SIZE);
                buff_changed(bf, pos);
            }
            unlock_buff(bf, 1, true);
        }
    }
}

// --- appliers (no logging; the images make them idempotent)

int redo_cre_store(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    apply_image(it + 16);
    Store* s = apply_image(it + 96, true);
    if (!(store_type(s) & 1) && s->CHUNK_NO != 0 && s->SPACE_ID != 0) zero_first_blk(s, 0, 0);
    return 1;
}

int redo_store_info1(const void* item) {
    apply_image(static_cast<const uint8_t*>(item) + 16);
    return 1;
}

int redo_store_info2(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    apply_image(it + 16);
    apply_image(it + 96);
    return 1;
}

int redo_store_info3(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    apply_image(it + 16);
    apply_image(it + 96);
    apply_image(it + 176);
    return 1;
}

int redo_zero_store(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    Store* s = store_rec(get_u32le(it + 16));
    if (!s) return 0;
    s->ROW_NUM = 0;
    s->DEL_NUM = 0;
    s->HOT_BLK_NO = -1;
    s->ROOT_BLK_NO = -1;
    s->NEXT_NO = 0;
    s->LSN = get_u64le(it + 8);
    save_store_ctl(s, false, false);
    if (s->CHUNK_NO != 0 && s->SPACE_ID != 0 && store_type(s) != 5) zero_first_blk(s, s->LSN, 0);
    return 1;
}

int redo_store_lsn(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    Store* s = store_rec(get_u32le(it + 16));
    if (!s) return 0;
    store_raise_lsn(s, get_u64le(it + 20));
    s->ROW_NUM = int32_t(get_u32le(it + 28));
    s->DEL_NUM = int32_t(get_u32le(it + 32));
    save_store_ctl(s, false, false);
    return 1;
}

int redo_copy_blk(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    Store* s = store_rec(get_u32le(it + 16));
    if (!s) return 0;
    if (store_state(s) == STORE_FREE) return 1;
    Buffer* b = latch_store_blk(s, int16_t(get_u16le(it + 20)), true);
    memcpy(b->block, it + XBLK_COPY_HEAD, size_t(g_blk_size));
    unlock_buff(b, 2, true);
    return 1;
}

int redo_encry_blk(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    uint32_t sto = get_u32le(it + 16);
    if (!store_rec(sto)) return 0;
    Store* s = get_store(sto);
    int blk = int16_t(get_u16le(it + 20));
    if (!s || blk > s->HOT_BLK_NO) return 1;
    Buffer* b = latch_store_blk(s, blk, false);
    page(b)[BLK_OFF_ENCRY] = uint8_t(get_u32le(it + 24));
    unlock_buff(b, 2, true);
    return 1;
}
