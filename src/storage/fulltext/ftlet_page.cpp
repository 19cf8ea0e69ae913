// ftlet_page.cpp: what every full-text let operation shares: bounded page and tuple
// readers, the word order, item changes inside a tuple, redo item builders, the first
// pages of a let and the separators of a split.
#include <limits.h>

#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "storage/fulltext/ftlet_int.h"
#include "txn/redo/redo_record.h"
#include "txn/redo/redo_writer.h"

// Reads and changes the tuples of full-text pages and builds the records that describe those
// changes. Readers go through row_at, which checks a row against its slot before handing out
// pointers into the page. The three item changes work on a stack copy of the tuple and write it
// back as a whole, so a refused change leaves the page untouched. They register no redo item;
// item_pos and item_del build the matching records and put_item or put_group hands them on.
// path_kind and split_ops give these functions to the shared B-tree code.
void (*test_ftlet_redo_hook)(const uint8_t* item, int len) = nullptr;

int ft_word_cmp(const uint8_t* a, int al, const uint8_t* b, int bl) {
    int m = al < bl ? al : bl;
    // An empty word skips memcmp, so the length alone decides; "ab" against "abc" also ties over 2
    // bytes and gives -1.
    int c = m > 0 ? memcmp(a, b, size_t(m)) : 0;
    if (c) return c < 0 ? -1 : 1;
    return al < bl ? -1 : al > bl ? 1 : 0;
}

// The lengths passed in are ignored, since each key carries its own in bytes 2 and 3. Only the
// sign of the result counts: the equal-length path returns memcmp's value as it is.
int wi_cmp(const void* a, int, const void* b, int) {
    if (!a) return b ? 1 : 0;
    if (!b) return -1;
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    int xl = get_u16le(x + 2), yl = get_u16le(y + 2);
    if (xl == yl) return memcmp(x + 4, y + 4, size_t(xl));
    return ft_word_cmp(x + 4, xl, y + 4, yl);
}

// A 5-byte word gives 17 bytes: head bytes 65 (one item, low length bits 01) and 1, the word, then
// the item. The position is stored as given, so a negative one reads back as removed, and the
// count keeps its low 16 bits.
FtLRow* make_ftlrow(const void* word, int length, int64_t pos, int count) {
    if (length < 0 || length > FT_WORD_MAX) om_raise(ERR_LVL_ERROR, ERR_IDX_DATA, FT_WORD_MAX);
    auto* t = static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(2 + length + FT_ITEM)));
    ftl_set_head(t, length, 1);
    if (length) memcpy(t + 2, word, size_t(length));
    put_u64le(t + 2 + length, uint64_t(pos));
    put_u16le(t + 2 + length + 8, uint16_t(count));
    return reinterpret_cast<FtLRow*>(t);
}

// A 3-byte word gives length 11 and offset 8. For the empty word the length is 8 and the offset
// stays 0 from the zeroed allocation.
Ftlet* make_ftlet(const FtLRow* tuple, uint32_t gsto_no) {
    const uint8_t* t = tuple->bytes;
    int L = ftl_word_len(t);
    int hl = L ? 8 + L : 8;
    auto* h = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t(hl)));
    put_u32le(h, gsto_no);
    put_u16le(h + 4, uint16_t(hl));
    if (L) {
        put_u16le(h + 6, 8);
        memcpy(h + 8, t + 2, size_t(L));
    }
    return reinterpret_cast<Ftlet*>(h);
}

