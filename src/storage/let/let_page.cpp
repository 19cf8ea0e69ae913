// let_page.cpp: what every let operation shares: bounded readers of let pages and rows,
// the store lock guard, latches, redo item builders and the page changes the operations and
// the appliers make alike. A page row is read only after its slot and its stored length were
// checked against the block (storage/btree/DESIGN-btlet.md "B-tree lets", T3).
#include <stdio.h>

#include <vector>

#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/threads/event_centre.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/sv_assert.h"
#include "core/byte_order.h"
#include "storage/let/let.h"
#include "storage/let/let_test_hooks.h"
#include "storage/file/space_table.h"
#include "storage/store/store.h"
#include "txn/lock/lock.h"
#include "txn/redo_codes.h"
#include "txn/redo/redo_record.h"


// Gives let operations their common steps: latch a page of the store's chunk, check it, build the
// redo item of a change, register it and change the page. The page functions neither log nor mark
// the buffer, except init_let_pages, which takes the log position and marks both its pages; for
// the others that is left to the caller. Rows, let headers and redo items are allocated in
// curr_mem() and belong to the caller. A block number or page that fails a check ends in
// raise_blk, which does not return. This first variable and the next are null unless set, and are
// tested before each call.
void (*test_btlet_redo_hook)(const uint8_t* item, int len) = nullptr;
void (*test_let_raise_hook)(uint32_t store_no) = nullptr;

// Each entry takes two cells, block below slot. A descent that would overflow the cells is
// reported as an error of the block it had reached, so links that go round in a circle end here
// instead of writing past the array.
void VStack::push(const Store* s, int blk, int slot) {
    if (depth + 2 > VSTACK_CELLS) bt::raise_blk(s, blk);
    cells[depth++] = blk;
    cells[depth++] = slot;
}

// Takes the cells in the reverse order of push. On an empty stack it returns false and leaves blk
// and slot as they were.
bool VStack::pop(int& blk, int& slot) {
    if (depth < 2) return false;
    slot = cells[--depth];
    blk = cells[--depth];
    return true;
}


namespace bt {


int blk_bytes() { return g_blk_size; }
int chunk_blocks() { return space_cpb(); }

// Lays a row out as head bytes, n i16 offsets, then the column data. A null column stores the
// negated position its data would have had, so its neighbours' bounds can still be computed. With
// head 8 and columns "abc", null, "de", the data starts at 14, the offsets are 14, -17, 17 and the
// length is 19. Apart from the length at len_at, the head is left zero for the caller to fill.
uint8_t* make_row(int head, int len_at, const void* const* cols, const int* lens, int n) {
    int len = head + 2 * n;
    for (int i = 0; i < n; i++) len += cols[i] ? lens[i] : 0;
    auto* r = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t(len)));
    put_i16(r + len_at, len);
    int at = head + 2 * n;
    for (int i = 0; i < n; i++) {
        if (!cols[i]) {
            put_i16(r + head + 2 * i, -at);
            continue;
        }
        put_i16(r + head + 2 * i, at);
        memcpy(r + at, cols[i], size_t(lens[i]));
        at += lens[i];
    }
    return r;
}

void raise_blk(const Store* s, int blk) {
    report_store_error(int64_t(s->GSTO_NO), int(s->STORE_NO), int16_t(ERR_BLK_ERROR));
    om_raise(ERR_LVL_SYSEX, ERR_BLK_ERROR, my_node_id, int(s->STORE_NO), blk);
    __builtin_unreachable();
}

// Differs from raise_blk only in the level: ERR_LVL_ERROR instead of ERR_LVL_SYSEX. The store
// error is reported first in both, because om_raise does not come back.
void raise_chain(const Store* s, int blk) {
    report_store_error(int64_t(s->GSTO_NO), int(s->STORE_NO), int16_t(ERR_BLK_ERROR));
    om_raise(ERR_LVL_ERROR, ERR_BLK_ERROR, my_node_id, int(s->STORE_NO), blk);
    __builtin_unreachable();
}

// A fresh block is latched exclusively whatever mode was asked, and without the page check, since
// its old content is about to be formatted over.
Buffer* latch(const Store* s, int blk, int mode, bool fresh) {
    Buffer* b = nullptr;
    // Block numbers often come from a page's links. One outside the chunk would give the address
    // of another chunk's block: with 128 blocks a chunk, block 130 of chunk 3 is block 2 of chunk
    // 4.
    if (blk >= 0 && blk < chunk_blocks())
        b = lock_space_buff(s->SPACE_ID, s->CHUNK_NO * chunk_blocks() + blk, fresh ? BUF_LATCH_X : mode,
                            fresh ? BUF_NEW_BLK | BUF_NO_CHECK : 0);
    if (!b) raise_blk(s, blk);
    return b;
}

