// btlet_int.h: what the B-tree let files share and no other folder uses: the B-tree page
// check and latch, the row comparison, the B-tree redo items and separator, the emptied
// leaves' free list, the leaf bound and the kept live bytes. The rest is every let kind's:
// storage/let/let.h.
#pragma once
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "core/base/memctx.h"
#include "storage/btree/btree.h"
#include "storage/let/let.h"

namespace bt {

// Latches a block and checks that it is a let page (types 2, 3, 4) whose header fits
// the block; else releases it and raises ERR_BLK_ERROR at level 7.
Buffer* latch_page(const Store* s, int blk, int mode);
// True when the block's header is sane: a let type, slot array and free bytes in range.
bool page_ok(const Block* b);

// Comparators of a let's key columns, resolved once per operation.
struct Cmp {
    RawCmpFn fn[256];
    bool desc[256];
    int n;
    void init(const uint8_t* types, int n);
};
// The searched row a (leaf row, trusted) against page row b (hdr bh): < 0 a before b,
// 0 equal keys, > 0 after. Keyless page rows count as smaller. -2 from bad: b is damaged.
int cmp_rows(const Cmp& c, const uint8_t* a, int alen, const uint8_t* b, int blen, int bh, bool& bad);

// Built items of a split, in curr_mem().
uint8_t* item_insert(uint64_t lsn, uint32_t sto, int blk, int slot, const void* row, int len, int& size);
uint8_t* item_split1(uint64_t lsn, uint32_t sto, int blk, int new_blk, int kept, int& size);
uint8_t* item_split2(uint64_t lsn, uint32_t sto, int blk, const Block* b, int& size);
uint8_t* item_root(uint64_t lsn, uint32_t sto, const uint8_t* r1, int l1, const uint8_t* r2, int l2, int& size);

// The separator for a parent made from the first row of page blk (with blk as child), in
// curr_mem(): from a leaf its key columns (or the keyless row), from a non-leaf a copy.
uint8_t* separator_of(const Store* s, Buffer* b, int blk, bool leaf, int n, int& len);
// Formats an empty let with the change number lsn (item 40 replays with its own).
void init_root_pages(Store* s, uint64_t lsn, uint64_t xpos);
// Emptied leaves of B-tree lets (btlet_free.cpp). Whether a let may take back blocks:
// not while it has other copies, which repeat a split by raising HOT_BLK_NO.
bool let_reuses_blocks(const Store* s);
// Under the store lock in X, with no latch of the let held: up to need blocks that no page
// links (below HOT_BLK_NO), into out. When there are fewer, every leaf whose entries are
// all deleted is first taken out of the tree (its parent row, its left neighbour's link,
// and a parent left with no row), each in one redo group; then 0 unless at least reserve
// blocks are free, so that one sweep serves several splits.
int let_spare_blocks(Store* s, int need, int reserve, int16_t* out);
// Counts the unlinks so far. A reader that leaves a page for a child it read there
// compares the count taken before with the one after it has latched the child: a move
// means the child may have been freed and taken again meanwhile, and the reader goes
// down again from the root. (Along the leaf chain a reader keeps its leaf latched until
// it has the next one, and an unlink latches the leaf before first, so no reader
// follows a link to a freed leaf.)
uint64_t unlink_count();

// The key that bounds a leaf from above: the separator after the child taken at the
// deepest level that has one (no bound on the let's last leaf). Kept in curr_mem().
struct LeafBound {
    uint8_t* row = nullptr;
    int len = 0;
    int cap = 0;
    bool has = false;
    LeafBound() = default;
    LeafBound(const LeafBound&) = delete;
    LeafBound& operator=(const LeafBound&) = delete;
    ~LeafBound() { mc_free(row); }
    void take(const PRow& r) {
        if (r.len > cap) {
            mc_free(row);
            row = static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(r.len)));
            cap = r.len;
        }
        memcpy(row, r.p, size_t(r.len));
        len = r.len;
        has = true;
    }
};

// The live bytes of a let's major copy (its live entries, 4 more each for the slot, as
// btlet_live_bytes counts them), kept in memory so that a look at a let does not walk it
// (DESIGN-btlet.md "Live bytes"). A kept count is tied to the copy and to its change
// number: a change that does not tell it (a copy's applier, a replay, a rebuild) leaves
// the number past the count's, and the count is made again by a walk at the next look.
// A change in place tells it under the stripe mutex op_mutex1(sto), with the change
// number it took (the count's number + 1); temporary lets keep none.
void live_changed(const Store* s, uint64_t lsn, int delta);
// The same for a change of several change numbers made under the store lock in X (a
// page split with the row it places): from change number before to the present one.
void live_changed_since(const Store* s, uint64_t before, int delta);
// The kept count of s when it is the count of its present change number: a whole count,
// or a floor (a count whose walk stopped at a cap) of at least mark.
bool live_known(const Store* s, size_t& bytes, size_t mark = SIZE_MAX);
// Counts the let's live bytes under its store lock in S (no change meanwhile), walking
// until the count is past cap, and keeps the count (a floor when the walk stopped before
// the let's end); n key columns.
size_t live_count(Store* s, int n, size_t cap = SIZE_MAX);
// Forgets a store number's count (the number is taken by another store).
void live_forget(uint32_t sto);

}  // namespace bt
