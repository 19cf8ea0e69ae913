// iotlet_page.cpp: the pages of an index-organised let and the way a new row gets in:
// bounded row readers, key comparison, non-leaf rows, the first page, the descent, the
// insert in place under the second store lock in IX and the split of a leaf and its
// ancestors under X (the root moving to a new page at a root split), the bulk import and
// the let descriptor (README "Invariants", "Splits").
#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/base/sv_assert.h"
#include "core/base/thd.h"
#include "storage/heap/heap.h"
#include "storage/iot/iot_int.h"
#include "txn/lock/lock.h"
#include "txn/redo/redo_writer.h"
#include "txn/trans.h"
#include "types/value.h"

using namespace iot;

namespace {

// Without the catalog (unit tests that do not open tables through it) no record id can be
// given; the catalog installs the control file's allocator at start.
uint64_t no_rec_id() {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    throw_ex(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}

constexpr int MAX_LEVELS = 40;

// The 27-byte minimum row: one column, deleted and minimum marks.
void min_row(uint8_t out[IOT_MIN_ROW_LEN]) {
    memset(out, 0, IOT_MIN_ROW_LEN);
    out[IOT_ROW_HEAD] = 0x43;
}

}  // namespace

uint64_t (*iot_alloc_rec_id)() = no_rec_id;
uint64_t (*iot_peek_rec_id)() = [] { return IOT_NO_REC + 1; };

int iot_row_len(const uint8_t* r, int avail) {
    if (avail < IOT_MIN_ROW_LEN) return ROW_CORRUPT;
    if (r[IOT_ROW_HEAD] & IOT_MIN_MARK) return IOT_MIN_ROW_LEN;
    const uint8_t* p = r + IOT_ROW_HEAD;
    int n = p[1] << 2 | p[0] >> 6;
    int w = (p[0] & SROW_WIDE) ? 2 : 1;
    int nb = (n + 7) / 8;
    int H = 2 + nb + n * w;
    if (IOT_ROW_HEAD + H > avail) return ROW_CORRUPT;
    const uint8_t* e = p + 2 + nb;
    int D = n == 0 ? 0 : w == 2 ? get_u16be(e) : e[0];
    int len = IOT_ROW_HEAD + H + D;
    return len <= avail ? len : ROW_CORRUPT;
}

namespace iot {

Buffer* latch(const Store* s, int blk, int mode, bool fresh) {
    Buffer* b = bt::latch(s, blk, mode, fresh);
    if (fresh) return b;
    const Block* k = b->block;
    int c = blk_slot_count(k), f = blk_free(k);
    if (!is_iot_type(bt::pg_type(k)) || c < 0 || f < 0 || BLK_HEADER_SIZE + 4 * c + f > g_blk_size) {
        unlock_buff(b, 1, true);
        raise_blk(s, blk);
    }
    return b;
}

LRow leaf_try(Block* b, int slot) {
    uint8_t* base = reinterpret_cast<uint8_t*>(b);
    int k = blk_slot_count(b), B = g_blk_size;
    if (slot < 0 || slot >= k) return {nullptr, 0};
    uint32_t e = blk_slot(b, slot);
    if (e & SLOT_NOT_ORDINARY) return {nullptr, 0};
    int off = slot_off(e), sl = slot_len(e);
    if (off < BLK_HEADER_SIZE || off + sl > B - 4 * k) return {nullptr, 0};
    int len = iot_row_len(base + off, sl);
    if (len < 0) return {nullptr, 0};
    return {base + off, len};
}

LRow leaf_at(const Store* s, int blk, Block* b, int slot) {
    int k = blk_slot_count(b);
    if (slot < 0 || slot >= k) raise_blk(s, blk);
    if (blk_slot(b, slot) & SLOT_NOT_ORDINARY) return {nullptr, 0};
    LRow r = leaf_try(b, slot);
    if (!r.p) raise_blk(s, blk);
    return r;
}

int row_part(const uint8_t* r, int len, int i, const uint8_t** d, int* cl) {
    return srow_get_col(reinterpret_cast<const SRow*>(r + IOT_ROW_HEAD), len - IOT_ROW_HEAD, i, d, cl);
}

void Cmp::init(const uint8_t* types, int cols) {
    n = cols;
    for (int i = 0; i < n; i++) fn[i] = bt::key_cmp_fn(types[i] & 0x7F);
}

int cmp_leaf(const Cmp& c, const uint8_t* a, int alen, const uint8_t* b, int blen, bool& bad) {
    bad = false;
    if (is_min_row(b)) return 1;
    for (int i = 0; i < c.n; i++) {
        const uint8_t *pa, *pb;
        int la, lb;
        int ra = row_part(a, alen, i, &pa, &la), rb = row_part(b, blen, i, &pb, &lb);
        if (rb < 0) {
            bad = true;
            return 0;
        }
        if (ra < 0) return 0;  // the caller's row: built here
        int r = c.fn[i](ra ? pa : nullptr, ra ? la : 0, rb ? pb : nullptr, rb ? lb : 0);
        if (r) return r;
    }
    return 0;
}

int cmp_nl(const Cmp& c, const uint8_t* a, int alen, const uint8_t* b, int blen, bool& bad) {
    bad = false;
    if (bt::keyless(b, BTNL_HEAD, c.n)) return 1;
    for (int i = 0; i < c.n; i++) {
        const uint8_t *pa, *pb;
        int la, lb;
        int ra = row_part(a, alen, i, &pa, &la);
        if (!bt::row_col(b, blen, BTNL_HEAD, c.n, i, pb, lb)) {
            bad = true;
            return 0;
        }
        if (ra < 0) return 0;
        int r = c.fn[i](ra ? pa : nullptr, ra ? la : 0, pb, lb);
        if (r) return r;
    }
    return 0;
}

int key_cmp_nl(const Key* k, const uint8_t* r, int len, int n, bool& bad) {
    bad = false;
    if (bt::keyless(r, BTNL_HEAD, n)) return 1;
    int to = k->col_num < n ? k->col_num : n;
    for (int i = 0; i < to; i++) {
        const KeyCol& kc = k->cols[i];
        if (kc.bound) return kc.bound;
        const uint8_t* p;
        int cl;
        if (!bt::row_col(r, len, BTNL_HEAD, n, i, p, cl)) {
            bad = true;
            return 0;
        }
        const void* kv = var_is_null(&kc.val) ? nullptr : var_data(&kc.val);
        int c = bt::key_cmp_fn(kc.type_id)(kv, kv ? int(var_len(&kc.val)) : 0, p, cl);
        if (c) return c;
    }
    return 0;
}

uint8_t* make_prow(const uint8_t* leaf, int len, int child, int n, int& out_len) {
    if (is_min_row(leaf)) {
        out_len = BT_MIN_NLROW;
        auto* r = static_cast<uint8_t*>(mc_alloc0(curr_mem(), BT_MIN_NLROW));
        put_i16(r, child);
        put_i16(r + 2, BT_MIN_NLROW);
        return r;
    }
    int total = BTNL_HEAD + 2 * n;
    for (int i = 0; i < n; i++) {
        const uint8_t* d;
        int cl;
        int rc = row_part(leaf, len, i, &d, &cl);
        if (rc < 0) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
        if (rc > 0) total += cl;
    }
    if (total > IOT_NLROW_MAX) om_raise(ERR_LVL_ERROR, ERR_IDX_DATA, IOT_NLROW_MAX);
    auto* r = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t(total)));
    put_i16(r, child);
    put_i16(r + 2, total);
    int at = BTNL_HEAD + 2 * n;
    for (int i = 0; i < n; i++) {
        const uint8_t* d;
        int cl;
        if (row_part(leaf, len, i, &d, &cl) == 0) {
            put_i16(r + BTNL_HEAD + 2 * i, -at);
            continue;
        }
        put_i16(r + BTNL_HEAD + 2 * i, at);
        memcpy(r + at, d, size_t(cl));
        at += cl;
    }
    out_len = total;
    return r;
}

