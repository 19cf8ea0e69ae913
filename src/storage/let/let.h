// let.h: what every let kind shares (B-tree, bitmap, full-text, R-tree and index-organised
// lets): bounded page and row readers, latches, the store lock guard, redo item builders and
// the shared replay, the copies' sync messages, the page split and the descent. Every reader
// of a page row checks it against its slot and the block, so a damaged page raises ERR_BLK_ERROR at level 7
// instead of reading past it. Design: storage/let/README.md.
#pragma once
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <optional>
#include <vector>

#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/sv_assert.h"
#include "storage/block/block.h"
#include "storage/buffer/buffer.h"
#include "storage/let/let_row.h"
#include "storage/store/store.h"
#include "txn/redo/redo_record.h"
#include "types/value.h"

// A let's last used block grows while readers that hold no lock of the store check a page
// number against it (a key probe, a row read by address, a scan, a copy's page images
// arriving on its sync line): the growing write and those reads are relaxed atomic ones.
// The pages themselves are published through their latches, and a writer raises the
// number before it releases the new page, so a reader that reaches the page sees it.
inline int store_hot_blk(const Store* s) { return __atomic_load_n(&s->HOT_BLK_NO, __ATOMIC_RELAXED); }
inline void store_set_hot_blk(Store* s, int blk) { __atomic_store_n(&s->HOT_BLK_NO, int16_t(blk), __ATOMIC_RELAXED); }
// The root moves at a root split under the same rule.
inline int store_root_blk(const Store* s) { return __atomic_load_n(&s->ROOT_BLK_NO, __ATOMIC_RELAXED); }
inline void store_set_root_blk(Store* s, int blk) { __atomic_store_n(&s->ROOT_BLK_NO, int16_t(blk), __ATOMIC_RELAXED); }

struct SyncOut;

