// ov_store.cpp: overflow stores: the two tables of 32 stores, their free-block lists and
// the blocks each data store takes, writing, rewriting and reading a chain of pieces,
// giving blocks back, redo items 23, 27 and 30 to 33 with their appliers, and the rows
// of the overflow-store view.
//
// The block header's u32 at 20 holds the block CRC here, so the next-store half of a
// block's link lives in slot 0 of every overflow block: a 4-byte tuple (overflow bit set,
// so no row reader takes it); the next-block half is the header's link at 18.
#include "storage/heap/ov_store.h"

#include <string.h>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/threads/event_centre.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/settings.h"
#include "storage/block/block.h"
#include "storage/buffer/buffer.h"
#include "storage/heap/heap.h"
#include "storage/heap/heap_int.h"
#include "storage/block/row.h"
#include "storage/store/store.h"
#include "types/rows/sysview_row.h"
#include "storage/space/tablespace.h"
#include "storage/store/tmp_store.h"
#include "txn/lock/lock.h"
#include "txn/redo/redo_record.h"
#include "types/value.h"

// Indexed by a tablespace's seq_no. An entry whose SPACE_ID is OV_NO_SPACE is unbound and waits
// for bind_entry. The store's OV_STO_NO and OV_BLK_NO name the first block of its free list; store
// number 0 means the list is empty.
Store* ov_stores[OV_STORE_NUM];
// Same layout for temporary stores. These heads are made anew by init_ov_mgr at each start, since
// save_head does not write them out.
Store* tmp_ov_stores[OV_STORE_NUM];
// Guards an entry's space binding and its free-list head. Both tables draw from the same 32
// mutexes.
static pthread_mutex_t ov_mutex[OV_STORE_NUM];

