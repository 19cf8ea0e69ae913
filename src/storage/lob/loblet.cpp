// loblet.cpp: the allocation bitmap and the index pieces of a LOB let on this node, the
// redo items 34, 35, 36 and 38 with their appliers. Every change is made under the
// block's exclusive latch, then the page-change mutex of the let, which numbers it and
// logs it, so the let's change numbers follow the log order.
// Layout: format_lob.md; design: storage/lob/DESIGN-lob.md "Large-object lets".
#include "storage/lob/loblet.h"

#include <string.h>

#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "storage/block/block.h"
#include "storage/buffer/buffer.h"
#include "storage/heap/heap.h"
#include "storage/heap/heap_page.h"
#include "storage/lob/lob_access.h"
#include "storage/store/replica_sync.h"
#include "storage/store/store.h"
#include "storage/store/tmp_store.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "txn/undo/undo.h"
#include "txn/redo/redo_apply.h"
#include "txn/redo/redo_record.h"
#include "txn/redo/redo_writer.h"

namespace {

constexpr int XINIT_LOB_BMP_SIZE = 20;
constexpr int XINIT_LOB_META_SIZE = 24;
constexpr int XALLOC_LOB_SIZE = 28;
constexpr int XLOB_IDX_HEAD = 32;

bool is_tmp(const Store* s) { return (store_type(s) & 1) != 0; }

// A store that is not a LOB let is treated as one being switched (the caller re-reads
// the global store's copies).
void check_let(const Store* s) {
    if (!s || (store_type(s) != 2 && store_type(s) != 3)) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
}

// The let's structure lock for the length of a scope.
struct StructLock {
    uint64_t id;
    int mode;
    StructLock(const Store* s, int m) : id(STORE_LOCK2_CLASS | s->STORE_NO), mode(m) { lock(id, mode, -1); }
    ~StructLock() { unlock(id, mode); }
    StructLock(const StructLock&) = delete;
    StructLock& operator=(const StructLock&) = delete;
};

// A piece position must name a piece of blocks 1 to c - 1: block 0 is the bitmap.
void check_pos(uint64_t pos) {
    int blk = lob_pos_blk(pos);
    if (blk < 1 || blk >= lob_let_blocks() || lob_pos_piece(pos) > 3) om_raise(ERR_LVL_SYSEX, ERR_INVALID_BLK, blk);
}

void check_entries(uint64_t pos, int first, int n) {
    if (first < 0 || n < 0 || first > lob_idx_entries() - n) om_raise(ERR_LVL_SYSEX, ERR_INVALID_BLK, lob_pos_blk(pos));
}

uint8_t* piece_of(Block* b, int piece) {
    return reinterpret_cast<uint8_t*>(b) + LOB_BLK_HEAD + piece * lob_piece_size();
}
uint8_t* bmp_of(Block* b) { return reinterpret_cast<uint8_t*>(b); }

int free_bits(uint8_t v) { return __builtin_popcount(unsigned(uint8_t(~v))); }

void fmt_bmp(Block* b, int encry) {
    uint8_t* p = bmp_of(b);
    memset(p + BLK_OFF_CRC, 0, size_t(g_blk_size - BLK_OFF_CRC));
    memset(p + LOB_BMP_TOTAL_OFF, 0, 8);
    blk_set_type(b, BLK_LOB_BITMAP);
    blk_set_encry_id(b, encry);
    int c = lob_let_blocks();
    put_u32le(p + LOB_BMP_TOTAL_OFF, uint32_t(4 * c - 4));
    put_u32le(p + LOB_BMP_FREE_OFF, uint32_t(4 * c - 4));
    p[LOB_BMP_OFF + c / 2 - 1] = 0xF0;  // the upper half stands for block c, which does not exist
}

// A block of pieces takes the let's encryptor with its type, as the bitmap block does, so
// that the buffer pool enciphers the pieces' bytes too (a block first used for pieces was
// read as zeros: encryptor 0).
void set_piece_blk(Block* b, const Store* s) {
    blk_set_type(b, BLK_LOB_INDEX);
    blk_set_encry_id(b, s->ENCRY_ID);
}

uint64_t xlog_init_bmp(uint64_t chg, uint32_t sto) {
    uint8_t it[XINIT_LOB_BMP_SIZE] = {};
    put_u16le(it, XC_INIT_LOB_BMP);
    put_u64le(it + 8, chg);
    put_u32le(it + 16, sto);
    return reg_redo_item(it, sizeof it);
}

uint64_t xlog_init_meta(uint64_t chg, uint32_t sto, uint64_t pos) {
    uint8_t it[XINIT_LOB_META_SIZE] = {};
    put_u16le(it, XC_INIT_LOB_META);
    put_u64le(it + 8, chg);
    put_u32le(it + 16, sto);
    put_u16le(it + 20, uint16_t(lob_pos_blk(pos)));
    put_u16le(it + 22, uint16_t(lob_pos_piece(pos)));
    return reg_redo_item(it, sizeof it);
}

uint64_t xlog_alloc(uint64_t chg, uint32_t sto, uint32_t free_n, int idx, uint8_t v) {
    uint8_t it[XALLOC_LOB_SIZE] = {};
    put_u16le(it, XC_ALLOC_LOB);
    put_u64le(it + 8, chg);
    put_u32le(it + 16, sto);
    put_u16le(it + 20, uint16_t(free_n));
    put_u16le(it + 22, uint16_t(idx));
    it[24] = v;
    return reg_redo_item(it, sizeof it);
}

}  // namespace

