// store_drop.cpp: dropping and freeing local stores: the delayed-drop list (anchor 0)
// timed by a ring of 120 minute slots, the dropped list (anchor 1) freed once the
// checkpoints have passed a drop, the free list (anchor 2), overflow blocks freed by a
// task, and the check at start for copies no global store lists. Every list change holds
// the system space's mutex and logs one item with the images it changes (DESIGN-stores.md
// "Dropping and freeing local stores", D1-D4).
#include <string.h>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/threads/maint_thds.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/settings.h"
#include "core/threads/task_pool.h"
#include "core/base/thd.h"
#include "core/containers/xvector.h"
#include "core/base/sv_assert.h"
#include "storage/space/tablespace.h"
#include "storage/store/gstore_seam.h"
#include "storage/store/store.h"
#include "storage/store/store_int.h"
#include "storage/store/store_ops.h"
#include "storage/store/store_test_hooks.h"
#include "storage/store/tmp_store.h"
#include "txn/recovery/checkpoint.h"
#include "txn/redo_codes.h"
#include "txn/redo/redo_record.h"

static void free_store_ov(XVectorT<uint64_t, 256>* list);

namespace {

int test_minute = -1;

int now_minute() {
    if (test_minute >= 0) return test_minute;
    return int((my_sys_tick / 1000 / 60) % DELAY_DROP_SLOTS);
}

// Counters of records of global store gsto leaving the in-use states.
void count_leaving(const Store* s) {
    if (s->GSTO_NO <= 1) return;
    int st = store_state(s);
    if (st == STORE_MAJOR) major_num--;
    if (st == STORE_MAJOR || st == STORE_COPY) store_num--;
}

bool in_use(const Store* s) {
    int st = store_state(s);
    return (st == STORE_MAJOR || st == STORE_COPY) && !(store_flags_a(s) & STO_DELAY_DROP);
}

// Logs the images of the n records and writes each; the record of a failed write is
// returned in *failed (0: all written).
void log_and_write(Store* const* recs, int n, uint32_t* failed) {
    // The records are latched only after their item is logged: checkpoints are held until
    // they are written, as for a creation.
    CommitInFlight hold;
    int code = n == 1 ? XC_STORE_INFO1 : n == 2 ? XC_STORE_INFO2 : XC_STORE_INFO3;
    uint64_t pos = store_log_images(code, recs, n);
    for (int k = 0; k < n; k++)
        if (!store_write_rec(recs[k], pos) && !*failed) *failed = recs[k]->STORE_NO;
}

// Logs every record a move between lists changed as one change: a record named twice is
// logged once, and more than three records go as one redo group. Recovery then replays
// the whole move or none of it; a record logged apart from its anchor could be left off
// both lists by a crash between the two items, and never be freed.
void log_and_write_move(Store* const* named, int n, uint32_t* failed) {
    // D1: the whole move is one step under the system space's mutex, and it fits one
    // item or one group of two.
    SV_ASSERT(mutex_held(&sys_space->mutex));
    SV_ASSERT(n <= 6);
    Store* recs[6];
    int m = 0;
    for (int k = 0; k < n; k++) {
        bool seen = false;
        for (int j = 0; j < m; j++) seen = seen || recs[j] == named[k];
        if (!seen) recs[m++] = named[k];
    }
    if (m <= 3) return log_and_write(recs, m, failed);
    static const int len[] = {0, XSTORE_INFO1_SIZE, XSTORE_INFO2_SIZE, XSTORE_INFO3_SIZE};
    uint8_t items[2][XSTORE_INFO3_SIZE] = {};
    XGroupItem group[2];
    int parts = 0;
    for (int k = 0; k < m; k += 3, parts++) {
        int c = m - k < 3 ? m - k : 3;
        put_u16le(items[parts], uint16_t(12 + c));
        for (int j = 0; j < c; j++) store_encode(recs[k + j], items[parts] + 16 + STORE_REC_SIZE * j);
        group[parts] = {items[parts], uint16_t(len[c])};
    }
    CommitInFlight hold;  // as in log_and_write
    uint64_t pos = reg_xgroup_items(group, parts);
    for (int k = 0; k < m; k++)
        if (!store_write_rec(recs[k], pos) && !*failed) *failed = recs[k]->STORE_NO;
}

// Links s at the end of the list of anchor a (0 or 1) and returns the old tail (a itself
// when the list was empty). Nothing is logged: the caller logs the move whole.
Store* link_to_list(Store* a, Store* s) {
    Store* tail = a->HEAD_TAIL_NO ? store_rec(a->HEAD_TAIL_NO) : a;
    if (!tail) tail = a;  // a damaged tail link: restart the list at the anchor
    tail->NEXT_NO = s->STORE_NO;
    a->HEAD_TAIL_NO = s->STORE_NO;
    s->NEXT_NO = 0;
    return tail;
}

// Appends s to the list of anchor a (0 or 1) and logs the change: (anchor, s) when the
// list was empty, (anchor, old tail, s) otherwise.
void append_to_list(Store* a, Store* s, uint32_t* failed) {
    Store* tail = link_to_list(a, s);
    Store* recs[3] = {a, tail, s};
    log_and_write_move(recs, 3, failed);
}

// Takes the head off the list of anchor a (0 or 1). Nothing is logged: the caller logs
// the anchor together with the record's new place.
Store* unlink_head(Store* a) {
    Store* h = a->NEXT_NO ? store_rec(a->NEXT_NO) : nullptr;
    if (!h) return nullptr;
    a->NEXT_NO = h->NEXT_NO;
    if (a->HEAD_TAIL_NO == h->STORE_NO || a->NEXT_NO == 0) a->HEAD_TAIL_NO = 0;
    return h;
}

// A dropped record: its number, chunk, overflow blocks and failure mark, state 3, and
// the checkpoint number current at the drop in ROW_NUM.
void make_dropped(Store* s) {
    Store d = {};
    d.STORE_NO = s->STORE_NO;
    d.CHUNK_NO = s->CHUNK_NO;
    d.SPACE_ID = s->SPACE_ID;
    d.OV_STO_NO = s->OV_STO_NO;
    d.OV_BLK_NO = s->OV_BLK_NO;
    d.flags_b = uint8_t(s->flags_b & STO_MEDIA_ERROR);
    store_set_state_bits(&d, STORE_DROPPED);
    d.ROW_NUM = int32_t(max_chk_no.load());
    *s = d;
}

// A freed record keeps only its number and, unless it failed, its chunk: nothing of its
// last life (rows, overflow blocks, a full mark) may reach the next store made on it.
void make_free(Store* s, uint32_t next) {
    Store f = {};
    f.STORE_NO = s->STORE_NO;
    if (!(s->flags_b & STO_MEDIA_ERROR)) {
        f.CHUNK_NO = s->CHUNK_NO;
        f.SPACE_ID = s->SPACE_ID;
    }
    f.NEXT_NO = next;
    *s = f;
}

// The caller holds the system space's mutex; s is in use.
void drop_locked(Store* s, uint32_t* failed) {
    // D2: a record on a list already would be linked twice and counted twice.
    SV_ASSERT(in_use(s));
    count_leaving(s);
    droped_store_num++;
    make_dropped(s);
    append_to_list(store_rec(STORE_DROP_ANCHOR), s, failed);
}

void trace_not_in_use(const char* what, uint32_t sto, const Store* s) {
    reg_sys_trace("DropSto", "%s store(sto:%u) not in use(state:%d,delay:%d),ignored", what, sto,
                  s ? store_state(s) : -1, s ? int((store_flags_a(s) & STO_DELAY_DROP) != 0) : 0);
}

// Switches the thread's current context for the overflow list's growth (cata_mem).
struct CataMemSwitch {
    Thd* thd;
    MemCtx* old;
    CataMemSwitch() : thd(_curr_thd), old(thd ? thd->cur_mem : nullptr) {
        if (thd) thd->cur_mem = cata_mem;
    }
    ~CataMemSwitch() {
        if (thd) thd->cur_mem = old;
    }
};

void free_ov_task(void* data) { free_store_ov(static_cast<XVector<uint64_t>*>(data)); }

}  // namespace