namespace {

constexpr int XOV_PIECE_HEAD = 30;  // items 23 and 27: the piece from here, 6 bytes spare after it
constexpr int XINIT_OV_SIZE = 20;
constexpr int XAPPEND_OV_SIZE = 32;
constexpr int XDEL_OV_SIZE = 24;
constexpr int XFREE_OV_SIZE = 28;

// Maps a store number to a mutex by its low five bits: numbers 33 and 65 both give mutex 1. The
// mask must match OV_STORE_NUM, or the index could leave the array or some mutexes stay unused.
pthread_mutex_t* ov_lock_of(const Store* h) { return &ov_mutex[h->STORE_NO & 31]; }

Store* any_store(uint32_t n) {
    if (n == 0) return nullptr;
    return store_is_tmp_no(n) ? get_tmp_store(n) : get_store(n);
}

// The low bit of the store type marks a temporary store; for these, logging and control saves are
// skipped throughout this code.
bool is_tmp(const Store* s) { return (store_type(s) & 1) != 0; }

Buffer* lock_chunk_blk(Store* c, int blk, int mode, int flags = 0) { return heap_lock_blk(c, blk, mode, flags); }

// The link of an overflow block: next store in slot 0's tuple, next block in the header.
void get_link(Block* b, uint32_t* sto, int16_t* blk) {
    *sto = 0;
    *blk = int16_t(blk_next(b));
    // A block without a usable slot 0 (no slots, deleted, or a length other than OV_LINK_LEN)
    // reads as the end of the list, because *sto stays 0.
    if (blk_slot_count(b) > 0) {
        uint32_t e = blk_slot(b, 0);
        if (!(e & SLOT_DELETED) && slot_len(e) == OV_LINK_LEN)
            *sto = get_u32le(reinterpret_cast<uint8_t*>(b) + slot_off(e));
    }
    // Block 0 is a real block number, so the end of a chain is told by store number 0 alone; the
    // block half is cleared to match.
    if (*sto == 0) *blk = 0;
}

// An empty overflow block: type 1, the encryptor, the change number and the link.
void format_ov_blk(Block* b, int encry, uint64_t chg, uint32_t next_sto, int16_t next_blk) {
    blk_format(b, BLK_HEAP, encry, chg, false);
    uint8_t link[OV_LINK_LEN];
    put_u32le(link, next_sto);
    // The link takes slot 0, so the first piece put into a fresh overflow block lands in slot 1.
    // Piece addresses built from blk_slot_count depend on this.
    blk_insert_ov_tup(b, 0, link, OV_LINK_LEN);
    blk_set_next(b, next_sto ? next_blk : 0);
}

void save_head(Store* h) {
    if (is_tmp(h)) return;
    save_store_ctl(h, true, false);
}

uint64_t xlog_small(uint8_t* item, int len) { return reg_redo_item(item, uint16_t(len)); }

// The chunk's store number is all that is logged: redo_init_ov_store rebuilds the links of all its
// blocks from that number and the chunk size.
uint64_t xlog_init_ov(uint32_t sto) {
    uint8_t it[XINIT_OV_SIZE] = {};
    put_u16le(it, XC_INIT_OV);
    put_u32le(it + 16, sto);
    return xlog_small(it, sizeof it);
}

// Carries both ends of the new link: the block taken (chunk, blk) and the data store's former
// newest block (prev_sto, prev_blk). redo_append_ov reads the same offsets, so the two must change
// together.
uint64_t xlog_append_ov(uint32_t data_sto, uint32_t chunk, uint32_t prev_sto, int16_t blk, int16_t prev_blk) {
    uint8_t it[XAPPEND_OV_SIZE] = {};
    put_u16le(it, XC_APPEND_OV);
    put_u32le(it + 16, data_sto);
    put_u32le(it + 20, chunk);
    put_u32le(it + 24, prev_sto);
    put_u16le(it + 28, uint16_t(blk));
    put_u16le(it + 30, uint16_t(prev_blk));
    return xlog_small(it, sizeof it);
}

// head_sto and head_blk are the free-list head before the block is pushed. Replay writes them as
// the block's link, so they must be read before the head is moved.
uint64_t xlog_free_ov(uint32_t chunk, uint32_t head_sto, int16_t blk, int16_t head_blk) {
    uint8_t it[XFREE_OV_SIZE] = {};
    put_u16le(it, XC_FREE_OV_BLK);
    put_u32le(it + 16, chunk);
    put_u32le(it + 20, head_sto);
    put_u16le(it + 24, uint16_t(blk));
    put_u16le(it + 26, uint16_t(head_blk));
    return xlog_small(it, sizeof it);
}

uint64_t xlog_piece(uint16_t code, uint64_t chg, uint32_t data_sto, uint32_t ov_sto, int16_t blk, int16_t slot,
                    const void* data, int len) {
    // 30 bytes of head, the piece, then 6 spare bytes: a piece of 100 bytes makes an item of 136,
    // with the data at offsets 30 to 129. The length field is 16 bits wide.
    int total = len + 36;
    HeapItemBuf ib(total);
    uint8_t* it = ib.p;
    put_u16le(it, code);
    put_u64le(it + 8, chg);
    put_u32le(it + 16, data_sto);
    put_u32le(it + 20, ov_sto);
    put_u16le(it + 24, uint16_t(blk));
    put_u16le(it + 26, uint16_t(slot));
    put_u16le(it + 28, uint16_t(len));
    memcpy(it + XOV_PIECE_HEAD, data, size_t(len));
    return heap_put_row_item(it, total, ov_sto);  // the overflow chunk's encryptor, as its blocks
}

// The chunk store of a piece address (the data store itself for high word 0).
Store* chunk_of(Store* p, uint64_t addr) {
    uint32_t c = piece_sto(addr);
    if (c == 0 || c == p->STORE_NO) return p;
    Store* s = any_store(c);
    if (!s) om_raise(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    return s;
}

// Compares the space and the block's place in it, so a block already held is recognised whichever
// store number led to it. Callers use this to avoid latching a block they hold a second time.
bool same_blk(Buffer* b, Store* c, int blk) {
    return b && int(b->space_id) == c->SPACE_ID && int(b->blk_sn) == heap_space_blk(c, blk);
}

// The block's new change number for a piece change, under the data store's mutex.
uint64_t piece_chg(Store* p, Store* c, Block* b) {
    // A piece in the data store's own block draws on the store's LSN, as its rows do; a piece in
    // an overflow chunk counts per block, so a block at 7 goes to 8. Replay compares these numbers
    // with the block's, so they must rise with each change.
    if (c == p) return heap_next_lsn(p);
    return blk_change_no(b) + 1;
}

// Writes the chain from the piece address addr in cur (latched X) as new pieces.
void write_fresh(Store* p, Buffer* caller_block, Buffer* cur, uint64_t addr, char* data, int len) {
    // Each piece is its data followed by the 8-byte address of the next piece, 0 in the last. The
    // address is put into the caller's buffer right behind the data, so the buffer must be
    // readable and writable for HEAP_ADDR_SIZE bytes beyond len.
    int off = 0;
    for (;;) {
        Block* b = cur->block;
        int free = blk_free(b);
        int remain = len - off;
        Buffer* next = nullptr;
        long long naddr = 0;
        int n;
        // 12 bytes are held back, 8 of them for the next address. If each block offers 1000 free
        // bytes, 2500 bytes of data go out as pieces of 988, 988 and 524.
        if (remain > free - 12) {
            n = free - 12;
            // The block is made to look full while the next one is sought. Otherwise alloc_ov
            // could see the space this piece is about to fill and hand back the same block. The
            // true value must return on both paths, since the insert below needs it.
            put_u16le(reinterpret_cast<uint8_t*>(b) + BLK_OFF_FREE, 0);
            try {
                // The next block is reserved before this piece is written, because this piece must
                // store its address. Both blocks stay latched meanwhile.
                next = alloc_ov(p, cur, naddr);
            } catch (...) {
                put_u16le(reinterpret_cast<uint8_t*>(b) + BLK_OFF_FREE, uint16_t(free));
                throw;
            }
            put_u16le(reinterpret_cast<uint8_t*>(b) + BLK_OFF_FREE, uint16_t(free));
        } else {
            n = remain;
        }
        Store* c = chunk_of(p, addr);
        uint8_t keep[HEAP_ADDR_SIZE];
        char* piece = data + off;
        // These bytes are the start of the following piece, or lie beyond the data for the last
        // one. They are saved here and put back after the insert, so that piece and address form
        // one run of memory for the log item and the block.
        memcpy(keep, piece + n, sizeof keep);
        put_u64le(reinterpret_cast<uint8_t*>(piece + n), uint64_t(naddr));
        try {
            // The mutex covers picking the change number, logging it and stamping the block, so
            // for a data store's own blocks the numbers reach the log in the order they were
            // drawn.
            MutexGuard m(heap_page_mutex(p));
            uint64_t chg = piece_chg(p, c, b);
            if (!is_tmp(p))
                buff_changed(cur, xlog_piece(XC_INSERT_OV, chg, p->STORE_NO, c->STORE_NO, piece_blk(addr),
                                             piece_slot(addr), piece, n + HEAP_ADDR_SIZE));
            blk_set_change_no(b, chg);
            blk_insert_ov_tup(b, piece_slot(addr), piece, short(n + HEAP_ADDR_SIZE));
        } catch (...) {
            memcpy(piece + n, keep, sizeof keep);
            if (next && next != cur && next != caller_block) unlock_buff(next, 1, true);
            throw;
        }
        memcpy(piece + n, keep, sizeof keep);
        off += n;
        // The caller's block keeps its latch; other blocks are let go as soon as their piece is
        // written.
        if (cur != caller_block && cur != next) unlock_buff(cur, 1, true);
        if (!naddr) {
            if (next && next != caller_block && next != cur) unlock_buff(next, 1, true);
            return;
        }
        cur = next;
        addr = uint64_t(naddr);
    }
}

void ov_error_trace(Store* p, Store* c, uint64_t addr, Block* b) {
    if (b)
        reg_sys_trace("OV Error", "MSTO=%d, OSTO=%d BLK=%d ROW=%d TUP=%d notup", int(p->STORE_NO), int(c->STORE_NO),
                      int(piece_blk(addr)), int(piece_slot(addr)), blk_slot_count(b));
    else
        reg_sys_trace("OV Error", "MSTO=%d, OSTO=%d BLK=%d ROW=%d TUP=NULL notup", int(p->STORE_NO), int(c->STORE_NO),
                      int(piece_blk(addr)), int(piece_slot(addr)));
}

// The piece at a slot of a latched block, or null.
uint8_t* piece_at(Block* b, int slot, int* len) {
    // Returns null for a slot out of range, a deleted one, or one whose bytes would fall outside
    // the block, so callers can tell a damaged chain from a piece. The pointer is good only while
    // the block stays latched.
    if (slot < 0 || slot >= blk_slot_count(b)) return nullptr;
    uint32_t e = blk_slot(b, slot);
    if (e & SLOT_DELETED) return nullptr;
    int off = slot_off(e), l = slot_len(e);
    if (off < BLK_HEADER_SIZE || off + l > g_blk_size) return nullptr;
    *len = l;
    return reinterpret_cast<uint8_t*>(b) + off;
}

Store* ov_table_entry(Tablespace* ts, bool tmp) {
    Store** tab = tmp ? tmp_ov_stores : ov_stores;
    // seq_no is a hint and is trusted only if the entry still carries this space's id; otherwise
    // the table is searched and the hint corrected.
    if (ts->seq_no >= 0 && ts->seq_no < OV_STORE_NUM && tab[ts->seq_no] && tab[ts->seq_no]->SPACE_ID == ts->id)
        return tab[ts->seq_no];
    for (int i = 0; i < OV_STORE_NUM; i++)
        if (tab[i] && tab[i]->SPACE_ID == ts->id) {
            ts->seq_no = int16_t(i);
            return tab[i];
        }
    return nullptr;
}

// Binds the first free entry of a table to ts; null when every entry is bound.
Store* bind_entry(Tablespace* ts, bool tmp) {
    Store** tab = tmp ? tmp_ov_stores : ov_stores;
    for (int i = 0; i < OV_STORE_NUM; i++) {
        Store* h = tab[i];
        if (!h) continue;
        // The binding is tested under the entry's mutex, so two threads cannot both claim the same
        // free entry.
        MutexGuard g(ov_lock_of(h));
        if (h->SPACE_ID != OV_NO_SPACE) continue;
        h->SPACE_ID = ts->id;
        ts->seq_no = int16_t(i);
        save_head(h);
        return h;
    }
    return nullptr;
}

Store* make_entry(int type, uint16_t space) {
    Store* h = create_store(0, type, STORE_MAJOR, sys_encry_id(), 0, 0, 0);
    // A new head starts with an empty free list; its first chunk is taken in append_ov, on first
    // use.
    h->SPACE_ID = space;
    h->OV_STO_NO = 0;
    h->OV_BLK_NO = 0;
    save_head(h);
    return h;
}

}  // namespace

void init_ov_mgr() {
    for (auto& m : ov_mutex) pthread_mutex_init(&m, nullptr);
    // A first store with a nonzero SPACE_ID means the heads exist from an earlier start.
    Store* first = store_rec(FIRST_STORE_NO);
    bool existing = first && first->SPACE_ID != 0;
    if (existing) {
        for (int i = 0; i < OV_STORE_NUM; i++) {
            // Entry i is looked up as store FIRST_STORE_NO + i, so this relies on the 32 heads
            // having been created with consecutive numbers.
            Store* h = store_rec(FIRST_STORE_NO + uint32_t(i));
            ov_stores[i] = h;
            if (!h || h->SPACE_ID == OV_NO_SPACE || h->SPACE_ID >= MAX_SPACE_NUM) continue;
            Tablespace* ts = all_spaces[h->SPACE_ID];
            // The saved head decides: a space whose seq_no disagrees with the table is brought
            // into line.
            if (ts && ts->seq_no != i) {
                ts->seq_no = int16_t(i);
                reg_sys_trace("OV", "repair space(%d) seq_no to %d", int(ts->id), i);
            }
        }
    } else {
        // With 3 data spaces, entries 0 to 2 are bound and 3 to 31 are left as OV_NO_SPACE for
        // spaces added later.
        for (int i = 0; i < OV_STORE_NUM; i++)
            ov_stores[i] = make_entry(0, i < data_space_num ? data_spaces[i]->id : OV_NO_SPACE);
        for (int i = 0; i < data_space_num && i < OV_STORE_NUM; i++) data_spaces[i]->seq_no = int16_t(i);
    }
    for (int i = 0; i < OV_STORE_NUM; i++) {
        tmp_ov_stores[i] = make_entry(1, i < temp_space_num ? temp_spaces[i]->id : OV_NO_SPACE);
        if (i < temp_space_num) temp_spaces[i]->seq_no = int16_t(i);
    }
}

void init_ov_mgr4new_space(Tablespace* ts) {
    // A full table is not reported here. ov_store_of tries to bind again when a store of this
    // space first needs an overflow block.
    if (ts->kind == SPACE_DATA) bind_entry(ts, false);
    else if (ts->kind == SPACE_TEMP) bind_entry(ts, true);
}

// Finds the free-list head for p's space, binding an entry if the space has none yet. Null means
// an unusable space number or no free entry; append_ov passes that on and alloc_ov raises
// ERR_DISK_SPACE.
Store* ov_store_of(Store* p) {
    if (p->SPACE_ID == 0 || p->SPACE_ID >= MAX_SPACE_NUM) return nullptr;
    Tablespace* ts = all_spaces[p->SPACE_ID];
    if (!ts) return nullptr;
    bool tmp = is_tmp(p);
    Store* h = ov_table_entry(ts, tmp);
    return h ? h : bind_entry(ts, tmp);
}

// Moves one block from the space's free list to the front of p's own chain and returns it latched
// X, owned by the caller. An empty free list is first refilled with a whole new chunk. The head's
// mutex is held throughout, so two stores cannot take the same block.
Buffer* append_ov(Store* p) {
    Store* h = ov_store_of(p);
    if (!h) return nullptr;
    const bool tmp = is_tmp(p);
    const int bpc = heap_blks_per_chunk();
    MutexGuard g(ov_lock_of(h));
    if (h->OV_STO_NO == 0) {
        Store* c = nullptr;
        try {
            c = tmp ? append_tmp_store(h, p->SPACE_ID) : append_store(h, p->SPACE_ID);
        } catch (const OMEx& e) {
            // Failures up to ERR_LVL_ERROR become a null result, which alloc_ov turns into a
            // disk-space error; graver ones go up unchanged.
            if (e.level > ERR_LVL_ERROR) throw;
            return nullptr;
        }
        if (!c) return nullptr;
        // One item stands for the whole chunk, and its position is stamped on all the chunk's
        // buffers below.
        uint64_t pos = tmp ? 0 : xlog_init_ov(c->STORE_NO);
        for (int i = 0; i < bpc; i++) {
            HeapBuf b(lock_chunk_blk(c, i, BUF_LATCH_X, BUF_NEW_BLK));
            bool last = i + 1 == bpc;
            // Links the chunk's blocks in order: with 8 blocks, block 0 points to 1 and so on up
            // to 7, whose link of 0 ends the list.
            format_ov_blk(b.b->block, c->ENCRY_ID, 0, last ? 0 : c->STORE_NO, last ? 0 : int16_t(i + 1));
            buff_changed(b.b, pos);
        }
        h->OV_STO_NO = c->STORE_NO;
        h->OV_BLK_NO = 0;
        if (h->SPACE_ID != p->SPACE_ID) {
            h->SPACE_ID = p->SPACE_ID;
            reg_sys_trace("OV", "repair ov_head(%d) space %d", int(h->STORE_NO), int(p->SPACE_ID));
        }
        save_head(h);
    }
    Store* c = any_store(h->OV_STO_NO);
    if (!c) return nullptr;
    int16_t blk = h->OV_BLK_NO;
    HeapBuf b(lock_chunk_blk(c, blk, BUF_LATCH_X));
    Block* bk = b.b->block;
    uint32_t nsto;
    int16_t nblk;
    // The link must be read before format_ov_blk overwrites it below: it is the new free-list
    // head.
    get_link(bk, &nsto, &nblk);
    h->OV_STO_NO = nsto;
    h->OV_BLK_NO = nblk;
    save_head(h);
    uint32_t prev_sto = p->OV_STO_NO;
    int16_t prev_blk = p->OV_BLK_NO;
    // The same link field now serves p's chain and points to p's previous newest block. The change
    // number is carried over rather than reset, so later pieces get numbers above those of the
    // block's earlier use.
    format_ov_blk(bk, blk_encry_id(bk), blk_change_no(bk), prev_sto, prev_blk);
    p->OV_STO_NO = c->STORE_NO;
    p->OV_BLK_NO = blk;
    if (!tmp) save_store_ctl(p, false, false);
    if (!tmp) buff_changed(b.b, xlog_append_ov(p->STORE_NO, c->STORE_NO, prev_sto, blk, prev_blk));
    // Clearing b.b keeps HeapBuf from releasing the latch, which passes to the caller.
    Buffer* out = b.b;
    b.b = nullptr;
    return out;
}

// Finds room for a piece and returns the block latched X, with the address the piece will have.
// Among p's existing blocks only the newest is tried. The slot in addr is the block's current slot
// count, so it holds only while the latch is kept and nothing else is inserted.
Buffer* alloc_ov(Store* p, Buffer* held, long long& addr) {
    if (p->OV_STO_NO != 0) {
        Store* c = any_store(p->OV_STO_NO);
        if (c) {
            // The result may be held itself, so callers must compare the two before unlocking
            // either.
            if (same_blk(held, c, p->OV_BLK_NO)) {
                if (blk_free(held->block) >= OV_MIN_FREE) {
                    addr = (long long)piece_addr(c->STORE_NO, p->OV_BLK_NO, blk_slot_count(held->block));
                    return held;
                }
            } else {
                Buffer* b = lock_chunk_blk(c, p->OV_BLK_NO, BUF_LATCH_X);
                if (blk_free(b->block) >= OV_MIN_FREE) {
                    addr = (long long)piece_addr(c->STORE_NO, p->OV_BLK_NO, blk_slot_count(b->block));
                    return b;
                }
                unlock_buff(b, 1, true);
            }
        }
    }
    Buffer* b = append_ov(p);
    if (!b) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
    // append_ov has just made the new block p's newest, so p's fields name it here.
    addr = (long long)piece_addr(p->OV_STO_NO, p->OV_BLK_NO, blk_slot_count(b->block));
    return b;
}

// Returns the address of the first piece, which the caller must keep to find the data again. As in
// write_fresh, data needs HEAP_ADDR_SIZE spare bytes behind len.
uint64_t insert_ov(Store* p, char* data, int len) {
    long long addr;
    Buffer* b = alloc_ov(p, nullptr, addr);
    write_fresh(p, nullptr, b, uint64_t(addr), data, len);
    return uint64_t(addr);
}

// Overwrites a chain in place, going on with new pieces if it is too short for len. With fresh
// set, addr is a reserved address with no piece behind it yet. On a normal return caller_block is
// still latched, while first_block, if it is another block, has been released.
void replace_ov(Store* p, Buffer* caller_block, Buffer* first_block, long long addr, char* data, int len, bool fresh) {
    if (fresh) {
        write_fresh(p, caller_block, first_block, uint64_t(addr), data, len);
        return;
    }
    // A damaged chain is refused before anything is rewritten.
    {
        uint64_t a = uint64_t(addr);
        Buffer* cur = first_block;
        int off = 0;
        while (off < len) {
            Store* c = chunk_of(p, a);
            int m;
            uint8_t* t = piece_at(cur->block, piece_slot(a), &m);
            // A piece with no data beyond its address field would leave off unchanged and the walk
            // without progress, so it counts as damage too.
            if (!t || m <= HEAP_ADDR_SIZE) {
                ov_error_trace(p, c, a, cur->block);
                if (cur != first_block) unlock_buff(cur, 1, true);
                om_raise(ERR_LVL_SYSEX, ERR_BAD_OVERFLOW_DATA);
            }
            // The rest fits into this piece, so the pieces behind it will not be touched and need
            // no check.
            if (len - off <= m - HEAP_ADDR_SIZE) break;
            off += m - HEAP_ADDR_SIZE;
            uint64_t N = get_u64le(t + m - HEAP_ADDR_SIZE);
            // A chain that ends early is no damage: the second pass adds fresh pieces for what is
            // left.
            if (N == 0) break;
            Store* nc = chunk_of(p, N);
            // The check only reads, so a shared latch will do here; the second pass takes the
            // blocks again with X.
            Buffer* nb = same_blk(cur, nc, piece_blk(N)) ? cur : heap_lock_blk(nc, piece_blk(N), BUF_LATCH_S);
            if (cur != first_block && cur != nb) unlock_buff(cur, 1, true);
            cur = nb;
            a = N;
        }
        if (cur != first_block) unlock_buff(cur, 1, true);
    }
    uint64_t a = uint64_t(addr);
    Buffer* cur = first_block;
    int off = 0;
    while (off < len) {
        Store* c = chunk_of(p, a);
        Block* b = cur->block;
        int m = 0;
        uint8_t* t = piece_at(b, piece_slot(a), &m);
        int remain = len - off;
        char* piece = data + off;
        Buffer* next = nullptr;
        // The old next address has to be read before the piece is overwritten.
        uint64_t N = get_u64le(t + m - HEAP_ADDR_SIZE);
        int n;
        bool go_fresh = false;
        long long naddr = 0;
        if (remain <= m - HEAP_ADDR_SIZE) {
            n = remain;
        } else {
            n = m - HEAP_ADDR_SIZE;
            if (N != 0) {
                Store* nc = chunk_of(p, N);
                next = same_blk(cur, nc, piece_blk(N)) ? cur : heap_lock_blk(nc, piece_blk(N), BUF_LATCH_X);
                naddr = (long long)N;
            } else {
                // The old chain is used up. The new block can be cur itself if that has room,
                // which is why the unlock below compares cur with next.
                next = alloc_ov(p, cur, naddr);
                go_fresh = true;
            }
        }
        // The address field is rewritten only when the data fills the piece. For a piece of 108
        // bytes, 40 remaining bytes give wlen 40, while 100 give wlen 108 and an address of 0,
        // which ends the chain there.
        int wlen = n < m - HEAP_ADDR_SIZE ? n : m;
        uint8_t keep[HEAP_ADDR_SIZE] = {};
        if (wlen == m) {
            memcpy(keep, piece + n, sizeof keep);
            put_u64le(reinterpret_cast<uint8_t*>(piece + n), uint64_t(naddr));
        }
        {
            MutexGuard mg(heap_page_mutex(p));
            uint64_t chg = piece_chg(p, c, b);
            if (!is_tmp(p))
                buff_changed(cur, xlog_piece(XC_REPLACE_OV, chg, p->STORE_NO, c->STORE_NO, piece_blk(a), piece_slot(a),
                                             piece, wlen));
            blk_set_change_no(b, chg);
            blk_replace_nth_tup(b, piece_slot(a), piece, short(wlen));
        }
        if (wlen == m) memcpy(piece + n, keep, sizeof keep);
        off += n;
        if (cur != caller_block && cur != next) unlock_buff(cur, 1, true);
        if (!next) break;
        if (go_fresh) {
            // The address of the first fresh piece is already stored in the piece just written, so
            // write_fresh must start at exactly that slot.
            write_fresh(p, caller_block, next, uint64_t(naddr), data + off, len - off);
            break;
        }
        cur = next;
        a = N;
    }
}

// Returns the number of bytes copied. A broken chain, or one that ends early, is not raised but
// gives a count below len, so callers must compare the two. One block is latched at a time.
int copy_ov_data(Store* p, long long addr, char* dst, int len) {
    if (addr == 0 || len <= 0) return 0;
    uint64_t a = uint64_t(addr);
    int got = 0;
    while (got < len) {
        Store* c = chunk_of(p, a);
        HeapBuf b(heap_lock_blk(c, piece_blk(a), BUF_LATCH_S));
        Block* bk = b.b->block;
        int slot = piece_slot(a);
        if (slot < 0 || slot >= blk_slot_count(bk)) {
            ov_error_trace(p, c, a, bk);
            break;
        }
        int m = 0;
        uint8_t* t = piece_at(bk, slot, &m);
        if (!t) {
            ov_error_trace(p, c, a, nullptr);
            break;
        }
        if (m <= HEAP_ADDR_SIZE) {
            reg_sys_trace("OV Error", "MSTO=%d, OSTO=%d BLK=%d ROW=%d LEN=%d nodata", int(p->STORE_NO),
                          int(c->STORE_NO), int(piece_blk(a)), slot, m);
            break;
        }
        int dl = m - HEAP_ADDR_SIZE;
        int rest = len - got;
        // For 2500 bytes in pieces of 988, 988 and 524, the first two take this branch and follow
        // the address. The third has dl equal to rest, so it takes the other one and its address
        // is not read.
        if (dl < rest) {
            memcpy(dst + got, t, size_t(dl));
            got += dl;
            a = get_u64le(t + dl);
            if (a == 0) break;
        } else {
            memcpy(dst + got, t, size_t(rest));
            got += rest;
        }
    }
    return got;
}

// Walks a store's chain from the given block and pushes each block onto the free list of its
// chunk's head. With g_ov_reuse off nothing is given back. If a store or its space cannot be used,
// the walk stops and the remaining blocks stay off the list.
void free_ov_blk_chain(uint32_t sto_no, int16_t blk) {
    while (g_ov_reuse && sto_no != 0) {
        Store* c = any_store(sto_no);
        if (!c || (c->flags_b & STO_MEDIA_ERROR) || c->SPACE_ID >= MAX_SPACE_NUM || !all_spaces[c->SPACE_ID]) return;
        // The first store of a chain has no predecessor and is the head itself; in the others
        // HEAD_TAIL_NO names the head.
        uint32_t head_no = c->PREV_NO == 0 ? c->STORE_NO : c->HEAD_TAIL_NO;
        Store* h = any_store(head_no);
        if (!h) return;
        // Mutex first, then block latch, the same order as in append_ov; taking them the other way
        // round could deadlock.
        MutexGuard g(ov_lock_of(h));
        HeapBuf b(heap_lock_blk(c, blk, BUF_LATCH_X));
        Block* bk = b.b->block;
        uint32_t nsto;
        int16_t nblk;
        // The next block of the chain must be saved now, because the format below replaces the
        // link with the free-list one.
        get_link(bk, &nsto, &nblk);
        if (!is_tmp(c)) buff_changed(b.b, xlog_free_ov(c->STORE_NO, h->OV_STO_NO, blk, h->OV_BLK_NO));
        // Push: with the list head at store 40 block 3, freeing store 41 block 5 links that block
        // to (40, 3) and then makes (41, 5) the head.
        format_ov_blk(bk, blk_encry_id(bk), blk_change_no(bk), h->OV_STO_NO, h->OV_BLK_NO);
        b.release();
        h->OV_STO_NO = c->STORE_NO;
        h->OV_BLK_NO = blk;
        if (!is_tmp(h)) save_store_ctl(h, false, false);
        g.unlock();
        sto_no = nsto;
        blk = nblk;
    }
}

uint64_t xlog_reg_insert_ov(uint64_t chg, uint32_t data_sto, uint32_t ov_sto, int16_t blk, int16_t slot,
                            const void* data, int len) {
    return xlog_piece(XC_INSERT_OV, chg, data_sto, ov_sto, blk, slot, data, len);
}

uint64_t xlog_reg_del_ov(uint64_t chg, uint32_t chunk_sto, int16_t blk, int16_t slot) {
    uint8_t it[XDEL_OV_SIZE] = {};
    put_u16le(it, XC_DEL_OV);
    put_u64le(it + 8, chg);
    put_u32le(it + 16, chunk_sto);
    put_u16le(it + 20, uint16_t(blk));
    put_u16le(it + 22, uint16_t(slot));
    return xlog_small(it, sizeof it);
}

namespace {
// Shared replay of piece inserts and rewrites. Returns 0 if either store cannot be found, and 1
// when the item is done or no longer matters.
int redo_piece(const void* item, bool insert) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    Store* p = any_store(get_u32le(it + 16));
    Store* c = any_store(get_u32le(it + 20));
    if (!p || !c) return 0;
    int st = store_state(c);
    // The blocks of a freed or dropped store may already serve another one, so nothing is applied.
    if (st == STORE_FREE || st == STORE_DROPPED) return 1;
    uint64_t chg = get_u64le(it + 8);
    int16_t blk = int16_t(get_u16le(it + 24));
    int16_t slot = int16_t(get_u16le(it + 26));
    // This length takes in the next-piece address at the end, as logged, so the bytes go in
    // unchanged.
    int n = get_u16le(it + 28);
    HeapBuf b(heap_lock_blk(c, blk, BUF_LATCH_X));
    Block* bk = b.b->block;
    // A block that already carries this change or a later one is left alone, so an item can be
    // replayed again without inserting the piece twice.
    if (blk_type(bk) == BLK_HEAP && blk_change_no(bk) < chg) {
        void* d = const_cast<uint8_t*>(it + XOV_PIECE_HEAD);
        if (insert) blk_insert_ov_tup(bk, slot, d, short(n));
        else blk_replace_nth_tup(bk, slot, d, short(n));
        blk_set_change_no(bk, chg);
    }
    b.release();
    // Only pieces in the data store's own blocks were numbered from its LSN. Chunk blocks count
    // for themselves, and their numbers must not reach the store's LSN.
    if (p == c) {
        if (p->LSN < chg) p->LSN = chg;
        store_mark_changed(p);
    }
    return 1;
}
}  // namespace

