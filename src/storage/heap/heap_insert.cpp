// heap_insert.cpp: placing new rows: the last block or a new one after it (once the chunk
// is full, the room that purged deleted rows leave, heap_reuse.cpp), long rows cut into a
// first piece and continuation pieces in new blocks; the logged insert, the bulk import,
// and the insert into a memory-only store.
#include <string.h>

#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/settings.h"
#include "core/base/sv_assert.h"
#include "core/base/thd.h"
#include "storage/block/block.h"
#include "storage/buffer/buffer.h"
#include "storage/heap/heap.h"
#include "storage/heap/heap_int.h"
#include "storage/heap/ov_store.h"
#include "storage/store/replica_sync.h"
#include "storage/store/store.h"
#include "txn/redo/redo_writer.h"
#include "txn/trans.h"

static Buffer* get_insert_buff(Store* store, int need, int whole, int fill_pct, int& room, short& blk, short& slot,
                               HeapPieces& pieces);

namespace {

// Usable room of a block for a new tuple (its slot included).
int blk_room(const Block* b, int fill_pct) {
    int f = blk_free(b);
    if (blk_slot_count(b) == 0) return f - 4;
    return f - fill_pct * g_blk_size / 100 - 4;
}

// Stored length of the row, refused over the tuple limit.
int stored_len(const uint8_t* r, int* own_len, bool print) {
    int len = heap_tup_len(r, HEAP_TUP_MAX + 1);
    if (len < 0) om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
    int L = heap_tup_room(r, len);
    if (L > HEAP_TUP_MAX) {
        if (print) printf("row_size(%d) error.\n", L);
        om_raise(ERR_LVL_ERROR, ERR_REC_LEN);
    }
    *own_len = len;
    return L;
}

// A row shorter than its room is copied into a zeroed buffer that reaches L + 8 bytes,
// since cutting borrows the 8 bytes after a slice.
struct Padded {
    uint8_t buf[256];
    uint8_t* r;
    Padded(uint8_t* row, int len, int L) : r(row) {
        if (L > len) {
            memset(buf, 0, sizeof buf);
            memcpy(buf, row, size_t(len));
            r = buf;
        }
    }
};

// The room a row of L stored bytes asks of the block it starts in: all of it, or for a row
// longer than a quarter block a quarter block, and at least the whole row header with
// the address of the rest, which a continued tuple's slot always holds (H3).
int head_need(const uint8_t* r, int L) {
    int need = g_blk_size / 4;
    int whole_head = heap_row_head_len(r) + HEAP_ADDR_SIZE;
    if (need < whole_head) need = whole_head;
    return L < need ? L : need;
}

enum Mode { INSERT, IMPORT };

// A continuation piece written before a failure ended its row's insert.
struct Written {
    short blk, slot;
};

// Takes out the pieces written before a failure that left their row without its head:
// nothing names them, so nothing would ever give their room back. Logged by item 32 (the
// heap store as the chunk store) when the pieces were; a failure here leaves the rest in
// place, still named by nothing.
void drop_pieces(Store* s, const Written* w, int n, bool logged, const HeapPieces& pieces, bool round) {
    try {
        for (int i = 0; i < n; i++) {
            // A round's blocks are still latched by its plan; a new block is latched again.
            HeapBuf relatched(round ? nullptr : heap_lock_blk(s, w[i].blk, BUF_LATCH_X));
            Buffer* buf = round ? pieces.buf[i] : relatched.b;
            Block* b = buf->block;
            MutexGuard m(heap_page_mutex(s));
            if (logged) {
                uint64_t lsn = heap_next_lsn(s);
                if (!heap_store_tmp(s)) buff_changed(buf, xlog_reg_del_ov(lsn, s->STORE_NO, w[i].blk, w[i].slot));
                blk_set_change_no(b, lsn);
            }
            blk_delete_nth_tup(b, w[i].slot);
        }
    } catch (...) {
        reg_sys_trace("OV Error", "insert MSTO=%d pieces of a failed row kept", int(s->STORE_NO));
    }
}

// Places the row (L stored bytes at r) once the locks are held. Returns 0 or 47.
int place_row(Store* s, uint8_t* r, int L, int fill_pct, ROWID& rowid, int flags, Mode mode, Row* caller_row) {
    const bool tmp = heap_store_tmp(s);
    const bool logged = mode == INSERT;
    const bool send = mode == INSERT || !(flags & HEAP_F_LOCAL);
    TransCtl* t = logged ? heap_trans() : nullptr;
    int need = head_need(r, L);
    int room;
    short blk, slot;
    HeapPieces pieces;  // where a full store's round puts a long row's pieces
    HeapBuf first(get_insert_buff(s, need, L, fill_pct, room, blk, slot, pieces));
    if (!first.b) {
        rowid.addr = ~0ull;
        return HEAP_NO_ROOM;
    }
    Block* b = first.b->block;
    Row* row = reinterpret_cast<Row*>(r);
    const bool last_blk = s->HOT_BLK_NO >= heap_blks_per_chunk() - 1;
    // The row (or the first n bytes of its head) into its slot, the page-change mutex held.
    auto put_head = [&](int n) {
        if (logged) {
            uint64_t lsn = heap_next_lsn(s);
            if (!(flags & HEAP_F_NO_UNDO)) undo_reg_heap_insert(heap_undo_addr(s, blk, slot), t->cmd_id);
            if (!tmp) buff_changed(first.b, xlog_reg_insert(lsn, s->STORE_NO, blk, int16_t(slot), r, n));
            blk_set_change_no(b, lsn);
        }
        heap_put_tup(b, slot, r, n);
    };
    if (room >= L) {
        {
            MutexGuard m(heap_page_mutex(s));
            if (send) {
                if (logged) sync_heap_insert(s, blk, short(slot), row, L, flags, true);
                else sync_heap_import(s, blk, short(slot), row, L, flags);
            }
            put_head(L);
        }
        if (last_blk) heap_reuse_placed(s, blk, slot);
        rowid.addr = uint64_t(s->GSTO_NO) << 32 | uint64_t(uint16_t(blk)) << 16 | uint16_t(slot);
        return HEAP_OK;
    }
    // A long row: R - 8 bytes and the address of the first continuation piece here, the
    // rest in slot 0 of new blocks after this one, or, going round a full store, in the
    // blocks after this one that the round found for them.
    const bool round = pieces.n > 0;
    int R = room;
    int head = R - HEAP_ADDR_SIZE;
    int rest = L - head;
    int left_blks = heap_blks_per_chunk() - s->HOT_BLK_NO - 1;
    // A head that cannot hold the whole header is no room for the row (the placement asks
    // for that much, head_need).
    const int head_len = heap_row_head_len(r);
    if (head < head_len) {
        rowid.addr = ~0ull;
        return HEAP_NO_ROOM;
    }
    if (!round && int64_t(rest) >= int64_t(left_blks) * (g_blk_size - 40)) {
        // The blocks left after this one cannot take the pieces: the chunk's last blocks
        // are made now, so the store counts as full and its later rows go round it
        // (heap_reuse.cpp) instead of meeting a tail no long row fits in for ever.
        for (int nb = s->HOT_BLK_NO + 1; nb < heap_blks_per_chunk(); nb++) HeapBuf made(heap_new_blk(s, nb));
        rowid.addr = ~0ull;
        return HEAP_NO_ROOM;
    }
    // Where piece i goes: its block (latched X), slot and room (its address included).
    auto piece_at = [&](int i, int pb, Buffer*& buf, short& ps, int& F) {
        if (round) {
            buf = pieces.buf[i];
            ps = pieces.slot[i];
            F = pieces.room[i];
        } else {
            buf = heap_new_blk(s, pb);
            ps = 0;
            F = blk_free(buf->block) - 4;
        }
    };
    auto next_addr = [&](int i, int pb) {
        if (!round) return piece_addr(0, pb + 1, 0);
        SV_ASSERT(i < pieces.n);  // the round found room for every byte of the rest
        return piece_addr(0, pieces.blk[i], pieces.slot[i]);
    };
    // The head is the row's first R - 8 bytes with the continued bit and the first piece's
    // address in place of the 8 bytes after them, which belong to that piece.
    uint8_t saved[HEAP_ADDR_SIZE];
    memcpy(saved, r + head, sizeof saved);
    const uint8_t old_flags = r[HEAP_FLAGS_OFF];
    auto as_head = [&](auto&& write) {
        SV_ASSERT(head >= head_len);  // H3: the slot holds the whole header before the address
        r[HEAP_FLAGS_OFF] |= HEAP_CONTINUED;
        put_u64le(r + head, next_addr(0, blk));
        try {
            write();
        } catch (...) {
            memcpy(r + head, saved, sizeof saved);
            r[HEAP_FLAGS_OFF] = old_flags;
            throw;
        }
        memcpy(r + head, saved, sizeof saved);
        r[HEAP_FLAGS_OFF] = old_flags;
    };
    // A copy takes the head before the pieces, as it makes its blocks in the order it meets
    // them.
    if (send)
        as_head([&] {
            MutexGuard m(heap_page_mutex(s));
            if (logged) sync_heap_insert(s, blk, short(slot), row, R, flags, false);
            else sync_heap_import(s, blk, short(slot), row, R, flags);
        });
    // The pieces are written and logged before the head, so a head (in its block and in
    // the log) always has its whole chain: a crash or a failure between them leaves pieces
    // that nothing names, never a live head naming places other rows may take. A rollback
    // and the purge follow a chain on that ground.
    std::vector<Written> written;
    int off = head;
    int pb = blk;
    try {
        for (int i = 0; off < L; i++) {
            Buffer* pbuf;
            short ps;
            int F;
            piece_at(i, pb + 1, pbuf, ps, F);
            const int before = pb;
            pb = round ? pieces.blk[i] : pb + 1;
            SV_ASSERT(pb > before);  // H7: each piece in a block after the one before, the first after the head's
            // A round's blocks are the plan's to release; a new block is this piece's.
            HeapBuf nb(round ? nullptr : pbuf);
            Block* bb = pbuf->block;
            int n = F - HEAP_ADDR_SIZE < L - off ? F - HEAP_ADDR_SIZE : L - off;
            bool last = off + n == L;
            uint8_t keep[HEAP_ADDR_SIZE];
            memcpy(keep, r + off + n, sizeof keep);
            put_u64le(r + off + n, last ? 0 : next_addr(i + 1, pb));
            try {
                MutexGuard m(heap_page_mutex(s));
                if (send) {
                    if (logged) sync_heap_insert_ov(s, short(pb), ps, r + off, n + HEAP_ADDR_SIZE, last);
                    else sync_heap_import_ov(s, short(pb), ps, r + off, n + HEAP_ADDR_SIZE, flags);
                }
                if (logged) {
                    uint64_t lsn = heap_next_lsn(s);
                    if (!tmp)
                        buff_changed(pbuf, xlog_reg_insert_ov(lsn, s->STORE_NO, s->STORE_NO, int16_t(pb), ps, r + off,
                                                              n + HEAP_ADDR_SIZE));
                    blk_set_change_no(bb, lsn);
                }
                blk_insert_ov_tup(bb, ps, r + off, short(n + HEAP_ADDR_SIZE));
                written.push_back({short(pb), ps});
            } catch (...) {
                memcpy(r + off + n, keep, sizeof keep);
                throw;
            }
            memcpy(r + off + n, keep, sizeof keep);
            off += n;
        }
        SV_ASSERT(off == L);  // H8: the head goes in only once every byte of its chain is written
        as_head([&] {
            MutexGuard m(heap_page_mutex(s));
            put_head(R);
        });
    } catch (...) {
        drop_pieces(s, written.data(), int(written.size()), logged, pieces, round);
        throw;
    }
    rowid.addr = uint64_t(s->GSTO_NO) << 32 | uint64_t(uint16_t(blk)) << 16 | uint16_t(slot);
    if (last_blk) heap_reuse_placed(s, blk, slot);
    (void)caller_row;
    return HEAP_OK;
}

}  // namespace