uint8_t* make_prow1(const uint8_t* nl, int len, int child, int& out_len) {
    auto* r = static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(len)));
    memcpy(r, nl, size_t(len));
    put_i16(r, child);
    out_len = len;
    return r;
}

TransCtl* trans() {
    TransCtl* t = _curr_thd ? _curr_thd->trans : nullptr;
    if (!t) om_raise2(ERR_LVL_SYSEX, ERR_NO_SUPPORT);
    return t;
}

uint64_t next_lsn(Store* s) { return store_next_lsn(s); }

void count_import(Store* s) {
    MutexGuard g(op_mutex1(s->STORE_NO));
    __atomic_add_fetch(&s->ROW_NUM, 1, __ATOMIC_RELAXED);  // read without the mutex by store_encode
}

uint64_t store_lock_id(const Store* s) { return STORE_LOCK_CLASS | s->STORE_NO; }
uint64_t store_lock2_id(const Store* s) { return STORE_LOCK2_CLASS | s->STORE_NO; }

}  // namespace iot

// ---------------------------------------------------------------- first page

namespace {

// Formats page blk as an empty leaf holding the minimum row.
void format_first(Store* s, Buffer* b, uint64_t cn) {
    blk_format(b->block, BLK_IOT_ROOT, s->ENCRY_ID, cn, true);
    uint8_t m[IOT_MIN_ROW_LEN];
    min_row(m);
    blk_insert_tup(b->block, m, IOT_MIN_ROW_LEN);
}

bool logged(const Store* s) { return !bt::is_tmp(s); }

}  // namespace