int redo_insert_ov(const void* item) { return redo_piece(item, true); }
int redo_replace_ov(const void* item) { return redo_piece(item, false); }

int redo_init_ov_store(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    Store* c = any_store(get_u32le(it + 16));
    if (!c) return 0;
    int bpc = heap_blks_per_chunk();
    for (int i = 0; i < bpc; i++) {
        HeapBuf b(heap_lock_blk(c, i, BUF_LATCH_X, BUF_NEW_BLK));
        bool last = i + 1 == bpc;
        // Must build the same links as append_ov, since later items were logged against that
        // layout.
        format_ov_blk(b.b->block, c->ENCRY_ID, 0, last ? 0 : c->STORE_NO, last ? 0 : int16_t(i + 1));
    }
    return 1;
}

int redo_append_ov(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    Store* p = any_store(get_u32le(it + 16));
    Store* c = any_store(get_u32le(it + 20));
    if (!p || !c) return 0;
    int16_t blk = int16_t(get_u16le(it + 28));
    {
        HeapBuf b(heap_lock_blk(c, blk, BUF_LATCH_X));
        // Formats with no change-number test and starts the block at 0. Piece items logged after
        // it carry at least 1, so they pass the test in redo_piece and fill the block again.
        format_ov_blk(b.b->block, c->ENCRY_ID, 0, get_u32le(it + 24), int16_t(get_u16le(it + 30)));
    }
    p->OV_STO_NO = c->STORE_NO;
    p->OV_BLK_NO = blk;
    save_store_ctl(p, false, false);
    return 1;
}