namespace bt {

inline int16_t get_i16(const uint8_t* p) { return int16_t(get_u16le(p)); }
inline void put_i16(uint8_t* p, int v) { put_u16le(p, uint16_t(int16_t(v))); }

int blk_bytes();     // B
int chunk_blocks();  // blocks per chunk
inline bool is_tmp(const Store* s) { return (store_type(s) & 1) != 0; }
inline uint8_t* page(Buffer* b) { return reinterpret_cast<uint8_t*>(b->block); }

// Reports the store and raises ERR_BLK_ERROR at level 7 for the block.
[[noreturn]] void raise_blk(const Store* s, int blk);
// The same report, raised as ERR_BLK_ERROR: a chain or descent a read or a removal cannot follow
// (a link out of the chunk, a walk longer than it) fails the statement only.
[[noreturn]] void raise_chain(const Store* s, int blk);
// The helpers above that the other kinds' own namespaces name unqualified
// (`using namespace bt::kind_names;`).
namespace kind_names {
using bt::blk_bytes;
using bt::chunk_blocks;
using bt::get_i16;
using bt::is_tmp;
using bt::page;
using bt::put_i16;
using bt::raise_blk;
}  // namespace kind_names

// Latches block blk of the let (mode BUF_LATCH_S or BUF_LATCH_X; fresh: exclusive, not
// read); a block outside the chunk or one that cannot be had raises ERR_BLK_ERROR at level 7.
Buffer* latch(const Store* s, int blk, int mode, bool fresh = false);
// The page check every let kind shares: slot array and free bytes in range.
bool page_fits(const Block* b);
// Latches a block and checks it with a let kind's page check (ok); a block that fails it
// is released and raises ERR_BLK_ERROR at level 7.
Buffer* latch_checked(const Store* s, int blk, int mode, bool (*ok)(const Block* b));

// Visits the leaf chain of a let from block 1 in order, each leaf under a shared latch of
// the kind's checked latch (visit must not keep the block); a link out of the chunk or a
// chain longer than the chunk (a loop) raises ERR_BLK_ERROR at level 7. What a split's move reads.
typedef void (*LeafVisit)(void* ctx, int blk, const Block* b);
void walk_leaves(const Store* s, Buffer* (*latch_leaf)(const Store* s, int blk, int mode), LeafVisit visit, void* ctx);

// A row of a let page: start, the stored length (absolute) and the slot's length.
struct PRow {
    const uint8_t* p;
    int len;  // |row length|, checked to fit the slot
};
// The bytes of slot `slot` of a let page of any kind (its start; sl, the slot's length):
// a slot number beyond the count, a deleted slot, or bytes outside the rows' part of the
// block or shorter than min_len raise ERR_BLK_ERROR at level 7. Each kind reads its row's own length after.
inline const uint8_t* slot_bytes(const Store* s, int blk, const Block* b, int slot, int min_len, int& sl) {
    const uint8_t* base = reinterpret_cast<const uint8_t*>(b);
    int k = get_u16le(base + BLK_OFF_SLOTS), B = g_blk_size;
    if (slot < 0 || slot >= k) raise_blk(s, blk);
    uint32_t e = get_u32le(base + B - 4 * (slot + 1));
    int off = slot_off(e);
    sl = slot_len(e);
    if ((e & SLOT_DELETED) || off < BLK_HEADER_SIZE || off + sl > B - 4 * k || sl < min_len) raise_blk(s, blk);
    return base + off;
}
// Row `slot` of a page; a slot or length that does not fit raises ERR_BLK_ERROR at level 7. Inline: every
// comparison of a descent reads a row through it.
inline PRow row_at(const Store* s, int blk, const Block* b, int slot, bool leaf) {
    int hdr = leaf ? BTL_HEAD : BTNL_HEAD, sl;
    const uint8_t* p = slot_bytes(s, blk, b, slot, hdr + 2, sl);
    int len = abs(int16_t(get_u16le(p + (leaf ? 8 : 2))));
    if (len < hdr + 2 || len > sl) raise_blk(s, blk);
    return {p, len};
}
inline bool is_leaf_type(int t) { return t == BLK_BT_LEAF; }
// The page type (bits 0-6 of byte 10), read inline on the descent's hot path.
inline int pg_type(const Block* b) { return b->bytes[BLK_OFF_TYPE] & 0x7F; }

// Key columns of a row (hdr = BTL_HEAD or BTNL_HEAD). A keyless row has first offset 0.
inline bool keyless(const uint8_t* row, int hdr, int n) { return n == 0 || get_i16(row + hdr) == 0; }
// Column i of a row of length len: false when the offsets do not fit the row.
bool row_col(const uint8_t* row, int len, int hdr, int n, int i, const uint8_t*& p, int& cl);

// Compares the n key columns of row a (a row we built, header ah) with those of page row
// b (header bh) by the comparators fn, in order. True when that decides: r is then the
// raw result of the first column that differs (col its number), or 0 when a column does
// not fit its row (bad when it is b's). False when every column is equal.
bool cmp_key_cols(const RawCmpFn* fn, int n, const uint8_t* a, int alen, int ah, const uint8_t* b, int blen, int bh,
                  bool& bad, int& r, int& col);
// The raw comparator of a built-in key type; any other type raises 3/(no comparator):
// let pages hold built-in types only, no other type has an order there.
RawCmpFn key_cmp_fn(int type_id);
// The store lock of a let held for the current operation: taken in a mode, raised to X,
// and given back on the way out to what the transaction held before.
class StoreLock {
public:
    StoreLock(const Store* s, int mode);
    ~StoreLock();
    void raise_to(int mode);
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    uint64_t id_;
    int before_;  // the transaction's mode before (0 none)
    bool held_;
};

// Whether let store s takes an insert or a delete now, checked under its store lock: it is
// the let's major copy and no split has moved its rows out (btlet_seal_moved). A refusal
// is answered 1132, so that the caller reads the let's records again and finds the part
// that holds the row now. The bitmap, full-text and R-tree lets ask it; the B-tree's
// inserts also meet an emptied let's seal (btlet_sealed).
// The seals live with the B-tree lets above this code (btlet_seal_moved); the storage top
// level fills this table.
struct LetSealOps {
    bool (*moved)(const Store* s);  // a split or merge moved the let's rows out
};
extern const LetSealOps* let_seal_ops;
inline bool let_writable(const Store* s) { return store_state(s) == STORE_MAJOR && !let_seal_ops->moved(s); }
// What an insert into a bitmap or full-text let answers under its store lock before it
// reads a page: 1132 when the let takes no change now (let_writable), 47 once the let was
// found full (its split goes to a new chunk), else 0 to go on.
inline int let_insert_refusal(const Store* s) {
    if (!let_writable(s)) return ERR_NOT_MAJOR_COPY;
    return (s->flags_b & STO_STORE_FULL) ? ERR_DISK_SPACE : 0;
}

// Redo items. Each builder writes the head (code, change number, store) into item.
void item_head(uint8_t* it, int code, uint64_t lsn, uint32_t sto);
// Puts one item alone; its position (0 when not logged). Calls the capture hook.
uint64_t put_item(uint8_t* it, int len);
// Puts a group; its position.
uint64_t put_group(XGroupItem* items, int n);
// The same for every let kind, each showing its items to its own test hook (null: none).
typedef void (*RedoHook)(const uint8_t* item, int len);
uint64_t put_item_hooked(uint8_t* it, int len, RedoHook hook);
uint64_t put_group_hooked(XGroupItem* items, int n, RedoHook hook);
// A page row of a let built from its key columns, in curr_mem(): head bytes zeroed but for
// the stored length (i16 at len_at), then n column offsets (a null column's negated) and
// the columns. The caller fills the rest of the head.
uint8_t* make_row(int head, int len_at, const void* const* cols, const int* lens, int n);
// The layouts the kinds' items share, in curr_mem(), under the kind's code: a row
// insert (i16 block, i16 slot, u16 length, the row; B-tree and bitmap lets), a split's
// first step (i16 block, new block, kept rows) and second step (i16 block, u16 head and
// slot bytes, the page image; full-text lets too).
uint8_t* item_row_of(int code, uint64_t lsn, uint32_t sto, int blk, int slot, const void* row, int len, int& size);
uint8_t* item_split1_of(int code, uint64_t lsn, uint32_t sto, int blk, int new_blk, int kept, int& size);
uint8_t* item_split2_of(int code, uint64_t lsn, uint32_t sto, int blk, const Block* b, int& size);
// A root split's item of the B-tree's and bitmap lets' layout, under the kind's code:
// u16 l1, u16 l2, the rows r1 and r2 and 4 zero bytes (l1 + l2 + 28 bytes).
uint8_t* item_root_of(int code, uint64_t lsn, uint32_t sto, const uint8_t* r1, int l1, const uint8_t* r2, int l2,
                      int& size);
// An item of size bytes, zeroed but for the head and three i16 fields at 20, 22 and 24
// (block, slot and a bit or an item index: the bitmap lets' bit changes, the full-text
// lets' item removals), under the kind's code.
void item_i16x3(uint8_t* it, int size, int code, uint64_t lsn, uint32_t sto, int blk, int slot, int x);
// A row insert's item made by the kind's builder and put alone by its writer, then freed;
// its position (the kinds' xlog_reg_..._insert).
typedef uint8_t* (*RowItemFn)(uint64_t lsn, uint32_t sto, int blk, int slot, const void* row, int len, int& size);
uint64_t log_row_item(RowItemFn build, uint64_t (*put)(uint8_t* it, int len), uint64_t lsn, uint32_t sto, int16_t blk,
                      int16_t slot, const void* row, int len);
// A let's header in the layout B-tree, bitmap and index-organised lets share, in
// curr_mem(): u32 gsto, i16 length len, n i16 column offsets and the columns' bytes (len
// is the caller's sum; 8 with n 0 for a keyless let). col gives column i, p null for a
// NULL, whose offset is negated unless null_empty keeps it an empty value; it raises for
// a column it cannot give.
typedef void (*LetHeadCol)(const void* ctx, int i, const uint8_t*& p, int& cl);
uint8_t* make_let_head(uint32_t gsto, int n, int len, LetHeadCol col, const void* ctx, bool null_empty);
// What every kind's separator_of shares: a copy of a row in curr_mem(); and the n key
// offsets of a leaf row at from written to to, each moved down by shift (a NULL keeps its
// sign), where one outside [low, len] is a block error of blk.
uint8_t* sep_copy(const uint8_t* row, int len);
void sep_offsets(const Store* s, int blk, const uint8_t* from, uint8_t* to, int n, int shift, int low, int len);

// The empty let of any kind: block 0 of root_type holding the row nl, block 1 of leaf_type
// holding the sentinel row lr, both stamped lsn with redo position xpos.
void init_let_pages(Store* s, uint64_t lsn, uint64_t xpos, int root_type, const uint8_t* nl, int nl_len, int leaf_type,
                    const uint8_t* lr, int lr_len);
// A row of a page inserted at slot pos after the stamp: the split's and the appliers'.
void page_insert(Buffer* b, int pos, const uint8_t* row, int len);
// Removes a row (slot > 0) or marks slot 0 dead.
void page_delete(Buffer* b, int slot);
// Rebuilds a block keeping its first `kept` rows, with link next (split step 4).
void page_cut(Store* s, Buffer* b, int kept, int next);
// Copies an item 44 image into a block.
void page_image(Store* s, Buffer* b, const uint8_t* data, int dlen, const uint8_t* slots, int slen);

// The copy-side frame every let kind's sync appliers share: the local store of a
// message (ERR_STORE_SWITCHING at level 7 when missing, null unless in copy state), the copy's own change number
// stamped on the block, and a block's redo position kept at the highest item.
Store* copy_store(uint32_t sto_no);
uint64_t copy_change(Store* s, Buffer* b);

// What the copy-side appliers of a row insert and of a split's two steps need of a let
// kind (B-tree, bitmap and full-text lets): its page latch and check, its redo items and
// how it reports a row that no longer fits.
struct LetCopyOps {
    Buffer* (*latch_page)(const Store* s, int blk, int mode);
    bool (*page_ok)(const Block* b);
    uint64_t (*log_insert)(uint64_t lsn, uint32_t sto, int16_t blk, int16_t slot, const void* row, int len);
    uint8_t* (*item_split1)(uint64_t lsn, uint32_t sto, int blk, int new_blk, int kept, int& size);
    uint8_t* (*item_split2)(uint64_t lsn, uint32_t sto, int blk, const Block* b, int& size);
    uint64_t (*put_item)(uint8_t* it, int len);
    bool full_is_row_size;  // a row that does not fit: ERR_ROW_SIZE with its length (else ERR_BLK_ERROR at level 7)
    int insert_priority;    // the buffer priority an inserted page is released with
};
// Each repeats the change on the copy's own block with its own change number and redo
// item; nothing when the store is not a copy. A slot, length or image that does not fit
// raises (a damaged image ERR_COPY_IDX_REC_EMPTY at level 7, a damaged page ERR_BLK_ERROR at level 7).
void copy_insert(uint32_t sto_no, int16_t block, int16_t slot, const void* row, int len, const LetCopyOps& ops);
void copy_split1(uint32_t sto_no, int16_t block, int16_t new_block, int16_t kept, const LetCopyOps& ops);
void copy_split2(uint32_t sto_no, int16_t block, const void* head, int head_len, const void* slots, int slots_len,
                 const LetCopyOps& ops);

// A let's replica-sync message being written, field by field: to the transport when
// the let has copies (sync_send_ops), and as one payload to a test's capture when one is
// set. With neither nothing is built, so a let without copies pays no allocation.
// Fixed-width fields never straddle two buffers of a long message; runs may.
typedef void (*LetSyncCapture)(int code, const Store* s, const uint8_t* payload, int len);
class LetSyncOut {
public:
    // Chooses the copies (the thread's sync-target record is set); may raise where the
    // transport refuses the change.
    LetSyncOut(Store* s, int code, LetSyncCapture capture);
    LetSyncOut(const LetSyncOut&) = delete;
    LetSyncOut& operator=(const LetSyncOut&) = delete;
    bool on() const { return o_ || capture_; }
    void i16(int v);
    void u16(int v) { i16(v); }
    void i32(int v);
    void u64(uint64_t v);
    void raw(const void* p, int n);
    // A descent path: i32 cell count c, u16 4c, the c cells (i32 each).
    void path(const VStack* v);
    // The head of a split insert: the path, the leaf block, the slot and the row behind
    // its u16 length.
    void split_row(const VStack* v, short block, short slot, const void* row, int len) {
        path(v);
        i16(block);
        i16(slot);
        u16(len);
        raw(row, len);
    }
    // A page as two pieces: u16 h, its first h bytes (header and rows), u16 s, its last s
    // bytes (the slot directory); the free gap between them does not travel.
    void page(const Block* b);
    // Hands the message to the capture and posts it to the copies.
    void end();

private:
    void fixed(const void* p, int n);
    Store* s_;
    int code_;
    SyncOut* o_ = nullptr;
    LetSyncCapture capture_;
    std::vector<uint8_t> cap_;
};
// The message shapes the let kinds share: three i16 fields (split first steps, bits,
// item removals); a block and its page image (split second steps); a block, a slot and
// a row behind its u16 length (inserts of a row, an entry, a word row).
void let_sync_i16x3(Store* s, int code, LetSyncCapture capture, int a, int b, int c);
void let_sync_page(Store* s, int code, LetSyncCapture capture, short block, const Block* page);
void let_sync_row(Store* s, int code, LetSyncCapture capture, short block, short slot, const void* row, int len);
// A bounded reader of a received payload: a field that does not fit raises ERR_COPY_IDX_REC_EMPTY at level 7.
struct SyncDec {
    const uint8_t* p;
    int len, at = 0;
    void need(int n) {
        // n > len - at, not at + n > len: a length near 2^31 must not wrap past the check
        if (n < 0 || n > len - at) om_raise(ERR_LVL_SYSEX, ERR_COPY_IDX_REC_EMPTY);
    }
    int i16() {
        need(2);
        int v = get_i16(p + at);
        at += 2;
        return v;
    }
    int u16() { return uint16_t(i16()); }
    int i32() {
        need(4);
        int v = int(get_u32le(p + at));
        at += 4;
        return v;
    }
    uint64_t u64() {
        need(8);
        uint64_t v = get_u64le(p + at);
        at += 8;
        return v;
    }
    const uint8_t* bytes(int n) {
        need(n);
        const uint8_t* r = p + at;
        at += n;
        return r;
    }
    // A descent path as LetSyncOut::path writes it, into a zeroed path. A count that is
    // negative, odd, beyond the path's cells or not a quarter of its byte length is a
    // damaged message (ERR_COPY_IDX_REC_EMPTY at level 7): nothing is written beyond the cells.
    void path(VStack& v);
    // A page's two pieces as LetSyncOut::page writes them (null where a length is 0).
    void page(const uint8_t*& head, int& h, const uint8_t*& slots, int& s) {
        h = u16();
        head = h ? bytes(h) : nullptr;
        s = u16();
        slots = s ? bytes(s) : nullptr;
    }
};

// The copy side of a split insert (B-tree, bitmap and full-text lets), for a scope: the
// copy's store lock in X and, while the store is still a copy, its leaf latched exclusive
// by the kind's latch, for the kind's split to release. No leaf: nothing to repeat (the
// store is missing or no longer a copy).
class CopySplitLeaf {
public:
    CopySplitLeaf(uint32_t sto_no, int16_t block, const LetCopyOps& ops);
    CopySplitLeaf(const CopySplitLeaf&) = delete;
    CopySplitLeaf& operator=(const CopySplitLeaf&) = delete;
    Store* store() const { return s_; }
    Buffer* leaf() const { return leaf_; }

private:
    Store* s_;
    std::optional<StoreLock> lk_;  // held until the scope ends, after the split
    Buffer* leaf_ = nullptr;
};
// A split's first step (three i16: block, new block, kept rows) and second step (i16
// block, the page's head and slot bytes) read from a received message and repeated by
// copy_split1 and copy_split2.
void copy_split1_msg(uint32_t sto_no, SyncDec& d, const LetCopyOps& ops);
void copy_split2_msg(uint32_t sto_no, SyncDec& d, const LetCopyOps& ops);

// The latches and redo items of one split (B-tree and bitmap lets alike): every block a
// split touches stays latched until its redo group is registered.
constexpr int SPLIT_MAX_LATCHED = VSTACK_CELLS / 2 + 4;
struct SplitCtx {
    Store* s;
    Buffer* latched[SPLIT_MAX_LATCHED];
    int n_latched = 0;
    XGroupItem items[4 * SPLIT_MAX_LATCHED];
    int n_items = 0;
    bool logged;
    // Blocks no page links any more, taken before HOT_BLK_NO is raised (let_spare_blocks).
    const int16_t* spare = nullptr;
    int n_spare = 0;