namespace ft {

bool page_ok(const Block* b) { return is_ft_type(pg_type(b)) && bt::page_fits(b); }

Buffer* latch_page(const Store* s, int blk, int mode) { return bt::latch_checked(s, blk, mode, page_ok); }

// The returned pointers lead into the page, so they hold only while the caller keeps it latched
// and unchanged.
PRow row_at(const Store* s, int blk, const Block* b, int slot, bool leaf) {
    int sl;
    const uint8_t* p = bt::slot_bytes(s, blk, b, slot, 2, sl);
    PRow r;
    r.p = p;
    if (leaf) {
        r.len = ftl_len(p);
        r.word = p + 2;
        r.word_len = ftl_word_len(p);
    } else {
        // The fixed head must fit before the word length at byte 10 is read.
        if (sl < FT_NL_HEAD) raise_blk(s, blk);
        r.word_len = get_i16(p + 10);
        r.len = FT_NL_HEAD + r.word_len;
        r.word = p + FT_NL_HEAD;
    }
    // A branch entry's length is signed; a negative one would make r.len small enough to pass the
    // slot test. A row may be shorter than its slot.
    if (r.word_len < 0 || r.len > sl) raise_blk(s, blk);
    return r;
}

static int child_at(const Store* s, int blk, const Block* b, int slot) {
    return get_i16(row_at(s, blk, b, slot, false).p + 8);
}
const bt::LetPathKind path_kind = {BLK_FT_LEAF, BLK_FT_HEAD, BLK_FT_BRANCH, latch_page, child_at};

// Removed items still count: a stored -9 decodes to 7, so marking an item leaves the key order as
// it was.
int64_t first_pos(const PRow& r, bool leaf) {
    if (!leaf) return ft_decode(int64_t(get_u64le(r.p)));
    return ftl_items(r.p) ? ft_decode(item_raw(r.p, 0)) : INT64_MIN;
}

int64_t last_pos(const PRow& r) {
    int n = ftl_items(r.p);
    return n ? ft_decode(item_raw(r.p, n - 1)) : INT64_MIN;
}

namespace {

// The tuple of slot of a latched leaf, copied into buf (room for one more item).
bool tuple_copy(Buffer* b, int slot, uint8_t* buf, int& len) {
    const Block* blk = b->block;
    int k = blk_slot_count(blk), B = blk_bytes();
    if (slot < 0 || slot >= k || pg_type(blk) != BLK_FT_LEAF) return false;
    uint32_t e = blk_slot(blk, slot);
    int off = slot_off(e), sl = slot_len(e);
    // The slot array takes 4 bytes per slot at the block's end, so tuple bytes must stop before B
    // - 4 * k.
    if ((e & SLOT_DELETED) || off < BLK_HEADER_SIZE || off + sl > B - 4 * k || sl < 2) return false;
    const uint8_t* p = page(b) + off;
    len = ftl_len(p);
    if (len > sl || ftl_word_len(p) > FT_WORD_MAX) return false;
    memcpy(buf, p, size_t(len));
    return true;
}

void put_at(uint8_t* t, int i, int64_t raw, int count) {
    uint8_t* q = t + 2 + ftl_word_len(t) + FT_ITEM * i;
    put_u64le(q, uint64_t(raw));
    put_u16le(q + 8, uint16_t(count));
}

constexpr int TUPLE_BUF = 2 + FT_WORD_MAX + FT_ITEM * (FT_MAX_ITEMS + 1);

}  // namespace

// Positions are compared decoded, so removed items keep their place in the order. With 5, 9, 12,
// adding 9 gives at = 2, behind its equal. A tuple that already has 32 items is refused.
bool tuple_add_item(Buffer* b, int slot, int64_t raw, int count, int& at) {
    uint8_t t[TUPLE_BUF];
    int len;
    if (!tuple_copy(b, slot, t, len)) return false;
    int n = ftl_items(t);
    if (n >= FT_MAX_ITEMS) return false;
    int64_t p = ft_decode(raw);
    at = n;
    for (int i = 0; i < n; i++)
        if (ft_decode(item_raw(t, i)) > p) {
            at = i;
            break;
        }
    uint8_t* items = t + 2 + ftl_word_len(t);
    memmove(items + FT_ITEM * (at + 1), items + FT_ITEM * at, size_t(FT_ITEM * (n - at)));
    // Only the item count changes; the word length stays, so put_at still finds the items.
    ftl_set_head(t, ftl_word_len(t), n + 1);
    put_at(t, at, raw, count);
    blk_replace_nth_tup(b->block, slot, t, short(len + FT_ITEM));
    return true;
}

// With 5, 9, 12, inserting 7 gives 5, 7, 9 with at = 1 and 12 dropped. A position equal to the
// last one replaces that item, which is then the dropped one.
bool tuple_shift_item(Buffer* b, int slot, int64_t raw, int count, int& at, int64_t& dropped, int& dropped_count) {
    uint8_t t[TUPLE_BUF];
    int len;
    if (!tuple_copy(b, slot, t, len)) return false;
    int n = ftl_items(t);
    int64_t p = ft_decode(raw);
    if (n == 0 || ft_decode(item_raw(t, n - 1)) < p) return false;
    at = n - 1;
    for (int i = 0; i < n; i++)
        if (ft_decode(item_raw(t, i)) >= p) {
            at = i;
            break;
        }
    // The last item is saved before the move overwrites it, in its stored form, so a removal mark
    // travels with it.
    dropped = item_raw(t, n - 1);
    dropped_count = item_count(t, n - 1);
    uint8_t* items = t + 2 + ftl_word_len(t);
    memmove(items + FT_ITEM * (at + 1), items + FT_ITEM * at, size_t(FT_ITEM * (n - 1 - at)));
    put_at(t, at, raw, count);
    blk_replace_nth_tup(b->block, slot, t, short(len));
    return true;
}

bool tuple_del_item(Buffer* b, int slot, int at) {
    uint8_t t[TUPLE_BUF];
    int len;
    if (!tuple_copy(b, slot, t, len)) return false;
    if (at < 0 || at >= ftl_items(t)) return false;
    int64_t v = item_raw(t, at);
    // Applying the formula twice would bring the item back: 7 becomes -9, and -9 would become 7
    // again. Position 0 is stored as -2.
    if (v < 0) return false;
    put_at(t, at, -v - 2, item_count(t, at));
    blk_replace_nth_tup(b->block, slot, t, short(len));
    return true;
}

static uint8_t* new_item(int code, uint64_t lsn, uint32_t sto, int size) {
    auto* it = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t(size)));
    bt::item_head(it, code, lsn, sto);
    return it;
}