namespace {
// Item 38 with n entries given as little-endian bytes (e) or as values (v).
uint64_t xlog_lob_idx(uint64_t chg, uint32_t sto, int blk, int piece, int first, const uint8_t* e,
                      const long long* v, int n) {
    int len = XLOB_IDX_HEAD + 8 * n;
    HeapItemBuf ib(len);
    uint8_t* it = ib.p;
    memset(it, 0, XLOB_IDX_HEAD);
    put_u16le(it, XC_LOB_IDX);
    put_u64le(it + 8, chg);
    put_u32le(it + 16, sto);
    put_u16le(it + 20, uint16_t(blk));
    put_u16le(it + 22, uint16_t(piece));
    put_u32le(it + 24, uint32_t(first));
    put_u32le(it + 28, uint32_t(n));
    if (e) {
        if (n > 0) memcpy(it + XLOB_IDX_HEAD, e, size_t(8 * n));
    } else {
        for (int i = 0; i < n; i++) put_u64le(it + XLOB_IDX_HEAD + 8 * i, uint64_t(v[i]));
    }
    return reg_redo_item(it, uint16_t(len));
}
}  // namespace

uint64_t xlog_reg_set_lob_idx(uint64_t chg, uint32_t sto, int blk, int piece, int first, const long long* e, int n) {
    return xlog_lob_idx(chg, sto, blk, piece, first, nullptr, e, n);
}

namespace {

// Numbers a change of block b of let s and logs it (page-change mutex held by the caller).
template <class Log>
void number_change(Store* s, Buffer* b, Log log) {
    uint64_t chg = heap_next_lsn(s);
    if (is_tmp(s)) return;
    blk_set_change_no(b->block, chg);
    buff_changed(b, log(chg));
}

// Writes a new value of bitmap byte idx in the latched block 0 and logs it; the major copy
// ships it to the other copies.
void set_bmp_byte(Store* s, Buffer* b0, int idx, uint8_t v, uint32_t free_n, bool ship = true) {
    uint8_t* p = bmp_of(b0->block);
    p[LOB_BMP_OFF + idx] = v;
    put_u32le(p + LOB_BMP_FREE_OFF, free_n);
    MutexGuard m(heap_page_mutex(s));
    if (ship) sync_lob_alloc_info(s, int(free_n), idx, v);
    number_change(s, b0, [&](uint64_t chg) { return xlog_alloc(chg, s->STORE_NO, free_n, idx, v); });
}

}  // namespace

int lob_piece_size() { return (g_blk_size - LOB_BLK_HEAD) / LOB_PIECES_PER_BLK; }
int lob_piece_data() { return lob_piece_size() - LOB_TUP_SIZE; }
int lob_idx_entries() { return lob_piece_data() / 8; }
int lob_let_blocks() { return heap_blks_per_chunk(); }

void loblet_fmt_bmp(Store* s) {
    check_let(s);
    xlog_wait_barrier();
    StructLock sl(s, LOCK_X);
    HeapBuf b(heap_lock_blk(s, 0, BUF_LATCH_X, BUF_NEW_BLK));
    memset(b.b->block, 0, size_t(g_blk_size));
    fmt_bmp(b.b->block, s->ENCRY_ID);
    MutexGuard m(heap_page_mutex(s));
    number_change(s, b.b, [&](uint64_t chg) { return xlog_init_bmp(chg, s->STORE_NO); });
}

int loblet_alloc_blks(Store* s, long long* out, int n, int& got) {
    got = 0;
    xlog_wait_barrier();
    check_let(s);
    StructLock sl(s, LOCK_IX);
    if (store_state(s) != STORE_MAJOR) return LOBLET_NOT_MAJOR;
    HeapBuf b0(heap_lock_blk(s, 0, BUF_LATCH_X));
    uint8_t* p = bmp_of(b0.b->block);
    uint32_t free_n = get_u32le(p + LOB_BMP_FREE_OFF);
    int bytes = lob_let_blocks() / 2;
    for (int i = 0; i < bytes && free_n > 0 && got < n; i++) {
        uint8_t v = p[LOB_BMP_OFF + i];
        if (free_bits(v) == 0) continue;
        uint8_t taken = 0;
        for (int bit = 0; bit < 8 && got + __builtin_popcount(taken) < n; bit++)
            if (!(v >> bit & 1)) taken = uint8_t(taken | 1 << bit);
        int k = __builtin_popcount(taken);
        // A count that disagrees with the bits must not wrap round.
        free_n = free_n >= uint32_t(k) ? free_n - uint32_t(k) : 0;
        set_bmp_byte(s, b0.b, i, uint8_t(v | taken), free_n);
        for (int bit = 0; bit < 8; bit++)
            if (taken >> bit & 1) out[got++] = (long long)lob_pos(s->GSTO_NO, 2 * i + 1 + bit / 4, bit % 4);
    }
    return 0;
}

int loblet_free_blks(Store* s, long long* poss, int n) {
    check_let(s);
    StructLock sl(s, LOCK_IX);
    if (store_state(s) != STORE_MAJOR) return LOBLET_NOT_MAJOR;
    // Every position is checked first: a bad one frees nothing.
    for (int i = 0; i < n; i++) check_pos(uint64_t(poss[i]));
    int i = 0;
    while (i < n) {
        int idx = (lob_pos_blk(uint64_t(poss[i])) - 1) / 2;
        uint8_t bits = 0;
        for (; i < n; i++) {
            uint64_t pos = uint64_t(poss[i]);
            int blk = lob_pos_blk(pos);
            if ((blk - 1) / 2 != idx) break;
            bits = uint8_t(bits | 1 << (lob_pos_piece(pos) + (blk % 2 ? 0 : 4)));
        }
        HeapBuf b0(heap_lock_blk(s, 0, BUF_LATCH_X));
        uint8_t* p = bmp_of(b0.b->block);
        uint8_t v = p[LOB_BMP_OFF + idx];
        uint32_t free_n = get_u32le(p + LOB_BMP_FREE_OFF) + uint32_t(__builtin_popcount(unsigned(v & bits)));
        set_bmp_byte(s, b0.b, idx, uint8_t(v & ~bits), free_n);
    }
    return 0;
}

