// iotlet_change.cpp: changes of an existing row of an index-organised let: finding it
// again by its record id after splits moved it right, the delete mark, the in-place
// replacement and the update from a new record, the row lock, and the row count of a
// let. A delete only marks the row; no operation removes a row's slot.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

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
#include "txn/undo/undo.h"
#include "types/composite/composite.h"
#include "types/value.h"

using namespace iot;

namespace {

// A chain longer than the chunk's pages loops: a damaged let.
int chain_limit() { return bt::chunk_blocks() + 1; }

// The second store lock in IX for one operation; tells whether this is the major copy.
struct OpLocks {
    // Kept from construction so that the destructor releases exactly the lock that was taken.
    uint64_t id2;
    explicit OpLocks(const Store* s) : id2(store_lock2_id(s)) {
        lock(store_lock_id(s), LOCK_IX, -1);
        lock(id2, LOCK_IX, -1);
    }
    // Only the second lock goes here; the one on store_lock_id is still held when this object
    // dies.
    ~OpLocks() { unlock(id2, LOCK_IX); }
};

}  // namespace

// Takes over the latch on b. On success the returned page is latched and blk and slot name the
// row's present place; on nullptr no latch is left. If rid was noted at page 4 slot 7 and a split
// moved it to page 6 slot 2, the call returns page 6 latched with blk 6 and slot 2. Only links to
// the right are followed.
Buffer* iot_repos(Store* s, Buffer* b, int& blk, int& slot, uint64_t rid) {
    // The slot the caller remembers is tried first and counts only if the record id still matches,
    // since a split may have put another row there.
    LRow r = leaf_try(b->block, slot);
    if (r.p && iot::is_leaf(b->block) && row_rid(r.p) == rid) return b;
    for (int hops = 0; hops < chain_limit(); hops++) {
        if (iot::is_leaf(b->block)) {
            int k = blk_slot_count(b->block);
            for (int i = 0; i < k; i++) {
                LRow x = leaf_try(b->block, i);
                if (x.p && !is_min_row(x.p) && row_rid(x.p) == rid) {
                    slot = i;
                    return b;
                }
            }
        }
        // The link is read under the latch, then the latch is dropped before the next page is
        // taken, so this walk holds one page at a time. A negative link ends the chain: the row
        // was not found.
        int next = blk_next(b->block);
        unlock_buff(b, 1, true);
        if (next < 0) return nullptr;
        if (next > store_hot_blk(s)) raise_blk(s, next);
        blk = next;
        b = iot::latch(s, blk, BUF_LATCH_X);
    }
    // Reached only when the hop limit runs out, which means the links loop.
    unlock_buff(b, 1, true);
    raise_blk(s, blk);
}

// The caller holds the page latch and has already found the row. The undo entry is built first
// because it needs the row's previous writer and undo position, both of which are overwritten
// below.
void iot::mark_row_deleted(Store* s, Buffer* b, int blk, int slot, uint8_t* row, int flags) {
    SV_ASSERT(buff_latched_x(b));  // I4: the mark is set under the page's exclusive latch
    TransCtl* t = trans();
    // The change number is drawn and the redo record registered under one mutex, so operations on
    // this store that take it cannot interleave between the two steps.
    MutexGuard g(op_mutex1(s->STORE_NO));
    uint64_t cn = next_lsn(s);
    uint64_t undo = UNDO_NO_POS;
    if (!(flags & IOT_F_NO_UNDO))
        undo = undo_reg_iot_del(s->STORE_NO, blk, slot, row_rid(row), row_tid(row), row_undo(row));
    // A temporary store gets neither a page change number nor a redo record, but the row itself is
    // still changed.
    if (!bt::is_tmp(s)) {
        blk_set_change_no(b->block, cn);
        buff_changed(b, xlog_reg_iot_mkdel(cn, s->STORE_NO, blk, slot, t->trans_id));
    }
    // Links the row to its undo entry, or to UNDO_NO_POS when the caller asked for none. The eight
    // bytes from offset 6 hold this position.
    put_u64le(row + 6, undo);
    stamp_writer(row, t->trans_id);
    mark_deleted(row, true);
}

