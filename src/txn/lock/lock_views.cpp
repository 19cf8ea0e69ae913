// lock_views.cpp: rows of SYS_LOCKS, SYS_LOWNERS and SYS_LWAITERS, and of the global-lock
// master's SYS_GLOCKS, SYS_GOWNERS and SYS_GWAITERS. The node-table walk takes one
// partition mutex at a time, bucket by bucket, and no transaction mutex: the entry's
// mutex keeps its owners and queued threads in place while a row is read. The master's
// table is read under glock_tab_spin alone, so its rows are one moment's.
#include <stdio.h>
#include <string.h>

#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/mutex_guard.h"
#include "core/base/thd.h"
#include "types/rows/sysview_row.h"
#include "txn/lock/glock_int.h"
#include "txn/lock/lock_int.h"
#include "txn/storage_seam.h"
#include "txn/trans.h"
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

// NODEID, LOCK_TYPE (the class, id >> 60) and LOCK_ID (the rest, so that the global
// bit 59 stays visible).
void common(RowRecord& r, uint64_t res_id) {
    set_int(r.col(0), my_node_id);
    set_int(r.col(1), int64_t(res_id >> 60));
    set_bigint(r.col(2), int64_t(res_id & LOCK_ID_MASK));
}

// REF: the granted count of every mode.
void ref_text(const int16_t* granted, char out[128]) {
    snprintf(out, 128, "[S]%d,[X]%d,[IS]%d,[IX]%d,[SIX]%d", granted[0], granted[1], granted[2], granted[3],
             granted[4]);
}

// The master-table rows of one view: each visitor appends the rows of its own kind.
struct GlockRows : GlockTableVisitor {
    MemCtx* mem;
    XVector<SRow*>& rows;
    RowRecord r;
    GlockRows(MemCtx* m, XVector<SRow*>& out, int ncols) : mem(m), rows(out), r(ncols) {}
    void entry(uint64_t, const int16_t*) override {}
    void owner(uint64_t, uint16_t, uint16_t) override {}
    void waiter(uint64_t, uint16_t, int) override {}
    void put(uint64_t gid, int node, const char* text, int text_col) {
        common(r, gid);
        if (text_col == 4) set_int(r.col(3), node);
        set_text(r.col(text_col), text);
        rows.append(txn_storage_ops->make_srow(mem, r.rec));
    }
};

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
        ref_text(it->granted, ref);
        mode_list(it->node_modes, own);
        mode_list(it->req_modes, req);
        mode_list(it->revoke_modes, rev);
        common(r, it->res_id);
        set_text(r.col(3), ref);
        set_text(r.col(4), own);
        set_text(r.col(5), req);
        set_text(r.col(6), rev);
        rows.append(txn_storage_ops->make_srow(mem, r.rec));
    });
}

void sys_lowners_rows_maker(MemCtx* mem, XVector<SRow*>& rows) {
    trans_require_admin();
    RowRecord r(5);
    walk([&](LockItem* it) {
        for (XListLink* l = it->owners.first(); l != &it->owners; l = l->next) {
            LockOwner* o = owner_of_item_link(l);
            common(r, it->res_id);
            set_bigint(r.col(3), int64_t(o->trans->trans_id));
            set_text(r.col(4), lockt_names[o->mode - 1]);
            rows.append(txn_storage_ops->make_srow(mem, r.rec));
        }
    });
}

void sys_lwaiters_rows_maker(MemCtx* mem, XVector<SRow*>& rows) {
    trans_require_admin();
    RowRecord r(6);
    walk([&](LockItem* it) {
        for (XListLink* l = it->waiters.first(); l != &it->waiters; l = l->next) {
            Thd* t = static_cast<ThdLink*>(l)->thd;
            common(r, it->res_id);
            set_bigint(r.col(3), t->trans ? int64_t(t->trans->trans_id) : 0);
            set_int(r.col(4), t->tid);
            set_text(r.col(5), lockt_names[t->wait_mode - 1]);
            rows.append(txn_storage_ops->make_srow(mem, r.rec));
        }
    });
}

void sys_glocks_rows_maker(MemCtx* mem, XVector<SRow*>& rows) {
    trans_require_admin();
    struct : GlockRows {
        using GlockRows::GlockRows;
        void entry(uint64_t gid, const int16_t* granted) override {
            char ref[128];
            ref_text(granted, ref);
            put(gid, 0, ref, 3);
        }
    } v{mem, rows, 4};
    glock_table_walk(v);
}

void sys_gowners_rows_maker(MemCtx* mem, XVector<SRow*>& rows) {
    trans_require_admin();
    struct : GlockRows {
        using GlockRows::GlockRows;
        void owner(uint64_t gid, uint16_t node, uint16_t modes) override {
            char own[32];
            mode_list(modes, own);
            put(gid, node, own, 4);
        }
    } v{mem, rows, 5};
    glock_table_walk(v);
}

void sys_gwaiters_rows_maker(MemCtx* mem, XVector<SRow*>& rows) {
    trans_require_admin();
    struct : GlockRows {
        using GlockRows::GlockRows;
        void waiter(uint64_t gid, uint16_t node, int mode) override { put(gid, node, lockt_names[mode - 1], 4); }
    } v{mem, rows, 5};
    glock_table_walk(v);
}