int redo_del_ov(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    Store* c = any_store(get_u32le(it + 16));
    if (!c) return 0;
    // The blocks of a freed or dropped store may belong to another store by now.
    int st = store_state(c);
    if (st == STORE_FREE || st == STORE_DROPPED) return 1;
    uint64_t chg = get_u64le(it + 8);
    {
        HeapBuf b(heap_lock_blk(c, int16_t(get_u16le(it + 20)), BUF_LATCH_X));
        Block* bk = b.b->block;
        int slot = int16_t(get_u16le(it + 22));
        if (blk_type(bk) == BLK_HEAP && blk_change_no(bk) < chg) {
            // A slot that is missing or already deleted is passed over, but the block still takes
            // the change number.
            if (slot >= 0 && slot < blk_slot_count(bk) && !(blk_slot(bk, slot) & SLOT_DELETED))
                blk_delete_nth_tup(bk, slot);
            blk_set_change_no(bk, chg);
        }
    }
    // A heap store's own pieces take its change number: the store's must not fall behind
    // its blocks', or its next change would look older than the block to a later replay.
    if (c->LSN < chg) c->LSN = chg;
    store_mark_changed(c);
    return 1;
}

int redo_free_ov_blk(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    Store* c = any_store(get_u32le(it + 16));
    if (!c) return 0;
    // Finds the head by the same rule as free_ov_blk_chain.
    uint32_t head_no = c->PREV_NO == 0 ? c->STORE_NO : c->HEAD_TAIL_NO;
    Store* h = any_store(head_no);
    if (!h) return 0;
    int16_t blk = int16_t(get_u16le(it + 24));
    {
        HeapBuf b(heap_lock_blk(c, blk, BUF_LATCH_X));
        // The link comes from the item, not from the head's present fields, so the result does not
        // depend on how far the head had been saved.
        format_ov_blk(b.b->block, c->ENCRY_ID, 0, get_u32le(it + 20), int16_t(get_u16le(it + 26)));
    }
    h->OV_STO_NO = c->STORE_NO;
    h->OV_BLK_NO = blk;
    save_store_ctl(h, false, false);
    return 1;
}