// Marks the row found by rid, starting the search at blk and slot, which are only hints. A row
// that already bears the mark returns 0 with no second undo entry, sync call or count.
int delete_iot_row(Store* s, int blk, int slot, uint64_t rid, int flags) {
    xlog_wait_barrier();
    trans();
    OpLocks locks(s);
    // The state is read only after both store locks are granted.
    if (store_state(s) != STORE_MAJOR) return ERR_NOT_MAJOR_COPY;
    if (blk < 0 || blk > store_hot_blk(s)) return ERR_ROW_NOT_FOUND;
    Latch l(iot_repos(s, iot::latch(s, blk, BUF_LATCH_X), blk, slot, rid));
    if (!l.b) return ERR_ROW_NOT_FOUND;
    LRow r = leaf_at(s, blk, l.b->block, slot);
    if (is_deleted(r.p)) return 0;
    // the row's place now, found again after splits moved it
    sync_iot_delete(s, short(blk), short(slot), flags);
    mark_row_deleted(s, l.b, blk, slot, r.p, flags);
    trans_count_delete(s);
    return 0;
}

// When b is given, its latch passes to this function and is released on return; with a null b the
// page is latched here. This is the physical step only: no undo is written, and the row head must
// already be complete in the image.
int replace_iot_row(Store* s, int blk, Buffer* b, int slot, const uint8_t* row, int len) {
    xlog_wait_barrier();
    // Short rows are padded with zeros up to IOT_REPL_MIN. The padded length, not len, is what
    // gets checked for space, logged and stored.
    int room = len < IOT_REPL_MIN ? IOT_REPL_MIN : len;
    Latch l(b ? b : iot::latch(s, blk, BUF_LATCH_X));
    Block* k = l.b->block;
    if (slot < 0 || slot >= blk_slot_count(k) || (blk_slot(k, slot) & SLOT_NOT_ORDINARY)) return ERR_ROW_NOT_FOUND;
    // The old row's bytes count as available because the new image takes its place. With a slot of
    // 40 bytes and 10 free, a room of 50 fits and 51 is refused.
    if (room > slot_len(blk_slot(k, slot)) + blk_free(k)) return ERR_DISK_SPACE;
    uint8_t stack[IOT_ROW_MAX + 64];
    uint8_t* img = room <= int(sizeof stack) ? stack : static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(room)));
    memset(img, 0, size_t(room));
    memcpy(img, row, size_t(len));
    {
        MutexGuard g(op_mutex1(s->STORE_NO));
        uint64_t cn = next_lsn(s);
        if (!bt::is_tmp(s)) {
            blk_set_change_no(k, cn);
            // Redo carries the whole padded image, the same bytes that go into the page just
            // below.
            buff_changed(l.b, xlog_reg_iot_update(cn, s->STORE_NO, blk, slot, img, room));
        }
        blk_replace_nth_tup(k, slot, img, short(room));
    }
    if (img != stack) mc_free(img);
    return 0;
}