void iot::init_root_at(Store* s, int blk, bool ship) {
    if (blk < 0 || blk >= bt::chunk_blocks()) raise_blk(s, blk);
    Latch l(iot::latch(s, blk, BUF_LATCH_X, true));
    if (ship) sync_iot_init(s, short(blk));
    uint64_t cn;
    {
        MutexGuard g(op_mutex1(s->STORE_NO));
        cn = next_lsn(s);
        if (logged(s)) buff_changed(l.b, xlog_reg_iot_init(cn, s->STORE_NO, blk));
        format_first(s, l.b, logged(s) ? cn : 0);
    }
    l.release();
    store_set_root_blk(s, blk);
    if (s->HOT_BLK_NO < blk) store_set_hot_blk(s, blk);
    save_store_ctl(s, logged(s), false);
}

void iotlet_init_root_page(Store* s) { iot::init_root_at(s, s->HOT_BLK_NO + 1, true); }

// ---------------------------------------------------------------- descent

namespace {

// The leaf that takes row a, latched exclusive; the path ends with (leaf, slot of the
// last row whose key is not greater). The caller holds the second lock, so the tree's
// shape stays as it is.
Buffer* find_leaf(Store* s, const Cmp& c, const uint8_t* a, int alen, VStack& path, bool for_split) {
    path.clear();
    path.push(s, -1, -1);
    int blk = s->ROOT_BLK_NO;
    if (blk < 0 || blk > s->HOT_BLK_NO) raise_blk(s, blk);
    Buffer* b = iot::latch(s, blk, BUF_LATCH_S);
    if (iot::is_leaf(b->block)) {
        unlock_buff(b, 1, true);
        b = iot::latch(s, blk, BUF_LATCH_X);
    }
    for (int level = 0;; level++) {
        bool leaf = iot::is_leaf(b->block);
        int type = bt::pg_type(b->block);
        int count = blk_slot_count(b->block);
        if (count < 1) {
            unlock_buff(b, 1, true);
            raise_blk(s, blk);
        }
        int low = 0, high = count - 1;
        while (low < high) {
            int mid = (low + high + 1) / 2;
            bool bad = false;
            int cr;
            if (leaf) {
                LRow r = leaf_try(b->block, mid);
                if (!r.p) {
                    unlock_buff(b, 1, true);
                    raise_blk(s, blk);
                }
                cr = cmp_leaf(c, a, alen, r.p, r.len, bad);
            } else {
                bt::PRow r = bt::row_at(s, blk, b->block, mid, false);
                cr = cmp_nl(c, a, alen, r.p, r.len, bad);
            }
            if (bad) {
                unlock_buff(b, 1, true);
                raise_blk(s, blk);
            }
            if (cr < 0) high = mid - 1;
            else low = mid;
        }
        path.push(s, blk, low);
        if (leaf) return b;
        if (level >= MAX_LEVELS) {
            unlock_buff(b, 1, true);
            raise_blk(s, blk);
        }
        int child = get_i16(bt::row_at(s, blk, b->block, low, false).p);
        unlock_buff(b, 1, true);
        if (child < 0 || child > s->HOT_BLK_NO) raise_blk(s, child);
        int mode = for_split || type == BLK_IOT_REBUILD ? BUF_LATCH_X : BUF_LATCH_S;
        blk = child;
        b = iot::latch(s, blk, mode);
        bool child_leaf = iot::is_leaf(b->block);
        if ((type == BLK_IOT_REBUILD) != child_leaf) {
            unlock_buff(b, 1, true);
            raise_blk(s, blk);
        }
    }
}

// ---------------------------------------------------------------- split

// One split: every page latched until the group of its redo items is written.
struct Split {
    Store* s;
    uint64_t cn = 0;
    bool logged = false;
    bool leaf_undo = false;  // the leaf insert writes undo item 110
    Buffer* held[2 * MAX_LEVELS + 4];
    int n_held = 0;
    XGroupItem items[4 * MAX_LEVELS + 8];
    int n_items = 0;

