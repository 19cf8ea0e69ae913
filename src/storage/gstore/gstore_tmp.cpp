// gstore_tmp.cpp: temporary global stores: this node's own table of GStore records from
// TMP_GSTO_BASE up, in pages of 1,024, each with one copy (a temporary local store on this
// node, the major copy). No master, no GSYS table, no redo; empty after a restart.
#include <string.h>

#include <vector>

#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/base/sv_assert.h"
#include "storage/gstore/gstore.h"
#include "storage/store/store.h"
#include "storage/store/tmp_store.h"

namespace {

pthread_mutex_t tmp_gsto_spin = PTHREAD_MUTEX_INITIALIZER;  // the queue, the pages, lookups
std::vector<GStore*> tmp_gstore_tab;                        // guarded by: tmp_gsto_spin
uint32_t tmp_free_queue = 0;                                // guarded by: tmp_gsto_spin

// A new page of free records; under tmp_gsto_spin.
void make_page() {
    auto* p = static_cast<GStore*>(mc_alloc0(cata_mem, sizeof(GStore) * TMP_GSTO_PAGE));
    if (!p) om_raise2(ERR_LVL_MEMER, ERR_MEM_ALLOC);
    uint32_t base = TMP_GSTO_BASE + uint32_t(tmp_gstore_tab.size()) * TMP_GSTO_PAGE;
    for (uint32_t i = 0; i < TMP_GSTO_PAGE; i++) {
        p[i].GSTO_NO = base + i;
        p[i].NEXT_NO = i + 1 < TMP_GSTO_PAGE ? base + i + 1 : 0;
    }
    tmp_gstore_tab.push_back(p);
    tmp_free_queue = base;
}

GStore* rec_of(uint32_t n) {
    if (n < TMP_GSTO_BASE) return nullptr;
    MutexGuard g(&tmp_gsto_spin);
    uint32_t i = n - TMP_GSTO_BASE;
    if (i / TMP_GSTO_PAGE >= tmp_gstore_tab.size()) return nullptr;
    return tmp_gstore_tab[i / TMP_GSTO_PAGE] + (i % TMP_GSTO_PAGE);
}

// Zeroes a record and pushes it on the free queue.
void free_rec(GStore* r) {
    uint32_t n = r->GSTO_NO;
    SV_ASSERT(n >= TMP_GSTO_BASE);  // G7: only temporary numbers join the free queue
    MutexGuard g(&tmp_gsto_spin);
    memset(r, 0, sizeof *r);
    r->GSTO_NO = n;
    r->NEXT_NO = tmp_free_queue;
    tmp_free_queue = n;
}

// Drops the store and frees every record from n along NEXT_NO.
void free_chain(uint32_t n) {
    while (n) {
        GStore* r = get_tmp_gstore(n);
        if (!r) break;
        uint32_t next = r->NEXT_NO;
        drop_tmp_store(r->STORE_NO[0]);
        free_rec(r);
        n = next;
    }
}

}  // namespace

void init_tmp_gstore_mgr() {
    MutexGuard g(&tmp_gsto_spin);
    tmp_gstore_tab.clear();
    make_page();
}

uint32_t tmp_gstore_free_head() {
    MutexGuard g(&tmp_gsto_spin);
    return tmp_free_queue;
}