// Placement: the last block when it has need bytes of room, else a new block after it
// (logged, HOT_BLK_NO raised); once the chunk is full, a block with room for the whole
// row (whole bytes), or for a long row's head and, in pieces, blocks for the rest, that
// going round the store finds; null when there is none. Latched exclusively; slot is
// the one the row takes.
static Buffer* get_insert_buff(Store* s, int need, int whole, int fill_pct, int& room, short& blk, short& slot,
                               HeapPieces& pieces) {
    if (heap_reusing(s)) return heap_reuse_buff(s, need, whole, fill_pct, room, blk, slot, pieces);
    if (s->HOT_BLK_NO >= 0) {
        Buffer* b = heap_lock_blk(s, s->HOT_BLK_NO, BUF_LATCH_X);
        int r = blk_room(b->block, fill_pct);
        // The chunk's last block has no block after it for pieces: a row it cannot take
        // whole goes round the store.
        if (r >= need && (s->HOT_BLK_NO < heap_blks_per_chunk() - 1 || r >= whole)) {
            room = r;
            blk = s->HOT_BLK_NO;
            slot = short(blk_slot_count(b->block));
            return b;
        }
        unlock_buff(b, 1, true);
        if (s->HOT_BLK_NO >= heap_blks_per_chunk() - 1)
            return heap_reuse_buff(s, need, whole, fill_pct, room, blk, slot, pieces);
    }
    blk = short(s->HOT_BLK_NO + 1);
    Buffer* b = heap_new_blk(s, blk);
    room = blk_free(b->block) - 4;
    slot = 0;
    return b;
}