// Builds the new row from the old image and rec, then leaves the page change to replace_iot_row.
// The page stays latched from the search to the replacement, so the slot cannot move in between.
int update_iot_row(Store* s, int blk, int slot, uint64_t rid, Record* rec, int flags) {
    xlog_wait_barrier();
    TransCtl* t = trans();
    OpLocks locks(s);
    if (store_state(s) != STORE_MAJOR) return ERR_NOT_MAJOR_COPY;
    if (blk < 0 || blk > store_hot_blk(s)) return ERR_ROW_NOT_FOUND;
    Latch l(iot_repos(s, iot::latch(s, blk, BUF_LATCH_X), blk, slot, rid));
    if (!l.b) return ERR_ROW_NOT_FOUND;
    LRow r = leaf_at(s, blk, l.b->block, slot);
    if (!r.p) return ERR_ROW_NOT_FOUND;
    // the old image outlives the new row's references into it
    auto* old = static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(r.len)));
    memcpy(old, r.p, size_t(r.len));
    BRow* nr = make_iot_row(curr_mem(), reinterpret_cast<BRow*>(old), r.len, rec);
    if (!nr) raise_blk(s, blk);
    // A negative length means the built row could not be measured; it is refused just like one
    // over IOT_ROW_MAX.
    int len = iot_row_len(nr->bytes, ROW_LIMIT + IOT_ROW_HEAD);
    if (len < 0 || len > IOT_ROW_MAX) om_raise(ERR_LVL_ERROR, ERR_CLU_REC_OVERSIZE);
    stamp_writer(nr->bytes, t->trans_id);
    // The first six bytes of the row head carry over unchanged from the old image.
    memcpy(nr->bytes, old, 6);
    // Refused before anything is written or shipped: a copy must never take an image
    // that its major turned down.
    int room = len < IOT_REPL_MIN ? IOT_REPL_MIN : len;
    // The same test as in replace_iot_row. It still holds there because the latch is handed over
    // without a gap.
    if (room > slot_len(blk_slot(l.b->block, slot)) + blk_free(l.b->block)) return ERR_DISK_SPACE;
    uint64_t undo = UNDO_NO_POS;
    if (!(flags & IOT_F_NO_UNDO)) undo = undo_reg_iot_update(s->STORE_NO, blk, slot, rid, old, r.len);
    put_u64le(nr->bytes + 6, undo);
    sync_iot_update(s, short(blk), short(slot), nr->bytes, len, flags);
    // Handing over the latch leaves replace_iot_row to release it.
    return replace_iot_row(s, blk, l.hand(), slot, nr->bytes, len);
}

// Writes the low 24 bits of the transaction id into the row as its lock, waiting first while
// another active transaction holds it. IOT_NO_REC, a page out of range or a row no longer found
// returns quietly with no lock set.
void lock_iot_row(Store* s, int blk, int slot, uint64_t rid) {
    if (rid == IOT_NO_REC) return;
    TransCtl* t = trans();
    uint32_t own = uint32_t(t->trans_id & 0xFFFFFF);
    if (blk < 0 || blk > store_hot_blk(s)) return;
    Latch l(iot_repos(s, iot::latch(s, blk, BUF_LATCH_X), blk, slot, rid));
    if (!l.b) return;
    LRow r = leaf_at(s, blk, l.b->block, slot);
    uint32_t lid = row_lid(r.p);
    if (lid == own) return;
    // Each mask word covers eight ids: for lid 4660 the word is 4660 >> 3 = 582 and the bit is
    // 4660 & 7 = 4. An id left behind by a finished transaction has its bit clear and does not
    // block.
    while (lid && (__atomic_load_n(&act_trans_masks[(lid >> 3) & 0xFFFFF], __ATOMIC_ACQUIRE) & (1u << (lid & 7)))) {
        // The latch must go before the wait, or the holder could not reach this page to finish its
        // own work. The row is then searched for again, as it may have moved meanwhile.
        l.release();
        if (wait_unlock(TRANS_LOCK_CLASS | lid, -1) == 0) om_raise2(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);
        l.b = iot_repos(s, iot::latch(s, blk, BUF_LATCH_X), blk, slot, rid);
        if (!l.b) return;
        r = leaf_at(s, blk, l.b->block, slot);
        uint32_t now = row_lid(r.p);
        // The same id after the wait is just a leftover of the transaction waited for, so the row
        // can be taken. A different id goes round the loop and is tested for activity in turn.
        if (now == lid || now == own) break;
        lid = now;
    }
    uint64_t w = row_tid(r.p);
    // Above isolation level 1, a row last written by another transaction that this one cannot see
    // must not be locked, as the caller would act on a version outside its view.
    if (t->iso_level > 1 && w != t->trans_id && !trans_is_visible(t, w)) {
        l.release();
        om_raise2(ERR_LVL_ERROR, ERR_SERIALIZATION_FAILURE);
    }
    set_lid(r.p, own);
}