GStore* create_tmp_gstore(uint64_t key, uint32_t head, int type, int encry) {
    GStore* r;
    {
        MutexGuard g(&tmp_gsto_spin);
        if (tmp_free_queue == 0) make_page();
        uint32_t i = tmp_free_queue - TMP_GSTO_BASE;
        // G7: the free queue holds only numbers of pages made, from TMP_GSTO_BASE up.
        SV_ASSERT(tmp_free_queue >= TMP_GSTO_BASE && i / TMP_GSTO_PAGE < tmp_gstore_tab.size());
        r = tmp_gstore_tab[i / TMP_GSTO_PAGE] + (i % TMP_GSTO_PAGE);
        tmp_free_queue = r->NEXT_NO;
    }
    Store* s;
    try {
        s = create_tmp_store(r->GSTO_NO, type, encry, 0, 0, -1);
    } catch (...) {
        // The record goes back on the queue: a failed create loses no number.
        free_rec(r);
        throw;
    }
    uint32_t n = r->GSTO_NO;
    memset(r, 0, sizeof *r);
    r->GSTO_NO = n;
    r->HEAD_TAIL_NO = head ? head : n;
    r->NODE_ID[0] = uint16_t(my_node_id);
    r->STORE_NO[0] = s->STORE_NO;
    gsto_set_state(*r, 0, GSTA_MAJOR);
    gsto_set_key(*r, key);
    r->LSN = 1;
    r->ENCRY_ID = uint8_t(encry);
    gsto_set_type(*r, type);
    gsto_set_head(*r, head == 0);
    gsto_set_store_num(*r, 1);  // last: the record is in use once complete
    return r;
}

GStore* get_tmp_gstore(uint32_t n) {
    GStore* r = rec_of(n);
    return r && gsto_in_use(*r) ? r : nullptr;
}

GStore* append_tmp_gstore(uint32_t head, uint32_t tail) {
    GStore* h = get_tmp_gstore(head);
    GStore* t = get_tmp_gstore(tail);
    if (!h || !t) return nullptr;
    GStore* r = create_tmp_gstore(gsto_key(*h), head, gsto_type(*h), h->ENCRY_ID);
    h->HEAD_TAIL_NO = r->GSTO_NO;
    t->NEXT_NO = r->GSTO_NO;
    return r;
}

void link_tmp_split(GStore* old, uint32_t lower_sto, GStore* up, uint32_t head) {
    old->STORE_NO[0] = lower_sto;
    up->NEXT_NO = old->NEXT_NO;
    old->NEXT_NO = up->GSTO_NO;
    if (up->NEXT_NO != 0) return;
    if (GStore* h = get_tmp_gstore(head)) h->HEAD_TAIL_NO = up->GSTO_NO;
}

TmpLetSplit split_tmp_gstore(uint32_t gsto, uint32_t head, int type, TmpLetMove move, void* ctx) {
    GStore* old = get_tmp_gstore(gsto);
    if (!old) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
    const uint32_t old_sto = old->STORE_NO[0];
    Store* os = get_store(old_sto);
    if (!os) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    GStore* up = create_tmp_gstore(gsto_key(*old), head, type < 0 ? gsto_type(*old) : type, old->ENCRY_ID);
    GStore lower = *old;
    try {
        lower.STORE_NO[0] =
            create_tmp_store(gsto, type < 0 ? store_type(os) : type, old->ENCRY_ID, 0, 0, os->SPACE_ID)->STORE_NO;
    } catch (...) {
        drop_tmp_gstores(up->GSTO_NO);
        throw;
    }
    try {
        move(ctx, old_sto, lower, *up);
    } catch (...) {
        drop_tmp_store(lower.STORE_NO[0]);
        drop_tmp_gstores(up->GSTO_NO);
        throw;
    }
    link_tmp_split(old, lower.STORE_NO[0], up, head);
    return TmpLetSplit{old, up, old_sto};
}

void truncate_tmp_gstores(uint32_t head) {
    GStore* h = get_tmp_gstore(head);
    if (!h) return;
    uint32_t next = h->NEXT_NO;
    h->HEAD_TAIL_NO = head;
    h->NEXT_NO = 0;
    sys_zero_gstore_copys(*h);
    free_chain(next);
}

void drop_tmp_gstores(uint32_t n) { free_chain(n); }

void encry_tmp_gstores(uint32_t n, int encry) {
    while (n) {
        GStore* r = get_tmp_gstore(n);
        if (!r) break;
        encry_tmp_store(r->STORE_NO[0], encry);
        r->ENCRY_ID = uint8_t(encry);
        n = r->NEXT_NO;
    }
}