    void hold(Buffer* b) {
        SV_ASSERT(buff_latched_x(b));  // I2: a split changes its pages under their exclusive latches
        if (n_held == int(sizeof held / sizeof held[0])) raise_blk(s, 0);
        held[n_held++] = b;
    }
    // size by reference: the builder in the same call sets it (argument order is unspecified)
    void add(uint8_t* it, const int& size) {
        if (!logged) return;
        if (n_items == int(sizeof items / sizeof items[0])) raise_blk(s, 0);
        items[n_items].item = it;
        items[n_items].length = uint16_t(size);
        n_items++;
    }
    uint64_t stamp() const { return logged ? cn : 0; }
    // Each item of the split gets a change number of its own, so that a replay applies
    // an item to a page the group's earlier items already made.
    uint64_t bump() {
        MutexGuard g(op_mutex1(s->STORE_NO));
        cn = next_lsn(s);
        return cn;
    }
    void stamp_page(Buffer* b) const {
        if (logged) blk_set_change_no(b->block, cn);
    }
    ~Split() {
        for (int i = 0; i < n_items; i++) mc_free(items[i].item);
        for (int i = 0; i < n_held; i++) unlock_buff(held[i], 1, true);
    }
    Buffer* new_page(int type, int next, int& blk) {
        if (s->HOT_BLK_NO + 1 >= bt::chunk_blocks()) raise_blk(s, s->HOT_BLK_NO + 1);
        blk = s->HOT_BLK_NO + 1;
        Buffer* b = iot::latch(s, blk, BUF_LATCH_X, true);
        hold(b);
        // saved once after the split's redo group, whose replay raises HOT_BLK_NO itself
        store_set_hot_blk(s, blk);
        blk_format(b->block, type, s->ENCRY_ID, stamp(), true);
        blk_set_next(b->block, next);
        return b;
    }
};

// Rows kept on the left: those before the first slot k >= 1 at which the running sum of
// tuple lengths + 4 (slot k included) reaches half the usable bytes; every row when none
// does; 0 when slot 0 alone reaches it.
int cut_point(const Block* b) {
    int half = (g_blk_size - BLK_HEADER_SIZE) / 2, k = blk_slot_count(b), sum = 0;
    for (int i = 0; i < k; i++) {
        sum += slot_len(blk_slot(b, i)) + 4;
        if (sum >= half) return i == 0 ? 0 : i;
    }
    return k;
}

void append_rows(Block* to, const uint8_t* copy, int from, int end) {
    const Block* old = reinterpret_cast<const Block*>(copy);
    for (int i = from; i < end; i++) {
        uint32_t e = blk_slot(old, i);
        blk_insert_tup(to, const_cast<uint8_t*>(copy + slot_off(e)), short(slot_len(e)));
    }
}

}  // namespace