int loblet_init_meta(Store* s, long long pos) {
    xlog_wait_barrier();
    check_let(s);
    StructLock sl(s, LOCK_IX);
    if (store_state(s) != STORE_MAJOR) return LOBLET_NOT_MAJOR;
    check_pos(uint64_t(pos));
    HeapBuf b(heap_lock_blk(s, lob_pos_blk(uint64_t(pos)), BUF_LATCH_X));
    set_piece_blk(b.b->block, s);
    {
        MutexGuard m(heap_page_mutex(s));
        sync_loblet_init_meta(s, pos);
        number_change(s, b.b, [&](uint64_t chg) { return xlog_init_meta(chg, s->STORE_NO, uint64_t(pos)); });
    }
    memset(piece_of(b.b->block, lob_pos_piece(uint64_t(pos))), 0, size_t(lob_piece_size()));
    return 0;
}

int loblet_get_lob_meta_idx(Store* s, long long pos, short j, long long& out) {
    out = 0;
    check_let(s);
    if (store_state(s) != STORE_MAJOR) return LOBLET_NOT_MAJOR;
    check_pos(uint64_t(pos));
    check_entries(uint64_t(pos), j, 1);
    HeapBuf b(heap_lock_blk(s, lob_pos_blk(uint64_t(pos)), BUF_LATCH_S));
    out = (long long)get_u64le(piece_of(b.b->block, lob_pos_piece(uint64_t(pos))) + LOB_TUP_SIZE + 8 * j);
    return 0;
}

int loblet_get_lob_idx(Store* s, long long pos, int first, long long* out, int n) {
    check_let(s);
    if (store_state(s) != STORE_MAJOR) return LOBLET_NOT_MAJOR;
    check_pos(uint64_t(pos));
    check_entries(uint64_t(pos), first, n);
    HeapBuf b(heap_lock_blk(s, lob_pos_blk(uint64_t(pos)), BUF_LATCH_S));
    const uint8_t* d = piece_of(b.b->block, lob_pos_piece(uint64_t(pos))) + LOB_TUP_SIZE;
    for (int i = 0; i < n; i++) out[i] = (long long)get_u64le(d + 8 * (first + i));
    return 0;
}

int loblet_reg_lob_idx(Store* s, long long pos, int first, long long* entries, int n) {
    xlog_wait_barrier();
    check_let(s);
    StructLock sl(s, LOCK_IX);
    if (store_state(s) != STORE_MAJOR) return LOBLET_NOT_MAJOR;
    check_pos(uint64_t(pos));
    check_entries(uint64_t(pos), first, n);
    // Latch before the page-change mutex, the order every other change of the let keeps.
    HeapBuf b(heap_lock_blk(s, lob_pos_blk(uint64_t(pos)), BUF_LATCH_X));
    set_piece_blk(b.b->block, s);
    {
        MutexGuard m(heap_page_mutex(s));
        sync_set_lob_idx(s, pos, first, entries, n);
        number_change(s, b.b, [&](uint64_t chg) { return xlog_reg_set_lob_idx(chg, s->STORE_NO, lob_pos_blk(uint64_t(pos)), lob_pos_piece(uint64_t(pos)), first,
                                        entries, n); });
    }
    uint8_t* d = piece_of(b.b->block, lob_pos_piece(uint64_t(pos))) + LOB_TUP_SIZE;
    for (int i = 0; i < n; i++) put_u64le(d + 8 * (first + i), uint64_t(entries[i]));
    return 0;
}

// --- control records and piece data, with their versions
namespace {

constexpr int UNDO_LOB_CTL_SIZE = 68;
constexpr int UNDO_LOB_DATA_HEAD = 64;
constexpr int UNDO_LOB_NEW_SIZE = 44;
constexpr int XLOB_CTL_SIZE = 24 + LOB_CTL_SIZE;
constexpr int XLOB_DATA_HEAD = 44;
constexpr int LOB_CTL_VERSION_BYTES = 24;  // bi_pos, trans_id, lock_id, lob_len: what a version saves

uint64_t get_u48be(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 6; i++) v = v << 8 | p[i];
    return v;
}
void put_u48be(uint8_t* p, uint64_t v) {
    for (int i = 5; i >= 0; i--, v >>= 8) p[i] = uint8_t(v);
}

LobTup get_tup(const uint8_t* p) { return LobTup{get_u64le(p), get_u48be(p + 8)}; }
void put_tup(uint8_t* p, const LobTup& t) {
    put_u64le(p, t.bi_pos);
    put_u48be(p + 8, t.trans_id);
    p[14] = p[15] = 0;
}

// The version fields of a control record (its first 24 bytes) into ctl.
void decode_version(const uint8_t* in, LobCtlRec& c) {
    c.bi_pos = get_u64le(in);
    c.trans_id = get_u48be(in + 8);
    c.lock_id = uint32_t(in[14]) << 16 | uint32_t(in[15]) << 8 | in[16];
    c.lob_len = int32_t(get_u32le(in + 20));
}

bool visible(uint64_t writer) { return heap_writer_visible(writer); }

uint64_t my_tid() { return heap_trans()->trans_id; }
uint32_t my_lock_id() { return uint32_t(my_tid() & 0xFFFFFF); }

bool lock_id_active(uint32_t lid) {
    uint32_t bit = lid & 0x7FFFFF;
    return (__atomic_load_n(&act_trans_masks[(bit >> 3) & (ACT_MASK_BYTES - 1)], __ATOMIC_ACQUIRE) >> (bit & 7)) & 1;
}

