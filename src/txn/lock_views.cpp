// lock_views.cpp: rows of SYS_LOCKS, SYS_LOWNERS and SYS_LWAITERS. The walk takes one
// partition mutex at a time, bucket by bucket, and no transaction mutex: the entry's
// mutex keeps its owners and queued threads in place while a row is read.
#include <stdio.h>
#include <string.h>

#include "core/cluster_facts.h"
#include "core/error.h"
#include "core/mutex_guard.h"
#include "core/thd.h"
#include "storage/row.h"
#include "storage/sysview_row.h"
#include "txn/lock_int.h"
#include "txn/trans.h"
#include "txn/trans_int.h"
#include "types/composite/composite.h"

using namespace sysview;

namespace {

// "S,X,IS,IX,SIX" for the modes of a set (bit 1 << mode), empty for none.
void mode_list(uint16_t set, char out[32]) {
    out[0] = 0;
    for (int m = LOCK_S; m <= LOCK_SIX; m++) {
        if (!(set & (1u << m))) continue;
        if (out[0]) strcat(out, ",");
        strcat(out, lockt_names[m - 1]);
    }
}

void common(RowRecord& r, const LockItem* it) {
    set_int(r.col(0), my_node_id);
    set_int(r.col(1), int64_t(it->res_id >> 60));
    set_bigint(r.col(2), int64_t(it->res_id & LOCK_ID_MASK));
}

// Calls fn(item) for every entry, bucket by bucket under its partition mutex.
template <class Fn>
void walk(Fn fn) {
    for (int b = 0; b < lock_tab_size; b++) {
        MutexGuard g(lock_part_mutex(lock_partition(b)));
        XList* head = &lock_table[b];
        for (XListLink* l = head->first(); l != head; l = l->next) fn(item_of_hash_link(l));
    }
}

}  // namespace

void sys_locks_rows_maker(MemCtx* mem, XVector<SRow*>& rows) {
    trans_require_admin();
    RowRecord r(7);
    walk([&](LockItem* it) {
        char ref[128], own[32], req[32], rev[32];
        snprintf(ref, sizeof ref, "[S]%d,[X]%d,[IS]%d,[IX]%d,[SIX]%d", it->granted[0], it->granted[1], it->granted[2],
                 it->granted[3], it->granted[4]);
        mode_list(it->node_modes, own);
        mode_list(it->req_modes, req);
        mode_list(it->revoke_modes, rev);
        common(r, it);
        set_text(r.col(3), ref);
        set_text(r.col(4), own);
        set_text(r.col(5), req);
        set_text(r.col(6), rev);
        rows.append(make_srow(mem, r.rec));
    });
}

void sys_lowners_rows_maker(MemCtx* mem, XVector<SRow*>& rows) {
    trans_require_admin();
    RowRecord r(5);
    walk([&](LockItem* it) {
        for (XListLink* l = it->owners.first(); l != &it->owners; l = l->next) {
            LockOwner* o = owner_of_item_link(l);
            common(r, it);
            set_bigint(r.col(3), int64_t(o->trans->trans_id));
            set_text(r.col(4), lockt_names[o->mode - 1]);
            rows.append(make_srow(mem, r.rec));
        }
    });
}

void sys_lwaiters_rows_maker(MemCtx* mem, XVector<SRow*>& rows) {
    trans_require_admin();
    RowRecord r(6);
    walk([&](LockItem* it) {
        for (XListLink* l = it->waiters.first(); l != &it->waiters; l = l->next) {
            Thd* t = static_cast<ThdLink*>(l)->thd;
            common(r, it);
            set_bigint(r.col(3), t->trans ? int64_t(t->trans->trans_id) : 0);
            set_int(r.col(4), t->tid);
            set_text(r.col(5), lockt_names[t->wait_mode - 1]);
            rows.append(make_srow(mem, r.rec));
        }
    });
}