namespace iot {

// One redo group for the whole split.
void split_insert(Store* s, VStack& path, int leaf, int slot, Buffer* lb, const uint8_t* row, int len, int n,
                  ROWID* rowid, int flags, bool import) {
    Split sp;
    sp.s = s;
    sp.logged = !import && logged(s);
    sp.leaf_undo = !import && !(flags & IOT_F_NO_UNDO);
    sp.hold(lb);
    int B = g_blk_size;
    const uint8_t* item = row;
    int item_len = len;
    bool level_leaf = true;
    int page = leaf;
    Buffer* pb = lb;
    int pos = slot;
    // popped: the leaf's own pair
    int pp, ps;
    path.pop(pp, ps);
    auto* copy = static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(B)));
    struct FreeCopy {
        uint8_t* p;
        ~FreeCopy() { mc_free(p); }
    } fc{copy};
    for (int guard = 0;; guard++) {
        if (guard > MAX_LEVELS) raise_blk(s, page);
        int type = bt::pg_type(pb->block);
        int nblk;
        sp.bump();
        Buffer* nb = sp.new_page(type, blk_next(pb->block), nblk);
        memcpy(copy, pb->block, size_t(B));
        const Block* old = reinterpret_cast<const Block*>(copy);
        int count = blk_slot_count(old), k = cut_point(old);
        // an unlogged split keeps the page's change number: replay still knows the page
        blk_format(pb->block, type, s->ENCRY_ID, sp.logged ? sp.cn : blk_change_no(old), true);
        blk_set_next(pb->block, nblk);
        append_rows(pb->block, copy, 0, k);
        append_rows(nb->block, copy, k, count);
        int size;
        sp.add(iot::item_split1(sp.cn, s->STORE_NO, page, nblk, k, size), size);
        sp.add(iot::item_split2(sp.cn, s->STORE_NO, nblk, nb->block, size), size);
        // place the item
        Buffer* tb = pos < k ? pb : nb;
        int tblk = pos < k ? page : nblk, tpos = pos < k ? pos : pos - k;
        if (blk_free(tb->block) < item_len + 4) raise_blk(s, tblk);
        if (level_leaf && sp.leaf_undo)
            iot::undo_reg_iot_insert(s->STORE_NO, tblk, tpos, row_rid(item));
        if (level_leaf && rowid) {
            rowid->addr = uint64_t(s->GSTO_NO) << 32 | uint64_t(uint16_t(tblk)) << 16 | uint16_t(tpos);
            rowid->rec_id = row_rid(item);
        }
        sp.bump();
        sp.stamp_page(tb);
        sp.add(iot::item_insert(sp.cn, s->STORE_NO, tblk, tpos, item, item_len, size), size);
        blk_insert_nth_tup_i(tb->block, tpos, const_cast<uint8_t*>(item), item_len);
        // the separator of the new page
        int sep_len;
        uint8_t* sep;
        if (blk_slot_count(nb->block) < 1) raise_blk(s, nblk);
        if (level_leaf) {
            LRow first = leaf_at(s, nblk, nb->block, 0);
            sep = make_prow(first.p, first.len, nblk, n, sep_len);
        } else {
            bt::PRow first = bt::row_at(s, nblk, nb->block, 0, false);
            sep = make_prow1(first.p, first.len, nblk, sep_len);
        }
        struct FreeSep {
            uint8_t* p;
            ~FreeSep() { mc_free(p); }
        } fs{sep};
        int parent, pslot;
        if (!path.pop(parent, pslot)) raise_blk(s, page);
        if (parent < 0) {
            // the split page was the root: a new root over it and the new page
            int rblk;
            int rtype = level_leaf ? BLK_IOT_REBUILD : BLK_IOT_SPLIT;
            sp.bump();
            Buffer* rb = sp.new_page(rtype, -1, rblk);
            uint8_t first[BT_MIN_NLROW];
            put_i16(first, page);
            put_i16(first + 2, BT_MIN_NLROW);
            put_i16(first + 4, 0);
            blk_insert_tup(rb->block, first, BT_MIN_NLROW);
            blk_insert_tup(rb->block, sep, short(sep_len));
            sp.add(iot::item_root(sp.cn, s->STORE_NO, rblk, rtype, page, sep, sep_len, size), size);
            store_set_root_blk(s, rblk);
            break;
        }
        if (parent > s->HOT_BLK_NO) raise_blk(s, parent);
        Buffer* parb = iot::latch(s, parent, BUF_LATCH_X);
        sp.hold(parb);
        // a path a copy received must name an entry of the parent
        if (iot::is_leaf(parb->block) || pslot < 0 || pslot >= blk_slot_count(parb->block)) raise_blk(s, parent);
        if (blk_free(parb->block) > sep_len + 4) {
            sp.bump();
            sp.stamp_page(parb);
            sp.add(iot::item_insert(sp.cn, s->STORE_NO, parent, pslot + 1, sep, sep_len, size), size);
            blk_insert_nth_tup_i(parb->block, pslot + 1, sep, sep_len);
            break;
        }
        // the parent splits in its turn, the separator its item
        item = make_prow1(sep, sep_len, get_i16(sep), item_len);
        page = parent;
        pb = parb;
        pos = pslot + 1;
        level_leaf = false;
    }
    if (sp.logged && sp.n_items) {
        uint64_t xp = bt::put_group(sp.items, sp.n_items);
        for (int i = 0; i < sp.n_held; i++) buff_changed(sp.held[i], xp);
    }
    // the store record after the group: a crash before it never names a root or pages
    // that the log does not make
    save_store_ctl(s, sp.logged, false);
}