    void hold(Buffer* b) {
        SV_ASSERT(buff_latched_x(b));  // T4: every block a split changes, latched exclusive
        if (n_latched == SPLIT_MAX_LATCHED) raise_blk(s, 0);
        latched[n_latched++] = b;
    }
    // Raises the change number, stamps the block and keeps its item.
    uint64_t next_lsn(Buffer* b) {
        uint64_t lsn = store_next_lsn(s);
        if (logged) blk_set_change_no(b->block, lsn);
        return lsn;
    }
    // size by reference: the builder in the same call sets it (argument order is unspecified).
    void add(uint8_t* it, const int& size) {
        if (!logged) return;
        items[n_items].item = it;
        items[n_items].length = uint16_t(size);
        n_items++;
    }
};
// A new block of the let: HOT_BLK_NO raised and saved, latched as new, formatted.
Buffer* split_new_block(SplitCtx& c, int type, int next, int& blk);
// The cut point: the leading rows whose lengths plus 4 stay below half the usable bytes
// (0 when the first alone reaches it).
int split_cut_point(const Block* b);
// Appends rows from..to-1 of the copy of a block to b.
void split_append_rows(Buffer* b, const uint8_t* copy, int from, int to);

// What the shared page split needs of a let kind whose pages differ only in their rows and
// redo items (B-tree, bitmap and full-text lets): its item builders, its page latch, the separator
// made from a page's first row, the root's type after a root split, and its group writer.
struct LetSplitOps {
    uint8_t* (*item_insert)(uint64_t lsn, uint32_t sto, int blk, int slot, const void* row, int len, int& size);
    uint8_t* (*item_split1)(uint64_t lsn, uint32_t sto, int blk, int new_blk, int kept, int& size);
    uint8_t* (*item_split2)(uint64_t lsn, uint32_t sto, int blk, const Block* b, int& size);
    uint8_t* (*item_root)(uint64_t lsn, uint32_t sto, const uint8_t* r1, int l1, const uint8_t* r2, int l2, int& size);
    Buffer* (*latch_page)(const Store* s, int blk, int mode);
    uint8_t* (*separator_of)(const Store* s, Buffer* b, int blk, bool leaf, int n, int& len);
    uint64_t (*put_group)(XGroupItem* items, int n);
    int root_type;
};
// Splits the latched leaf at block to place row at slot, splitting its ancestors (and the
// root, which stays block 0) as needed; one redo group; releases every latch, the leaf's
// too. The caller holds the store lock in X. A split page keeps at least one row.
int let_split_insert(Store* s, VStack& path, int16_t block, int16_t slot, Buffer* leaf, const uint8_t* row, int row_len,
                     int n, const LetSplitOps& ops, const int16_t* spare = nullptr, int n_spare = 0);

// What the descent and the leaf walk of a change need of a let kind whose pages differ
// only in their rows (bitmap and full-text lets): its page types, its checked latch and
// the child block named by a non-leaf row (read through the kind's bounded reader).
struct LetPathKind {
    int leaf_type;    // a leaf page
    int head_type;    // a non-leaf page over leaves
    int branch_type;  // a non-leaf page over non-leaf pages
    Buffer* (*latch_page)(const Store* s, int blk, int mode);
    int (*child_at)(const Store* s, int blk, const Block* b, int slot);
};
// Whether the searched key goes before the page row at slot (a leaf row when leaf): the
// kind's comparison of one search form. A damaged row raises; the caller's latch is freed.
typedef bool (*LetKeyBefore)(const void* key, const Store* s, int blk, const Block* b, int slot, bool leaf);
// Descends from block 0 to the leaf of key: on each page the last row the key does not
// go before (slot 0 when it goes before all). Pages above the leaf are latched shared one
// at a time; the leaf is returned latched exclusive, with its block and slot. A child
// whose type does not fit its parent raises ERR_BLK_ERROR at level 7. With a path (an insert) the pairs are
// pushed after (-1, -1), pages are released with priority 2 (a split comes back to them)
// and a bad child link or more than 1,000 levels raise ERR_BLK_ERROR at level 7; without (a removal) they
// are released with priority 1 and those raise ERR_BLK_ERROR, as a damaged chain does.
Buffer* let_descend(const Store* s, const LetPathKind& k, LetKeyBefore before, const void* key, VStack* path, int& blk,
                    int& slot);
// Visits the rows of the latched leaf b (block blk) from slot on, then those of the
// leaves after it along the chain (each latched exclusive as the one before is released),
// until visit answers false or the chain ends; releases the last leaf, on a raise too. A
// link out of the chunk or a chain longer than the chunk raises ERR_BLK_ERROR.
typedef bool (*LetRowVisit)(void* ctx, Buffer* b, int blk, int slot);
void let_walk_right(const Store* s, const LetPathKind& k, Buffer* b, int blk, int slot, LetRowVisit visit, void* ctx);
// A removal: the store lock in IX (1132 when the store takes no change, let_writable; a
// lock the transaction held before is kept), the descent for key without a path and the
// walk right with visit; 0 once the walk is done.
int let_remove(Store* s, const LetPathKind& k, LetKeyBefore before, const void* key, LetRowVisit visit, void* ctx);
// The first pages of a new let under the store's stripe mutex: the change number, the
// kind's init item (code, size bytes; none for a temporary let or without redo), its pages
// (init_pages), root 0, last block 1 and the store record saved. The caller sends the
// copies' message first.
void let_first_pages(Store* s, bool redo, int code, int size, void (*init_pages)(Store* s, uint64_t lsn, uint64_t xpos),
                     uint64_t (*put_item)(uint8_t* it, int len));
// A row put in place at slot of the latched leaf blk: in the store's stripe mutex the
// copies' message (sync), the change number and, unless the let is temporary, the block
// stamped and the kind's insert item (log); then the row itself.
void let_insert_row(Store* s, Buffer* b, int blk, int slot, const uint8_t* row, int len,
                    void (*sync)(Store* s, short block, short slot, const void* row, int len),
                    uint64_t (*log)(uint64_t lsn, uint32_t sto, int16_t blk, int16_t slot, const void* row, int len));
// A let's header from its first leaf row: the let made first when it has none (init, in
// the store's stripe mutex), then make(ctx, s, leaf), which reads slot 0 of the leaf,
// under a shared latch of block 1. A store that is missing raises ERR_STORE_SWITCHING at level 7; a let not at
// root 0, or whose block 1 is not a leaf with a row, ERR_BLK_ERROR.
void* let_head_of(uint32_t sto_no, const LetPathKind& k, void (*init)(Store* s),
                  void* (*make)(void* ctx, const Store* s, const Block* leaf), void* ctx);

// What the rebuild of a let's upper levels needs of its kind of let: the types of a
// non-leaf block over leaves and over non-leaf blocks, the latch of a page of the kind,
// and the separator made from a page's first row.
struct LevelOps {
    int head_type;
    int branch_type;
    Buffer* (*latch_page)(const Store* s, int blk, int mode);
    uint8_t* (*separator_of)(const Store* s, Buffer* b, int blk, bool leaf, int n, int& len);
};
// Builds every non-leaf level above the leaf chain that starts at block 1 (level_bytes:
// the separators' bytes of the leaf level); logged: a block-copy item for each new block.
void rebuild_levels(Store* s, int n, int level_bytes, bool logged, const LevelOps& ops);

// Replay of a let's redo item: the store the item names and the item's change number.
struct Replay {
    Store* s = nullptr;
    uint64_t lsn = 0;
};
// 0 the store is missing, 1 dropped or free (skip the item), 2 replay it.
int replay_find(const void* item, Replay& r);
// The store marked changed, its change number the item's (whether the block changed or not).
void replay_looked_at(Replay& r);
// The item's i16 block at offset 20; one outside the chunk raises ERR_BLK_ERROR at level 7.
int replay_block(const Replay& r, const uint8_t* it);

// What the shared replay needs of a let kind (B-tree, bitmap, full-text, index-organised
// and, for its in-place items, R-tree lets): their items 'first pages', 'root', 'insert',
// 'split first step' and 'split second step' differ only in where the lengths lie and what
// the pages hold.
struct LetRedoKind {
    int root_type;                                              // block 0 after a root split
    int min_nl_row;                                             // shortest non-leaf row
    int link_at;                                                // offset of a non-leaf row's child block
    bool (*page_ok)(const Block* b);                            // a sane page of the kind
    void (*init_pages)(Store* s, uint64_t lsn, uint64_t xpos);  // the empty let's two pages
    // The kind's checked latch: a block that is no page of the kind raises ERR_BLK_ERROR at level 7. Null:
    // the plain latch, and an in-place item passes such a block over.
    Buffer* (*latch_page)(const Store* s, int blk, int mode);
    bool needs_chunk;  // a store without a chunk counts as missing
};
// Each returns what an applier returns: 0 the store is missing, 1 skipped or replayed. A
// length or block that does not fit raises ERR_BLK_ERROR at level 7.
// The empty let, its pages stamped with the item's own change number.
int replay_init(const void* item, const LetRedoKind& k);
// A root split: block 0 rebuilt from the rows r1 (l1 bytes) and r2 (l2) that follow at
// rows_at of the item.
int replay_root(const void* item, const LetRedoKind& k, int l1, int l2, int rows_at);
// A row of len bytes at row_at of the item, inserted at the item's slot (i16 at 22) of an
// older page; min_len is the kind's shortest row.
int replay_insert(const void* item, const LetRedoKind& k, int len, int min_len, int row_at);
// A split's first step (i16 new block at 22, i16 kept rows at 24) on an older page.
int replay_split1(const void* item, const LetRedoKind& k);
// A split's second step: the page image of dlen head bytes and slen slot bytes at 26.
int replay_split2(const void* item, const LetRedoKind& k, int dlen, int slen);
// An in-place change of a kind's own item: applied to the item's block (i16 at 20) when
// it is a page of the kind older than the item (same_lsn: not newer, for items that write
// one entry at its position, several of which one change stamps), under its exclusive
// latch; the store is looked at whether the block changed or not. r is filled by
// replay_find. A change that raises has the latch released.
typedef void (*ReplayChange)(const Replay& r, Buffer* b, int blk, const uint8_t* it);
int replay_change(Replay& r, const LetRedoKind& k, const void* item, ReplayChange change, bool same_lsn = false);
// replay_find (with the kind's chunk rule) and then replay_change.
int replay_item(const void* item, const LetRedoKind& k, ReplayChange change, bool same_lsn = false);

}  // namespace bt