// Header, slot array (4 bytes a slot, at the block's end) and free space must fit in the block
// together. item_split2_of subtracts the same numbers, and a page that fails here could give it a
// negative length.
bool page_fits(const Block* b) {
    int k = blk_slot_count(b), f = blk_free(b), B = blk_bytes();
    return k >= 0 && f >= 0 && BLK_HEADER_SIZE + 4 * k + f <= B;
}

// The latch is given back before raising, because the caller never receives the buffer and could
// not release it.
Buffer* latch_checked(const Store* s, int blk, int mode, bool (*ok)(const Block* b)) {
    Buffer* b = latch(s, blk, mode);
    if (!ok(b->block)) {
        unlock_buff(b, 1, true);
        raise_blk(s, blk);
    }
    return b;
}

// Starts at block 1, the first leaf, and ends at a link below 1. Only one leaf is latched at a
// time.
void walk_leaves(const Store* s, Buffer* (*latch_leaf)(const Store* s, int blk, int mode), LeafVisit visit, void* ctx) {
    int blk = 1, visited = 0;
    while (blk >= 1) {
        // A chain of distinct blocks cannot be longer than the chunk, so a higher count means that
        // the links form a loop.
        if (blk >= chunk_blocks() || ++visited > chunk_blocks()) raise_blk(s, blk);
        Buffer* b = latch_leaf(s, blk, BUF_LATCH_S);
        int next;
        try {
            visit(ctx, blk, b->block);
            // The link is read while the leaf is still latched; after the release the buffer may
            // hold something else.
            next = blk_next(b->block);
        } catch (...) {
            unlock_buff(b, 1, true);
            throw;
        }
        unlock_buff(b, 1, true);
        blk = next;
    }
}

// Finds column i's bytes: they end where column i + 1 starts, or at the row's length for the last
// one. In a 19-byte row with hdr 8 and offsets 14, -17, 17, column 0 is bytes 14 to 16, column 1
// is null and column 2 is bytes 17 and 18. p and cl are set only when it returns true.
bool row_col(const uint8_t* row, int len, int hdr, int n, int i, const uint8_t*& p, int& cl) {
    int o = get_i16(row + hdr + 2 * i);
    int start = abs(o);
    int end = i + 1 < n ? abs(get_i16(row + hdr + 2 * (i + 1))) : len;
    // Offsets that point into the offset array, run past the row or go backwards make the row
    // unreadable. A null column's position is checked too, since it bounds the column before it.
    if (len < hdr + 2 * n || start < hdr + 2 * n || end > len || end < start) return false;
    if (o < 0) {
        p = nullptr;
        cl = 0;
    } else {
        p = row + start;
        cl = end - start;
    }
    return true;
}

bool cmp_key_cols(const RawCmpFn* fn, int n, const uint8_t* a, int alen, int ah, const uint8_t* b, int blen, int bh,
                  bool& bad, int& r, int& col) {
    // True means the comparison is settled, false that all n columns are equal. bad is only ever
    // set here, so the caller must clear it first and look at it before using r; col is set only
    // when a column differs.
    r = 0;
    for (int i = 0; i < n; i++) {
        const uint8_t *pa, *pb;
        int la, lb;
        if (!row_col(a, alen, ah, n, i, pa, la)) return true;  // the caller's row: built by us
        if (!row_col(b, blen, bh, n, i, pb, lb)) {
            bad = true;
            return true;
        }
        r = fn[i](pa, la, pb, lb);
        if (r) {
            col = i;
            return true;
        }
    }
    return false;
}

// An id out of range, an empty type slot and a type without a comparison all raise the same error,
// so the caller never gets a null function.
RawCmpFn key_cmp_fn(int type_id) {
    TType* t = type_id > 0 && type_id < SYS_DTYPE_SLOTS ? sys_dtypes[type_id] : nullptr;
    if (!t || !t->cmp) {
        char name[16];
        snprintf(name, sizeof name, "%d", type_id);
        om_raise(ERR_LVL_ERROR, ERR_TYPE_NO_CMP_FUNC, name);
    }
    return t->cmp;
}

StoreLock::StoreLock(const Store* s, int mode) : id_(0x6000000000000000ull | s->STORE_NO), before_(0), held_(false) {
    // Read before locking, since afterwards the owner's mode would include this grant. before_
    // stays 0 when the transaction held no lock on the store.
    if (LockOwner* o = trans_get_owner(id_)) before_ = o->mode;
    lock(id_, mode, -1);
    held_ = true;
}