// A data position: a valid piece and an offset inside its data.
void check_data_pos(uint64_t pos) {
    check_pos(pos);
    if (lob_pos_off(pos) >= lob_piece_data()) om_raise(ERR_LVL_SYSEX, ERR_INVALID_BLK, lob_pos_blk(pos));
}

uint64_t put_lob_undo(uint8_t* item, int len) {
    TransCtl* t = heap_trans();
    MutexGuard g(trans_op_mutex(t));
    put_u64le(item + 16, t->last_undo_pos);
    uint64_t pos = write_undo_item(&t->undo_log, item, len);
    t->last_undo_pos = pos;
    return pos;
}

uint64_t undo_reg_lob_ctl(uint32_t sto, int blk, int piece, const uint8_t* old24) {
    uint8_t item[UNDO_LOB_CTL_SIZE] = {};
    TransCtl* t = heap_trans();
    undo_item_head(item, UNDO_LOB_CTL, 0, t->trans_id, int32_t(t->cmd_id));
    put_u32le(item + 36, sto);
    put_u16le(item + 40, uint16_t(blk));
    put_u16le(item + 42, uint16_t(piece));
    memcpy(item + 44, old24, LOB_CTL_VERSION_BYTES);
    return put_lob_undo(item, sizeof item);
}

}  // namespace

uint64_t undo_reg_lob_new(long long addr) {
    uint8_t item[UNDO_LOB_NEW_SIZE] = {};
    TransCtl* t = heap_trans();
    undo_item_head(item, UNDO_LOB_NEW, 0, t->trans_id, int32_t(t->cmd_id));
    put_u64le(item + 36, uint64_t(addr));
    return put_lob_undo(item, sizeof item);
}

namespace {

uint64_t xlog_lob_ctl(uint64_t chg, uint32_t sto, int blk, int piece, const uint8_t* rec) {
    uint8_t it[XLOB_CTL_SIZE] = {};
    put_u16le(it, XC_LOB_CTL);
    put_u64le(it + 8, chg);
    put_u32le(it + 16, sto);
    put_u16le(it + 20, uint16_t(blk));
    put_u16le(it + 22, uint16_t(piece));
    memcpy(it + 24, rec, LOB_CTL_SIZE);
    return reg_redo_item(it, sizeof it);
}

// Latches the block of pos unless cur already holds it (the old one is released).
void latch_for(Store* s, HeapBuf& cur, int& cur_blk, int blk, int mode) {
    if (cur.b && cur_blk == blk) return;
    cur.release();
    cur.b = heap_lock_blk(s, blk, mode);
    cur_blk = blk;
}

}  // namespace

void lob_ctl_encode(const LobCtlRec& c, uint8_t* out) {
    memset(out, 0, LOB_CTL_SIZE);
    put_u64le(out, c.bi_pos);
    put_u48be(out + 8, c.trans_id);
    out[14] = uint8_t(c.lock_id >> 16);
    out[15] = uint8_t(c.lock_id >> 8);
    out[16] = uint8_t(c.lock_id);
    put_u32le(out + 20, uint32_t(c.lob_len));
    put_u32le(out + 24, uint32_t(c.piece_num));
    for (int i = 0; i < 8; i++) put_u64le(out + 32 + 8 * i, c.first_poss[i]);
    put_u64le(out + 96, c.idx_pos);
    put_u64le(out + 104, c.l2_idx_pos);
    put_u64le(out + 112, c.meta_idx_pos);
}

void lob_ctl_decode(const uint8_t* in, LobCtlRec& c) {
    decode_version(in, c);
    c.piece_num = int32_t(get_u32le(in + 24));
    for (int i = 0; i < 8; i++) c.first_poss[i] = get_u64le(in + 32 + 8 * i);
    c.idx_pos = get_u64le(in + 96);
    c.l2_idx_pos = get_u64le(in + 104);
    c.meta_idx_pos = get_u64le(in + 112);
}

uint64_t undo_reg_replace_lob_data(uint32_t sto, int blk, int piece, LobTup* head, const uint8_t* old, int off,
                                   int len) {
    int total = UNDO_LOB_DATA_HEAD + len;
    HeapItemBuf ib(total);
    uint8_t* item = ib.p;
    memset(item, 0, UNDO_LOB_DATA_HEAD);
    TransCtl* t = heap_trans();
    undo_item_head(item, UNDO_LOB_DATA, 0, t->trans_id, int32_t(t->cmd_id));
    put_u32le(item + 36, sto);
    put_u16le(item + 40, uint16_t(blk));
    put_u16le(item + 42, uint16_t(piece));
    put_u16le(item + 44, uint16_t(off));
    put_u16le(item + 46, uint16_t(len));
    put_tup(item + 48, *head);
    memcpy(item + UNDO_LOB_DATA_HEAD, old, size_t(len));
    return put_lob_undo(item, total);
}

uint64_t xlog_reg_set_lob_data(uint64_t chg, uint32_t sto, int blk, int piece, LobTup* head, const uint8_t* data,
                               int off, int len) {
    int total = XLOB_DATA_HEAD + len;
    HeapItemBuf ib(total);
    uint8_t* it = ib.p;
    memset(it, 0, XLOB_DATA_HEAD);
    put_u16le(it, XC_LOB_DATA);
    put_u64le(it + 8, chg);
    put_u32le(it + 16, sto);
    put_u16le(it + 20, uint16_t(blk));
    put_u16le(it + 22, uint16_t(piece));
    put_u16le(it + 24, uint16_t(off));
    put_u16le(it + 26, uint16_t(len));
    put_tup(it + 28, *head);
    memcpy(it + XLOB_DATA_HEAD, data, size_t(len));
    return heap_put_row_item(it, total, sto);
}