void unlock_iot_row(Store* s, int blk, int slot, uint64_t rid) {
    TransCtl* t = trans();
    if (blk < 0 || blk > store_hot_blk(s)) return;
    Latch l(iot_repos(s, iot::latch(s, blk, BUF_LATCH_X), blk, slot, rid));
    if (!l.b) return;
    LRow r = leaf_at(s, blk, l.b->block, slot);
    // The lock is cleared only if it is still this transaction's own; another holder's id is left
    // alone.
    if (row_lid(r.p) == uint32_t(t->trans_id & 0xFFFFFF)) set_lid(r.p, 0);
}

// Counts slots along the leaf chain from page 0, so rows marked deleted and the minimum row are
// included. Each page is latched in turn, so with concurrent changes the total is no snapshot of
// one moment.
int64_t iotlet_get_irow_num(Store* s) {
    if (store_hot_blk(s) < 0) return 0;
    int64_t n = 0;
    int blk = 0;
    Latch l(iot::latch(s, 0, BUF_LATCH_S));
    for (int hops = 0; hops < chain_limit(); hops++) {
        n += blk_slot_count(l.b->block);
        int next = blk_next(l.b->block);
        // Page 0 heads the chain and cannot follow another page, so a link of 0 ends the walk as a
        // negative one does.
        if (next <= 0) return n;
        l.release();
        if (next > store_hot_blk(s)) raise_blk(s, next);
        blk = next;
        l.b = iot::latch(s, blk, BUF_LATCH_S);
    }
    raise_blk(s, blk);
}

// ---------------------------------------------------------------- checker

namespace {

struct Checker {
    Store* s;
    Cmp c;
    int n;
    int faults = 0;
    // Reports and counts without stopping, so one run can show several faults.
    void fault(int blk, const char* what) {
        printf("IOT check: store %u page %d: %s\n", unsigned(s->STORE_NO), blk, what);
        faults++;
    }
};

// Key order of two rows of one level (leaf rows, or non-leaf rows compared by their
// keys): < 0, 0, > 0; bad when a row is damaged.
int cmp_level(Checker& k, bool leaf, const uint8_t* a, int alen, const uint8_t* b, int blen, bool& bad) {
    if (leaf) {
        // The minimum row sorts below every other row and equal to another minimum row; its
        // columns are not compared.
        if (is_min_row(a) || is_min_row(b)) return is_min_row(b) ? (is_min_row(a) ? 0 : 1) : -1;
        for (int i = 0; i < k.n; i++) {
            const uint8_t *pa, *pb;
            int la, lb;
            // A negative result means the column does not fit the row, zero a null, which goes to
            // the comparison as a null pointer of length 0.
            int ra = row_part(a, alen, i, &pa, &la), rb = row_part(b, blen, i, &pb, &lb);
            if (ra < 0 || rb < 0) {
                bad = true;
                return 0;
            }
            int r = k.c.fn[i](ra ? pa : nullptr, ra ? la : 0, rb ? pb : nullptr, rb ? lb : 0);
            if (r) return r;
        }
        return 0;
    }
    // A non-leaf row without a key stands for the lowest position, so it sorts before any keyed
    // row.
    bool ka = bt::keyless(a, BTNL_HEAD, k.n), kb = bt::keyless(b, BTNL_HEAD, k.n);
    if (ka || kb) return ka == kb ? 0 : ka ? -1 : 1;
    for (int i = 0; i < k.n; i++) {
        const uint8_t *pa, *pb;
        int la, lb;
        if (!bt::row_col(a, alen, BTNL_HEAD, k.n, i, pa, la) || !bt::row_col(b, blen, BTNL_HEAD, k.n, i, pb, lb)) {
            bad = true;
            return 0;
        }
        int r = k.c.fn[i](pa, la, pb, lb);
        if (r) return r;
    }
    return 0;
}

}  // namespace