void StoreLock::raise_to(int mode) {
    // Nothing is latched here: the caller released its leaf first. A grant of this
    // operation alone is given up before the stronger one is asked, so two inserters that
    // both escalate do not wait for each other.
    if (before_ == 0) unlock(id_, LOCK_X);
    // Runs when the operation's own grant has been given up and the stronger one is not yet asked.
    // Another transaction may change the store in this gap, so what the caller read earlier must
    // be read again after raise_to.
    if (test_let_raise_hook) test_let_raise_hook(uint32_t(id_));
    lock(id_, mode, -1);
}

// Puts the lock back to what the transaction held before: released if that was nothing, otherwise
// lowered to the earlier mode, which must outlast this operation.
StoreLock::~StoreLock() {
    if (!held_) return;
    if (before_ == 0) unlock(id_, LOCK_X);
    else degrade_lock(id_, before_);
}

// Fills the 20 bytes the items share; an item's own fields start at offset 20. item_encryptor
// relies on the code at 0 and the store number at 16.
void item_head(uint8_t* it, int code, uint64_t lsn, uint32_t sto) {
    put_u16le(it, uint16_t(code));
    put_u16le(it + 2, 0);
    put_u32le(it + 4, 0);
    put_u64le(it + 8, lsn);
    put_u32le(it + 16, sto);
}

// The encryptor of the let an item changes (the items of the B-tree, index-organised,
// R-tree, full-text and bitmap lets, 40 to 76, name their store at offset 16): their
// entries are an encrypted table's key values or rows, which go into the log enciphered
// like the rows themselves.
static int item_encryptor(const uint8_t* it, int len) {
    const uint16_t code = get_u16le(it);
    // A commit's delayed index deletes (96) carry the keys of rows of many indexes at
    // once: they take the system encryptor, as the overflow stores do.
    if (code == XC_IDX_DELAY) return sys_encry_id();
    // The length test keeps the read of the store number, bytes 16 to 19, inside the item. A
    // result of 0 means the item is not enciphered, as put_group_hooked shows.
    if (code < 40 || code > 76 || len < 20) return 0;
    const uint32_t sto = get_u32le(it + 16);
    const Store* s = sto == 0 || store_is_tmp_no(sto) ? nullptr : get_store(sto);
    return s ? s->ENCRY_ID : 0;
}

uint64_t put_item_hooked(uint8_t* it, int len, RedoHook hook) {
    uint64_t pos = reg_redo_item_enc(it, uint16_t(len), item_encryptor(it, len));
    if (hook) hook(it, len);
    return pos;
}

// Seals the items that need it in a copy of the array, so the caller's items stay plain, and it is
// these that the hook gets. An empty group writes nothing and returns position 0.
uint64_t put_group_hooked(XGroupItem* items, int n, RedoHook hook) {
    if (n == 0) return 0;
    std::vector<std::vector<uint8_t>> sealed;
    std::vector<XGroupItem> put(items, items + n);
    for (XGroupItem& g : put) {
        const uint8_t* it = static_cast<const uint8_t*>(g.item);
        const int enc = item_encryptor(it, g.length);
        if (enc == 0) continue;
        // Sealing adds XENC_HEAD_SIZE bytes and the result's length goes back into 16 bits, so an
        // item that is too long is refused beforehand.
        if (g.length > XENC_INNER_MAX) om_raise2(ERR_LVL_SYSEX, ERR_BAD_PARAMETER);
        // The sealed bytes must live until the group is registered. Growth of the outer vector
        // moves the inner ones without moving their bytes, so pointers already stored in put stay
        // valid.
        sealed.emplace_back(size_t(g.length) + XENC_HEAD_SIZE);
        if (!xitem_seal(it, g.length, enc, redo_nonce(), sealed.back().data()))
            om_raise(ERR_LVL_ERROR, ERR_ENCRYPTOR_ID_NOT_FOUND, enc);
        g.item = sealed.back().data();
        g.length = uint16_t(sealed.back().size());
    }
    uint64_t pos = reg_xgroup_items(put.data(), n);
    if (hook)
        for (int i = 0; i < n; i++) hook(static_cast<uint8_t*>(items[i].item), items[i].length);
    return pos;
}

uint64_t put_item(uint8_t* it, int len) { return put_item_hooked(it, len, test_btlet_redo_hook); }
uint64_t put_group(XGroupItem* items, int n) { return put_group_hooked(items, n, test_btlet_redo_hook); }