int loblet_open_lob(Store* s, long long addr, LobCtlRec& ctl, bool for_write) {
    check_let(s);
    lock(STORE_LOCK_CLASS | s->STORE_NO, LOCK_IX, -1);  // kept by the transaction
    if (store_state(s) != STORE_MAJOR) return LOBLET_NOT_MAJOR;
    uint64_t pos = uint64_t(addr);
    check_pos(pos);
    const int blk = lob_pos_blk(pos), piece = lob_pos_piece(pos);
    HeapBuf b(heap_lock_blk(s, blk, for_write ? BUF_LATCH_X : BUF_LATCH_S));
    auto rec = [&] { return piece_of(b.b->block, piece) + LOB_TUP_SIZE; };
    if (!for_write) {
        lob_ctl_decode(rec(), ctl);
        // Older versions give back the length and the version fields; the pieces and
        // the index positions are always the current ones.
        while (ctl.bi_pos != LOB_NO_BI && !visible(ctl.trans_id)) {
            uint64_t at = ctl.bi_pos;
            auto* item = static_cast<uint8_t*>(read_undo_item(&at, ctl.trans_id));
            if (!item) break;
            bool ok = undo_item_code(item) == UNDO_LOB_CTL;
            if (ok) decode_version(item + 44, ctl);
            mc_free(item);
            if (!ok) break;
        }
        return 0;
    }
    const uint32_t me = my_lock_id();
    for (;;) {
        const uint8_t* r = rec();
        uint32_t lid = uint32_t(r[14]) << 16 | uint32_t(r[15]) << 8 | r[16];
        if (lid == me || !lock_id_active(lid)) break;
        // Another transaction writes this object: wait for it to end, then look again.
        b.release();
        if (wait_unlock(TRANS_LOCK_CLASS | lid, -1) == 0) om_raise(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);
        b.b = heap_lock_blk(s, blk, BUF_LATCH_X);
    }
    uint8_t* r = rec();
    uint64_t writer = get_u48be(r + 8);
    TransCtl* t = heap_trans();
    if (t->iso_level > 1 && writer != t->trans_id && !visible(writer)) {
        b.release();
        om_raise2(ERR_LVL_ERROR, ERR_SERIALIZATION_FAILURE);
    }
    // The write lock is not logged: it means nothing once its transaction has ended.
    r[14] = uint8_t(me >> 16);
    r[15] = uint8_t(me >> 8);
    r[16] = uint8_t(me);
    lob_ctl_decode(r, ctl);
    if (!visible(writer)) ctl.lob_len = 0;
    return 0;
}

namespace {
// Stores a control record (bytes, 120) into the piece its first position names: an undo
// item of the old record unless the flags say new, the record stamped with that undo
// position and the current transaction, the change numbered and logged under the
// page-change mutex (ship, the major's replica sync, goes first), then the bytes.
template <class Ship>
void put_ctl(Store* s, uint8_t* bytes, int flags, Ship ship) {
    uint64_t pos = get_u64le(bytes + 32);
    check_pos(pos);
    const int blk = lob_pos_blk(pos), piece = lob_pos_piece(pos);
    HeapBuf b(heap_lock_blk(s, blk, BUF_LATCH_X));
    uint8_t* r = piece_of(b.b->block, piece) + LOB_TUP_SIZE;
    uint64_t bi = (flags & LOB_F_NEW) ? LOB_NO_BI : undo_reg_lob_ctl(s->STORE_NO, blk, piece, r);
    set_piece_blk(b.b->block, s);
    put_u64le(bytes, bi);
    put_u48be(bytes + 8, my_tid());
    {
        MutexGuard m(heap_page_mutex(s));
        ship();
        number_change(s, b.b, [&](uint64_t chg) { return xlog_lob_ctl(chg, s->STORE_NO, blk, piece, bytes); });
    }
    memcpy(r, bytes, LOB_CTL_SIZE);
}
}  // namespace

int loblet_save_lob_ctl(Store* s, LobCtlRec* ctl, int flags) {
    xlog_wait_barrier();
    check_let(s);
    lock(STORE_LOCK_CLASS | s->STORE_NO, LOCK_IX, -1);
    if (store_state(s) != STORE_MAJOR) return LOBLET_NOT_MAJOR;
    uint8_t bytes[LOB_CTL_SIZE];
    lob_ctl_encode(*ctl, bytes);
    put_ctl(s, bytes, flags, [&] { sync_loblet_save_lob_ctl(s, bytes, flags); });
    ctl->bi_pos = get_u64le(bytes);
    ctl->trans_id = my_tid();
    return 0;
}

namespace {
// Writes cnt bytes at data offset off of a piece of the latched block b: an undo item of
// the old bytes unless the flags say new, the piece head stamped, the change numbered
// and logged under the page-change mutex (ship, the major's replica sync, goes first),
// then the bytes.
template <class Ship>
void put_piece_data(Store* s, Buffer* b, int blk, int piece, int off, const uint8_t* data, int cnt, int flags,
                    Ship ship) {
    uint8_t* p = piece_of(b->block, piece);
    set_piece_blk(b->block, s);
    LobTup head = get_tup(p);
    uint64_t bi = (flags & LOB_F_NEW)
                      ? LOB_NO_BI
                      : undo_reg_replace_lob_data(s->STORE_NO, blk, piece, &head, p + LOB_TUP_SIZE + off, off, cnt);
    LobTup now{bi, my_tid()};
    {
        MutexGuard m(heap_page_mutex(s));
        ship();
        number_change(s, b, [&](uint64_t chg) {
            return xlog_reg_set_lob_data(chg, s->STORE_NO, blk, piece, &now, data, off, cnt);
        });
    }
    put_tup(p, now);
    if (cnt > 0) memcpy(p + LOB_TUP_SIZE + off, data, size_t(cnt));
}
}  // namespace

