// ftlet_int.h: what the full-text let files share: bounded page and tuple readers, the
// key order, tuple item changes, redo item builders and the first pages of a let. Every
// tuple read from a page is checked against its slot and the block first, so a damaged
// page raises ERR_BLK_ERROR at level 7 instead of reading past it.
#pragma once
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "storage/fulltext/ftlet.h"
#include "storage/let/let.h"

struct XGroupItem;

namespace ft {

using namespace bt::kind_names;

inline int pg_type(const Block* b) { return b->bytes[BLK_OFF_TYPE] & 0x7F; }
inline bool is_ft_type(int t) { return t == BLK_FT_LEAF || t == BLK_FT_BRANCH || t == BLK_FT_HEAD; }
// True when the header is that of a full-text page with slots and free bytes in range.
bool page_ok(const Block* b);
// Latches a block of the let and checks that it is a full-text page; else ERR_BLK_ERROR at level 7.
Buffer* latch_page(const Store* s, int blk, int mode);

// A tuple (leaf) or entry (branch) of a page, its word and its key position.
struct PRow {
    const uint8_t* p;
    int len;  // the stored form's length, checked to fit the slot
    const uint8_t* word;
    int word_len;
};
PRow row_at(const Store* s, int blk, const Block* b, int slot, bool leaf);
// The kind's page types, latch and child link for the shared descent and leaf walk.
extern const bt::LetPathKind path_kind;
// The decoded position of a row's key: a leaf tuple's first item (below every position
// when it has none), a branch entry's position.
int64_t first_pos(const PRow& r, bool leaf);
// The decoded position of a leaf tuple's last item (below every position when none).
int64_t last_pos(const PRow& r);
inline int64_t item_raw(const uint8_t* t, int i) { return int64_t(get_u64le(t + 2 + ftl_word_len(t) + FT_ITEM * i)); }
inline int item_count(const uint8_t* t, int i) { return get_u16le(t + 2 + ftl_word_len(t) + FT_ITEM * i + 8); }

// Item changes of the tuple in slot of a latched leaf (false when the slot holds no
// tuple or the change does not apply); at: the item's index.
// Adds (raw, count) before the first item whose position is above raw's position.
bool tuple_add_item(Buffer* b, int slot, int64_t raw, int count, int& at);
// Inserts (raw, count) before the first item whose position is not below raw's, dropping
// the last item (its stored value and count out); the tuple keeps its length. False when
// the last item's position is below raw's.
bool tuple_shift_item(Buffer* b, int slot, int64_t raw, int count, int& at, int64_t& dropped, int& dropped_count);
// Marks item at as removed (-p - 2); false when out of range or already removed.
bool tuple_del_item(Buffer* b, int slot, int at);

// Redo items, built in curr_mem() (size out).
uint8_t* item_insert(uint64_t lsn, uint32_t sto, int blk, int slot, const void* t, int len, int& size);
uint8_t* item_split1(uint64_t lsn, uint32_t sto, int blk, int new_blk, int kept, int& size);
uint8_t* item_split2(uint64_t lsn, uint32_t sto, int blk, const Block* b, int& size);
uint8_t* item_root(uint64_t lsn, uint32_t sto, const uint8_t* r1, int l1, const uint8_t* r2, int l2, int& size);
void item_pos(uint8_t* it, int code, uint64_t lsn, uint32_t sto, int blk, int slot, int at, int64_t raw, int count);
void item_del(uint8_t* it, uint64_t lsn, uint32_t sto, int blk, int slot, int at);
uint64_t put_item(uint8_t* it, int len);
uint64_t put_group(XGroupItem* items, int n);

// Formats blocks 0 and 1 of a new let with change number lsn and redo position xpos.
void init_pages(Store* s, uint64_t lsn, uint64_t xpos);
// The entry for a parent made from the first row of page blk (child blk).
uint8_t* separator_of(const Store* s, Buffer* b, int blk, bool leaf, int n, int& len);
extern const bt::LetSplitOps split_ops;

}  // namespace ft
