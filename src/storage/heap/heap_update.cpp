// heap_update.cpp: changing rows that exist: update from a record of new values (in place
// column by column when every value fits its stored space, else as a whole new version),
// the in-place rewrite rule every replacement shares (a row that outgrows its slot keeps
// its head there and continues in the overflow store), the delete mark, sequence-value
// reservations, and the rewrite of a whole store after a change of column definitions.
#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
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
#include "storage/store/tmp_store.h"
#include "txn/redo/redo_writer.h"
#include "txn/trans.h"
#include "types/composite/composite.h"
#include "types/value.h"

namespace {

int row_cols(const uint8_t* r) { return r[HEAP_ROW_HEAD + 1] << 2 | r[HEAP_ROW_HEAD] >> 6; }

Store* piece_store(Store* s, uint64_t addr) {
    uint32_t c = piece_sto(addr);
    if (c == 0 || c == s->STORE_NO) return s;
    Store* o = store_is_tmp_no(c) ? get_tmp_store(c) : get_store(c);
    if (!o) om_raise(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    return o;
}

void set_null_bit(uint8_t* srow, int col, bool on) {
    uint8_t& byte = srow[2 + col / 8];
    if (on) byte = uint8_t(byte | (1u << (col % 8)));
    else byte = uint8_t(byte & ~(1u << (col % 8)));
}

// True when every assigned value fits its column's stored space, so the partial path
// never cuts a value.
bool values_fit(const uint8_t* t, int S, Record* rec) {
    const SRow* sr = reinterpret_cast<const SRow*>(t + HEAP_ROW_HEAD);
    for (int i = 0; i < rec->n_cols; i++) {
        OMVar* c = &rec->cols[i];
        if (!(c->buf_word & VAR_COL_CHANGED) || var_is_null(c)) continue;
        if (c->len_word & VAR_OBJECT) return false;
        const uint8_t* d;
        int ext;
        if (srow_get_col(sr, S - HEAP_ROW_HEAD, i, &d, &ext) < 0) return false;
        if (int(var_len(c)) > ext) return false;
    }
    return true;
}

}  // namespace

Store* heap_piece_store(Store* s, uint64_t addr) { return piece_store(s, addr); }

bool heap_rec_fits(const uint8_t* t, int S, Record* rec) { return values_fit(t, S, rec); }

void heap_write_rec_cols(uint8_t* t, int S, Record* rec) {
    SRow* sr = reinterpret_cast<SRow*>(t + HEAP_ROW_HEAD);
    for (int i = 0; i < rec->n_cols; i++) {
        OMVar* c = &rec->cols[i];
        if (!(c->buf_word & VAR_COL_CHANGED)) continue;
        if (var_is_null(c)) {
            set_null_bit(reinterpret_cast<uint8_t*>(sr), i, true);
            continue;
        }
        const uint8_t* d;
        int ext;
        if (srow_get_col(sr, S - HEAP_ROW_HEAD, i, &d, &ext) < 0) continue;
        uint8_t* w = const_cast<uint8_t*>(d);
        SV_ASSERT(int(var_len(c)) <= ext);  // H2: the caller found every value fitting (heap_rec_fits)
        int n = int(var_len(c)) < ext ? int(var_len(c)) : ext;
        memset(w, 0, size_t(ext));
        memcpy(w, var_data(c), size_t(n));
        set_null_bit(reinterpret_cast<uint8_t*>(sr), i, false);
    }
}

int replace_heap_row(Store* s, short blk, Buffer*& buf, short slot, Row* row, int flags, bool sync) {
    uint8_t* r0 = row->bytes;
    int len = heap_tup_len(r0, HEAP_TUP_MAX + 1);
    if (len < 0) om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
    int L = heap_tup_room(r0, len);
    if (L > HEAP_TUP_MAX) om_raise(ERR_LVL_ERROR, ERR_REC_LEN);
    // Room for L + 8 bytes, zero beyond the row, with the continued bit ours to set.
    HeapItemBuf nb(L + HEAP_ADDR_SIZE);
    uint8_t* r = nb.p;
    memcpy(r, r0, size_t(len));
    Block* b = buf->block;
    int S;
    uint8_t* t = heap_slot_tup(b, slot, &S);
    if (!t) om_raise(ERR_LVL_SYSEX, ERR_EMP_TUP);
    const bool tmp = heap_store_tmp(s);
    const bool K = tup_continued(t);
    const int F = blk_free(b);
    if ((!K && L <= S + F - 4) || (K && L <= S - HEAP_ADDR_SIZE)) {
        if (K) r[HEAP_FLAGS_OFF] |= HEAP_CONTINUED;
        else r[HEAP_FLAGS_OFF] = uint8_t(r[HEAP_FLAGS_OFF] & ~HEAP_CONTINUED);
        MutexGuard m(heap_page_mutex(s));
        if (sync) sync_heap_replace(s, blk, slot, reinterpret_cast<Row*>(r), L, flags);
        uint64_t lsn = heap_next_lsn(s);
        if (!tmp) buff_changed(buf, xlog_reg_replace_tup(lsn, s->STORE_NO, blk, slot, r, L));
        blk_set_change_no(b, lsn);
        blk_replace_nth_tup(b, slot, r, short(L));
        return 0;
    }
    // The row is cut: its head stays in the slot, the rest goes to a piece chain.
    int head = S - HEAP_ADDR_SIZE;
    if (head < heap_row_head_len(r)) om_raise(ERR_LVL_ERROR, ERR_STO_BLK_3115);
    unlock_buff(buf, 1, true);
    buf = nullptr;
    StoreLock2 l2(s->STORE_NO);
    if (sync) sync_heap_replace(s, blk, slot, reinterpret_cast<Row*>(r), L, flags);
    buf = heap_lock_blk(s, blk, BUF_LATCH_X);
    b = buf->block;
    t = heap_slot_tup(b, slot, &S);
    if (!t) om_raise(ERR_LVL_SYSEX, ERR_EMP_TUP);
    head = S - HEAP_ADDR_SIZE;
    // H3 as checked before the latch was let go: a slot's length changes only with its row
    // (a rewrite, the rollback of one, the purge or drop of a deleted row), and whoever
    // rewrites a row holds it from before that check to the end (an update by the lock id
    // the scans write and wait on; at a copy, the store's one apply line, a message at a
    // time; a store rebuild by its caller keeping the table's writers out), so no other
    // thread can have shortened the slot meanwhile.
    SV_ASSERT(head >= heap_row_head_len(r));
    // The slot: the row's head, then the address of the rest.
    auto write_slot = [&](uint64_t addr) {
        uint8_t saved[HEAP_ADDR_SIZE];
        memcpy(saved, r + head, sizeof saved);
        put_u64le(r + head, addr);
        r[HEAP_FLAGS_OFF] |= HEAP_CONTINUED;
        MutexGuard m(heap_page_mutex(s));
        uint64_t lsn = heap_next_lsn(s);
        if (!tmp) buff_changed(buf, xlog_reg_replace_tup(lsn, s->STORE_NO, blk, slot, r, S));
        blk_set_change_no(b, lsn);
        blk_replace_nth_tup(b, slot, r, short(S));
        m.unlock();
        memcpy(r + head, saved, sizeof saved);
    };
    if (tup_continued(t)) {
        // The old chain is rewritten in place: the slot first, so that the tuple names its
        // new writer before any piece of the old version changes; a crash or a failure in
        // between leaves a row that rollback brings back whole, chain included.
        uint64_t addr = get_u64le(t + S - HEAP_ADDR_SIZE);
        Store* c = piece_store(s, addr);
        write_slot(addr);
        Buffer* first = heap_lock_blk(c, piece_blk(addr), BUF_LATCH_X);
        replace_ov(s, buf, first, (long long)addr, reinterpret_cast<char*>(r + head), L - head, false);
    } else {
        // A new chain: its pieces first, then the slot that names it.
        long long a;
        Buffer* first = alloc_ov(s, nullptr, a);
        replace_ov(s, buf, first, a, reinterpret_cast<char*>(r + head), L - head, true);
        write_slot(uint64_t(a));
    }
    return 0;
}

int update_heap_row(Store* s, short blk, short slot, Record* rec, int flags) {
    xlog_wait_barrier();
    if (!heap_lock_major(s)) return HEAP_NOT_MAJOR;
    TransCtl* tr = heap_trans();
    HeapBuf hb(heap_lock_blk(s, blk, BUF_LATCH_X));
    Block* b = hb.b->block;
    int S;
    uint8_t* t = heap_slot_tup(b, slot, &S);
    if (!t) om_raise(ERR_LVL_SYSEX, ERR_EMP_TUP);
    const bool tmp = heap_store_tmp(s);
    const uint64_t uaddr = heap_undo_addr(s, blk, slot);
    if (rec->n_cols == row_cols(t) && (flags & HEAP_F_PARTIAL) && !tup_compressed(t) && !tup_continued(t) &&
        values_fit(t, S, rec)) {
        MutexGuard m(heap_page_mutex(s));
        sync_heap_update(s, blk, slot, rec, flags);
        uint64_t bi = (flags & HEAP_F_NO_UNDO) ? HEAP_NO_BI : undo_reg_part_update(uaddr, t, S, rec, tr->cmd_id);
        uint64_t lsn = heap_next_lsn(s);
        if (!tmp)
            buff_changed(hb.b, xlog_reg_part_update(lsn, tr->trans_id, tr->cmd_id, s->STORE_NO, blk, slot, bi, rec));
        blk_set_change_no(b, lsn);
        heap_write_rec_cols(t, S, rec);
        tup_set_bi(t, bi);
        tup_set_writer(t, tr->trans_id);
        return 0;
    }
    // A whole new version from the old row and the record.
    OMVar old{};
    OMVar plain{};
    struct Cells {
        OMVar *a, *b;
        ~Cells() {
            var_clear(a);
            var_clear(b);
        }
    } cells{&old, &plain};
    copy_ai_row(s, hb.b, slot, &old);
    const uint8_t* oi = static_cast<const uint8_t*>(var_data(&old));
    int olen = int(var_len(&old));
    const uint8_t* src = oi;
    int slen = olen;
    if (tup_compressed(oi)) {
        if (row_decompress(reinterpret_cast<Row*>(const_cast<uint8_t*>(oi)), olen, &plain) != 0)
            om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
        src = static_cast<const uint8_t*>(var_data(&plain));
        slen = int(var_len(&plain));
    }
    const SRow* osr = reinterpret_cast<const SRow*>(src + HEAP_ROW_HEAD);
    int ocols = srow_col_count(osr, slen - HEAP_ROW_HEAD);
    if (ocols < 0) om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
    for (int i = 0; i < rec->n_cols && i < ocols; i++) {
        OMVar* c = &rec->cols[i];
        const uint8_t* d;
        int ext;
        int r = srow_get_col(osr, slen - HEAP_ROW_HEAD, i, &d, &ext);
        if (r < 0) om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
        bool changed = (c->buf_word & VAR_COL_CHANGED) != 0;
        if (changed) {
            if (var_is_null(c)) c->len_word = (c->len_word & (VAR_OBJECT | VAR_RESERVED30)) | uint32_t(ext);
            continue;
        }
        if (!var_is_null(c)) continue;
        if (r == 0) {
            c->len_word = (c->len_word & (VAR_OBJECT | VAR_RESERVED30)) | uint32_t(ext);
        } else if (ext <= 8) {
            var_set_bytes(c, d, uint32_t(ext));
        } else {
            c->val.ptr = const_cast<uint8_t*>(d);
            c->len_word = (c->len_word & VAR_RESERVED30) | VAR_NOTNULL | VAR_INDIRECT | uint32_t(ext);
        }
    }
    Row* nrow = make_heap_row(curr_mem(), rec, (flags & HEAP_F_COMPRESS) != 0);
    struct RowFree {
        Row* r;
        ~RowFree() { mc_free(r); }
    } nfree{nrow};
    uint8_t* nr = nrow->bytes;
    {
        // A row that must be cut keeps its whole head in the slot; refused before the undo
        // item, so nothing is written for a change that cannot be made.
        int W = heap_tup_room(nr, heap_tup_len(nr, HEAP_TUP_MAX + 1));
        int F = blk_free(b);
        bool K = tup_continued(t);
        bool cut = K ? W > S - HEAP_ADDR_SIZE : W > S + F - 4;
        if (cut && (S - HEAP_ADDR_SIZE < heap_row_head_len(nr) ||
                    (ocols != rec->n_cols && S - HEAP_ADDR_SIZE < (rec->n_cols + 7) / 8 + 22)))
            om_raise(ERR_LVL_ERROR, ERR_STO_BLK_3115);
    }
    tup_set_writer(nr, tr->trans_id);
    uint64_t bi = (flags & HEAP_F_NO_UNDO) ? HEAP_NO_BI : undo_reg_heap_replace(uaddr, oi, olen, tr->cmd_id);
    tup_set_bi(nr, bi);
    replace_heap_row(s, blk, hb.b, slot, nrow, flags, true);
    return 0;
}

int delete_heap_row(Store* s, short blk, short slot, int flags) {
    xlog_wait_barrier();
    if (!heap_lock_major(s)) return HEAP_NOT_MAJOR;
    TransCtl* tr = heap_trans();
    HeapBuf hb(heap_lock_blk(s, blk, BUF_LATCH_X));
    Block* b = hb.b->block;
    int S;
    uint8_t* t = heap_slot_tup(b, slot, &S);
    if (!t) return HEAP_GONE;
    if (tup_deleted(t)) {
        reg_sys_trace("DelErr", "delete heap row(sto:%d,blk:%d,row:%d) error tid1=%ld,lid1=%d,tid2=%ld,lid2=%d",
                      int(s->STORE_NO), int(blk), int(slot), long(tup_tid(t)), int(tup_lid(t)), long(tr->trans_id),
                      int(tr->trans_id & 0xFFFFFF));
        return HEAP_GONE;
    }
    {
        MutexGuard m(heap_page_mutex(s));
        sync_heap_delete(s, blk, slot, flags);
        uint64_t bi = (flags & HEAP_F_NO_UNDO)
                          ? HEAP_NO_BI
                          : undo_reg_heap_del(heap_undo_addr(s, blk, slot), tup_tid(t), tup_bi(t), tr->cmd_id);
        uint64_t lsn = heap_next_lsn(s);
        if (!heap_store_tmp(s))
            buff_changed(hb.b, xlog_reg_heap_mkdel(lsn, s->STORE_NO, blk, slot, tr->trans_id, tr->cmd_id));
        blk_set_change_no(b, lsn);
        tup_set_bi(t, bi);
        tup_set_writer(t, tr->trans_id);
        t[HEAP_FLAGS_OFF] |= HEAP_DELETED;
    }
    hb.release();
    trans_count_delete(s);
    return 0;
}

int alloc_seq_cache(Store* s, short blk, short slot, long long& first) {
    xlog_wait_barrier();
    if (!s) om_raise(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    if (store_state(s) != STORE_MAJOR) return HEAP_NOT_MAJOR;
    HeapBuf hb(heap_lock_blk(s, blk, BUF_LATCH_X));
    Block* b = hb.b->block;
    int S;
    uint8_t* t = heap_slot_tup(b, slot, &S);
    if (!t || tup_continued(t) || tup_compressed(t)) om_raise(ERR_LVL_SYSEX, ERR_EMP_TUP);
    const SRow* sr = reinterpret_cast<const SRow*>(t + HEAP_ROW_HEAD);
    auto col = [&](int i, int width) -> int64_t {
        const uint8_t* d;
        int ext;
        if (srow_get_col(sr, S - HEAP_ROW_HEAD, i, &d, &ext) < 0 || ext < width)
            om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
        int64_t v = 0;
        if (width == 1) v = int8_t(d[0]);
        else if (width == 4) {
            int32_t x;
            memcpy(&x, d, 4);
            v = x;
        } else memcpy(&v, d, 8);
        return v;
    };
    bool cycle = col(SEQ_COL_CYCLE, 1) == 1;
    int64_t cache = col(SEQ_COL_CACHE, 4), cur = col(SEQ_COL_CUR, 8), max = col(SEQ_COL_MAX, 8),
            min = col(SEQ_COL_MIN, 8), inc = col(SEQ_COL_INC, 8);
    first = cur;
    int64_t step, next;
    bool over = __builtin_mul_overflow(cache, inc, &step) || __builtin_add_overflow(cur, step, &next);
    if (over) {
        // The block runs past the 64-bit range, so it is the last one. The clamped end
        // itself may be handed out from this block, so the row must not start there
        // again: it takes a value outside the limits (beyond them when there is room,
        // else on the other side), which the next reservation answers with 1204. Only
        // limits spanning all 2^64 values leave no such value.
        if (inc > 0) next = max < INT64_MAX ? max + 1 : (min > INT64_MIN ? min - 1 : INT64_MAX);
        else next = min > INT64_MIN ? min - 1 : (max < INT64_MAX ? max + 1 : INT64_MIN);
    }
    if (cycle) {
        if (inc > 0) {
            if (next > max || next < min) next = min;
        } else if (inc < 0) {
            if (next < min || next > max) next = max;
        } else {
            next = cur;
        }
    } else if (cur < min || cur > max) {
        return HEAP_SEQ_OUT;
    }
    MutexGuard m(heap_page_mutex(s));
    sync_set_seq_val(s, blk, slot, next);
    uint64_t lsn = heap_next_lsn(s);
    if (!heap_store_tmp(s)) buff_changed(hb.b, xlog_reg_seq_val(lsn, s->STORE_NO, blk, slot, next));
    blk_set_change_no(b, lsn);
    heap_put_seq_cur(t, S, next);
    return 0;
}

namespace {
// until the interpreter installs its evaluation (at boot) a rebuild with expressions is refused
void no_eval(Eval*, const uint8_t*, int, OMVar*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
}  // namespace
static const HeapEvalOps heap_eval_ops_default = {no_eval};
const HeapEvalOps* heap_eval_ops = &heap_eval_ops_default;

void rebuild_heap(Store* s, Eval** exprs, int* lens, int count) {
    save_store_ctl(s, false, false);
    size_t rsize = sizeof(Record) + sizeof(OMVar) * size_t(count);
    Record* rec = static_cast<Record*>(mc_alloc0(curr_mem(), rsize));
    rec->kind = RECORD_KIND;
    rec->n_cols = int16_t(count);
    struct RecFree {
        Record* r;
        ~RecFree() {
            for (int i = 0; i < r->n_cols; i++) var_clear(&r->cols[i]);
            mc_free(r);
        }
    } rf{rec};
    OMVar img{};
    struct ImgFree {
        OMVar* v;
        ~ImgFree() { var_clear(v); }
    } imf{&img};
    for (int blk = 0; blk <= s->HOT_BLK_NO; blk++) {
        HeapBuf hb(heap_lock_blk(s, blk, BUF_LATCH_X));
        for (int slot = 0; slot < blk_slot_count(hb.b->block); slot++) {
            int S;
            uint8_t* t = heap_slot_tup(hb.b->block, slot, &S);
            if (!t || tup_deleted(t)) continue;
            copy_ai_row(s, hb.b, short(slot), &img);
            const uint8_t* row = static_cast<const uint8_t*>(var_data(&img));
            int rl = int(var_len(&img));
            for (int i = 0; i < count; i++) {
                var_set_null(&rec->cols[i]);
                heap_eval_ops->eval(exprs[i], row, rl, &rec->cols[i]);
                // a length may cut a value short, never reach past its data
                if (lens && lens[i] != 0 && !var_is_null(&rec->cols[i]) &&
                    (lens[i] < 0 || uint32_t(lens[i]) > var_len(&rec->cols[i])))
                    om_raise2(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
                if (lens && lens[i] != 0)
                    rec->cols[i].len_word = (rec->cols[i].len_word & ~VAR_LEN_MASK) | uint32_t(lens[i]);
            }
            Row* nr = make_heap_row(curr_mem(), rec, false);
            struct RowFree {
                Row* r;
                ~RowFree() { mc_free(r); }
            } nf{nr};
            replace_heap_row(s, short(blk), hb.b, short(slot), nr, 0, false);
        }
    }
}