// Change number, undo item 110, redo item 48, then the page.
void insert_in_place(Store* s, Buffer* b, int blk, int pos, const uint8_t* row, int len, int flags, bool import) {
    SV_ASSERT(buff_latched_x(b));
    SV_ASSERT(pos >= 1);  // I1: slot 0 keeps the page's minimum or lowest row in place
    MutexGuard g(op_mutex1(s->STORE_NO));
    uint64_t cn = next_lsn(s);
    if (!import) {
        if (!(flags & IOT_F_NO_UNDO)) iot::undo_reg_iot_insert(s->STORE_NO, blk, pos, row_rid(row));
        if (logged(s)) {
            blk_set_change_no(b->block, cn);
            buff_changed(b, xlog_reg_iot_insert(cn, s->STORE_NO, blk, pos, row, len));
        }
    }
    blk_insert_nth_tup_i(b->block, pos, const_cast<uint8_t*>(row), len);
}

}  // namespace iot

namespace {

void set_addr(const Store* s, ROWID& rowid, int blk, int slot, const uint8_t* row) {
    rowid.addr = uint64_t(s->GSTO_NO) << 32 | uint64_t(uint16_t(blk)) << 16 | uint16_t(slot);
    rowid.rec_id = row_rid(row);
}

// The second store lock, given back on every way out.
struct Lock2 {
    uint64_t id;
    bool held = false;
    explicit Lock2(const Store* s) : id(iot::store_lock2_id(s)) {}
    void take(int mode) {
        lock(id, mode, -1);
        held = true;
    }
    void release() {
        if (held) unlock(id, LOCK_X);
        held = false;
    }
    ~Lock2() { release(); }
};

// Tells the copies of a row that fits its leaf, before the leaf changes.
void ship_row(Store* s, bool import, int blk, int pos, uint8_t* row, int len, int flags) {
    if (import) sync_iot_import(s, short(blk), short(pos), row, len);
    else sync_iot_insert(s, short(blk), short(pos), row, len, flags);
}

// What the rows before a new row's place in its latched leaf (slot: the last row whose key
// is not greater) say about its key. Rows of one key lie side by side just before that
// place, so the first lower key or the minimum row ends the look; a run of the key that
// reaches slot 0 may go on in earlier leaves, which only a walk from the root can see.
enum class Near { CLEAR, CLASH, UNSURE };

Near near_key(const Store* s, const Cmp& c, Block* b, int blk, int slot, const uint8_t* row, int len) {
    for (int i = slot; i >= 0; i--) {
        LRow r = leaf_at(s, blk, b, i);
        if (!r.p) raise_blk(s, blk);
        if (is_min_row(r.p)) return Near::CLEAR;
        bool bad;
        int cr = cmp_leaf(c, row, len, r.p, r.len, bad);
        if (bad) raise_blk(s, blk);
        if (cr != 0) return Near::CLEAR;
        if (key_row_present(r.p)) return Near::CLASH;
    }
    return Near::UNSURE;
}

int insert_row(Store* s, BRow* brow, const uint8_t* types, int n, ROWID& rowid, int flags, bool import) {
    uint8_t* row = brow->bytes;
    int len = iot_row_len(row, ROW_LIMIT + IOT_ROW_HEAD);
    if (len < 0 || len > IOT_ROW_MAX) om_raise(ERR_LVL_ERROR, ERR_CLU_REC_OVERSIZE);
    if (!import) {
        xlog_wait_barrier();
        TransCtl* t = iot::trans();
        put_be48(row, iot_alloc_rec_id() & IOT_NO_REC);
        stamp_writer(row, t->trans_id);
    }
    Cmp c;
    c.init(types, n);
    lock(store_lock_id(s), LOCK_IX, -1);
    Lock2 l2(s);
    l2.take(LOCK_IX);
    if (store_state(s) != STORE_MAJOR) return ERR_NOT_MAJOR_COPY;
    if (s->ROOT_BLK_NO < 0) {
        l2.release();
        l2.take(LOCK_X);
        if (store_state(s) != STORE_MAJOR) return ERR_NOT_MAJOR_COPY;
        if (s->ROOT_BLK_NO < 0) {
            iotlet_init_root_page(s);
            int root = s->ROOT_BLK_NO;
            Latch lb(iot::latch(s, root, BUF_LATCH_X));
            ship_row(s, import, root, 1, row, len, flags);
            insert_in_place(s, lb.b, root, 1, row, len, flags, import);
            set_addr(s, rowid, root, 1, row);
            return 0;
        }
        degrade_lock(l2.id, LOCK_IX);
    }
    // An import refuses a key already present: the check and the placing happen under one
    // latch of the leaf, which every writer of the key must take, so two importers of one
    // key never both get in (a unique insert counts its key again once its row is in and
    // then sees the imported row). A key whose run may reach back past the leaf is
    // counted from the root under the second lock in X, when no writer can place a row.
    VStack path;
    int blk, slot;
    {
        Latch lb(find_leaf(s, c, row, len, path, false));
        path.pop(blk, slot);
        Near near = import ? near_key(s, c, lb.b->block, blk, slot, row, len) : Near::CLEAR;
        if (near == Near::CLASH) return ERR_DUP_VAL_ON_INDEX;
        if (near == Near::CLEAR && len + 8 < blk_free(lb.b->block)) {
            ship_row(s, import, blk, slot + 1, row, len, flags);
            insert_in_place(s, lb.b, blk, slot + 1, row, len, flags, import);
            set_addr(s, rowid, blk, slot + 1, row);
            return 0;
        }
    }
    l2.release();
    l2.take(LOCK_X);
    if (store_state(s) != STORE_MAJOR) return ERR_NOT_MAJOR_COPY;
    Buffer* lb = find_leaf(s, c, row, len, path, true);
    int pb, ps;
    path.pop(pb, ps);
    if (import) {
        Latch held(lb);
        Near near = near_key(s, c, lb->block, pb, ps, row, len);
        if (near == Near::CLASH) return ERR_DUP_VAL_ON_INDEX;
        if (near == Near::UNSURE) {
            held.release();
            if (count_key_rows(s, row, len, types, n) > 0) return ERR_DUP_VAL_ON_INDEX;
            // the tree is as it was: the second lock in X keeps every writer out
            held.b = find_leaf(s, c, row, len, path, true);
            path.pop(pb, ps);
        }
        lb = held.hand();
    }
    if (len + 8 < blk_free(lb->block)) {
        Latch l(lb);
        ship_row(s, import, pb, ps + 1, row, len, flags);
        insert_in_place(s, lb, pb, ps + 1, row, len, flags, import);
        set_addr(s, rowid, pb, ps + 1, row);
        return 0;
    }
    if (s->HOT_BLK_NO >= bt::chunk_blocks() - IOT_SPLIT_RESERVE) {
        unlock_buff(lb, 1, true);
        rowid.addr = ~0ull;
        rowid.rec_id = IOT_NO_REC;
        return ERR_DISK_SPACE;
    }
    // The copies repeat the split from the same inputs: the path above the leaf, the
    // leaf and the row's slot in it.
    if (import) sync_iot_split_import(s, &path, short(pb), short(ps + 1), row, len, n);
    else sync_iot_split_insert(s, &path, short(pb), short(ps + 1), row, len, n, flags);
    // the leaf's pair goes back on the path for the split
    path.push(s, pb, ps);
    split_insert(s, path, pb, ps + 1, lb, row, len, n, &rowid, flags, import);
    return 0;
}

}  // namespace