int loblet_write_data(Store* s, long long* poss, int n, int len, int& written, int flags, const LobSource& src) {
    written = 0;
    xlog_wait_barrier();
    check_let(s);
    lock(STORE_LOCK_CLASS | s->STORE_NO, LOCK_IX, -1);
    if (store_state(s) != STORE_MAJOR) return LOBLET_NOT_MAJOR;
    const int D = lob_piece_data();
    HeapBuf cur;
    int cur_blk = -1;
    for (int i = 0; i < n && written < len; i++) {
        uint64_t pos = uint64_t(poss[i]);
        check_data_pos(pos);
        const int blk = lob_pos_blk(pos), piece = lob_pos_piece(pos), off = lob_pos_off(pos);
        int cnt = len - written < D - off ? len - written : D - off;
        // The chunk is in hand before the block is latched: a source that waits (a pipe)
        // never holds a latch while it waits, and a failed read changes nothing.
        if (src.waits) cur.release();
        const uint8_t* chunk = src.take(src.ctx, cnt);
        latch_for(s, cur, cur_blk, blk, BUF_LATCH_X);
        // The piece that ends the write asks the copies for their acknowledgement; so
        // does the last position when the data outlasts the positions, so a write is
        // always awaited.
        bool last = written + cnt == len || i == n - 1;
        put_piece_data(s, cur.b, blk, piece, off, chunk, cnt, flags,
                       [&] { sync_write_lob_data(s, (long long)pos, chunk, cnt, flags, last); });
        written += cnt;
    }
    return 0;
}

namespace {
struct MemSource {
    const uint8_t* at;
};
const uint8_t* mem_take(void* ctx, int n) {
    auto* m = static_cast<MemSource*>(ctx);
    const uint8_t* p = m->at;
    m->at += n;
    return p;
}
}  // namespace

int loblet_write_data(Store* s, long long* poss, int n, char* data, int len, int& written, int flags) {
    MemSource m{reinterpret_cast<const uint8_t*>(data)};
    return loblet_write_data(s, poss, n, len, written, flags, LobSource{&m, mem_take, false});
}

int loblet_read_data(Store* s, long long* poss, int n, char* buf, int len) {
    check_let(s);
    const int D = lob_piece_data();
    HeapBuf cur;
    int cur_blk = -1;
    int got = 0;
    for (int i = 0; i < n && got < len; i++) {
        uint64_t pos = uint64_t(poss[i]);
        check_data_pos(pos);
        const int blk = lob_pos_blk(pos), piece = lob_pos_piece(pos), off = lob_pos_off(pos);
        int cnt = len - got < D - off ? len - got : D - off;
        latch_for(s, cur, cur_blk, blk, BUF_LATCH_S);
        const uint8_t* p = piece_of(cur.b->block, piece);
        memcpy(buf + got, p + LOB_TUP_SIZE + off, size_t(cnt));
        LobTup head = get_tup(p);
        if (head.bi_pos != LOB_NO_BI && !visible(head.trans_id)) read_lob_bi_data(buf + got, &head, off, cnt);
        got += cnt;
    }
    return got;
}

void read_lob_bi_data(char* buf, LobTup* head, int off, int len) {
    uint64_t tid = head->trans_id, bi = head->bi_pos;
    while (!visible(tid) && bi != LOB_NO_BI) {
        uint64_t at = bi;
        auto* item = static_cast<uint8_t*>(read_undo_item(&at, tid));
        if (!item) return;
        if (undo_item_code(item) != UNDO_LOB_DATA) {
            mc_free(item);
            return;
        }
        int o = get_u16le(item + 44), m = get_u16le(item + 46);
        int from = o > off ? o : off, to = o + m < off + len ? o + m : off + len;
        if (from < to) memcpy(buf + (from - off), item + UNDO_LOB_DATA_HEAD + (from - o), size_t(to - from));
        LobTup older = get_tup(item + 48);
        mc_free(item);
        tid = older.trans_id;
        bi = older.bi_pos;
    }
}

// --- the copy side of replica sync: a change of the major copy repeated on a copy (state
// 2) with the copy's own change numbers and redo and, for control records and data,
// undo in the writer's transaction (joined by the caller). A store in any other state is
// left as it is: a failed copy takes no more changes.
namespace {
// A replay's first steps: a LOB let (ERR_STORE_SWITCHING at level 7 otherwise), after the redo barrier.
void copy_target(Store* s) {
    check_let(s);
    xlog_wait_barrier();
}
bool is_copy(const Store* s) { return store_state(s) == STORE_COPY; }
}  // namespace

int on_sync_lob_alloc_info(Store* s, int free_n, int idx, uint8_t bits) {
    copy_target(s);
    StructLock sl(s, LOCK_X);
    if (!is_copy(s)) return 0;
    if (idx < 0 || idx >= lob_let_blocks() / 2) om_raise(ERR_LVL_SYSEX, ERR_INVALID_BLK, int(2LL * idx + 1));
    HeapBuf b0(heap_lock_blk(s, 0, BUF_LATCH_X));
    set_bmp_byte(s, b0.b, idx, bits, uint32_t(free_n), false);
    return 0;
}

