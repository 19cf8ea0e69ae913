// tmp_store.cpp: temporary stores: batches of records numbered from 0xC0000000, a free
// queue chained through NEXT_NO under tmp_sto_spin, and records that keep their chunk
// across a drop. Nothing here writes a control block or a redo item (DESIGN-stores.md "Temporary
// stores").
#include "storage/store/tmp_store.h"

#include <string.h>

#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/threads/event_centre.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/settings.h"
#include "core/base/sv_assert.h"
#include "storage/block/block.h"
#include "storage/buffer/buffer.h"
#include "storage/file/space_table.h"
#include "storage/space/tablespace.h"
#include "storage/store/store.h"
#include "storage/store/store_ops.h"

std::atomic<Store*> tmp_grp_tab[TMP_MAX_BATCHES];
std::atomic<int> tmp_grp_num{0};
uint32_t free_queue;
pthread_mutex_t tmp_sto_spin = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr size_t BATCH_BYTES = sizeof(Store) * STORE_BATCH_RECS;

// Makes the next batch and puts its numbers on the free queue (tmp_sto_spin held).
void make_tmp_batch() {
    int b = tmp_grp_num.load();
    if (b >= TMP_MAX_BATCHES) {
        pthread_mutex_unlock(&tmp_sto_spin);
        om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
    }
    auto* batch = static_cast<Store*>(mc_alloc0(cata_mem, BATCH_BYTES));
    uint32_t base = TMP_STORE_BASE + (uint32_t(b) << STORE_BATCH_SHIFT);
    for (uint32_t i = 0; i < STORE_BATCH_RECS; i++) {
        batch[i].STORE_NO = base + i;
        batch[i].NEXT_NO = i + 1 < STORE_BATCH_RECS ? base + i + 1 : 0;
    }
    tmp_grp_tab[b].store(batch, std::memory_order_release);
    tmp_grp_num.store(b + 1);
    free_queue = base;
}

// The record of a temporary number whatever its state; null without a batch.
Store* tmp_rec(uint32_t sto) {
    if (!store_is_tmp_no(sto)) return nullptr;
    uint32_t n = sto - TMP_STORE_BASE;
    Store* batch = tmp_grp_tab[n >> STORE_BATCH_SHIFT].load(std::memory_order_acquire);
    return batch ? &batch[n & (STORE_BATCH_RECS - 1)] : nullptr;
}

[[noreturn]] void raise_tmp_blk(const Store* s, int blk) {
    report_store_error(int64_t(s->GSTO_NO), int(s->STORE_NO), int16_t(ERR_BLK_ERROR));
    om_raise(ERR_LVL_SYSEX, ERR_BLK_ERROR, my_node_id, int(s->STORE_NO), blk);
    __builtin_unreachable();
}

}  // namespace

void init_tmp_store_mgr() {
    MutexGuard g(&tmp_sto_spin);
    if (tmp_grp_num.load() == 0) make_tmp_batch();
}

Store* get_tmp_store(uint32_t sto) {
    Store* s = tmp_rec(sto);
    return s && s->SPACE_ID != 0 ? s : nullptr;
}