void test_store_set_minute(int minute) { test_minute = minute; }

void delay_drop_store(uint32_t sto) {
    if (!sys_space) return;
    int slot = (now_minute() + g_delay_drop_t) % DELAY_DROP_SLOTS;
    MutexGuard g(&sys_space->mutex);
    Store* s = store_is_tmp_no(sto) ? nullptr : store_rec(sto);
    if (!s || !in_use(s)) {
        trace_not_in_use("delay drop", sto, s);
        return;
    }
    delay_drop_slots[slot] = int(sto);
    if (store_state(s) == STORE_MAJOR && s->GSTO_NO > 1) major_num--;
    s->HEAD_TAIL_NO = s->PREV_NO = s->NEXT_NO = 0;
    store_set_state_bits(s, STORE_COPY);
    store_set_flags_a(s, STO_DELAY_DROP);
    uint32_t failed = 0;
    append_to_list(store_rec(STORE_DELAY_ANCHOR), s, &failed);
    // Kept exact: counted under the mutex like the other list counters.
    delay_drop_num++;
    g.unlock();
    if (failed) store_raise_ctl_blk(failed);
}

void drop_delay_stores(bool force) {
    if (!sys_space || !store_rec(STORE_DELAY_ANCHOR)) return;
    int slot = now_minute();
    MutexGuard g(&sys_space->mutex);
    uint32_t marker = uint32_t(delay_drop_slots[slot]);
    delay_drop_slots[slot] = 0;
    if (marker == 0 && !force) return;
    Store* a0 = store_rec(STORE_DELAY_ANCHOR);
    uint32_t failed = 0;
    for (;;) {
        Store* h = unlink_head(a0);
        if (!h) break;
        count_leaving(h);
        delay_drop_num--;
        droped_store_num++;
        uint32_t no = h->STORE_NO;
        make_dropped(h);
        Store* a1 = store_rec(STORE_DROP_ANCHOR);
        Store* tail = link_to_list(a1, h);
        Store* recs[4] = {a0, a1, tail, h};
        log_and_write_move(recs, 4, &failed);
        if (no == marker && !force) break;
    }
    g.unlock();
    if (failed) store_raise_ctl_blk(failed);
}