int on_sync_loblet_init_meta(Store* s, long long pos) {
    copy_target(s);
    StructLock sl(s, LOCK_X);
    if (!is_copy(s)) return 0;
    check_pos(uint64_t(pos));
    HeapBuf b(heap_lock_blk(s, lob_pos_blk(uint64_t(pos)), BUF_LATCH_X));
    set_piece_blk(b.b->block, s);
    {
        MutexGuard m(heap_page_mutex(s));
        number_change(s, b.b, [&](uint64_t chg) { return xlog_init_meta(chg, s->STORE_NO, uint64_t(pos)); });
    }
    memset(piece_of(b.b->block, lob_pos_piece(uint64_t(pos))), 0, size_t(lob_piece_size()));
    return 0;
}

int on_sync_loblet_save_lob_ctl(Store* s, const uint8_t* ctl, int flags) {
    copy_target(s);
    lock(STORE_LOCK_CLASS | s->STORE_NO, LOCK_IX, -1);  // kept by the writer's transaction
    if (!is_copy(s)) return 0;
    // the copy's own undo position and the transaction it works in; the rest as it came
    uint8_t bytes[LOB_CTL_SIZE];
    memcpy(bytes, ctl, LOB_CTL_SIZE);
    put_ctl(s, bytes, flags, [] {});
    return 0;
}

int on_sync_reg_lob_idx(Store* s, long long pos, int first, const uint8_t* entries, int n) {
    copy_target(s);
    StructLock sl(s, LOCK_X);
    if (!is_copy(s)) return 0;
    check_pos(uint64_t(pos));
    check_entries(uint64_t(pos), first, n);
    const int blk = lob_pos_blk(uint64_t(pos)), piece = lob_pos_piece(uint64_t(pos));
    HeapBuf b(heap_lock_blk(s, blk, BUF_LATCH_X));
    set_piece_blk(b.b->block, s);
    {
        MutexGuard m(heap_page_mutex(s));
        number_change(s, b.b, [&](uint64_t chg) {
            return xlog_lob_idx(chg, s->STORE_NO, blk, piece, first, entries ? entries : reinterpret_cast<const uint8_t*>(""),
                                nullptr, n);
        });
    }
    if (n > 0) memcpy(piece_of(b.b->block, piece) + LOB_TUP_SIZE + 8 * first, entries, size_t(8 * n));
    return 0;
}

int on_sync_write_lob_data(Store* s, long long pos, const uint8_t* data, int len, int flags) {
    copy_target(s);
    lock(STORE_LOCK_CLASS | s->STORE_NO, LOCK_IX, -1);  // kept by the writer's transaction
    if (!is_copy(s)) return 0;
    check_data_pos(uint64_t(pos));
    const int blk = lob_pos_blk(uint64_t(pos)), piece = lob_pos_piece(uint64_t(pos)), off = lob_pos_off(uint64_t(pos));
    // the bytes must stay inside the piece's data
    if (len < 0 || len > lob_piece_data() - off) om_raise(ERR_LVL_SYSEX, ERR_INVALID_BLK, blk);
    static const uint8_t none = 0;
    if (!data) data = &none;  // a message of 0 bytes hands no pointer
    HeapBuf b(heap_lock_blk(s, blk, BUF_LATCH_X));
    put_piece_data(s, b.b, blk, piece, off, data, len, flags, [] {});
    return 0;
}

// --- redo appliers
namespace {

Store* redo_store(const uint8_t* it, bool& skip) {
    uint32_t no = get_u32le(it + 16);
    Store* s = store_is_tmp_no(no) ? get_tmp_store(no) : get_store(no);
    skip = s && (store_state(s) == STORE_FREE || store_state(s) == STORE_DROPPED);
    return s;
}

void redo_done(Store* s, uint64_t chg) {
    store_raise_lsn(s, chg);
    store_mark_changed(s);
}

// The piece an item names, checked like a live position: replay never writes outside it.
bool redo_piece_ok(int blk, int piece) { return blk >= 1 && blk < lob_let_blocks() && piece >= 0 && piece <= 3; }

// The frame of the appliers that rewrite one piece of an index block: the let and the
// item's change number, the piece and the item's own bounds (ok) checked, the change made
// to the piece, the block typed and stamped, the let's change number moved on.
template <typename Ok, typename Change>
int redo_piece(const void* item, Ok ok, Change change) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    bool skip;
    Store* s = redo_store(it, skip);
    if (!s) return 0;
    if (skip) return 1;
    uint64_t chg = get_u64le(it + 8);
    int blk = int16_t(get_u16le(it + 20)), piece = int16_t(get_u16le(it + 22));
    if (redo_piece_ok(blk, piece) && ok(it)) {
        HeapBuf b(heap_lock_blk(s, blk, BUF_LATCH_X));
        change(piece_of(b.b->block, piece), it);
        set_piece_blk(b.b->block, s);
        blk_set_change_no(b.b->block, chg);
    }
    redo_done(s, chg);
    return 1;
}

}  // namespace

int redo_init_lob_bmp(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    bool skip;
    Store* s = redo_store(it, skip);
    if (!s) return 0;
    if (skip) return 1;
    uint64_t chg = get_u64le(it + 8);
    {
        HeapBuf b(heap_lock_blk(s, 0, BUF_LATCH_X, BUF_NEW_BLK));
        fmt_bmp(b.b->block, s->ENCRY_ID);
        blk_set_change_no(b.b->block, chg);
    }
    redo_done(s, chg);
    return 1;
}

int redo_alloc_lob(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    bool skip;
    Store* s = redo_store(it, skip);
    if (!s) return 0;
    if (skip) return 1;
    uint64_t chg = get_u64le(it + 8);
    int idx = int16_t(get_u16le(it + 22));
    if (idx >= 0 && idx < lob_let_blocks() / 2) {
        HeapBuf b(heap_lock_blk(s, 0, BUF_LATCH_X));
        Block* bk = b.b->block;
        if (blk_change_no(bk) < chg) {
            uint8_t* p = bmp_of(bk);
            // The item keeps the low 16 bits of the count; the high ones are the block's.
            uint32_t old = get_u32le(p + LOB_BMP_FREE_OFF);
            put_u32le(p + LOB_BMP_FREE_OFF, (old & 0xFFFF0000u) | get_u16le(it + 20));
            p[LOB_BMP_OFF + idx] = it[24];
            blk_set_change_no(bk, chg);
        }
    }
    redo_done(s, chg);
    return 1;
}