Store* create_tmp_store(uint32_t gsto, int type, int encry, uint32_t head, uint32_t prev, int space) {
    pthread_mutex_lock(&tmp_sto_spin);
    if (free_queue == 0) make_tmp_batch();
    Store* s = tmp_rec(free_queue);
    free_queue = s->NEXT_NO;
    int give_space = 0, give_chunk = 0;
    if (space > 0 && s->CHUNK_NO != 0 && s->SPACE_ID != 0 && s->SPACE_ID != space && !(s->flags_b & STO_MEDIA_ERROR)) {
        give_space = s->SPACE_ID;
        give_chunk = s->CHUNK_NO;
        s->SPACE_ID = 0;
        s->CHUNK_NO = 0;
    }
    pthread_mutex_unlock(&tmp_sto_spin);
    // A temporary chunk's record is never stored, so giving it back first cannot hand it
    // out twice after a restart: temporary spaces come back empty.
    if (give_chunk) {
        free_chunk(give_space, give_chunk);
        reg_sys_trace("OV_APPEND", "free space chunk(%d,%d),want space %d", give_space, give_chunk, space);
    }
    if (space != 0 && (s->CHUNK_NO == 0 || s->SPACE_ID == 0 || (s->flags_b & STO_MEDIA_ERROR))) {
        int sp = space;
        int c = alloc_chunk(type, sp);
        if (c < 1) {
            {
                MutexGuard g(&tmp_sto_spin);
                s->NEXT_NO = free_queue;
                free_queue = s->STORE_NO;
            }
            om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
        }
        s->CHUNK_NO = c;
        s->SPACE_ID = uint16_t(sp);
        s->flags_b = uint8_t(s->flags_b & ~STO_MEDIA_ERROR);
    }
    s->GSTO_NO = gsto;
    s->HEAD_TAIL_NO = head ? head : s->STORE_NO;
    s->flags_b = uint8_t(head == 0 ? s->flags_b | STO_CHAIN_HEAD : s->flags_b & ~STO_CHAIN_HEAD);
    s->NEXT_NO = 0;
    s->PREV_NO = prev;
    s->LSN = 1;
    s->flags_a = uint8_t((s->flags_a & 0x18) | (type & STO_TYPE_MASK) | (STORE_MAJOR << STO_STA_SHIFT));
    s->HOT_BLK_NO = -1;
    s->ROOT_BLK_NO = -1;
    s->ENCRY_ID = uint8_t(encry);
    // Spill stores (type 5) keep their blocks in the temporary-data pool.
    if (space != 0 && (type & STO_TYPE_MASK) != 5) {
        Buffer* b = lock_space_buff(s->SPACE_ID, s->CHUNK_NO * space_cpb(), BUF_LATCH_X, BUF_NEW_BLK | BUF_NO_CHECK);
        if (!b) raise_tmp_blk(s, 0);
        memset(b->block, 0, size_t(g_blk_size));
        unlock_buff(b, 1, false);
        int t = type & STO_TYPE_MASK;
        if (t == 2 || t == 3) loblet_init_bmp(s);
    }
    return s;
}

Store* append_tmp_store(Store* s, int space) {
    Store* head = (s->flags_b & STO_CHAIN_HEAD) ? s : tmp_rec(s->HEAD_TAIL_NO);
    Store* tail = head->HEAD_TAIL_NO && head->HEAD_TAIL_NO != head->STORE_NO ? tmp_rec(head->HEAD_TAIL_NO) : head;
    Store* n = create_tmp_store(0, store_type(head), head->ENCRY_ID, head->STORE_NO, tail->STORE_NO, space);
    head->HEAD_TAIL_NO = n->STORE_NO;
    tail->NEXT_NO = n->STORE_NO;
    return n;
}

void drop_tmp_store(uint32_t sto) {
    Store* s = get_tmp_store(sto);
    // A record on the free queue is free (state 0): dropping it again would queue it twice.
    if (!s || store_state(s) != STORE_MAJOR) return;
    // T1: a record with a space always has its chunk (creation takes one, a give-back
    // clears both), so no drop releases the blocks of chunk 0, the space's bitmaps.
    SV_ASSERT(s->CHUNK_NO != 0);
    if (store_type(s) == 5) {
        yield_store_lbuffs(s);
    } else {
        int base = s->CHUNK_NO * space_cpb();
        for (int b = 0; b < space_cpb(); b++) yield_buff(s->SPACE_ID, base + b);
    }
    if (s->OV_STO_NO != 0) free_ov_blks(s->OV_STO_NO, s->OV_BLK_NO);
    bool media = s->flags_b & STO_MEDIA_ERROR;
    int32_t chunk = media ? 0 : s->CHUNK_NO;
    uint16_t space = media ? 0 : s->SPACE_ID;
    memset(s, 0, sizeof *s);
    s->STORE_NO = sto;
    s->CHUNK_NO = chunk;
    s->SPACE_ID = space;
    MutexGuard g(&tmp_sto_spin);
    s->NEXT_NO = free_queue;
    free_queue = sto;
}

void drop_tmp_stores(uint32_t sto) {
    while (sto != 0) {
        Store* s = get_tmp_store(sto);
        if (!s) return;
        uint32_t next = s->NEXT_NO;
        drop_tmp_store(sto);
        sto = next;
    }
}

void encry_tmp_store(uint32_t sto, int encry) {
    Store* s = get_tmp_store(sto);
    if (!s) return;
    s->ENCRY_ID = uint8_t(encry);
    for (int blk = 0; blk <= s->HOT_BLK_NO; blk++) {
        Buffer* b = lock_space_buff(s->SPACE_ID, s->CHUNK_NO * space_cpb() + blk, BUF_LATCH_X, BUF_NO_CHECK);
        if (!b) raise_tmp_blk(s, blk);
        reinterpret_cast<uint8_t*>(b->block)[BLK_OFF_ENCRY] = uint8_t(encry);
        unlock_buff(b, 2, false);
    }
}