// Walks the let level by level and returns the number of faults found, 0 also for a store with no
// root. Each level's sibling chain is compared with the child pages named by the level above, and
// its keys must not descend.
int iotlet_check(Store* s, const uint8_t* types, int n) {
    Checker k{s, {}, n};
    k.c.init(types, n);
    if (s->ROOT_BLK_NO < 0) return 0;
    // The levels from the root down: each level's first page, and the children its rows
    // name, which must be the next level's chain in order.
    std::vector<int> expect{s->ROOT_BLK_NO};
    for (int depth = 0; !expect.empty() && depth < 40; depth++) {
        std::vector<int> children;
        // Holds a copy of the last good row, because its page is unlatched before the next one is
        // read. It is not reset between pages, so order is checked across page borders too.
        std::vector<uint8_t> prev;
        bool leaf_level = false;
        size_t at = 0;
        int blk = expect[0];
        for (int hops = 0; blk >= 0 && hops <= bt::chunk_blocks(); hops++) {
            if (blk > store_hot_blk(s)) {
                k.fault(blk, "page beyond HOT_BLK_NO");
                break;
            }
            // If the parents name 3, 7, 9 but the chain runs 3, 9, this reports page 9 at the
            // second step, and the count after the loop, 2 against 3, reports once more.
            if (at >= expect.size() || expect[at] != blk) k.fault(blk, "chain and parent level disagree");
            at++;
            Latch l(bt::latch(s, blk, BUF_LATCH_S));
            Block* b = l.b->block;
            int type = bt::pg_type(b);
            if (!is_iot_type(type)) {
                k.fault(blk, "not an index-organised page");
                break;
            }
            bool leaf = type == BLK_IOT_ROOT;
            if (hops == 0) leaf_level = leaf;
            if (leaf != leaf_level) k.fault(blk, "page type differs from its level");
            int cnt = blk_slot_count(b);
            for (int i = 0; i < cnt; i++) {
                const uint8_t* p;
                int len;
                if (leaf) {
                    LRow r = leaf_try(b, i);
                    if (!r.p) {
                        k.fault(blk, "row does not fit its slot");
                        continue;
                    }
                    p = r.p;
                    len = r.len;
                    // the first let of a slot begins with the minimum row; a let made by a
                    // split begins with its lowest row instead
                    bool first = blk == 0 && i == 0;
                    if (is_min_row(p) && !first) k.fault(blk, "minimum row out of place");
                } else {
                    uint32_t e = blk_slot(b, i);
                    int off = slot_off(e), sl = slot_len(e);
                    const uint8_t* base = reinterpret_cast<const uint8_t*>(b);
                    // Rows must end before the slot array, which takes 4 bytes per slot at the
                    // page end: with 8192-byte pages and 100 slots, by offset 7792. The bounds are
                    // tested first, so the length field is read only once it is known to lie
                    // inside the page.
                    if ((e & SLOT_NOT_ORDINARY) || off < BLK_HEADER_SIZE || off + sl > g_blk_size - 4 * cnt ||
                        sl < BT_MIN_NLROW || abs(get_i16(base + off + 2)) > sl) {
                        k.fault(blk, "row does not fit its slot");
                        continue;
                    }
                    p = base + off;
                    len = abs(get_i16(p + 2));
                    // The first two bytes of a non-leaf row name its child page. Collected left to
                    // right, they become the expected chain of the next level.
                    children.push_back(get_i16(p));
                    bool first = hops == 0 && i == 0;
                    // Exactly one row of a non-leaf level, the first of its first page, must lack
                    // a key.
                    if (bt::keyless(p, BTNL_HEAD, n) != first)
                        k.fault(blk, first ? "minimum non-leaf row missing" : "keyless row out of place");
                }
                if (!prev.empty()) {
                    bool bad = false;
                    int r = cmp_level(k, leaf, prev.data(), int(prev.size()), p, len, bad);
                    if (bad) k.fault(blk, "key columns do not fit their row");
                    else if (r > 0) k.fault(blk, "keys out of order");
                }
                prev.assign(p, p + len);
            }
            blk = blk_next(b);
        }
        if (at != expect.size()) k.fault(expect[0], "parent names pages the chain does not reach");
        if (leaf_level) break;
        expect.swap(children);
    }
    return k.faults;
}