bool heap_lock_major(Store* s) {
    lock(STORE_LOCK_CLASS | s->STORE_NO, LOCK_IX, -1);
    return store_state(s) == STORE_MAJOR;
}

int insert_heap_row(Store* s, Row* row, int fill_pct, ROWID& rowid, int flags) {
    xlog_wait_barrier();
    int len;
    int L = stored_len(row->bytes, &len, false);
    TransCtl* t = heap_trans();
    tup_set_writer(row->bytes, t->trans_id);
    rowid.rec_id = 0;
    if (!heap_lock_major(s)) return HEAP_NOT_MAJOR;
    int rc;
    {
        StoreLock2 l2(s->STORE_NO);
        Padded p(row->bytes, len, L);
        rc = place_row(s, p.r, L, fill_pct, rowid, flags, INSERT, row);
    }
    if (rc == HEAP_OK) trans_count_insert_at(s, int(uint16_t(rowid.addr >> 16)), int(uint16_t(rowid.addr)));
    return rc;
}

int insert_heap_rows(Store* s, Row** rows, int n, int fill_pct, ROWID* rowids, int flags, int& rc) {
    rc = HEAP_OK;
    if (n <= 0) return 0;
    xlog_wait_barrier();
    TransCtl* t = heap_trans();
    if (!heap_lock_major(s)) {
        rc = HEAP_NOT_MAJOR;
        return 0;
    }
    StoreLock2 l2(s->STORE_NO);
    int done = 0;
    for (; done < n; done++) {
        Row* row = rows[done];
        int len;
        int L = stored_len(row->bytes, &len, false);
        tup_set_writer(row->bytes, t->trans_id);
        ROWID& rowid = rowids[done];
        rowid.rec_id = 0;
        Padded p(row->bytes, len, L);
        rc = place_row(s, p.r, L, fill_pct, rowid, flags, INSERT, row);
        if (rc != HEAP_OK) break;
        trans_count_insert_at(s, int(uint16_t(rowid.addr >> 16)), int(uint16_t(rowid.addr)));
    }
    return done;
}