int redo_init_lob_meta(const void* item) {
    return redo_piece(
        item, [](const uint8_t*) { return true; },
        [](uint8_t* p, const uint8_t*) { memset(p, 0, size_t(lob_piece_size())); });
}

int redo_set_lob_idx(const void* item) {
    return redo_piece(
        item,
        [](const uint8_t* it) {
            int first = int32_t(get_u32le(it + 24)), n = int32_t(get_u32le(it + 28));
            return first >= 0 && n >= 0 && first <= lob_idx_entries() - n;
        },
        [](uint8_t* p, const uint8_t* it) {
            int first = int32_t(get_u32le(it + 24)), n = int32_t(get_u32le(it + 28));
            memcpy(p + LOB_TUP_SIZE + 8 * first, it + XLOB_IDX_HEAD, size_t(8 * n));
        });
}

int redo_set_lob_ctl(const void* item) {
    return redo_piece(
        item, [](const uint8_t*) { return true; },
        [](uint8_t* p, const uint8_t* it) { memcpy(p + LOB_TUP_SIZE, it + 24, LOB_CTL_SIZE); });
}

int redo_lob_data(const void* item) {
    return redo_piece(
        item, [](const uint8_t* it) { return get_u16le(it + 24) + get_u16le(it + 26) <= lob_piece_data(); },
        [](uint8_t* p, const uint8_t* it) {
            int off = get_u16le(it + 24), n = get_u16le(it + 26);
            memcpy(p, it + 28, LOB_TUP_SIZE);
            memcpy(p + LOB_TUP_SIZE + off, it + XLOB_DATA_HEAD, size_t(n));
        });
}

namespace {
// The let an undo item names, when it is still a live copy.
Store* undo_store(const uint8_t* it) {
    uint32_t no = get_u32le(it + 36);
    Store* s = store_is_tmp_no(no) ? get_tmp_store(no) : get_store(no);
    if (!s || (store_type(s) != 2 && store_type(s) != 3)) return nullptr;
    int st = store_state(s);
    return st == STORE_MAJOR || st == STORE_COPY ? s : nullptr;
}
}  // namespace

bool undo_lob_ctl(const void* item, int len) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    if (len < UNDO_LOB_CTL_SIZE) return false;
    Store* s = undo_store(it);
    int blk = int16_t(get_u16le(it + 40)), piece = int16_t(get_u16le(it + 42));
    if (!s || !redo_piece_ok(blk, piece)) return true;
    HeapBuf b(heap_lock_blk(s, blk, BUF_LATCH_X));
    uint8_t* r = piece_of(b.b->block, piece) + LOB_TUP_SIZE;
    memcpy(r, it + 44, LOB_CTL_VERSION_BYTES);
    MutexGuard m(heap_page_mutex(s));
    number_change(s, b.b, [&](uint64_t chg) { return xlog_lob_ctl(chg, s->STORE_NO, blk, piece, r); });
    return true;
}

bool undo_lob_data(const void* item, int len) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    if (len < UNDO_LOB_DATA_HEAD) return false;
    Store* s = undo_store(it);
    int blk = int16_t(get_u16le(it + 40)), piece = int16_t(get_u16le(it + 42));
    int off = get_u16le(it + 44), n = get_u16le(it + 46);
    if (!s || !redo_piece_ok(blk, piece) || off + n > lob_piece_data() || UNDO_LOB_DATA_HEAD + n > len) return true;
    HeapBuf b(heap_lock_blk(s, blk, BUF_LATCH_X));
    uint8_t* p = piece_of(b.b->block, piece);
    memcpy(p, it + 48, LOB_TUP_SIZE);
    memcpy(p + LOB_TUP_SIZE + off, it + UNDO_LOB_DATA_HEAD, size_t(n));
    LobTup head = get_tup(p);
    MutexGuard m(heap_page_mutex(s));
    number_change(s, b.b, [&](uint64_t chg) {
        return xlog_reg_set_lob_data(chg, s->STORE_NO, blk, piece, &head, p + LOB_TUP_SIZE + off, off, n);
    });
    return true;
}

// The object's pieces go back to their lets once everything the transaction wrote
// after the creation is undone (undo runs newest first), the row that referenced the
// object among it. The caller's undo walk traces a failure and goes on; the object then
// stays allocated, as it did before the undo of its creation existed.
bool undo_lob_new(const void* item, int len) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    if (len && len < UNDO_LOB_NEW_SIZE) return false;
    delete_lob((long long)get_u64le(it + 36));
    return true;
}

void reg_loblet_appliers() {
    redo_register_applier(XC_INIT_LOB_BMP, redo_init_lob_bmp);
    redo_register_applier(XC_INIT_LOB_META, redo_init_lob_meta);
    redo_register_applier(XC_ALLOC_LOB, redo_alloc_lob);
    redo_register_applier(XC_LOB_IDX, redo_set_lob_idx);
    redo_register_applier(XC_LOB_CTL, redo_set_lob_ctl);
    redo_register_applier(XC_LOB_DATA, redo_lob_data);
    undo_register_applier(UNDO_LOB_CTL, undo_lob_ctl);
    undo_register_applier(UNDO_LOB_DATA, undo_lob_data);
    undo_register_applier(UNDO_LOB_NEW, undo_lob_new);
}