// The row starts at offset 26 with its length at 24. A 40-byte row gives size 72, the last 6 bytes
// being zero.
uint8_t* item_row_of(int code, uint64_t lsn, uint32_t sto, int blk, int slot, const void* row, int len, int& size) {
    size = len + 32;
    auto* it = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t(size)));
    item_head(it, code, lsn, sto);
    put_i16(it + 20, blk);
    put_i16(it + 22, slot);
    put_u16le(it + 24, uint16_t(len));
    memcpy(it + 26, row, size_t(len));
    return it;
}

// Carries no rows, only the block, the new block and the number of rows kept, so applying it
// depends on the page still having its rows from before the split.
uint8_t* item_split1_of(int code, uint64_t lsn, uint32_t sto, int blk, int new_blk, int kept, int& size) {
    size = XBT_SPLIT1_SIZE;
    auto* it = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t(size)));
    item_head(it, code, lsn, sto);
    put_i16(it + 20, blk);
    put_i16(it + 22, new_blk);
    put_i16(it + 24, kept);
    return it;
}

// Logs a whole page without its free gap: the front part, header included, then the slot array
// from the block's end. With 8192-byte blocks, 10 slots and 5000 bytes free, slen is 40, dlen 3152
// and size 3224. page_image puts the two parts back.
uint8_t* item_split2_of(int code, uint64_t lsn, uint32_t sto, int blk, const Block* b, int& size) {
    int B = blk_bytes(), k = blk_slot_count(b);
    int slen = 4 * k, dlen = B - slen - blk_free(b);
    size = dlen + slen + 32;
    auto* it = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t(size)));
    item_head(it, code, lsn, sto);
    put_i16(it + 20, blk);
    put_u16le(it + 22, uint16_t(dlen));
    put_u16le(it + 24, uint16_t(slen));
    const uint8_t* bb = reinterpret_cast<const uint8_t*>(b);
    memcpy(it + 26, bb, size_t(dlen));
    memcpy(it + 26 + dlen, bb + B - slen, size_t(slen));
    return it;
}

uint8_t* item_root_of(int code, uint64_t lsn, uint32_t sto, const uint8_t* r1, int l1, const uint8_t* r2, int l2,
                      int& size) {
    size = l1 + l2 + 28;
    auto* it = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t(size)));
    item_head(it, code, lsn, sto);
    put_i16(it + 20, l1);
    put_i16(it + 22, l2);
    memcpy(it + 24, r1, size_t(l1));
    memcpy(it + 24 + l1, r2, size_t(l2));
    return it;
}

// Writes into the caller's buffer instead of allocating; size must be at least 26 to hold the
// three fields.
void item_i16x3(uint8_t* it, int size, int code, uint64_t lsn, uint32_t sto, int blk, int slot, int x) {
    memset(it, 0, size_t(size));
    item_head(it, code, lsn, sto);
    put_i16(it + 20, blk);
    put_i16(it + 22, slot);
    put_i16(it + 24, x);
}

uint64_t log_row_item(RowItemFn build, uint64_t (*put)(uint8_t* it, int len), uint64_t lsn, uint32_t sto, int16_t blk,
                      int16_t slot, const void* row, int len) {
    int size;
    uint8_t* it = build(lsn, sto, blk, slot, row, len, size);
    uint64_t pos = put(it, size);
    // The item is freed as soon as put returns, so put must not keep a pointer to it.
    mc_free(it);
    return pos;
}

// Builds a let header: store number at 0, length at 4, offsets from 6, then the key values. The
// caller computes len, which must cover them all. With two columns, a 4-byte value and a null, len
// is 14 and the offsets are 10 and -14; with null_empty the second is 14, an empty value instead
// of a null.
uint8_t* make_let_head(uint32_t gsto, int n, int len, LetHeadCol col, const void* ctx, bool null_empty) {
    auto* d = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t(len)));
    put_u32le(d, gsto);
    put_i16(d + 4, len);
    int at = 6 + 2 * n;
    for (int i = 0; i < n; i++) {
        const uint8_t* p;
        int cl;
        col(ctx, i, p, cl);
        if (!p && !null_empty) {
            put_i16(d + 6 + 2 * i, -at);
            continue;
        }
        put_i16(d + 6 + 2 * i, at);
        // A null value reaches this line when null_empty is set. Its length must then be 0, and
        // the copy is skipped because memcpy may not be given a null pointer.
        if (cl) memcpy(d + at, p, size_t(cl));
        at += cl;
    }
    return d;
}