void heap_check_row_len(Row* row) {
    int len;
    (void)stored_len(row->bytes, &len, false);
}

int import_heap_row(Store* s, Row* row, int fill_pct, ROWID& rowid, int flags) {
    int len;
    int L = stored_len(row->bytes, &len, true);
    rowid.rec_id = 0;
    StoreLock2 l2(s->STORE_NO);
    if (!(flags & HEAP_F_LOCAL) && store_state(s) != STORE_MAJOR) return HEAP_NOT_MAJOR;
    Padded p(row->bytes, len, L);
    int rc = place_row(s, p.r, L, fill_pct, rowid, flags, IMPORT, row);
    if (rc == HEAP_OK) {
        MutexGuard m(heap_page_mutex(s));
        __atomic_add_fetch(&s->ROW_NUM, 1, __ATOMIC_RELAXED);  // read without the mutex by store_encode
        heap_next_lsn(s);
    }
    return rc;
}

int insert_mem_heap(MStore* ms, Row* row, int fill_pct) {
    int len;
    int L = stored_len(row->bytes, &len, true);
    uint8_t* r0 = row->bytes;
    tup_set_bi(r0, HEAP_NO_BI);
    tup_set_writer(r0, 1);
    Padded p(r0, len, L);
    uint8_t* r = p.r;
    const int B = g_blk_size, bpc = heap_blks_per_chunk();
    auto block = [&](int n) { return reinterpret_cast<Block*>(ms->blocks + size_t(n) * size_t(B)); };
    auto fresh = [&](int n) {
        heap_format_blk(block(n), 0);
        ms->last_blk = int16_t(n);
    };
    int need = head_need(r, L);
    if (ms->last_blk < 0) fresh(0);
    int room = blk_room(block(ms->last_blk), fill_pct);
    if (room < need) {
        if (ms->last_blk >= bpc - 1) return HEAP_NO_ROOM;
        fresh(ms->last_blk + 1);
        room = blk_free(block(ms->last_blk)) - 4;
    }
    Block* b = block(ms->last_blk);
    if (room >= L) {
        blk_set_change_no(b, ++ms->change_no);
        blk_insert_tup(b, r, short(L));
        ms->row_num++;
        return HEAP_OK;
    }
    int head = room - HEAP_ADDR_SIZE;
    int rest = L - head;
    if (head < heap_row_head_len(r) || int64_t(rest) >= int64_t(bpc - ms->last_blk - 1) * (B - 40)) return HEAP_NO_ROOM;
    uint8_t saved[HEAP_ADDR_SIZE];
    memcpy(saved, r + head, sizeof saved);
    uint8_t old_flags = r[HEAP_FLAGS_OFF];
    r[HEAP_FLAGS_OFF] |= HEAP_CONTINUED;
    put_u64le(r + head, piece_addr(0, ms->last_blk + 1, 0));
    blk_set_change_no(b, ++ms->change_no);
    blk_insert_tup(b, r, short(room));
    memcpy(r + head, saved, sizeof saved);
    r[HEAP_FLAGS_OFF] = old_flags;
    int off = head;
    while (off < L) {
        fresh(ms->last_blk + 1);
        Block* bb = block(ms->last_blk);
        int F = blk_free(bb) - 4;
        int n = F - HEAP_ADDR_SIZE < L - off ? F - HEAP_ADDR_SIZE : L - off;
        bool last = off + n == L;
        uint8_t keep[HEAP_ADDR_SIZE];
        memcpy(keep, r + off + n, sizeof keep);
        put_u64le(r + off + n, last ? 0 : piece_addr(0, ms->last_blk + 1, 0));
        blk_set_change_no(bb, ++ms->change_no);
        blk_insert_ov_tup(bb, 0, r + off, short(n + HEAP_ADDR_SIZE));
        memcpy(r + off + n, keep, sizeof keep);
        off += n;
    }
    ms->row_num++;
    return HEAP_OK;
}