int insert_iot_row(Store* s, BRow* row, const uint8_t* types, int n, ROWID& rowid, int flags) {
    int rc = insert_row(s, row, types, n, rowid, flags, false);
    if (rc == 0) trans_count_insert(s);
    return rc;
}

int import_iot_row(Store* s, BRow* row, const uint8_t* types, int n, ROWID& rowid) {
    int rc = insert_row(s, row, types, n, rowid, 0, true);
    // An imported row has no undo to take it back, so it counts at once (the heap's import
    // does the same) rather than with a transaction that may never end here.
    if (rc == 0) iot::count_import(s);
    return rc;
}

// ---------------------------------------------------------------- descriptor

Btlet* get_iotlet_info(uint32_t sto_no, int n) {
    Store* s = get_store(sto_no);
    if (!s) om_raise(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    // A let without pages holds nothing below any key: its descriptor is the minimum's.
    // Its first page comes with its first row (under the second lock in X), so a
    // descriptor read needs neither that lock nor a transaction.
    bool empty = s->ROOT_BLK_NO < 0 || s->HOT_BLK_NO < 0;
    Latch l;
    LRow r{nullptr, 0};
    if (!empty) {
        l.b = iot::latch(s, 0, BUF_LATCH_S);
        if (!iot::is_leaf(l.b->block) || blk_slot_count(l.b->block) < 1) raise_blk(s, 0);
        // the lowest row of the let: slot 0 of page 0 (its minimum row)
        r = leaf_at(s, 0, l.b->block, 0);
        if (!r.p) raise_blk(s, 0);
    }
    if (empty || is_min_row(r.p)) {
        auto* d = static_cast<uint8_t*>(mc_alloc0(curr_mem(), 8));
        put_u32le(d, s->GSTO_NO);
        put_i16(d + 4, 8);
        return reinterpret_cast<Btlet*>(d);
    }
    // every key part of the row must be readable before the descriptor is made of them
    for (int i = 0; i < n; i++) {
        const uint8_t* p;
        int cl;
        if (row_part(r.p, r.len, i, &p, &cl) < 0) raise_blk(s, 0);
    }
    return make_iotlet(r.p, r.len, s->GSTO_NO, n);
}