// The copy outlives the page's latch: rebuild_levels unlocks the source page before it inserts the
// separator, then frees it.
uint8_t* sep_copy(const uint8_t* row, int len) {
    auto* sep = static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(len)));
    memcpy(sep, row, size_t(len));
    return sep;
}

// Moves column offsets to a row whose data starts shift bytes earlier, keeping the sign that marks
// a null: with shift 6, 20 becomes 14 and -23 becomes -17. low and len bound the new positions,
// and one outside them is raised as an error of the block.
void sep_offsets(const Store* s, int blk, const uint8_t* from, uint8_t* to, int n, int shift, int low, int len) {
    for (int i = 0; i < n; i++) {
        int o = get_i16(from + 2 * i), a = abs(o) - shift;
        if (a < low || a > len) raise_blk(s, blk);
        put_i16(to + 2 * i, o < 0 ? -a : a);
    }
}

// Makes the smallest let: root in block 0, first leaf in block 1, one row in each. The leaf needs
// its row because rebuild_levels refuses a page without slots. The change is logged beforehand,
// and both pages are marked with the same position xpos.
void init_let_pages(Store* s, uint64_t lsn, uint64_t xpos, int root_type, const uint8_t* nl, int nl_len, int leaf_type,
                    const uint8_t* lr, int lr_len) {
    Buffer* r = latch(s, 0, BUF_LATCH_X, true);
    Buffer* l = latch(s, 1, BUF_LATCH_X, true);
    blk_format(r->block, root_type, s->ENCRY_ID, lsn, true);
    blk_insert_tup(r->block, const_cast<uint8_t*>(nl), short(nl_len));
    blk_format(l->block, leaf_type, s->ENCRY_ID, lsn, true);
    blk_insert_tup(l->block, const_cast<uint8_t*>(lr), short(lr_len));
    buff_changed(r, xpos);
    buff_changed(l, xpos);
    unlock_buff(r, 1, true);
    unlock_buff(l, 1, true);
}

void page_insert(Buffer* b, int pos, const uint8_t* row, int len) {
    // T4-T6 (storage/btree/DESIGN-btlet.md): a page changes only under its exclusive latch
    SV_ASSERT(buff_latched_x(b));
    blk_insert_nth_tup_i(b->block, pos, const_cast<uint8_t*>(row), len);
}

// Slot 0 is not removed: the first 8 bytes of its row are overwritten with BT_DEAD_ROWID and its
// key stays, so the page keeps its lowest key and at least one slot. The rows must therefore begin
// with their row id.
void page_delete(Buffer* b, int slot) {
    SV_ASSERT(buff_latched_x(b));  // T2, T5
    if (slot > 0) {
        blk_delete_nth_tup_i(b->block, slot);
        return;
    }
    uint32_t e = blk_slot(b->block, 0);
    put_u64le(page(b) + slot_off(e), uint64_t(BT_DEAD_ROWID));
}

// Keeps the first kept rows by formatting the page anew and inserting them again from a copy,
// which also closes the gaps the dropped rows would leave. The slot offsets are those of the old
// page, so they are applied to the copy.
void page_cut(Store* s, Buffer* b, int kept, int next) {
    SV_ASSERT(buff_latched_x(b));  // T4
    int B = blk_bytes();
    auto* copy = static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(B)));
    memcpy(copy, b->block, size_t(B));
    const Block* old = reinterpret_cast<const Block*>(copy);
    int type = blk_type(old);
    // A count above the page's own keeps all the rows; it must not read slots that do not exist.
    if (kept > blk_slot_count(old)) kept = blk_slot_count(old);
    blk_format(b->block, type, s->ENCRY_ID, blk_change_no(old), true);
    blk_set_next(b->block, next);
    for (int i = 0; i < kept; i++) {
        uint32_t e = blk_slot(old, i);
        blk_insert_tup(b->block, copy + slot_off(e), short(slot_len(e)));
    }
    mc_free(copy);
}

// Rebuilds a page from the two parts made by item_split2_of, with zeros in the gap between them.
// dlen and slen together must not exceed the block size.
void page_image(Store* s, Buffer* b, const uint8_t* data, int dlen, const uint8_t* slots, int slen) {
    SV_ASSERT(buff_latched_x(b));  // T4, T5
    int B = blk_bytes();
    memset(b->block, 0, size_t(B));
    memcpy(b->block, data, size_t(dlen));
    memcpy(page(b) + B - slen, slots, size_t(slen));
    // The image brought the header of the page it was taken from, so the encryptor id is set again
    // to this store's own.
    blk_set_encry_id(b->block, s->ENCRY_ID);
}
}  // namespace bt