void drop_store(uint32_t sto) {
    if (store_is_tmp_no(sto)) {
        drop_tmp_store(sto);
        return;
    }
    if (!sys_space) return;
    MutexGuard g(&sys_space->mutex);
    Store* s = store_rec(sto);
    // Only a store in use is dropped: anything else is already on a list (delayed,
    // dropped or free), and linking it again would corrupt that list.
    if (!s || sto <= STORE_FREE_ANCHOR || !in_use(s)) {
        trace_not_in_use("drop", sto, s);
        return;
    }
    uint32_t failed = 0;
    drop_locked(s, &failed);
    g.unlock();
    if (failed) store_raise_ctl_blk(failed);
}

void drop_stores(uint32_t sto) {
    while (sto != 0) {
        Store* s = store_is_tmp_no(sto) ? get_tmp_store(sto) : store_rec(sto);
        if (!s) return;
        uint32_t next = s->NEXT_NO;  // read before the drop clears it
        drop_store(sto);
        sto = next;
    }
}

void free_droped_stores(uint32_t chk_no, bool force) {
    if (!sys_space || !store_rec(STORE_DROP_ANCHOR)) return;
    XVector<uint64_t>* ov = static_cast<XVector<uint64_t>*>(mc_alloc0(cata_mem, sizeof(XVector<uint64_t>)));
    MutexGuard g(&sys_space->mutex);
    Store* a1 = store_rec(STORE_DROP_ANCHOR);
    Store* a2 = store_rec(STORE_FREE_ANCHOR);
    uint32_t failed = 0;
    for (;;) {
        Store* h = a1->NEXT_NO ? store_rec(a1->NEXT_NO) : nullptr;
        if (!h || store_state(h) != STORE_DROPPED) break;
        // Dropped in order: the first store still too young ends the pass.
        if (!force && uint32_t(h->ROW_NUM) >= chk_no) break;
        if (!(h->flags_b & STO_MEDIA_ERROR) && h->OV_STO_NO != 0) {
            CataMemSwitch sw;
            ov->append(uint64_t(h->OV_STO_NO) << 32 | uint16_t(h->OV_BLK_NO));
        }
        unlink_head(a1);
        droped_store_num--;
        free_store_num++;
        make_free(h, a2->NEXT_NO);
        a2->NEXT_NO = h->STORE_NO;
        Store* recs[3] = {a1, a2, h};
        log_and_write_move(recs, 3, &failed);
    }
    g.unlock();
    if (failed) {
        ov->clear();
        mc_free(ov);
        store_raise_ctl_blk(failed);
    }
    if (ov->size() == 0) {
        mc_free(ov);
        return;
    }
    if (force) {
        for (int i = 0; i < ov->size(); i++) free_ov_blks(uint32_t(ov->element(i) >> 32), int16_t(ov->element(i)));
        ov->clear();
        mc_free(ov);
    } else {
        add_task(TASK_FREE_OV, ov, TASK_MODE_ANY, 0);
    }
}

// Body of task kind 18: frees the overflow blocks of the list (OV_STO_NO << 32 |
// OV_BLK_NO entries) and the list (cata_mem).
static void free_store_ov(XVector<uint64_t>* list) {
    if (!list) return;
    for (int i = 0; i < list->size(); i++) free_ov_blks(uint32_t(list->element(i) >> 32), int16_t(list->element(i)));
    list->clear();
    mc_free(list);
}

void init_store_drop() { task_set_handler(TASK_FREE_OV, free_ov_task); }

void drop_noused_stores() {
    store_each_rec([](Store* s) {
        if (s->GSTO_NO == 0 || store_state(s) == STORE_FREE || !(s->flags_b & STO_USE_CHECK) ||
            (store_flags_a(s) & STO_DELAY_DROP) || s->STORE_NO <= STORE_FREE_ANCHOR)
            return true;
        int master = gstore_seam_ops->gstore_master(s->GSTO_NO);
        if (!gstore_seam_ops->check_store_used(master, s->GSTO_NO, my_node_id, s->STORE_NO)) drop_store(s->STORE_NO);
        return true;
    });
}