// Makes a row for each head in ov_stores and for each chunk store chained behind it by NEXT_NO;
// temporary heads are not listed. Rows of one head are built under its mutex, so its free-list
// position does not move meanwhile.
void sys_ov_stores_rows_maker(MemCtx* mem, XVector<SRow*>& rows) {
    using namespace sysview;
    RowRecord r(OV_VIEW_COLS);
    for (int i = 0; i < OV_STORE_NUM && ov_stores[i]; i++) {
        Store* h = ov_stores[i];
        MutexGuard g(ov_lock_of(h));
        int guard = 0;
        // The guard bounds the walk, so a chain that loops back on itself cannot hang the view.
        for (Store* s = h; s && guard < STORE_MAX_BATCHES; guard++) {
            bool head = s == h;
            uint32_t tail = 0;
            // The last store's number is shown in the head's row alone and is found by walking the
            // chain, with the same bound.
            if (head) {
                Store* t = h;
                for (int k = 0; t->NEXT_NO && k < STORE_MAX_BATCHES; k++) {
                    Store* nx = store_rec(t->NEXT_NO);
                    if (!nx) break;
                    t = nx;
                }
                tail = t->STORE_NO;
            }
            set_int(r.col(0), my_node_id);
            set_int(r.col(1), s->STORE_NO);
            set_int(r.col(2), head ? 0 : h->STORE_NO);
            set_int(r.col(3), head ? tail : 0);
            set_int(r.col(4), s->PREV_NO);
            set_int(r.col(5), s->NEXT_NO);
            set_int(r.col(6), 0);
            set_int(r.col(7), s->CHUNK_NO);
            set_int(r.col(8), g_blk_size);
            set_int(r.col(9), heap_blks_per_chunk());
            OMVar* sp = r.col(10);
            var_set_fixed(sp, 2);
            sp->val.i2 = int16_t(s->SPACE_ID);
            set_int(r.col(11), s->HOT_BLK_NO);
            set_int(r.col(12), s->ROOT_BLK_NO);
            set_int(r.col(13), store_type(s));
            set_int(r.col(14), store_state(s));
            set_int(r.col(15), s->ROW_NUM);
            set_int(r.col(16), s->DEL_NUM);
            set_bigint(r.col(17), int64_t(s->LSN));
            set_bool(r.col(18), (store_flags_a(s) & STO_DELAY_DROP) != 0);
            set_bool(r.col(19), (s->flags_b & STO_MEDIA_ERROR) != 0);
            // Chunk rows show their head's number here, while the head's own row shows 0.
            set_int(r.col(20), head ? s->OV_STO_NO : 0);
            set_int(r.col(21), head ? s->OV_BLK_NO : 0);
            rows.append(make_srow(mem, r.rec));
            s = s->NEXT_NO ? store_rec(s->NEXT_NO) : nullptr;
        }
    }
}