// The tuple starts at byte 28; the four bytes after it are left as allocated, zero.
uint8_t* item_insert(uint64_t lsn, uint32_t sto, int blk, int slot, const void* t, int len, int& size) {
    size = len + 32;
    uint8_t* it = new_item(XFT_INSERT_TUP, lsn, sto, size);
    put_i16(it + 20, blk);
    put_i16(it + 22, slot);
    put_u32le(it + 24, uint32_t(len));
    memcpy(it + 28, t, size_t(len));
    return it;
}

// the split steps have the B-tree's layouts (43, 44)
static_assert(XFT_SPLIT1_SIZE == XBT_SPLIT1_SIZE);
uint8_t* item_split1(uint64_t lsn, uint32_t sto, int blk, int new_blk, int kept, int& size) {
    return bt::item_split1_of(XFT_SPLIT1, lsn, sto, blk, new_blk, kept, size);
}
uint8_t* item_split2(uint64_t lsn, uint32_t sto, int blk, const Block* b, int& size) {
    return bt::item_split2_of(XFT_SPLIT2, lsn, sto, blk, b, size);
}

// The two rows lie back to back from byte 28, so the second is found through l1: with lengths 14
// and 17 it starts at byte 42 of 63.
uint8_t* item_root(uint64_t lsn, uint32_t sto, const uint8_t* r1, int l1, const uint8_t* r2, int l2, int& size) {
    size = l1 + l2 + 32;
    uint8_t* it = new_item(XFT_ROOT, lsn, sto, size);
    put_u32le(it + 20, uint32_t(l1));
    put_u32le(it + 24, uint32_t(l2));
    memcpy(it + 28, r1, size_t(l1));
    memcpy(it + 28 + l1, r2, size_t(l2));
    return it;
}

void item_pos(uint8_t* it, int code, uint64_t lsn, uint32_t sto, int blk, int slot, int at, int64_t raw, int count) {
    // The caller's buffer must hold XFT_ITEM_SIZE bytes; clearing it first leaves no stray bytes
    // in the gap at 26.
    memset(it, 0, XFT_ITEM_SIZE);
    bt::item_head(it, code, lsn, sto);
    put_i16(it + 20, blk);
    put_i16(it + 22, slot);
    put_i16(it + 24, at);
    put_u64le(it + 28, uint64_t(raw));
    // Going through uint16_t keeps a negative count from spreading into the upper bytes: -1 is
    // written as 65535.
    put_u64le(it + 36, uint64_t(uint16_t(count)));
}

void item_del(uint8_t* it, uint64_t lsn, uint32_t sto, int blk, int slot, int at) {
    bt::item_i16x3(it, XFT_DEL_SIZE, XFT_DEL_ITEM, lsn, sto, blk, slot, at);
}

uint64_t put_item(uint8_t* it, int len) { return bt::put_item_hooked(it, len, test_ftlet_redo_hook); }
uint64_t put_group(XGroupItem* items, int n) { return bt::put_group_hooked(items, n, test_ftlet_redo_hook); }

void init_pages(Store* s, uint64_t lsn, uint64_t xpos) {
    uint8_t nl[FT_ROOT_ENTRY] = {};
    put_i16(nl + 8, 1);
    // Four zero bytes read as an empty word without items, whose computed length is 2 in a slot of
    // 4.
    uint8_t lr[FT_EMPTY_TUPLE] = {};
    bt::init_let_pages(s, lsn, xpos, BLK_FT_HEAD, nl, FT_ROOT_ENTRY, BLK_FT_LEAF, lr, FT_EMPTY_TUPLE);
}

// The page must have a row in slot 0. For an empty word len is 12 while the buffer has 14 zeroed
// bytes, the size of a root entry.
uint8_t* separator_of(const Store* s, Buffer* b, int blk, bool leaf, int, int& len) {
    PRow r = row_at(s, blk, b->block, 0, leaf);
    len = FT_NL_HEAD + r.word_len;
    auto* sep = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t(len < FT_ROOT_ENTRY ? FT_ROOT_ENTRY : len)));
    // The position is copied as stored, removal mark included; a tuple without items gives 0.
    if (leaf) put_u64le(sep, uint64_t(ftl_items(r.p) ? item_raw(r.p, 0) : 0));
    else memcpy(sep, r.p, 8);
    // The child is the page itself, even when the row copied from a branch page named another
    // child.
    put_i16(sep + 8, blk);
    put_i16(sep + 10, r.word_len);
    if (r.word_len) memcpy(sep + FT_NL_HEAD, r.word, size_t(r.word_len));
    return sep;
}

const bt::LetSplitOps split_ops = {item_insert, item_split1,  item_split2, item_root,
                                   latch_page,  separator_of, put_group,   BLK_FT_BRANCH};

}  // namespace ft
